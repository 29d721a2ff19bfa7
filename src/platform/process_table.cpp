#include "platform/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "common/unicode.hpp"
#include "platform/procfs.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::platform {

namespace {

// The longest image path read, as on Windows (32768 UTF-16 units).
constexpr std::size_t kMaxImagePathBytes = 32768 * 3;

// The most bytes of a /proc/<pid>/stat line read: the program name is at most
// 64 bytes and the 50-odd numbers that follow fit well within this.
constexpr std::size_t kMaxStatBytes = 4096;
constexpr std::size_t kMaxProcStatBytes = 1 << 20;

// The target of the link `path` relative to `dir`, or the errno of the read.
Result<std::string, int> read_link_at(int dir, const char* path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, path, buffer.data(), buffer.size());
    if (n < 0) return Err(errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() >= kMaxImagePathBytes) return Err(ENAMETOOLONG);
    buffer.resize(buffer.size() * 4);
  }
}

// At most `limit` bytes of the file `path` relative to `dir`.
Result<std::string, int> read_file_at(int dir, const char* path, std::size_t limit) {
  UniqueFd fd(::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Err(errno);
  std::string text;
  char chunk[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd.get(), chunk, std::min(sizeof chunk, limit - text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

std::string_view file_name_of(std::string_view path, std::string_view separators) {
  const auto cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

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

// ---------------------------------------------------------------- /proc

ProcfsProcessTable::ProcfsProcessTable(std::filesystem::path proc_root)
    : root_(std::move(proc_root)), ticks_per_second_(::sysconf(_SC_CLK_TCK)) {
  if (ticks_per_second_ <= 0) ticks_per_second_ = 100;
}

Result<std::uint64_t, ProcessError> ProcfsProcessTable::boot_time_seconds() const {
  std::call_once(boot_once_, [this] {
    UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return;
    auto text = read_file_at(root.get(), "stat", kMaxProcStatBytes);
    if (text) boot_time_ = parse_boot_time(*text);
  });
  if (!boot_time_) return Err(ProcessError::from_errno(EIO));
  return *boot_time_;
}

Result<std::vector<ProcessEntry>, ProcessError> ProcfsProcessTable::snapshot() const {
  std::vector<ProcessEntry> entries;
  std::string link;
  const int failure = for_each_process_folder(root_, [&](std::uint32_t pid, const char* name, int root_fd) {
    link.assign(name);
    link += "/exe";
    auto image = read_link_at(root_fd, link.c_str());
    // Ended, a kernel thread, or another user's process: not listed.
    if (!image) return;
    const std::string_view file_name = file_name_of(*image, "/");
    if (!file_name.empty()) entries.push_back(ProcessEntry{common::to_utf8_lossy(file_name), pid});
  });
  if (failure != 0) return Err(ProcessError::from_errno(failure));
  return entries;
}

Result<ProcessIdentity, ProcessError> ProcfsProcessTable::read_identity(std::uint32_t pid) const {
  // Both reads go through one open /proc/<pid> folder, which stays bound to
  // this process: should it end and its id be reused in between, the reads
  // fail instead of mixing two processes.
  const std::filesystem::path folder = root_ / std::to_string(pid);
  UniqueFd process(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!process.valid()) return Err(ProcessError::from_errno(errno));
  auto image = read_link_at(process.get(), "exe");
  if (!image) return Err(ProcessError::from_errno(image.error()));
  auto stat = read_file_at(process.get(), "stat", kMaxStatBytes);
  if (!stat) return Err(ProcessError::from_errno(stat.error()));
  const auto ticks = parse_start_ticks(*stat);
  if (!ticks) return Err(ProcessError::from_errno(EIO));
  KIV_TRY(const std::uint64_t boot, boot_time_seconds());
  return ProcessIdentity{std::move(image).value(),
                         creation_file_time(boot, *ticks, static_cast<std::uint64_t>(ticks_per_second_)), pid};
}

std::shared_ptr<const ProcessTable> system_process_table() {
  static const std::shared_ptr<const ProcessTable> table = std::make_shared<ProcfsProcessTable>();
  return table;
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
