// The serving host run in-process, for component tests of the frame protocol
// and of every method family.
//
// A test builds a HostState with the services it needs (or takes
// `make_test_host_state`, which has a fresh task database and no optional
// service), starts an InProcessHost over it, and talks to the real frame
// loop through pipes, as the front end talks to the process:
//
//   kiv::test_support::TempDir dir;
//   kiv::test::InProcessHost host(kiv::test::make_test_host_state(dir.path() / "tasks.db"));
//   host.send_line(R"({"frameVersion":"0.1","frameId":"h1","kind":"handshake"})");
//   auto frame = host.next_frame();            // parsed, or none after a timeout
//   host.close_input();                        // end of input
//   auto result = host.finish();               // the loop's own result
//
// The HostState stays shared with the test, which may queue task events or
// download intents on it while the loop runs. Header-only, so only the test
// binaries that use it link the provider-host library.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "provider-host/host/frame_loop.hpp"
#include "provider-host/host/host_state.hpp"
#include "platform/unique_fd.hpp"
#include "support/line_reader.hpp"

namespace kiv::test {

using namespace std::chrono_literals;

// A host state over a new task database at `database` (created), with the
// instance id "provider-test" and no optional service.
inline std::shared_ptr<provider_host::HostState> make_test_host_state(
    const std::filesystem::path& database) {
  auto store = orchestrator::open_task_store(database);
  if (!store) fatal(("cannot open the test task store: " + store.error().to_string()).c_str());
  auto state = std::make_shared<provider_host::HostState>();
  state->provider_instance_id = "provider-test";
  state->task_store = std::move(store).value();
  return state;
}

class InProcessHost {
 public:
  explicit InProcessHost(std::shared_ptr<provider_host::HostState> state)
      : state_(std::move(state)), input_(new_pipe()), output_(new_pipe()) {
    const int input = input_.read.release();
    result_ = std::async(std::launch::async, [this, input] {
      provider_host::FrameOutput out(native_handle(output_.write.get()));
      auto result = provider_host::run_frame_loop(provider_host::StdinReader(take_native_handle(input)), out,
                                                  *state_);
      output_.write.reset();  // the test sees the end of output
      return result;
    });
  }

  ~InProcessHost() {
    if (!result_.valid()) return;
    // Unblock a loop that waits for input or writes into a full pipe.
    input_.write.reset();
    output_.read.reset();
    result_.wait();
  }

  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  provider_host::HostState& state() { return *state_; }

  void send_raw(std::string_view bytes) {
    ASSERT_TRUE(platform::write_all(input_.write.get(), bytes)) << "the host's input is closed";
  }
  void send_line(std::string_view line) { send_raw(std::string(line) + "\n"); }
  void send_frame(const json::Value& frame) { send_line(json::write_compact(frame)); }
  // A "request" frame with the payload {"contractVersion":"0.1","requestId":id,
  // "correlationId":"corr-"+id,"method":method} plus `extra`'s members.
  void send_request(std::string_view id, std::string_view method,
                    const json::Value& extra = json::Value::object()) {
    json::Value payload = json::Value::object();
    payload["contractVersion"] = "0.1";
    payload["requestId"] = std::string(id);
    payload["correlationId"] = "corr-" + std::string(id);
    payload["method"] = std::string(method);
    for (const auto& [key, value] : extra.items()) payload[key] = value;
    json::Value frame = json::Value::object();
    frame["frameVersion"] = "0.1";
    frame["frameId"] = std::string(id);
    frame["kind"] = "request";
    frame["payload"] = std::move(payload);
    send_frame(frame);
  }

  // Sends `send_request(id, method, extra)` and returns the payload of the
  // next frame, which must be the response to it (null, with a test
  // failure, when no such frame comes).
  json::Value request_payload(std::string_view id, std::string_view method,
                              const json::Value& extra = json::Value::object()) {
    send_request(id, method, extra);
    auto frame = next_frame();
    if (!frame) {
      ADD_FAILURE() << "no answer to " << id;
      return json::Value();
    }
    EXPECT_EQ((*frame)["kind"], "response");
    EXPECT_EQ((*frame)["frameId"], std::string(id));
    return (*frame)["payload"];
  }

  // Sends `send_request(id, method, extra)` and returns the payload of the
  // response to it, passing over the frames written before it (null, with a
  // test failure, when none comes).
  json::Value response_to(std::string_view id, std::string_view method,
                          const json::Value& extra = json::Value::object()) {
    send_request(id, method, extra);
    for (int i = 0; i < 20; ++i) {
      auto frame = next_frame();
      if (!frame) break;
      if ((*frame)["kind"] == "response" && (*frame)["frameId"] == std::string(id)) {
        return (*frame)["payload"];
      }
    }
    ADD_FAILURE() << "no answer to " << id;
    return json::Value();
  }

  // The result of task `task_id` from the event frame that reports it
  // succeeded, passing over the frames written before it (null, with a test
  // failure, when none comes).
  json::Value task_result(std::string_view task_id) {
    for (int i = 0; i < 50; ++i) {
      auto frame = next_frame();
      if (!frame) break;
      const json::Value& payload = (*frame)["payload"];
      if ((*frame)["kind"] == "event" && payload["taskId"] == std::string(task_id) &&
          payload["state"] == "succeeded") {
        return payload["payload"];
      }
    }
    ADD_FAILURE() << "no completion of " << task_id;
    return json::Value();
  }

  // The next line the host wrote, newline included; none after `timeout`
  // or at the end of output.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = 5s) {
    std::string line;
    if (read_line(output_.read.get(), carry_, line, timeout) != LineStatus::Line) {
      return std::nullopt;
    }
    return line;
  }

  // The next frame the host wrote, parsed; none after `timeout` or at the
  // end of output.
  std::optional<json::Value> next_frame(std::chrono::milliseconds timeout = 5s) {
    auto line = next_line(timeout);
    if (!line) return std::nullopt;
    auto parsed = json::parse(*line);
    EXPECT_TRUE(parsed) << "the host wrote a line that is not JSON: " << *line;
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
  }

  // Whether the host writes nothing more within `quiet`.
  bool silent_for(std::chrono::milliseconds quiet) {
    std::string line;
    return read_line(output_.read.get(), carry_, line, quiet) == LineStatus::Timeout;
  }

  // Ends the host's input (the front end closed its pipe).
  void close_input() { input_.write.reset(); }

  // Waits for the loop to end (at most `timeout`) and returns its result;
  // fails the test when it does not end.
  kiv::Result<void, provider_host::HostError> finish(
      std::chrono::milliseconds timeout = 10s) {
    if (result_.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << "the frame loop did not end";
      close_input();
      output_.read.reset();
    }
    return result_.get();
  }

  // Whether the loop has ended.
  bool ended() const {
    return result_.valid() && result_.wait_for(0s) == std::future_status::ready;
  }

 private:
  // The pipes are C runtime descriptors; the frame loop reads and writes the
  // system's handles (on Windows, the handle behind a descriptor).
  static common::NativeFileHandle native_handle(int fd) {
#ifdef _WIN32
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
#else
    return fd;
#endif
  }
  // Hands descriptor `fd` over as a handle the caller owns.
  static common::NativeFileHandle take_native_handle(int fd) {
#ifdef _WIN32
    auto copy = common::duplicate_handle(native_handle(fd));
    ::_close(fd);
    if (!copy) fatal("cannot duplicate the host's input handle");
    return copy.value().release();
#else
    return fd;
#endif
  }

  static platform::Pipe new_pipe() {
    auto pipe = platform::make_pipe();
    if (!pipe) fatal("pipe failed");
    return std::move(pipe).value();
  }

  std::shared_ptr<provider_host::HostState> state_;
  platform::Pipe input_;
  platform::Pipe output_;
  std::string carry_;
  std::future<kiv::Result<void, provider_host::HostError>> result_;
};

}  // namespace kiv::test
