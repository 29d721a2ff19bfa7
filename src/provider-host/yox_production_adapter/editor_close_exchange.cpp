// The close exchange: "yox-close.json" in, the save receipt
// "yox-close.result.json" out, "yox-close.cancel" when the close did not end
// cleanly.
#include <nlohmann/json.hpp>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/monotonic_clock.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/yox_production_adapter/editor_exchanges.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "provider-host/yox_production_adapter/work_project_preparation.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::EditorCloseResult;
using orchestrator::new_yox_production_error;

namespace detail_editor_close_exchange {

// The same limit is used on two clocks: added to the wall clock for the command's "expiresAt", and
// measured on the monotonic clock for the wait. The expiry is fixed before the command is written
// and the wait starts afterwards, so the wait ends slightly later than the command's validity.
constexpr std::chrono::seconds kCloseWaitLimit{120};

// Both overloads give the I/O error the same code, "editor_close_failed"; the second one serves
// file removal, which reports a plain std::error_code.
AppErrorV1 close_failed(const common::FsError& error) {
  return orchestrator::yox_production_error_from_io_error("editor_close_failed", error);
}
AppErrorV1 close_failed(const std::error_code& error) {
  return orchestrator::yox_production_error_from_io_error("editor_close_failed", error);
}

// Strips ASCII white space from both ends and returns a view into the caller's text, which must
// outlive it. For " run-1\r\n" first is 1 and last is 5, so 5 characters from index 1 remain:
// "run-1". Text of white space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhite);
  return text.substr(first, last - first + 1);
}

// The run marker must name the line: the project may have been handed to
// another line since.
Result<void, AppErrorV1> check_run_marker(const orchestrator::ProductionRun& line) {
  // A marker that is missing, unreadable or over the size bound refuses the close here, before the
  // exchange folder has been touched.
  auto marker = common::read_file_bounded(common::path_from_utf8(line.project_root) / kRunMarkerFile, kAnswerFileMaxBytes);
  if (!marker) return Err(close_failed(marker.error()));
  if (!common::is_valid_utf8(*marker)) {
    return Err(new_yox_production_error("editor_close_failed", "The work project's run marker is not UTF-8 text."));
  }
  // Trimming lets the marker file end in a line break; apart from that the run id must match byte
  // for byte.
  if (trim_white_space(*marker) != line.run_id) {
    return Err(new_yox_production_error("editor_close_failed", "The work project's run marker changed."));
  }
  return {};
}

// The adapter's clock plus the two minutes the command stays valid.
std::string expiry_text(const orchestrator::Clock& clock) {
  // The time is taken as text and parsed back to milliseconds so that the limit can be added:
  // 12:00:00.250 gives an expiry of 12:02:00.250.
  const std::string now = clock.format_now_rfc3339_millis();
  const std::optional<std::int64_t> millis = orchestrator::parse_rfc3339_utc_timestamp(now);
  if (!millis) fatal("the adapter's clock wrote an unreadable timestamp");
  return orchestrator::format_rfc3339_millis(orchestrator::SystemTime(std::chrono::milliseconds(*millis)) +
                                             kCloseWaitLimit);
}

// The outcome "saved" alone is not enough: both save flags, the closed Editor and an empty reason
// are needed too. A result that carries the reason "timeout" therefore counts as unclean and makes
// the caller write the cancel file.
bool closed_cleanly(const EditorCloseResult& result) {
  return result.outcome == "saved" && result.scenes_saved && result.assets_saved && result.editor_closed &&
         result.reason.empty();
}

// The wait for the receipt and for Unity to let go of the project.
Result<EditorCloseResult, AppErrorV1> wait_for_editor_close_receipt(YoxProductionAdapter& adapter,
                                                                    const orchestrator::ProductionRun& line,
                                                                    const fs::path& receipt_file,
                                                                    const std::string& close_id,
                                                                    const ExchangeTask& task) {
  const ProductionAdapterServices& services = adapter.services();
  const orchestrator::MonotonicClock& clock = *services.exchange_clock;
  const auto start = clock.now();
  // Once a receipt is accepted it is kept here and the file is not read again; later passes only
  // watch whether Unity still holds the project.
  std::optional<EditorCloseResult> accepted;
  for (;;) {
    if (!accepted) {
      // An error from the receipt check ends the wait at once, while a status other than Accepted
      // just means another pass.
      auto receipt = orchestrator::check_editor_close_receipt(receipt_file, line.run_id, close_id);
      if (!receipt) return Err(std::move(receipt.error()));
      if (receipt->status == orchestrator::EditorCloseReceipt::Status::Accepted) accepted = std::move(receipt->result);
    }
    const bool held = work_project_held(adapter, line);
    if (accepted) {
      // The receipt's own claim about the Editor is overwritten on each pass with what the probe
      // of the project says, because the bridge writes its receipt from inside the Unity that is
      // still to quit.
      accepted->editor_closed = !held;
      // A failed save is final even while Unity stays open. A successful save is returned only
      // after the project is released; until then the loop goes on to the limit.
      if (accepted->outcome == "failed" || (accepted->outcome == "saved" && !held)) return std::move(*accepted);
    }
    if (auto cancelled = task.fail_if_cancelled(); !cancelled) return Err(std::move(cancelled.error()));
    // The limit is tested last, so a receipt or release seen on the final pass still wins over the
    // time-out, and the folder is read at least once.
    if (clock.now() - start >= kCloseWaitLimit) {
      if (accepted && accepted->scenes_saved && accepted->assets_saved) {
        return orchestrator::editor_close_timeout_after_saved(std::move(*accepted));
      }
      // The receipt was accepted but does not confirm both saves, so its fields are kept and only
      // the reason and detail are replaced.
      if (accepted) {
        accepted->reason = "timeout";
        accepted->detail = std::string(orchestrator::kCloseTimeoutNoReceiptDetail);
        return std::move(*accepted);
      }
      return orchestrator::editor_close_timeout_without_receipt(line.run_id, close_id, !held);
    }
    services.exchange_sleep(kExchangePollInterval);
  }
}

}  // namespace detail_editor_close_exchange

Result<EditorCloseResult, AppErrorV1> run_editor_close_exchange(YoxProductionAdapter& adapter,
                                                               const orchestrator::ProductionRun& line,
                                                               const ExchangeTask& task) {
  namespace d = detail_editor_close_exchange;
  // The marker is checked before anything is created or removed, so a project that now belongs to
  // another line keeps its exchange files.
  if (auto marker = d::check_run_marker(line); !marker) return Err(std::move(marker.error()));
  const fs::path folder = exchange_folder_of(line);
  if (auto made = common::create_private_directories(folder); !made) return Err(d::close_failed(made.error()));
  const fs::path command_file = folder / "yox-close.json";
  const fs::path receipt_file = folder / orchestrator::kEditorCloseReceiptFileName;
  const fs::path cancel_file = folder / "yox-close.cancel";
  // A leftover receipt or cancel file would otherwise lie beside the new command, so all three go
  // first, and a file that cannot be removed stops the close.
  for (const fs::path* stale : {&command_file, &receipt_file, &cancel_file}) {
    if (std::error_code ec = remove_exchange_file(*stale)) return Err(d::close_failed(ec));
  }

  // A new id for each call ties the command, the receipt check and the cancel file to this one
  // request.
  const std::string close_id = orchestrator::make_time_ordered_uuid_text();
  json::Value command = json::Value::object();
  command["schemaVersion"] = "0.1";
  command["runId"] = line.run_id;
  command["closeId"] = close_id;
  command["confirmed"] = true;
  command["expiresAt"] = d::expiry_text(*adapter.services().clock);
  common::AtomicWriteOptions pending;
  pending.temp_suffix = ".pending";  // "yox-close.json.pending"
  // The atomic write puts the finished file in place in one step, so the bridge does not see half
  // a command under the watched name.
  if (auto written = common::write_file_atomic(command_file, json::write_compact(command), pending); !written) {
    return Err(d::close_failed(written.error()));
  }

  auto waited = d::wait_for_editor_close_receipt(adapter, line, receipt_file, close_id, task);
  // Errors, cancellation, time-outs and failed saves all pass through here. The cancel file is
  // written before the command is removed, and a failure to write it does not hide the result of
  // the wait.
  if (!waited || !d::closed_cleanly(*waited)) {
    // The bridge drops the request whose close id the cancel file names.
    (void)common::write_file_atomic(cancel_file, close_id);
  }
  std::error_code removed = remove_exchange_file(command_file);
  // The error of the wait takes precedence over a failed removal of the command; the removal error
  // is reported only when the wait itself gave a result.
  if (!waited) return Err(std::move(waited.error()));
  if (removed) return Err(d::close_failed(removed));
  return std::move(*waited);
}

}  // namespace kiv::provider_host
