// The process table read from a proc file system.
#include "platform/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/unicode.hpp"
#include "platform/procfs.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::platform {

namespace detail_process_table {
// The text after the last of `separators` (process_table.cpp).
std::string_view file_name_of(std::string_view path, std::string_view separators);
}  // namespace detail_process_table

namespace {

using detail_process_table::file_name_of;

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


}  // namespace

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

}  // namespace kiv::platform
