/*
 * Starts a child with pipes on its standard streams and keeps the parent's ends for the test to
 * use. Output flows from the pipe into out_buffer_, from which read_line cuts one line at a time.
 * Sent data and received lines pass through the same stream_check_. Standard error stays in its
 * pipe until stderr_text drains it, which is meant for after the child's end. The two free
 * functions at the end judge a process by its id alone, through /proc.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace kiv::test {

using Clock = std::chrono::steady_clock;

Subprocess::Subprocess(const std::string& program, std::vector<std::string> arguments,
                       Options options) {
  platform::SpawnRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  if (options.environment || !options.extra_environment.empty()) {
    std::vector<std::string> environment;
    if (options.environment) {
      environment = std::move(*options.environment);
    } else {
      for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    }
    // Extra entries go after the inherited or given ones; a name present in both stays in the list
    // twice.
    for (auto& entry : options.extra_environment) environment.push_back(std::move(entry));
    request.environment = std::move(environment);
  }
  request.working_dir = std::move(options.working_dir);
  std::optional<platform::Pipe> in, out;
  if (options.pipe_stdin) {
    in = std::move(platform::make_pipe()).value();
    request.stdin_fd = in->read.get();
  }
  if (options.pipe_stdout) {
    out = std::move(platform::make_pipe()).value();
    request.stdout_fd = out->write.get();
  }
  auto err = std::move(platform::make_pipe()).value();
  request.stderr_fd = err.write.get();
  auto child = platform::spawn_child(request);
  if (!child) {
    ADD_FAILURE() << "cannot start " << program << ": " << child.error().message();
    return;
  }
  child_.emplace(std::move(child).value());
  if (in) stdin_ = std::move(in->write);
  if (out) {
    // With close_stdout_reader the read end stays in `out` and goes with it on return, so the
    // child's writes find no reader.
    if (!options.close_stdout_reader) stdout_ = std::move(out->read);
  }
  stderr_ = std::move(err.read);
}

Subprocess::~Subprocess() {
  stdin_.reset();
  // Dropping the child kills its group if it still runs.
  child_.reset();
}

bool Subprocess::write(std::string_view data) {
  // Recorded before the write, so data counts as sent even when the pipe refuses it.
  stream_check_.sent(data);
  return stdin_.valid() && platform::write_all(stdin_.get(), data).has_value();
}

std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    // Only what came since the last look is searched, so that a line of
    // hundreds of megabytes read in pieces costs one pass, not one a piece.
    if (auto nl = out_buffer_.find('\n', out_scanned_); nl != std::string::npos) {
      // With "ab\ncd" buffered this returns "ab" and keeps "cd", whose bytes must be searched
      // afresh from 0.
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      out_scanned_ = 0;
      // The check keeps its old faults, so the count taken before this line picks out the new
      // ones.
      const std::size_t known = stream_check_.faults().size();
      stream_check_.received(line);
      const std::vector<std::string> faults = stream_check_.faults();
      for (std::size_t i = known; i < faults.size(); ++i) ADD_FAILURE() << "frame stream: " << faults[i];
      return line;
    }
    out_scanned_ = out_buffer_.size();
    // A last line without a newline is not returned; it stays in the buffer.
    if (out_ended_ || !stdout_.valid()) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{stdout_.get(), POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(stdout_.get(), buf, sizeof buf);
    if (n <= 0) {
      out_ended_ = true;
    } else {
      out_buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
}

std::optional<platform::ExitStatus> Subprocess::wait(std::chrono::milliseconds limit) {
  // The status is kept because a child can be reaped only once; later calls return the same one.
  if (exit_) return exit_;
  if (!child_) return std::nullopt;
  const auto until = Clock::now() + limit;
  for (;;) {
    auto status = child_->try_wait();
    if (!status) return std::nullopt;
    if (*status) {
      exit_ = *status;
      return exit_;
    }
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Subprocess::stderr_text() {
  if (stderr_.valid()) {
    char buf[4096];
    for (;;) {
      // Blocks until all write ends are closed, so a running child would hold the caller here.
      ssize_t n = ::read(stderr_.get(), buf, sizeof buf);
      if (n <= 0) break;
      err_text_.append(buf, static_cast<std::size_t>(n));
    }
    stderr_.reset();
  }
  return err_text_;
}

bool process_is_running(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[512];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  std::string_view text(buf, static_cast<std::size_t>(n));
  // The name in parentheses may itself hold ")" or spaces, so the last ")" counts: in "12 (a) b) S
  // 1" the state is the "S" two characters on.
  auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (process_is_running(pid)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kiv::test
