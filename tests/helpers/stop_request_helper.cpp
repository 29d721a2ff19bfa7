// The process that the stop-request tests (tests/platform/
// child_process_test.cpp) send signals to, as the system sends them to the
// provider: it joins the process job, catches its stop requests and tracks
// a child in the job. A program of its own, started by fork and exec:
// catching stop requests starts a thread, and ThreadSanitizer does not
// support a thread started in the forked copy of a threaded process.
//
//   kiv_stop_request_helper end    on the first request, ends as it asked
//   kiv_stop_request_helper hold   keeps running until a second request
//
// Writes the tracked child's process id and a newline on standard output,
// then "stop" and a newline once the first request has come. Exit codes 2
// to 6 say which step of its set-up failed.
//
// It waits in short naps, never in one blocking read: ThreadSanitizer runs a
// signal handler that lands on a thread blocked in read() only once that
// call returns.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/process_job.hpp"
#include "platform/stop_requests.hpp"
#include "platform/unique_fd.hpp"

int main(int argc, char** argv) {
  using namespace kiv::platform;
  if (argc != 2 || (std::string_view(argv[1]) != "end" && std::string_view(argv[1]) != "hold")) return 2;
  const bool end_on_request = std::string_view(argv[1]) == "end";
  auto job = join_kill_on_close_job();
  auto requests = make_pipe();
  if (!job || !requests) return 3;
  const int requested = requests->write.get();
  if (!catch_stop_requests([requested] { (void)write_all(requested, "x"); })) return 4;
  SpawnRequest request;
  request.program = "sleep";
  request.arguments = {"30"};
  auto tracked = spawn_child(request);
  if (!tracked) return 5;
  (void)write_all(STDOUT_FILENO, std::to_string(tracked->pid()) + "\n");
  struct pollfd handed_on {requests->read.get(), POLLIN, 0};
  while (::poll(&handed_on, 1, 10) != 1) {
  }
  if (!stop_requested()) return 6;
  (void)write_all(STDOUT_FILENO, "stop\n");
  if (end_on_request) end_process_for_stop_request();
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
