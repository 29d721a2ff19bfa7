// The pipes that carry a child process's output streams to this process, and
// the signal that tells their readers to stop.
//
// A reader thread reads one pipe until every writer has closed it. A child
// can leave a process behind that still holds the write end, so the reader
// also waits on a `CancelSignal`: once it is raised, the reader takes what
// the pipe holds at that moment and stops, instead of waiting for an end
// that may never come.
//
// POSIX: an ordinary pipe whose read end is non-blocking, read between
// poll() calls on it and on the signal (a pipe of its own).
// Windows: a named pipe of one instance, read with overlapped reads that
// wait on it and on the signal (a manual-reset event). The name is taken only
// once (FILE_FLAG_FIRST_PIPE_INSTANCE) and no remote client is accepted, so
// another process that made or opened it first makes the creation fail
// instead of reading the child's output.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/file_io.hpp"
#include "common/result.hpp"

namespace kiv::platform {

// A one-way signal to the readers of output pipes: raised once, it stays
// raised. Raising it and waiting on it are safe from any thread.
class CancelSignal {
 public:
  static Result<CancelSignal, std::error_code> create();
  CancelSignal(CancelSignal&&) noexcept;
  CancelSignal& operator=(CancelSignal&&) noexcept;
  ~CancelSignal();

  void raise() noexcept;

 private:
  friend class OutputPipe;
  struct State;
  explicit CancelSignal(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// One output stream of a child: the read end stays here, the write end is
// handed to the child (`SpawnRequest::stdout_fd` or `stderr_fd`), which gets
// a copy of it. Neither end is inherited by other children.
class OutputPipe {
 public:
  static Result<OutputPipe, std::error_code> create();

  // The write end, for the spawn request (valid until `close_write_end`).
  common::NativeFileHandle write_end() const noexcept { return write_.native_handle(); }
  // Closes this process's write end once the child has started: from then
  // on only the child (and what inherits from it) holds one, so the reader
  // sees the stream end when they are gone.
  void close_write_end() noexcept { write_ = common::File(); }

  // Reads the pipe until it ends, handing each piece read to `sink`; once
  // `cancel` is raised, takes what the pipe still holds and stops. A read
  // error ends reading. Called by one thread at a time.
  void read_until_end(const CancelSignal& cancel, const std::function<void(std::string_view)>& sink) const;

 private:
  OutputPipe(common::File read, common::File write) noexcept : read_(std::move(read)), write_(std::move(write)) {}
  common::File read_;
  common::File write_;
};

}  // namespace kiv::platform
