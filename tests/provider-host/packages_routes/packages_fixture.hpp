// A test host for the "packages." family: the real frame loop over a fresh
// task database, a scripted package backend, a packages context whose task
// runtime's events are forwarded to the frame loop, and one registered
// project.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/packages_routes/packages_context.hpp"
#include "support/fake_packages_backend.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kiv::test {

using test_support::absolute_test_path;

// The registered project the package methods work on.
inline const std::string kProject = absolute_test_path("C:\\Projects\\Avatar");

class PackagesHost {
 public:
  struct Options {
    bool backend = true;
    bool context = true;
    std::shared_ptr<orchestrator::TaskIdSource> ids;
  };

  explicit PackagesHost(Options options) {
    state = make_test_host_state(dir.path() / "tasks.db");
    if (options.backend) state->packages_backend = backend;
    if (!options.ids) options.ids = std::make_shared<orchestrator::CountingTaskIdSource>();
    auto opened = orchestrator::open_task_runtime_with_store(state->task_store, state->clock,
                                                             options.ids);
    if (!opened) fatal("cannot open the task runtime");
    runtime = std::move(opened).value();
    if (options.context) {
      auto context = std::make_shared<provider_host::PackagesContext>();
      context->task_runtime = runtime;
      context->registered_project_paths = [] {
        return std::vector<std::string>{"D:\\Other", kProject};
      };
      state->packages_context = context;
    }
    // Forwards the runtime's events to the frame loop, as the host's
    // runtime forwarders do.
    forwarder_ = std::thread([events = orchestrator::subscribe_task_events(*runtime),
                              sink = state->runtime_events, this]() mutable {
      while (!stop_) {
        if (auto event = events.receive_for(std::chrono::milliseconds(20))) sink->push(*event);
      }
    });
    host = std::make_unique<InProcessHost>(state);
  }
  PackagesHost() : PackagesHost(Options{}) {}

  ~PackagesHost() {
    host.reset();
    stop_ = true;
    forwarder_.join();
  }

  // The payload of the response to one request (event frames in between
  // are kept for `completion`).
  json::Value answer(const std::string& id, const std::string& method, const json::Value& extra) {
    host->send_request(id, method, extra);
    for (;;) {
      auto frame = next();
      if (!frame) {
        ADD_FAILURE() << "no answer to " << id;
        return json::Value();
      }
      if ((*frame)["kind"] == "response" && (*frame)["frameId"] == id) return (*frame)["payload"];
      pending_.push_back(std::move(*frame));
    }
  }
  json::Value ask(const std::string& method, const json::Value& params) {
    return answer("r" + std::to_string(++counter_), method, json::Value{{"params", params}});
  }

  // The payload of the "task.completed" event of `task_id`.
  json::Value completion(const std::string& task_id) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (is_completion(*it, task_id)) return (*it)["payload"];
    }
    for (;;) {
      auto frame = next();
      if (!frame) {
        ADD_FAILURE() << "no completion of " << task_id;
        return json::Value();
      }
      if (is_completion(*frame, task_id)) return (*frame)["payload"];
      pending_.push_back(std::move(*frame));
    }
  }

  test_support::TempDir dir;
  std::shared_ptr<FakePackagesBackend> backend = std::make_shared<FakePackagesBackend>();
  std::shared_ptr<provider_host::HostState> state;
  orchestrator::TaskRuntimePtr runtime;
  std::unique_ptr<InProcessHost> host;

 private:
  std::optional<json::Value> next() { return host->next_frame(std::chrono::seconds(10)); }
  static bool is_completion(const json::Value& frame, const std::string& task_id) {
    return frame["kind"] == "event" && frame["payload"]["taskId"] == task_id &&
           frame["payload"]["kind"] == "task.completed";
  }

  std::deque<json::Value> pending_;
  int counter_ = 0;
  std::atomic<bool> stop_{false};
  std::thread forwarder_;
};

// The compact text of a value, with the project path written in its Windows
// form, as the expected texts name it on every system.
inline std::string text(const json::Value& value) {
  std::string out = json::write_compact(value);
  const std::string native = json::write_compact(json::Value(kProject));
  const std::string written = json::write_compact(json::Value("C:\\Projects\\Avatar"));
  for (std::size_t at = out.find(native); at != std::string::npos; at = out.find(native, at + written.size())) {
    out.replace(at, native.size(), written);
  }
  return out;
}

}  // namespace kiv::test
