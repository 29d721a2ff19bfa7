// The editor exchanges over a work-project fixture whose time is a fake
// monotonic clock: every sleep of an exchange advances it and then lets a
// scripted editor write, remove or hold files at the moments the test chose.
// Editor starts are recorded, never run; the task is cancelled from a chosen
// moment on.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/time/monotonic_clock.hpp"
#include "provider-host/yox_production_adapter/editor_exchanges.hpp"
#include "work_project_fixture.hpp"

namespace editor_exchanges_fixture {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;

constexpr kiv::unity_bridge::BridgePackageFile kCoreFiles[] = {{"package.json", "{}"}};
constexpr kiv::unity_bridge::BridgePackageFile kProductionFiles[] = {{"Editor/Yox/B.cs", "class B {}"}};
// Both arrays have static storage, so the spans held here, and any copied from them, stay valid
// for the whole test run.
const std::span<const kiv::unity_bridge::BridgePackageFile> kTables[] = {kCoreFiles, kProductionFiles};

// The cast drops fractions of a millisecond: 1.5 gives 1500 ms, while 0.0005 gives 0.
inline milliseconds seconds(double s) { return milliseconds(static_cast<long long>(s * 1000)); }

struct ExchangeFixture {
  ExchangeFixture()
      : f([this](kiv::provider_host::ProductionAdapterServices& s) {
          s.exchange_clock = clock;
          // The order matters: the clock and the total move first, so an action sees the time at
          // which the sleep ends. With pauses of 200 ms, a step set for 300 ms runs after the
          // second pause, when elapsed is 400.
          s.exchange_sleep = [this](milliseconds pause) {
            clock->advance(pause);
            elapsed += pause;
            run_due();
          };
          s.start_editor = [this](std::string_view editor, std::string_view project) -> kiv::Result<void, AppErrorV1> {
            // The start is recorded before the scripted failure is looked at, so a refused start
            // counts in starts too.
            starts.emplace_back(std::string(editor) + " " + std::string(project));
            if (start_failure) return kiv::Err(*start_failure);
            return {};
          };
          s.bridge_tables = kTables;
        }) {
    f.line.result = Value::parse(R"({"facts":{"avatarGlobalObjectId":"GlobalObjectId_V1-1-abc"}})");
    kiv::test_support::write_text(f.project / ".kiv/yox-run.txt", "R");
  }

  // Runs `action` once the exchange has slept `at` in all.
  void at(milliseconds when, std::function<void()> action) { script.push_back({when, std::move(action), false}); }
  // Steps that fall due in the same sleep run in the order they were added, not by their time. An
  // action must not call at(), because growing the vector would invalidate this loop.
  void run_due() {
    for (auto& step : script) {
      if (!step.done && step.when <= elapsed) {
        // Marked before the action runs, so an action that leads to another sleep cannot start the
        // same step twice.
        step.done = true;
        step.action();
      }
    }
  }

  kiv::provider_host::ExchangeTask task() {
    kiv::provider_host::ExchangeTask hooks;
    hooks.fail_if_cancelled = [this]() -> kiv::Result<void, AppErrorV1> {
      ++cancel_checks;
      // With no moment set the task is never cancelled; a moment of 0 cancels it at the first
      // check. The check is counted either way.
      if (!cancel_from || elapsed < *cancel_from) return {};
      AppErrorV1 error = kiv::orchestrator::new_app_error("kiv.task.cancelled", kiv::orchestrator::ErrorCategory::Cancelled,
                                                         "errors.task.cancelled", "yox-production");
      error.recoverable = true;
      return kiv::Err(error);
    };
    hooks.report_progress = [this](Value payload) { reports.push_back(std::move(payload)); };
    return hooks;
  }
  kiv::orchestrator::SdkTaskProgressCallback on_progress() {
    return [this](const kiv::orchestrator::SdkTaskProgress& p) { progress.push_back(p); };
  }

  fs::path bridge(const std::string& name) const { return f.project / ".kiv/bridge" / name; }
  void write(const std::string& name, const Value& value) const { write_raw(name, kiv::json::write_compact(value)); }
  void write_raw(const std::string& name, const std::string& text) const {
    fs::create_directories(bridge(name).parent_path());
    kiv::test_support::write_text(bridge(name), text);
  }
  // The status is taken without following links, so a dangling link counts as present. So does a
  // path whose status cannot be read, since only not_found gives false.
  bool exists(const std::string& name) const {
    std::error_code ec;
    return fs::symlink_status(bridge(name), ec).type() != fs::file_type::not_found;
  }
  std::string read(const std::string& name) const { return kiv::test_support::read_text(bridge(name)); }

  // An answer of the editor for the line's SDK task `id_member` = `id`.
  static Value answer(const char* id_member, const std::string& id, Value members = Value::object()) {
    Value out = Value::object();
    out["schemaVersion"] = "0.1";
    out["runId"] = "R";
    out[id_member] = id;
    // Copied last, so a test can override the usual members, for example to answer with another
    // runId.
    for (auto it = members.begin(); it != members.end(); ++it) out[it.key()] = it.value();
    return out;
  }

  struct Scripted {
    milliseconds when;
    std::function<void()> action;
    bool done;
  };

  std::shared_ptr<kiv::orchestrator::FakeMonotonicClock> clock = std::make_shared<kiv::orchestrator::FakeMonotonicClock>();
  // The sum of all sleeps so far; script times and cancel_from are measured against it, not
  // against the clock's own reading.
  milliseconds elapsed{0};
  std::vector<Scripted> script;
  std::optional<milliseconds> cancel_from;
  int cancel_checks = 0;
  std::vector<std::string> starts;
  std::optional<AppErrorV1> start_failure;
  std::vector<Value> reports;
  std::vector<kiv::orchestrator::SdkTaskProgress> progress;
  // Declared last because its setup callback reads clock and captures this: the members above must
  // be built before it, and they outlive it on destruction.
  work_project_fixture::WorkProjectFixture f;
};

inline std::string detail(const AppErrorV1& error) { return work_project_fixture::detail_of(error); }

}  // namespace editor_exchanges_fixture
