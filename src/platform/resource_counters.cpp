#include "platform/resource_counters.hpp"

#include <algorithm>
#include <charconv>

#include "common/file_io.hpp"

namespace kiv::platform {
namespace {

constexpr CounterHandle kProcessorHandle = 1;

}  // namespace

bool ProcStatCounterSource::open_query() {
  open_ = true;
  previous_.reset();
  current_.reset();
  return true;
}

std::optional<CounterHandle> ProcStatCounterSource::add_english_counter(std::string_view path) {
  if (open_ && path == kProcessorTimeCounter) return kProcessorHandle;
  return std::nullopt;
}

bool ProcStatCounterSource::collect() {
  if (!open_) return false;
  auto file = common::File::open(stat_file_, {.follow_links = true});
  if (!file) return false;
  char buf[1024];
  auto n = file->read(buf, sizeof buf);
  if (!n || *n == 0) return false;
  std::string_view text(buf, *n);
  // First line: "cpu  user nice system idle iowait irq softirq steal guest guest_nice".
  if (text.substr(0, 4) != "cpu ") return false;
  text.remove_prefix(4);
  std::uint64_t fields[8] = {};
  for (int i = 0; i < 8; ++i) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty() || text.front() == '\n') break;  // older kernels have fewer fields
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fields[i]);
    if (ec != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  Times now;
  now.idle = fields[3] + fields[4];  // idle + iowait
  for (auto f : fields) now.total += f;  // guest time is already inside user time
  previous_ = current_;
  current_ = now;
  return true;
}

std::vector<CounterItem> ProcStatCounterSource::read_counter_array(CounterHandle) { return {}; }

std::optional<CounterReading> ProcStatCounterSource::read_counter_value(CounterHandle counter) {
  if (counter != kProcessorHandle) return std::nullopt;
  if (!previous_ || !current_) return CounterReading{kCounterStatusInvalid, 0};
  if (current_->total <= previous_->total) return CounterReading{kCounterStatusValid, 0};
  double total = static_cast<double>(current_->total - previous_->total);
  double idle = current_->idle >= previous_->idle
                    ? static_cast<double>(current_->idle - previous_->idle)
                    : 0.0;
  double busy = std::clamp(1.0 - idle / total, 0.0, 1.0);
  return CounterReading{kCounterStatusValid, busy * 100.0};
}

void ProcStatCounterSource::close_query() {
  open_ = false;
  previous_.reset();
  current_.reset();
}

bool FakePerfCounterSource::open_query() {
  ++opens;
  added_.clear();
  return open_succeeds;
}

std::optional<CounterHandle> FakePerfCounterSource::add_english_counter(std::string_view path) {
  if (std::find(refused_counters.begin(), refused_counters.end(), path) != refused_counters.end()) {
    return std::nullopt;
  }
  added_.emplace_back(path);
  return static_cast<CounterHandle>(added_.size());
}

bool FakePerfCounterSource::collect() {
  ++collections;
  if (collect_results.empty()) return true;
  bool result = collect_results.front();
  collect_results.pop_front();
  return result;
}

const std::string* FakePerfCounterSource::path_of(CounterHandle counter) const {
  if (counter == 0 || counter > added_.size()) return nullptr;
  return &added_[counter - 1];
}

std::vector<CounterItem> FakePerfCounterSource::read_counter_array(CounterHandle counter) {
  const std::string* path = path_of(counter);
  if (path == nullptr) return {};
  auto it = arrays.find(*path);
  return it == arrays.end() ? std::vector<CounterItem>{} : it->second;
}

std::optional<CounterReading> FakePerfCounterSource::read_counter_value(CounterHandle counter) {
  const std::string* path = path_of(counter);
  if (path == nullptr) return std::nullopt;
  auto it = values.find(*path);
  return it == values.end() ? std::nullopt : it->second;
}

void FakePerfCounterSource::close_query() { ++closes; }

}  // namespace kiv::platform
