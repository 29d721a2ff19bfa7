#include "platform/process_table.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace kiv::platform {

namespace detail_process_table {

std::string_view file_name_of(std::string_view path, std::string_view separators) {
  const auto cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace detail_process_table

namespace {

using detail_process_table::file_name_of;

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

ProcessError ProcessError::from_errno(int error) {
  ProcessErrorKind kind = ProcessErrorKind::Other;
  if (error == ENOENT || error == ESRCH) kind = ProcessErrorKind::Gone;
  if (error == EACCES || error == EPERM) kind = ProcessErrorKind::AccessDenied;
  return ProcessError{kind, std::error_code(error, std::system_category())};
}

std::optional<std::uint64_t> parse_start_ticks(std::string_view stat_line) {
  const auto close = stat_line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_line.substr(close + 1);
  // After the name come field 3 (the state) onwards; the start time is the
  // 20th of them.
  constexpr int kStartTimeIndex = 22 - 3;
  for (int index = 0;; ++index) {
    const auto begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const auto end = std::min(rest.find_first_of(" \n"), rest.size());
    if (index == kStartTimeIndex) return parse_u64(rest.substr(0, end));
    rest.remove_prefix(end);
  }
}

std::optional<std::uint64_t> parse_boot_time(std::string_view proc_stat) {
  while (!proc_stat.empty()) {
    const auto end = std::min(proc_stat.find('\n'), proc_stat.size());
    const std::string_view line = proc_stat.substr(0, end);
    if (line.starts_with("btime ")) {
      std::string_view value = line.substr(6);
      const auto start = value.find_first_not_of(' ');
      if (start == std::string_view::npos) return std::nullopt;
      return parse_u64(value.substr(start));
    }
    proc_stat.remove_prefix(std::min(end + 1, proc_stat.size()));
  }
  return std::nullopt;
}

std::uint64_t creation_file_time(std::uint64_t boot_time_seconds, std::uint64_t start_ticks,
                                 std::uint64_t ticks_per_second) {
  constexpr std::uint64_t kPerSecond = 10'000'000;
  const std::uint64_t since_boot =
      start_ticks / ticks_per_second * kPerSecond + start_ticks % ticks_per_second * kPerSecond / ticks_per_second;
  return kUnixEpochAsFileTime + boot_time_seconds * kPerSecond + since_boot;
}

// ---------------------------------------------------------------- fake

Result<std::vector<ProcessEntry>, ProcessError> FakeProcessTable::snapshot() const {
  std::lock_guard lock(mutex_);
  if (snapshot_error_) return Err(*snapshot_error_);
  std::vector<ProcessEntry> entries;
  for (const auto& process : processes_) entries.push_back({process.name, process.identity.pid});
  return entries;
}

Result<ProcessIdentity, ProcessError> FakeProcessTable::read_identity(std::uint32_t pid) const {
  std::lock_guard lock(mutex_);
  ++identity_reads_;
  if (auto it = identity_errors_.find(pid); it != identity_errors_.end()) return Err(it->second);
  for (const auto& process : processes_) {
    if (process.identity.pid == pid) return process.identity;
  }
  return Err(ProcessError::from_errno(ESRCH));
}

void FakeProcessTable::add(ProcessIdentity process, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  std::erase_if(processes_, [&](const Entry& e) { return e.identity.pid == process.pid; });
  std::string shown = name ? *name : std::string(file_name_of(process.image_path, "\\/"));
  processes_.push_back(Entry{std::move(process), std::move(shown)});
}

void FakeProcessTable::remove(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  std::erase_if(processes_, [&](const Entry& e) { return e.identity.pid == pid; });
}

void FakeProcessTable::fail_snapshot(std::optional<ProcessError> error) {
  std::lock_guard lock(mutex_);
  snapshot_error_ = std::move(error);
}

void FakeProcessTable::fail_identity(std::uint32_t pid, std::optional<ProcessError> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    identity_errors_[pid] = *error;
  } else {
    identity_errors_.erase(pid);
  }
}

std::size_t FakeProcessTable::identity_reads() const {
  std::lock_guard lock(mutex_);
  return identity_reads_;
}

}  // namespace kiv::platform
