// The receipt of one "save and close Unity" exchange with the editor bridge,
// and the checks that decide whether a receipt file answers our request.
//
// The bridge writes "yox-close.result.json" in the work project's bridge
// folder. The close exchange looks at that file on every pass of its wait
// and hands it to `check_editor_close_receipt`, which is pure apart from
// reading the one file: it never waits, never removes anything and does not
// look at Unity's hold on the project. When no acceptable receipt comes in
// time the exchange makes a result itself with the two time-out builders.
//
// The record is stored as "editorClose" of the production line document.
// All nine keys are always written and required when read; null and
// unknown keys are refused. "outcome" and "reason" are free text to the
// reader; only the receipt check applies their vocabulary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

struct EditorCloseResult {
  std::string schema_version;
  std::string run_id;
  std::string close_id;
  std::string outcome;        // "saved" or "failed"
  bool scenes_saved = false;
  bool assets_saved = false;
  bool editor_closed = false; // observed by us, never claimed by the bridge
  std::string reason;         // empty when saved
  std::string detail;         // a sentence for the user; empty when saved

  bool operator==(const EditorCloseResult&) const = default;
};
KIV_JSON_CODEC(EditorCloseResult);

inline constexpr std::string_view kEditorCloseReceiptFileName = "yox-close.result.json";
inline constexpr std::uint64_t kMaxEditorCloseReceiptBytes = 16384;
inline constexpr std::size_t kMaxEditorCloseDetailCodePoints = 1000;

inline constexpr std::string_view kCloseReceiptNotBounded =
    "Unity's save receipt is not a bounded regular file.";
inline constexpr std::string_view kCloseReceiptContradictory =
    "Unity's save receipt has invalid or contradictory saving facts.";
inline constexpr std::string_view kCloseTimeoutNoReceiptDetail =
    "Unity did not report saving within two minutes. Keep Unity open and check its scenes and save "
    "errors; reopen the project to update an older Bridge.";
inline constexpr std::string_view kCloseTimeoutStillHeldDetail =
    "Unity saved the scenes and assets but still holds the project. Finish any dialog in Unity, then "
    "try again.";

// What one look at the receipt file found.
struct EditorCloseReceipt {
  enum class Status : std::uint8_t {
    Missing,       // no receipt file yet
    OtherRequest,  // a receipt whose "runId" or "closeId" is not ours: keep waiting
    Accepted,      // our receipt, read and within the rules
  };
  Status status = Status::Missing;
  std::optional<EditorCloseResult> result;  // set when accepted, as the bridge wrote it
};

// Whether a receipt's facts keep the bridge's rules: "schemaVersion" "0.1";
// "editorClosed" false; "detail" of at most 1000 code points without NUL;
// "reason" empty or a bridge reason; "saved" with an empty reason and both
// saved flags true, or "failed" with a non-empty reason.
bool editor_close_receipt_facts_valid(const EditorCloseResult& receipt);

// Checks the text of a receipt file against the request (`run_id`,
// `close_id`): the text must be one JSON value (else "receipt_invalid" with
// the parser's message); a value whose "runId" and "closeId" are not texts
// equal to ours is another request's; ours must read as an
// `EditorCloseResult` (else "receipt_invalid" with the reader's message) and
// keep the rules above (else "receipt_invalid" with the contradictory-facts
// text). The text's size is the caller's concern.
Result<EditorCloseReceipt, AppErrorV1> check_editor_close_receipt_text(std::string_view text,
                                                                       std::string_view run_id,
                                                                       std::string_view close_id);

// One look at the receipt file, without following links: missing is no
// receipt yet; a directory, a link, any other non-regular file or more than
// 16384 bytes is "receipt_invalid" with the not-bounded text; any other
// file-system failure is "editor_close_failed" with the system's message;
// then the text check above.
Result<EditorCloseReceipt, AppErrorV1> check_editor_close_receipt(const std::filesystem::path& receipt_file,
                                                                  std::string_view run_id,
                                                                  std::string_view close_id);

// A refusal that happened before anything was saved: neither saved flag is
// set and the reason is "expired", "editor_busy" or "untitled_scene". The
// project is then unchanged and needs no restore.
bool is_known_save_refusal_code(const EditorCloseResult& result);

// The result made when no acceptable receipt came within two minutes:
// "failed" with reason "timeout", both saved flags false.
EditorCloseResult editor_close_timeout_without_receipt(std::string run_id, std::string close_id,
                                                       bool editor_closed);

// The result made when a "saved" receipt came but Unity still held the
// project after two minutes: the receipt with reason "timeout", the
// still-held detail and "editorClosed" false.
EditorCloseResult editor_close_timeout_after_saved(EditorCloseResult saved_receipt);

}  // namespace kiv::orchestrator
