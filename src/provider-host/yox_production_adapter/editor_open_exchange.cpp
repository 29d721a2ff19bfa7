// The open exchange: "yox-open.json" in, "yox-open.result.json" out.
#include <nlohmann/json.hpp>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/monotonic_clock.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/yox_production_adapter/editor_exchanges.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;

namespace detail_editor_open_exchange {

constexpr std::chrono::seconds kOpenWaitLimit{600};

// Builds the single report sent before the wait. Both time members get the same text, since the
// start is the only activity known at that point.
json::Value open_progress(const orchestrator::ProductionRun& line, const std::string& now) {
  json::Value unity = json::Value::object();
  unity["stage"] = "starting";
  unity["lastActivityAt"] = now;
  json::Value payload = json::Value::object();
  payload["operation"] = "yox.production";
  payload["runId"] = line.run_id;
  payload["step"] = "open";
  payload["name"] = "Open the work project in Unity";
  payload["startedAt"] = now;
  payload["unity"] = std::move(unity);
  return payload;
}

// The open result, bounded like every answer of the bridge; no schema is
// asked of it. Unreadable or not yet JSON: nothing (read again later).
std::optional<json::Value> read_open_result(const fs::path& path) {
  auto bytes = common::read_file_bounded(path, kAnswerFileMaxBytes);
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  // Any complete JSON value is returned, not just an object. An answer of [] therefore ends the
  // wait: it has no "runId", and the caller reports it as belonging to another line.
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The object test comes first because the open result may be any JSON value.
bool text_member_is(const json::Value& value, const char* key, std::string_view expected) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace detail_editor_open_exchange

Result<json::Value, AppErrorV1> open_work_project_for_sdk(YoxProductionAdapter& adapter,
                                                         const orchestrator::ProductionRun& line,
                                                         const ExchangeTask& task) {
  namespace d = detail_editor_open_exchange;
  const ProductionAdapterServices& services = adapter.services();
  // The Editor and the Avatar identity are checked before any file in the project changes, so a
  // refusal here leaves the project as it was.
  auto editor = require_verified_production_editor(*services.editor_verifier, line.editor.path);
  if (!editor) return Err(std::move(editor.error()));
  auto avatar = require_avatar_identity(line);
  if (!avatar) return Err(std::move(avatar.error()));

  const fs::path project = common::path_from_utf8(line.project_root);
  // The bridge package is brought up to date only while no Editor holds the project; an open Unity
  // keeps the package it has, rather than having its scripts replaced while it runs.
  if (!work_project_held(adapter, line)) {
    if (auto installed = install_bridge_package(project, services.bridge_tables); !installed) {
      return Err(std::move(installed.error()));
    }
  }
  const fs::path folder = exchange_folder_of(line);
  const fs::path result_file = folder / "yox-open.result.json";
  const fs::path command_file = folder / "yox-open.json";
  // The answer is matched by run id alone, with no id for the single request. A result left from
  // an earlier opening of the same line would pass that check, so it must be gone before the
  // command is written.
  if (std::error_code ec = remove_exchange_file(result_file)) {
    return Err(orchestrator::yox_production_error_from_io_error("open_failed", ec));
  }
  json::Value command = json::Value::object();
  command["schemaVersion"] = "0.1";
  command["runId"] = line.run_id;
  command["avatarGlobalObjectId"] = *avatar;
  if (auto made = common::create_private_directories(folder); !made) {
    return Err(orchestrator::yox_production_error_from_io_error("open_failed", made.error()));
  }
  // The command is in the folder before the Editor is started, so a Unity that starts up finds it
  // waiting.
  if (auto written = common::write_file_in_place(command_file, json::write_compact(command)); !written) {
    return Err(orchestrator::yox_production_error_from_io_error("open_failed", written.error()));
  }
  // The licensing client matters only when an Editor is about to start. Its outcome is ignored,
  // and opening goes on without it.
  if (!work_project_held(adapter, line)) (void)adapter.ensure_unity_licensing_client();
  task.report_progress(d::open_progress(line, services.clock->format_now_rfc3339_millis()));
  if (auto started = start_editor_unless_desktop_opens(adapter, line); !started) return Err(std::move(started.error()));

  const orchestrator::MonotonicClock& clock = *services.exchange_clock;
  const auto start = clock.now();
  // At 250 ms a pass, the 600 seconds allow about 2,400 reads of the result file.
  while (clock.now() - start < d::kOpenWaitLimit) {
    // Cancellation withdraws the command, so an Editor that finishes loading later does not act on
    // it. An Editor already started is left running.
    if (auto cancelled = task.fail_if_cancelled(); !cancelled) {
      (void)remove_exchange_file(command_file);
      return Err(std::move(cancelled.error()));
    }
    std::optional<json::Value> result = d::read_open_result(result_file);
    // Only a missing, refused or unparsable file leads to another pass; once a value has been
    // read, the loop ends in one of the returns below.
    if (!result) {
      services.exchange_sleep(kExchangePollInterval);
      continue;
    }
    if (!d::text_member_is(*result, "runId", line.run_id)) {
      return Err(new_yox_production_error("open_failed", "Unity answered for another production line."));
    }
    // This reason is tested before the Avatar selection so that the user is told to check the
    // Editor, not to open the scene again.
    if (d::text_member_is(*result, "reason", "editor_unavailable")) {
      return Err(new_yox_production_error("editor_unavailable",
                                          "Unity could not start. Check the Editor in Unity Hub, then open again."));
    }
    // The run id check has already shown that the result is an object. A missing or non-boolean
    // "avatarSelected" counts as not selected and leads to the incomplete error.
    auto selected = result->find("avatarSelected");
    if (selected != result->end() && selected->is_boolean() && selected->get<bool>()) return std::move(*result);
    return Err(new_yox_production_error(
        "sdk_handoff_incomplete",
        "Unity opened the project and kept another scene, or the work scene no longer holds this Avatar. Open again "
        "and keep the KIV scene, or reinspect the line."));
  }
  // Unlike cancellation, a time-out leaves the command file in the folder.
  return Err(new_yox_production_error(
      "sdk_handoff_timeout",
      "Unity did not report this project open within 10 minutes. Once Unity shows the project, VRChat SDK > Show "
      "Control Panel opens the upload panel."));
}

}  // namespace kiv::provider_host
