// A test-only library that the kill-point tests preload into the provider
// (LD_PRELOAD) to stop it, or fail it, at a chosen system call, as SQLite's
// crash tests do; the provider itself carries no hook for it. Without its
// variables every call passes straight through.
//
//   KIV_KILL_POINT=<step>:<text>:<n>
//     SIGKILL the process at the n-th call (counted from 1, over all
//     threads) of the step whose file path contains <text> (ends with it,
//     when <text> ends in "$"):
//       write       before a write to the file
//       torn-write  after writing half the bytes of a write to the file
//       fsync       before an fsync/fdatasync of the file
//       rename      before a rename whose source or target path contains it
//       renamed     after such a rename
//       link        before a hard link whose target contains it
//       truncated   after an ftruncate of the file
//   KIV_FAIL_POINT=<step>:<text>:<errno>
//     every write, fsync, rename or link step (as above, "write" only) whose
//     path contains <text> fails with that error number, the file system's
//     answer when it is full (28, ENOSPC) for instance.
//   KIV_PAUSE_POINT=<step>:<text>:<n> with KIV_PAUSE_DIR=<folder>
//     at the n-th call of the step whose path contains <text>, the calling
//     thread (only it) creates <folder>/paused and waits until
//     <folder>/resume exists, then makes the call:
//       open        an open or openat of the path (as given to the call)
//       open-name   an open or openat given exactly <text> (one name
//                   opened relative to a folder)
//       unlink      an unlink or unlinkat of the path (as given)
//       renamed     right after a rename whose source or target path
//                   contains <text> (the file under its new name)
//       stat        a statx of the path (as given): the provider's look at
//                   an entry's attributes
//     so that a test acts at a chosen step while the rest of the provider
//     goes on serving.
//
// A file descriptor's path is what /proc/self/fd says.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <string>

namespace kill_point_preload {

struct Point {
  bool set = false;
  std::string step;
  std::string text;
  long number = 0;  // the n-th call, or the error number
};

Point parse(const char* variable) {
  Point point;
  const char* value = getenv(variable);
  if (value == nullptr) return point;
  const std::string setting(value);
  const auto first = setting.find(':');
  const auto last = setting.rfind(':');
  if (first == std::string::npos || last == first) return point;
  point.step = setting.substr(0, first);
  point.text = setting.substr(first + 1, last - first - 1);
  point.number = strtol(setting.c_str() + last + 1, nullptr, 10);
  point.set = !point.text.empty() && point.number > 0;
  return point;
}

const Point& kill_point() {
  static const Point point = parse("KIV_KILL_POINT");
  return point;
}
const Point& fail_point() {
  static const Point point = parse("KIV_FAIL_POINT");
  return point;
}
std::atomic<long>& calls() {
  static std::atomic<long> count{0};
  return count;
}

std::string fd_path(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Whether `path` contains `text`; a text ending in "$" must end the path.
bool mentions(const char* path, const std::string& text) {
  if (path == nullptr) return false;
  if (text.empty() || text.back() != '$') return strstr(path, text.c_str()) != nullptr;
  const size_t length = strlen(path);
  const size_t wanted = text.size() - 1;
  return length >= wanted && text.compare(0, wanted, path + length - wanted) == 0;
}

[[noreturn]] void die() {
  kill(getpid(), SIGKILL);
  _exit(137);
}

// Whether this call of `step` on `path` is the chosen one.
bool is_kill(const char* step, const char* path) {
  const Point& point = kill_point();
  if (!point.set || point.step != step || !mentions(path, point.text)) return false;
  return calls().fetch_add(1) + 1 == point.number;
}

// The error number this call of `step` on `path` fails with, or 0.
int failure(const char* step, const char* path) {
  const Point& point = fail_point();
  if (!point.set || point.step != step || !mentions(path, point.text)) return 0;
  return static_cast<int>(point.number);
}

bool watching() { return kill_point().set || fail_point().set; }

const Point& pause_point() {
  static const Point point = parse("KIV_PAUSE_POINT");
  return point;
}
std::atomic<long>& pause_calls() {
  static std::atomic<long> count{0};
  return count;
}

// Waits, on the calling thread, when this call of `step` on `path` is the
// chosen one. The marker is made through the system call itself, so that
// the wait does not pass through these hooks again.
void maybe_pause(const char* step, const char* path) {
  const Point& point = pause_point();
  if (!point.set || path == nullptr) return;
  const bool exact = point.step == "open-name" && strcmp(step, "open") == 0;
  if (!exact && (point.step != step || !mentions(path, point.text))) return;
  if (exact && point.text != path) return;
  if (pause_calls().fetch_add(1) + 1 != point.number) return;
  const char* folder = getenv("KIV_PAUSE_DIR");
  if (folder == nullptr) return;
  const std::string paused = std::string(folder) + "/paused";
  const std::string resume = std::string(folder) + "/resume";
  const long fd = syscall(SYS_openat, AT_FDCWD, paused.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) syscall(SYS_close, fd);
  const struct timespec step_time = {0, 2000000};
  while (syscall(SYS_faccessat, AT_FDCWD, resume.c_str(), F_OK) != 0) nanosleep(&step_time, nullptr);
}

// The mode argument of an open that creates.
mode_t open_mode(int flags, va_list arguments) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(arguments, int));
  return 0;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The checks of one write of `size` bytes to `fd`: -1 with errno set when it
// fails, a torn size to write before dying, or the whole size.
ssize_t before_write(int fd, size_t size, bool& die_after) {
  die_after = false;
  if (!watching()) return static_cast<ssize_t>(size);
  const std::string path = fd_path(fd);
  if (is_kill("write", path.c_str())) die();
  if (is_kill("torn-write", path.c_str())) {
    die_after = true;
    return static_cast<ssize_t>(size / 2);
  }
  if (const int error = failure("write", path.c_str())) {
    errno = error;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int before_sync(int fd) {
  if (!watching()) return 0;
  const std::string path = fd_path(fd);
  if (is_kill("fsync", path.c_str())) die();
  if (const int error = failure("fsync", path.c_str())) {
    errno = error;
    return -1;
  }
  return 0;
}

int before_rename(const char* from, const char* to) {
  if (!watching()) return 0;
  const char* named = mentions(from, kill_point().text) ? from : to;
  if (is_kill("rename", named)) die();
  const char* failed = mentions(from, fail_point().text) ? from : to;
  if (const int error = failure("rename", failed)) {
    errno = error;
    return -1;
  }
  return 0;
}

void after_rename(const char* from, const char* to) {
  maybe_pause("renamed", mentions(from, pause_point().text) ? from : to);
  if (!watching()) return;
  const char* named = mentions(from, kill_point().text) ? from : to;
  if (is_kill("renamed", named)) die();
}

void after_truncate(int fd) {
  if (!watching()) return;
  const std::string path = fd_path(fd);
  if (is_kill("truncated", path.c_str())) die();
}

int before_link(const char* to) {
  if (!watching()) return 0;
  if (is_kill("link", to)) die();
  if (const int error = failure("link", to)) {
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace kill_point_preload

namespace kp = kill_point_preload;

// The C library declares the calls that are no cancellation points as not
// throwing; the definitions say the same.
extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto real = kp::next<ssize_t (*)(int, const void*, size_t)>("write");
  bool die_after = false;
  const ssize_t allowed = kp::before_write(fd, size, die_after);
  if (allowed < 0) return -1;
  const ssize_t written = real(fd, buffer, static_cast<size_t>(allowed));
  if (die_after) kp::die();
  return written;
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  static const auto real = kp::next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  bool die_after = false;
  const ssize_t allowed = kp::before_write(fd, size, die_after);
  if (allowed < 0) return -1;
  const ssize_t written = real(fd, buffer, static_cast<size_t>(allowed), offset);
  if (die_after) kp::die();
  return written;
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  return pwrite64(fd, buffer, size, static_cast<off64_t>(offset));
}

int fsync(int fd) {
  static const auto real = kp::next<int (*)(int)>("fsync");
  if (kp::before_sync(fd) != 0) return -1;
  return real(fd);
}

int fdatasync(int fd) {
  static const auto real = kp::next<int (*)(int)>("fdatasync");
  if (kp::before_sync(fd) != 0) return -1;
  return real(fd);
}

int ftruncate64(int fd, off64_t size) noexcept {
  static const auto real = kp::next<int (*)(int, off64_t)>("ftruncate64");
  const int result = real(fd, size);
  if (result == 0) kp::after_truncate(fd);
  return result;
}

int ftruncate(int fd, off_t size) noexcept { return ftruncate64(fd, static_cast<off64_t>(size)); }

int rename(const char* from, const char* to) noexcept {
  static const auto real = kp::next<int (*)(const char*, const char*)>("rename");
  if (kp::before_rename(from, to) != 0) return -1;
  const int result = real(from, to);
  if (result == 0) kp::after_rename(from, to);
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  static const auto real = kp::next<int (*)(int, const char*, int, const char*)>("renameat");
  if (kp::before_rename(from, to) != 0) return -1;
  const int result = real(from_dir, from, to_dir, to);
  if (result == 0) kp::after_rename(from, to);
  return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
  static const auto real = kp::next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (kp::before_rename(from, to) != 0) return -1;
  const int result = real(from_dir, from, to_dir, to, flags);
  if (result == 0) kp::after_rename(from, to);
  return result;
}

int open(const char* path, int flags, ...) {
  static const auto real = kp::next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = kp::open_mode(flags, arguments);
  va_end(arguments);
  kp::maybe_pause("open", path);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto real = kp::next<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = kp::open_mode(flags, arguments);
  va_end(arguments);
  kp::maybe_pause("open", path);
  return real(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  static const auto real = kp::next<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = kp::open_mode(flags, arguments);
  va_end(arguments);
  kp::maybe_pause("open", path);
  return real(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  static const auto real = kp::next<int (*)(int, const char*, int, ...)>("openat64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = kp::open_mode(flags, arguments);
  va_end(arguments);
  kp::maybe_pause("open", path);
  return real(folder, path, flags, mode);
}

int unlink(const char* path) noexcept {
  static const auto real = kp::next<int (*)(const char*)>("unlink");
  kp::maybe_pause("unlink", path);
  return real(path);
}

int unlinkat(int folder, const char* path, int flags) noexcept {
  static const auto real = kp::next<int (*)(int, const char*, int)>("unlinkat");
  kp::maybe_pause("unlink", path);
  return real(folder, path, flags);
}

int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* out) noexcept {
  static const auto real = kp::next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  kp::maybe_pause("stat", path);
  return real(folder, path, flags, mask, out);
}

int link(const char* from, const char* to) noexcept {
  static const auto real = kp::next<int (*)(const char*, const char*)>("link");
  if (kp::before_link(to) != 0) return -1;
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
  static const auto real = kp::next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (kp::before_link(to) != 0) return -1;
  return real(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
