// Child processes on Windows: CreateProcessW with the UTF-16 form of the
// quoted command line, each child in a kill-on-close job object of its own.
#include "platform/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "common/path_text.hpp"
#include "common/windows/os_path.hpp"
#include "common/winpath.hpp"
#include "platform/windows/win32_support.hpp"

namespace kiv::platform {
namespace detail_child_process_windows {

using win32::Handle;

// The jobs of dropped children whose processes still ran. They stay open, so
// that their kill-on-close limit ends those processes when this process
// ends (as the process job does for the groups it tracks on POSIX); a job is
// closed once a later drop finds it empty.
std::mutex g_parked_jobs_mutex;
std::vector<HANDLE> g_parked_jobs;

Result<std::size_t, std::error_code> active_processes(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) {
    return Err(win32::last_error());
  }
  return static_cast<std::size_t>(info.ActiveProcesses);
}

void park_job(HANDLE job) {
  std::lock_guard lock(g_parked_jobs_mutex);
  std::erase_if(g_parked_jobs, [](HANDLE parked) {
    auto running = active_processes(parked);
    if (!running || *running != 0) return false;
    ::CloseHandle(parked);
    return true;
  });
  g_parked_jobs.push_back(job);
}

// The name of a "NAME=value" entry; a leading '=' belongs to the name (the
// hidden per-drive variables "=C:").
std::wstring_view entry_name(std::wstring_view entry) {
  const auto equals = entry.find(L'=', 1);
  return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

bool name_before(std::wstring_view a, std::wstring_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towupper(static_cast<wint_t>(x)) < std::towupper(static_cast<wint_t>(y));
  });
}

// The environment block of CREATE_UNICODE_ENVIRONMENT: the entries sorted by
// name without regard to case, each ended by a zero, and one more zero.
std::vector<wchar_t> environment_block(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  wide.reserve(entries.size());
  for (const auto& entry : entries) wide.push_back(common::windows::wide_from_utf8(entry));
  std::stable_sort(wide.begin(), wide.end(),
                   [](const std::wstring& a, const std::wstring& b) { return name_before(entry_name(a), entry_name(b)); });
  std::vector<wchar_t> block;
  for (const auto& entry : wide) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The child's copies of its standard handles: inheritable duplicates of the
// given handles (one copy per distinct handle) and the null device for the
// streams given none. Only these are listed for inheritance.
class StandardHandles {
 public:
  Result<void, std::error_code> prepare(const SpawnRequest& request) {
    const common::NativeFileHandle given[3] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};
    for (int i = 0; i < 3; ++i) {
      KIV_TRY(chosen_[i], copy_of(given[i]));
    }
    return ok;
  }
  HANDLE stream(int index) const { return chosen_[index]; }
  const std::vector<HANDLE>& inherited() const { return inherited_; }
  ~StandardHandles() {
    for (HANDLE h : inherited_) ::CloseHandle(h);
  }

 private:
  Result<HANDLE, std::error_code> copy_of(common::NativeFileHandle original) {
    const bool none = original == common::kNoFileHandle || original == INVALID_HANDLE_VALUE;
    const HANDLE key = none ? nullptr : static_cast<HANDLE>(original);
    for (const auto& [from, copy] : copies_) {
      if (from == key) return copy;
    }
    HANDLE copy = nullptr;
    if (none) {
      SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      copy = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
      if (copy == INVALID_HANDLE_VALUE) return Err(win32::last_error());
    } else if (!::DuplicateHandle(::GetCurrentProcess(), key, ::GetCurrentProcess(), &copy, 0, TRUE,
                                  DUPLICATE_SAME_ACCESS)) {
      return Err(win32::last_error());
    }
    inherited_.push_back(copy);
    copies_.emplace_back(key, copy);
    return copy;
  }

  HANDLE chosen_[3] = {nullptr, nullptr, nullptr};
  std::vector<std::pair<HANDLE, HANDLE>> copies_;
  std::vector<HANDLE> inherited_;
};

// A thread attribute list naming the handles the child inherits.
class InheritedHandleList {
 public:
  Result<void, std::error_code> build(const std::vector<HANDLE>& handles) {
    handles_ = handles;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = get();
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return Err(win32::last_error());
    initialised_ = true;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return Err(win32::last_error());
    }
    return ok;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()); }
  ~InheritedHandleList() {
    if (initialised_) ::DeleteProcThreadAttributeList(get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  bool initialised_ = false;
};

// A new job object whose only limit is kill-on-job-close.
Result<Handle, std::error_code> new_kill_on_close_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return Err(win32::last_error());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return Err(win32::last_error());
  }
  return job;
}

}  // namespace detail_child_process_windows

namespace d_cpw = detail_child_process_windows;

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      job_(other.job_),
      reaped_(other.reaped_),
      process_(std::exchange(other.process_, nullptr)),
      group_(std::exchange(other.group_, nullptr)) {}

ChildProcess::~ChildProcess() {
  if (process_ == nullptr) return;
  if (group_ != nullptr) {
    if (!reaped_) {
      kill_group();
      (void)wait();
    }
    auto running = running_in_group();
    if (running && *running == 0) {
      if (job_ != nullptr) job_->remove_group(pid_);
      ::CloseHandle(group_);
    } else {
      d_cpw::park_job(group_);
    }
  }
  ::CloseHandle(process_);
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  if (reaped_) return Err(std::make_error_code(std::errc::no_child_process));
  switch (::WaitForSingleObject(process_, 0)) {
    case WAIT_TIMEOUT:
      return std::optional<ExitStatus>();
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!::GetExitCodeProcess(process_, &code)) return Err(win32::last_error());
      reaped_ = true;
      return std::optional<ExitStatus>(ExitStatus{static_cast<int>(code), 0});
    }
    default:
      return Err(win32::last_error());
  }
}

Result<ExitStatus, std::error_code> ChildProcess::wait() {
  if (reaped_) return Err(std::make_error_code(std::errc::no_child_process));
  if (::WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return Err(win32::last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_, &code)) return Err(win32::last_error());
  reaped_ = true;
  return ExitStatus{static_cast<int>(code), 0};
}

void ChildProcess::kill_group() noexcept {
  if (group_ != nullptr) {
    ::TerminateJobObject(group_, 1);
  } else if (process_ != nullptr) {
    ::TerminateProcess(process_, 1);
  }
}

Result<std::size_t, std::error_code> ChildProcess::running_in_group() const {
  if (group_ != nullptr) return d_cpw::active_processes(group_);
  if (process_ == nullptr) return Err(std::make_error_code(std::errc::no_child_process));
  return ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT ? std::size_t{1} : std::size_t{0};
}

Result<void, std::error_code> ChildProcess::limit_memory(std::uint64_t bytes) {
  if (group_ == nullptr) return Err(std::make_error_code(std::errc::operation_not_supported));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limits.ProcessMemoryLimit = static_cast<SIZE_T>(bytes);
  if (!::SetInformationJobObject(group_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return Err(win32::last_error());
  }
  return ok;
}

Result<ChildProcess, std::error_code> spawn_child(const SpawnRequest& request, ProcessJob& job) {
  // The command line: the program quoted, the arguments by the C runtime's
  // rule, an NSIS folder argument unquoted at the end. No Windows file name
  // holds a double quote, and one inside the quoted program would end the
  // program's name early and turn the rest into arguments.
  if (request.program.empty() || request.program.find('"') != std::string::npos) {
    return Err(std::make_error_code(std::errc::invalid_argument));
  }
  std::vector<std::string> quoted = request.arguments;
  std::optional<std::string> verbatim;
  if (request.last_argument_verbatim && !quoted.empty()) {
    verbatim = std::move(quoted.back());
    quoted.pop_back();
  }
  std::wstring line = common::windows::wide_from_utf8(winpath::build_command_line(
      request.program, quoted, verbatim ? std::optional<std::string_view>(*verbatim) : std::nullopt));
  std::vector<wchar_t> command(line.begin(), line.end());
  command.push_back(L'\0');

  // A verified program file is held against change until the child runs
  // from it; the child is then started from that path exactly.
  std::wstring application;
  win32::Handle held_program;
  if (request.program_fd != common::kNoFileHandle && request.program_fd != INVALID_HANDLE_VALUE) {
    const std::filesystem::path program = common::path_from_utf8(request.program);
    if (!program.is_absolute()) return Err(std::make_error_code(std::errc::invalid_argument));
    application = common::windows::os_path(program);
    KIV_TRY(held_program, win32::hold_verified_program(application, static_cast<HANDLE>(request.program_fd)));
  }

  std::optional<std::vector<wchar_t>> environment;
  if (request.environment) environment = d_cpw::environment_block(*request.environment);
  std::wstring folder;
  if (request.working_dir) folder = std::filesystem::path(*request.working_dir).make_preferred().native();

  d_cpw::StandardHandles streams;
  KIV_TRY_VOID(streams.prepare(request));
  d_cpw::InheritedHandleList inherited;
  KIV_TRY_VOID(inherited.build(streams.inherited()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.stream(0);
  startup.StartupInfo.hStdOutput = streams.stream(1);
  startup.StartupInfo.hStdError = streams.stream(2);
  startup.lpAttributeList = inherited.get();

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  // A child of a job is created suspended and resumed once it is in its
  // own job, so nothing of it runs outside.
  flags |= request.break_away ? CREATE_BREAKAWAY_FROM_JOB : CREATE_SUSPENDED;
  if (request.detached_console) flags |= CREATE_NO_WINDOW | DETACHED_PROCESS;

  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), command.data(), nullptr, nullptr, TRUE,
                        flags, environment ? environment->data() : nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &started)) {
    return Err(win32::last_error());
  }
  held_program.reset();
  win32::Handle process(started.hProcess);
  win32::Handle thread(started.hThread);
  const auto pid = static_cast<pid_t>(started.dwProcessId);

  ChildProcess child(pid, nullptr);
  if (!request.break_away) {
    // Any failure from here ends the suspended child before it ran.
    auto fail = [&](std::error_code error) -> Result<ChildProcess, std::error_code> {
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      return Err(error);
    };
    auto group = d_cpw::new_kill_on_close_job();
    if (!group) return fail(group.error());
    if (!::AssignProcessToJobObject(group->get(), process.get())) return fail(win32::last_error());
    if (auto added = job.add_group(pid); !added) return fail(added.error());
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const std::error_code error = win32::last_error();
      job.remove_group(pid);
      return fail(error);
    }
    child.job_ = &job;
    child.group_ = group->release();
  }
  child.process_ = process.release();
  return child;
}

bool start_requires_elevation(const std::error_code& error) {
  // ERROR_ELEVATION_REQUIRED
  return error.category() == std::system_category() && error.value() == 740;
}

Result<std::size_t, std::error_code> count_group_processes(pid_t) {
  // A Windows group is a job object, reached through its child's handle
  // (ChildProcess::running_in_group), never by a number.
  return Err(std::make_error_code(std::errc::function_not_supported));
}

}  // namespace kiv::platform
