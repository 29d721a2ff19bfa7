/*
 * Decides what one look at the Unity bridge's save receipt means, and builds the results used when
 * the wait runs out. The file check settles presence, type and size, then passes the text on; the
 * text check matches the ids, decodes the record and tests its facts. An absent receipt or one for
 * another request is a normal answer that lets the caller keep waiting, while a broken receipt of
 * our own is an error. No state is kept between calls.
 */
#include "orchestrator/yox_production/jobs/editor_close_result.hpp"

#include <array>
#include <algorithm>
#include <system_error>
#include <utility>

#include "common/codec_impl.hpp"
#include "common/fs_safe.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// Refusing unknown keys means that a receipt of ours with an extra key fails to decode and ends as
// "receipt_invalid".
constexpr auto kEditorCloseResult = json::record<EditorCloseResult>(
    "EditorCloseResult", Unknown::Refuse,
    field("schemaVersion", &EditorCloseResult::schema_version),
    field("runId", &EditorCloseResult::run_id),
    field("closeId", &EditorCloseResult::close_id),
    field("outcome", &EditorCloseResult::outcome),
    field("scenesSaved", &EditorCloseResult::scenes_saved),
    field("assetsSaved", &EditorCloseResult::assets_saved),
    field("editorClosed", &EditorCloseResult::editor_closed),
    field("reason", &EditorCloseResult::reason),
    field("detail", &EditorCloseResult::detail));

// The reasons the bridge itself writes; "timeout" is ours, never a receipt's.
constexpr std::array<std::string_view, 7> kBridgeReasons = {
    "expired", "cancelled", "editor_busy", "save_failed", "untitled_scene", "scene_save_failed",
    "asset_save_failed"};

// An absent key or a value of another type is simply unequal, so odd input cannot raise an
// exception here.
bool is_text_equal(const json::Value& object, const char* key, std::string_view expected) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

AppErrorV1 receipt_invalid(std::string detail) {
  return new_yox_production_error("receipt_invalid", std::move(detail));
}

}  // namespace

KIV_JSON_RECORD(EditorCloseResult, kEditorCloseResult)

bool editor_close_receipt_facts_valid(const EditorCloseResult& r) {
  if (r.schema_version != "0.1" || r.editor_closed) return false;
  // Counts code points, not bytes: 1000 characters of three bytes each are 3000 bytes and still
  // pass.
  if (common::code_point_count(r.detail) > kMaxEditorCloseDetailCodePoints) return false;
  if (r.detail.find('\0') != std::string::npos) return false;
  const bool bridge_reason =
      std::find(kBridgeReasons.begin(), kBridgeReasons.end(), r.reason) != kBridgeReasons.end();
  // A half-finished save cannot be called "saved"; both flags have to be true.
  if (r.outcome == "saved") return r.reason.empty() && r.scenes_saved && r.assets_saved;
  // The saved flags are not tested for a failure, because part of the work may have succeeded.
  // Scenes saved with reason "asset_save_failed" is valid, while an empty or unlisted reason is
  // not.
  if (r.outcome == "failed") return bridge_reason;
  return false;
}

Result<EditorCloseReceipt, AppErrorV1> check_editor_close_receipt_text(std::string_view text,
                                                                       std::string_view run_id,
                                                                       std::string_view close_id) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(yox_production_error_from_json_error("receipt_invalid", parsed.error()));
  const json::Value& value = *parsed;
  // The ids are compared on the raw value before decoding, so a leftover of another exchange never
  // counts as an error, even if its other keys are missing. With close id "new", a receipt holding
  // only our run id and "old" gives OtherRequest.
  if (!value.is_object() || !is_text_equal(value, "runId", run_id) ||
      !is_text_equal(value, "closeId", close_id)) {
    return EditorCloseReceipt{EditorCloseReceipt::Status::OtherRequest, std::nullopt};
  }
  auto read = json::from_value<EditorCloseResult>(value);
  if (!read) return Err(receipt_invalid(std::move(read).error().message));
  if (!editor_close_receipt_facts_valid(*read)) return Err(receipt_invalid(std::string(kCloseReceiptContradictory)));
  return EditorCloseReceipt{EditorCloseReceipt::Status::Accepted, std::move(read).value()};
}

Result<EditorCloseReceipt, AppErrorV1> check_editor_close_receipt(const std::filesystem::path& receipt_file,
                                                                  std::string_view run_id,
                                                                  std::string_view close_id) {
  // Does not follow links, so a link shows up as a link and is refused below as not regular.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(receipt_file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Err(yox_production_error_from_io_error("editor_close_failed", ec));
  }
  // A missing file may be reported through the error code or through the file type; both mean that
  // there is no receipt yet.
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    return EditorCloseReceipt{EditorCloseReceipt::Status::Missing, std::nullopt};
  }
  if (status.type() != std::filesystem::file_type::regular) {
    return Err(receipt_invalid(std::string(kCloseReceiptNotBounded)));
  }
  // The size is checked before reading and again by the bounded read, which
  // also refuses a file swapped for a link or a folder in between.
  const auto size = std::filesystem::file_size(receipt_file, ec);
  // Exactly 16384 bytes pass and 16385 do not. If the size cannot be read, the error is left to
  // the bounded read, which reports its own.
  if (!ec && size > kMaxEditorCloseReceiptBytes) return Err(receipt_invalid(std::string(kCloseReceiptNotBounded)));
  auto text = common::read_file_bounded(receipt_file, kMaxEditorCloseReceiptBytes);
  if (!text) {
    switch (text.error().kind) {
      // The file was there a moment ago and has vanished since, which is treated like a receipt
      // that has not come yet.
      case common::FsErrorKind::NotFound:
        return EditorCloseReceipt{EditorCloseReceipt::Status::Missing, std::nullopt};
      case common::FsErrorKind::SymbolicLink:
      case common::FsErrorKind::NotRegularFile:
      case common::FsErrorKind::TooLarge:
        return Err(receipt_invalid(std::string(kCloseReceiptNotBounded)));
      default:
        return Err(yox_production_error_from_io_error("editor_close_failed", text.error()));
    }
  }
  return check_editor_close_receipt_text(*text, run_id, close_id);
}

// The flags are tested first, since a listed reason alone does not prove that nothing was saved.
// Other reasons, such as "save_failed", give false even with both flags unset.
bool is_known_save_refusal_code(const EditorCloseResult& result) {
  if (result.scenes_saved || result.assets_saved) return false;
  return result.reason == "expired" || result.reason == "editor_busy" || result.reason == "untitled_scene";
}

EditorCloseResult editor_close_timeout_without_receipt(std::string run_id, std::string close_id,
                                                       bool editor_closed) {
  EditorCloseResult r;
  r.schema_version = "0.1";
  r.run_id = std::move(run_id);
  r.close_id = std::move(close_id);
  r.outcome = "failed";
  r.scenes_saved = false;
  r.assets_saved = false;
  // Taken from the caller's own observation, so it may be true here, unlike in an accepted
  // receipt.
  r.editor_closed = editor_closed;
  r.reason = "timeout";
  r.detail = std::string(kCloseTimeoutNoReceiptDetail);
  return r;
}

// Changes just the reason, the detail and the closed flag. The outcome stays "saved" and the saved
// flags stay true, so the result still tells that the work reached disk; as a receipt, "saved"
// with a reason would be refused.
EditorCloseResult editor_close_timeout_after_saved(EditorCloseResult saved_receipt) {
  saved_receipt.reason = "timeout";
  saved_receipt.detail = std::string(kCloseTimeoutStillHeldDetail);
  saved_receipt.editor_closed = false;
  return saved_receipt;
}

}  // namespace kiv::orchestrator
