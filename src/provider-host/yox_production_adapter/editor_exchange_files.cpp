/*
 * Provides the shared steps from which the editor exchanges are built: locating the exchange
 * folder, writing commands, reading answers, and asking whether the project is held or busy. The
 * state lives in files and in Unity's hold on the project, so each question is answered afresh
 * from disk. Answers pass through one reader that checks schema, run and task id, and it reports
 * an unusable file as nothing so that a polling caller can try again. Starting the Editor depends
 * on the desktop hand-off variable and on the hold probe.
 */
#include "common/environment.hpp"
#include "common/file_io.hpp"
#include "provider-host/yox_production_adapter/editor_exchanges.hpp"

#include <array>
#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;

namespace detail_editor_exchange_files {

// Each SDK task has two markers, the command and its "started" file, and either one means busy.
// The files of the open and close exchanges do not count.
constexpr std::array<std::string_view, 4> kBusyMarkers = {"yox-upload.json", "yox-upload.started", "yox-test.json",
                                                          "yox-test.started"};

// A missing member and one of another type both compare as unequal, so the number 0.1 does not
// pass for the text "0.1".
bool member_text_equals(const json::Value& object, const char* key, std::string_view expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace detail_editor_exchange_files

// Both hooks capture the task by reference, so the returned value must not be used after the task
// context is gone.
ExchangeTask exchange_task_of(orchestrator::TaskContext& task) {
  ExchangeTask hooks;
  hooks.fail_if_cancelled = [&task]() {
    return orchestrator::fail_if_task_cancelled(task, std::string(orchestrator::kYoxProductionCorrelationId));
  };
  hooks.report_progress = [&task](json::Value payload) { orchestrator::report_task_progress(task, std::move(payload)); };
  return hooks;
}

fs::path exchange_folder_of(const orchestrator::ProductionRun& line) {
  return common::path_from_utf8(line.project_root) / kExchangeFolder;
}

Result<std::string, AppErrorV1> require_avatar_identity(const orchestrator::ProductionRun& line) {
  // The type is tested at each level before going deeper, because the JSON library throws when a
  // value is read as the wrong type.
  if (line.result.is_object()) {
    auto facts = line.result.find("facts");
    if (facts != line.result.end() && facts->is_object()) {
      auto id = facts->find("avatarGlobalObjectId");
      if (id != facts->end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
        return id->get<std::string>();
      }
    }
  }
  return Err(orchestrator::new_yox_production_error("result_invalid", "Result has no Avatar identity."));
}

bool handoff_from_desktop() {
  const std::optional<std::string> value = common::environment_variable(kHandoffFromDesktopVariable);
  return value && *value == "1";
}

Result<void, AppErrorV1> write_exchange_file(const fs::path& target, const json::Value& object) {
  common::AtomicWriteOptions options;
  // With the extension replaced, "yox-upload.json" is staged as "yox-upload.pending"; the close
  // exchange appends the same suffix instead.
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  auto written = common::write_file_atomic(target, json::write_pretty(object), options);
  if (!written) return Err(orchestrator::yox_production_error_from_io_error("upload_failed", written.error()));
  return {};
}

std::optional<json::Value> read_sdk_answer_file(const fs::path& path, std::string_view run_id,
                                                std::string_view id_member, std::string_view id) {
  namespace d = detail_editor_exchange_files;
  // No link, no pipe or device, nothing over the bound: any refusal is "no answer".
  auto bytes = common::read_file_bounded(path, kAnswerFileMaxBytes);
  if (!bytes) return std::nullopt;
  // A file caught half written fails to parse and gives nothing, so the next poll simply reads it
  // again.
  auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  // Run and task id must both match, so the answer to an earlier task of the same line is ignored.
  // The temporary string supplies the terminating null that a string_view lacks and lives until
  // the whole condition is evaluated.
  if (!d::member_text_equals(*value, "schemaVersion", "0.1") || !d::member_text_equals(*value, "runId", run_id) ||
      !d::member_text_equals(*value, std::string(id_member).c_str(), id)) {
    return std::nullopt;
  }
  return std::move(*value);
}

std::optional<json::Value> read_upload_receipt(const fs::path& path, std::string_view run_id,
                                               std::string_view upload_id) {
  return read_sdk_answer_file(path, run_id, "uploadId", upload_id);
}

std::optional<json::Value> read_local_test_receipt(const fs::path& path, std::string_view run_id,
                                                   std::string_view test_id) {
  return read_sdk_answer_file(path, run_id, "testId", test_id);
}

std::error_code remove_exchange_file(const fs::path& path) {
  std::error_code ec;
  // The overload with an error code does not throw, and it leaves the code clear when the file is
  // missing. A symbolic link is removed itself, not its target.
  fs::remove(path, ec);
  return ec;
}

bool exchange_file_exists(const fs::path& path) {
  return static_cast<bool>(common::link_info(path));
}

bool work_project_held(const YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line) {
  // Nothing is cached: the answer holds for the moment of the probe, which is why the exchanges
  // ask again before each step that depends on it.
  return is_work_project_open_in_editor(*adapter.services().lock_probe, common::path_from_utf8(line.project_root));
}

Result<void, AppErrorV1> start_editor_unless_desktop_opens(const YoxProductionAdapter& adapter,
                                                          const orchestrator::ProductionRun& line) {
  // Both cases return success without starting anything, so success here does not mean that a new
  // Editor is running.
  if (handoff_from_desktop() || work_project_held(adapter, line)) return {};
  return adapter.services().start_editor(line.editor.path, line.project_root);
}

Result<void, AppErrorV1> refuse_while_sdk_task_pending(const fs::path& project_root) {
  const fs::path folder = project_root / kExchangeFolder;
  for (std::string_view marker : detail_editor_exchange_files::kBusyMarkers) {
    // The marker's existence is enough; its content is not read, so even an empty or damaged file
    // keeps the project busy.
    if (exchange_file_exists(folder / marker)) {
      return Err(orchestrator::new_yox_production_error(
          "sdk_busy", "An SDK task or its recovery is still pending in Unity. Finish or inspect that task first."));
    }
  }
  return {};
}

}  // namespace kiv::provider_host
