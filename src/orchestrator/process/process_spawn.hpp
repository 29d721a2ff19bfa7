// What the process runner's system forms share: the spawn request built from
// the caller's options, the reader threads of the output streams, and the
// watch of a started child.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

#include "common/result.hpp"
#include "orchestrator/process/output_capture.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "platform/child_process.hpp"

namespace kiv::orchestrator::detail_process_runner {

// The request that starts `options`: the program and arguments as UTF-8
// (the NSIS folder argument appended), this process's environment with the
// options' removals and settings, and the working folder. Refuses NUL
// characters and invalid variable names.
Result<platform::SpawnRequest, ProcessError> prepare_spawn(const ChildProcessOptions& options);

// What one reader thread leaves behind.
struct StreamResult {
  explicit StreamResult(std::size_t limit) : capture(limit) {}
  OutputCapture capture;
  bool failed = false;
};

// A thread that runs `read` (which reads one output stream into the capture
// until the stream ends or reading is cancelled). An exception out of `read`
// marks the result failed. A thread that cannot start ends the process.
class StreamReader {
 public:
  StreamReader(std::size_t limit, std::function<void(StreamResult&)> read);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() { join(); }
  void join();
  const StreamResult& result() const { return result_; }

 private:
  StreamResult result_;
  std::thread thread_;
};

// Fills the two output texts and `output_truncated` from two joined readers;
// a reader that failed fails the run ("stdout reader panicked", then
// "stderr reader panicked").
Result<void, ProcessError> take_output(const StreamReader& out, const StreamReader& err, ProcessOutput& output);

// Applies the options' memory limit to a started child; a failure ends the
// child and is returned.
Result<void, ProcessError> limit_child_memory(platform::ChildProcess& child, const ChildProcessOptions& options);

// The rest of a run whose readers have started: watches the child (below),
// then calls `stop_readers` (which makes the readers take what is buffered,
// stop, and joins them) and returns the output.
Result<ProcessOutput, ProcessError> finish_run(platform::ChildProcess& child, const ChildProcessOptions& options,
                                               const StopCheck& stop, const StreamReader& out,
                                               const StreamReader& err, const std::function<void()>& stop_readers);

// Watches a started child until it ends, its time limit passes or `stop`
// asks to stop (polling every 5 ms), then ends its group and waits up to 5 s
// for the group to empty. Fills the exit code (only when the child ended by
// itself) and the three flags of `output`. A failure to ask whether the
// child ended is returned at once; the group is then left to the caller.
Result<void, std::error_code> watch_child(platform::ChildProcess& child, std::chrono::nanoseconds run_time_limit,
                                          const StopCheck& stop, ProcessOutput& output);

}  // namespace kiv::orchestrator::detail_process_runner
