#include "platform/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace kiv::platform {
namespace {

std::error_code os_error(int code) { return {code, std::system_category()}; }

ExitStatus decode_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

class FileActions {
 public:
  FileActions() { error_ = posix_spawn_file_actions_init(&actions_); }
  ~FileActions() {
    if (error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  int init_error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { error_ = posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() {
    if (error_ == 0) posix_spawnattr_destroy(&attr_);
  }
  int init_error() const { return error_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int error_;
};

int redirect(posix_spawn_file_actions_t* actions, int target, int fd, int null_flags) {
  if (fd >= 0) return posix_spawn_file_actions_adddup2(actions, fd, target);
  return posix_spawn_file_actions_addopen(actions, target, "/dev/null", null_flags, 0);
}

// Reads the state and process group from /proc/<pid>/stat.
bool read_stat(const char* pid_text, char& state, pid_t& pgrp) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[512];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "pid (comm) S ppid pgrp ...": comm may hold anything, so start after the last ')'.
  const char* close = std::strrchr(buf, ')');
  if (close == nullptr) return false;
  int ppid = 0;
  int group = 0;
  if (std::sscanf(close + 1, " %c %d %d", &state, &ppid, &group) != 3) return false;
  pgrp = group;
  return true;
}

// Points `target` at `fd`, or at the null device when `fd` is -1. Runs in
// a forked child: async-signal-safe calls only.
bool child_redirect(int target, int fd, int null_flags) {
  if (fd < 0) {
    const int null_fd = ::open("/dev/null", null_flags);
    if (null_fd < 0) return false;
    if (null_fd == target) return true;
    const bool moved = ::dup2(null_fd, target) >= 0;
    ::close(null_fd);
    return moved;
  }
  if (fd == target) {
    // dup2 onto itself keeps close-on-exec; clear it instead.
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) >= 0;
  }
  return ::dup2(fd, target) >= 0;
}

// Starts the program held open as `request.program_fd`, so that the child
// runs that very file even if its path now names another. posix_spawn has
// no descriptor form, hence fork and execveat; between the two the child
// makes only async-signal-safe calls. A failed start comes back through a
// close-on-exec pipe as the errno of the failing call.
Result<pid_t, std::error_code> spawn_from_descriptor(const SpawnRequest& request, char** argv,
                                                     char** env) {
  auto report = make_pipe();
  if (!report) return Err(report.error());
  const char* dir = request.working_dir ? request.working_dir->c_str() : nullptr;
  const pid_t pid = ::fork();
  if (pid < 0) return Err(last_os_error());
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    bool ready = request.break_away ? ::setsid() >= 0 : ::setpgid(0, 0) == 0;
    ready = ready && child_redirect(STDIN_FILENO, request.stdin_fd, O_RDONLY) &&
            child_redirect(STDOUT_FILENO, request.stdout_fd, O_WRONLY) &&
            child_redirect(STDERR_FILENO, request.stderr_fd, O_WRONLY) &&
            (dir == nullptr || ::chdir(dir) == 0);
    if (ready) ::execveat(request.program_fd, "", argv, env, AT_EMPTY_PATH);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report->write.get(), &error, sizeof error);
    ::_exit(127);
  }
  if (!request.break_away) ::setpgid(pid, pid);  // also set here, so no race with a kill
  report->write.reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(report->read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Err(os_error(error));
  }
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), job_(other.job_), reaped_(other.reaped_) {}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  if (job_ == nullptr) {
    if (!reaped_) {
      std::thread([pid = pid_] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
    return;
  }
  if (!reaped_) {
    kill_group();
    (void)wait();
  }
  auto running = running_in_group();
  if (running && *running == 0) job_->remove_group(pid_);
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  if (reaped_) return Err(os_error(ECHILD));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) {
      reaped_ = true;
      return std::optional<ExitStatus>(decode_status(status));
    }
    if (errno != EINTR) return Err(last_os_error());
  }
}

Result<ExitStatus, std::error_code> ChildProcess::wait() {
  if (reaped_) return Err(os_error(ECHILD));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      reaped_ = true;
      return decode_status(status);
    }
    if (errno != EINTR) return Err(last_os_error());
  }
}

void ChildProcess::kill_group() noexcept {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

Result<std::size_t, std::error_code> ChildProcess::running_in_group() const {
  return count_group_processes(pid_);
}

Result<void, std::error_code> ChildProcess::limit_memory(std::uint64_t bytes) {
  const rlimit limit_as{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (::prlimit(pid_, RLIMIT_AS, &limit_as, nullptr) != 0) return Err(std::error_code(errno, std::generic_category()));
  return ok;
}

// Wraps a started child and puts its group into `job` (unless it breaks away).
Result<ChildProcess, std::error_code> adopt_child(pid_t pid, bool break_away, ProcessJob& job);

Result<ChildProcess, std::error_code> spawn_child(const SpawnRequest& request, ProcessJob& job) {
  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& a : request.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  if (request.environment) {
    envp.reserve(request.environment->size() + 1);
    for (const auto& e : *request.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  if (request.program_fd >= 0) {
    auto started = spawn_from_descriptor(request, argv.data(), env);
    if (!started) return Err(started.error());
    pid = *started;
    return adopt_child(pid, request.break_away, job);
  }

  FileActions actions;
  if (actions.init_error() != 0) return Err(os_error(actions.init_error()));
  if (int e = redirect(actions.get(), STDIN_FILENO, request.stdin_fd, O_RDONLY)) {
    return Err(os_error(e));
  }
  if (int e = redirect(actions.get(), STDOUT_FILENO, request.stdout_fd, O_WRONLY)) {
    return Err(os_error(e));
  }
  if (int e = redirect(actions.get(), STDERR_FILENO, request.stderr_fd, O_WRONLY)) {
    return Err(os_error(e));
  }
  if (request.working_dir) {
    if (int e = posix_spawn_file_actions_addchdir_np(actions.get(), request.working_dir->c_str())) {
      return Err(os_error(e));
    }
  }

  SpawnAttributes attr;
  if (attr.init_error() != 0) return Err(os_error(attr.init_error()));
  // The child starts with no blocked signals and default dispositions: this
  // process ignores SIGPIPE, which a child would otherwise inherit.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  flags |= request.break_away ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  if (int e = posix_spawnattr_setflags(attr.get(), flags)) return Err(os_error(e));
  if (int e = posix_spawnattr_setsigmask(attr.get(), &none)) return Err(os_error(e));
  if (int e = posix_spawnattr_setsigdefault(attr.get(), &all)) return Err(os_error(e));
  if (int e = posix_spawnattr_setpgroup(attr.get(), 0)) return Err(os_error(e));

  // glibc reports a failed exec as the error of posix_spawnp itself.
  if (int e = posix_spawnp(&pid, request.program.c_str(), actions.get(), attr.get(), argv.data(),
                           env)) {
    return Err(os_error(e));
  }
  return adopt_child(pid, request.break_away, job);
}

Result<ChildProcess, std::error_code> adopt_child(pid_t pid, bool break_away, ProcessJob& job) {
  if (break_away) return ChildProcess(pid, nullptr);
  auto added = job.add_group(pid);
  if (!added) {
    ::kill(-pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Err(added.error());
  }
  return ChildProcess(pid, &job);
}

bool start_requires_elevation(const std::error_code&) { return false; }

Result<std::size_t, std::error_code> count_group_processes(pid_t pgid) {
  if (pgid <= 0) return Err(os_error(EINVAL));
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return std::size_t{0};
  // Some process is in the group; zombies keep a group alive for kill(), so
  // count the members that still run.
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return Err(last_os_error());
  std::size_t count = 0;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    char state = 0;
    pid_t group = 0;
    if (!read_stat(name, state, group)) continue;
    if (group == pgid && state != 'Z' && state != 'X') ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace kiv::platform
