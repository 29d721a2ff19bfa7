// The processes of the machine as the play sessions and the tool launchers
// see them: a snapshot of (executable file name, process id) pairs, and the
// identity of one process (image path, creation time, id), which tells a
// process apart from a later one that reuses its id.
//
// The POSIX table reads /proc. A process's name and image path come from the
// link /proc/<pid>/exe (not from its first argument, which the program may
// set freely, and not from the kernel's "comm", which is cut to 15 bytes).
// Its creation time is the start time of /proc/<pid>/stat, counted from the
// boot time of /proc/stat and given, as on Windows, in 100-nanosecond
// intervals since 1601-01-01 UTC.
//
// The Windows table walks a tool-help process snapshot and reads an identity
// through OpenProcess (limited query rights), GetProcessTimes and
// QueryFullProcessImageNameW; error 87 there is a process that has gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"

namespace kiv::platform {

// Why a process could not be read. `Gone` is a process that has ended since
// it was listed (Windows reports error 87 for it); `AccessDenied` is a
// process of another user whose details this process may not read.
enum class ProcessErrorKind : std::uint8_t { Gone, AccessDenied, Other };

struct ProcessError {
  ProcessErrorKind kind = ProcessErrorKind::Other;
  std::error_code code;

  // Sorts an errno value: ENOENT and ESRCH are Gone, EACCES and EPERM
  // AccessDenied, everything else Other.
  static ProcessError from_errno(int error);
  std::string message() const { return code.message(); }
};

// One process of a snapshot: its executable file name as text (letter case
// kept) and its id.
struct ProcessEntry {
  std::string name;
  std::uint32_t pid = 0;

  bool operator==(const ProcessEntry&) const = default;
};

// What identifies a running process: the full path of its executable, as
// the system reports it, and its creation time, next to the id that the
// system may give to another process once this one has ended.
struct ProcessIdentity {
  std::string image_path;
  std::uint64_t creation_time = 0;  // 100 ns intervals since 1601-01-01 UTC
  std::uint32_t pid = 0;

  // Field by field; the comparison that treats paths by their components is
  // the process module's.
  bool operator==(const ProcessIdentity&) const = default;
};

// Thread-safe; no state is kept between calls.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process whose executable name can be read, in the system's order.
  // Processes that end while the snapshot is taken, and processes whose
  // executable cannot be read (kernel threads, other users' processes), are
  // left out. Fails only when the list itself cannot be read.
  virtual Result<std::vector<ProcessEntry>, ProcessError> snapshot() const = 0;
  // The identity of process `pid`.
  virtual Result<ProcessIdentity, ProcessError> read_identity(std::uint32_t pid) const = 0;
};

// The table read from a proc file system mounted at `proc_root`.
class ProcfsProcessTable final : public ProcessTable {
 public:
  explicit ProcfsProcessTable(std::filesystem::path proc_root = "/proc");
  Result<std::vector<ProcessEntry>, ProcessError> snapshot() const override;
  Result<ProcessIdentity, ProcessError> read_identity(std::uint32_t pid) const override;

 private:
  Result<std::uint64_t, ProcessError> boot_time_seconds() const;

  std::filesystem::path root_;
  long ticks_per_second_;
  mutable std::once_flag boot_once_;
  mutable std::optional<std::uint64_t> boot_time_;
};

// The table of this machine.
std::shared_ptr<const ProcessTable> system_process_table();

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// The start time (field 22, in clock ticks since boot) of a /proc/<pid>/stat
// line. The fields are counted after the last ')', since the program name
// before it may hold spaces and parentheses.
std::optional<std::uint64_t> parse_start_ticks(std::string_view stat_line);

// The "btime" (boot time, seconds since the Unix epoch) of a /proc/stat text.
std::optional<std::uint64_t> parse_boot_time(std::string_view proc_stat);

// A process creation time in 100-nanosecond intervals since 1601 from the
// boot time and the start time in clock ticks.
std::uint64_t creation_file_time(std::uint64_t boot_time_seconds, std::uint64_t start_ticks,
                                 std::uint64_t ticks_per_second);

// Test double: a scripted list of processes. Snapshot names are the last
// component of each image path (split at '\' and '/') unless one is given.
class FakeProcessTable final : public ProcessTable {
 public:
  Result<std::vector<ProcessEntry>, ProcessError> snapshot() const override;
  Result<ProcessIdentity, ProcessError> read_identity(std::uint32_t pid) const override;

  // Adds a process (replacing one with the same id) at the end of the list.
  void add(ProcessIdentity process, std::optional<std::string> name = std::nullopt);
  void remove(std::uint32_t pid);
  // Makes snapshots fail with `error` (none: succeed again).
  void fail_snapshot(std::optional<ProcessError> error);
  // Makes identity reads of `pid` fail with `error` (none: succeed again);
  // the process stays in snapshots.
  void fail_identity(std::uint32_t pid, std::optional<ProcessError> error);
  // How many identity reads were made so far.
  std::size_t identity_reads() const;

 private:
  struct Entry {
    ProcessIdentity identity;
    std::string name;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> processes_;
  std::optional<ProcessError> snapshot_error_;
  std::map<std::uint32_t, ProcessError> identity_errors_;
  mutable std::size_t identity_reads_ = 0;
};

}  // namespace kiv::platform
