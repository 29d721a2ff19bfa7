/*
 * Captures a line's restorable state as a history entry, can take that entry back, and computes
 * the digests that identify a state and a planned restore. Recording and undoing change only the
 * line in memory and form a pair: the value returned by the first is what the second needs. The
 * restore digest is built on the state digest, which hashes the compact text of the state, so a
 * change to that text changes both digests.
 */
#include "orchestrator/yox_production/revisions/line_revisions.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/yox_production/lines/line_filters.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/revisions/revision_replay.hpp"

namespace kiv::orchestrator {

namespace detail_line_revisions {

// Decimal digits of an unsigned 128-bit number.
std::string revision_decimal_text(unsigned __int128 value) {
  // Zero needs its own answer, since the loop below would produce an empty text for it.
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  // Digits are collected from the lowest up: 120 is gathered as "021" and then reversed.
  std::reverse(digits.begin(), digits.end());
  return digits;
}

bool revision_id_taken(const ProductionRun& line, const std::string& id) {
  return std::any_of(line.revisions.begin(), line.revisions.end(),
                     [&](const ProductionRevision& revision) { return revision.id == id; });
}

}  // namespace detail_line_revisions

std::string new_line_revision_id(const ProductionRun& line, SystemTime now) {
  namespace d = detail_line_revisions;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A time before the epoch is negative and would turn into a huge number in the unsigned type, so
  // it is set to 0 first.
  const unsigned __int128 nanos = since_epoch > 0 ? static_cast<unsigned __int128>(since_epoch) : 0;
  // If "rev-5" and "rev-5_" are both taken, the new id becomes "rev-5__". The loop ends because
  // the history is finite and each pass makes the id longer.
  std::string id = "rev-" + d::revision_decimal_text(nanos);
  while (d::revision_id_taken(line, id)) id.push_back('_');
  return id;
}

TextMap read_package_versions(const ProductionRun& line) {
  TextMap versions;
  if (!line.result.is_object()) return versions;
  const auto found = line.result.find("packageVersions");
  if (found == line.result.end() || !found->is_object()) return versions;
  for (const auto& [name, version] : found->items()) {
    // One non-text version discards the entries already gathered as well, so a caller gets the
    // full map or an empty one, never a part of it.
    if (!version.is_string()) return {};
    versions.insert_or_assign(name, version.get<std::string>());
  }
  return versions;
}

CapturedRevision record_line_revision(ProductionRun& line, ProductionStepKind before, bool edited_in_unity,
                                      const RevisionCaptureInputs& inputs) {
  RevisionState state;
  state.texture_memory = inputs.texture_memory;
  state.face_tracking_manual = inputs.face_tracking_manual;
  state.choices = line.choices;
  state.sources.reserve(line.sources.size());
  for (const PreparedSource& source : line.sources) state.sources.push_back(revision_source_from(source));
  state.selection = line.selection;
  state.lighting = inputs.lighting;
  state.sdk_fixes = line.sdk_fixes_applied;
  state.package_versions = read_package_versions(line);
  state.fits = line.applied_fits;
  // False both when the line has no optimizer settings and when they are switched off; the state
  // does not tell these apart.
  state.optimizer = line.optimizer.has_value() && line.optimizer->enabled;

  ProductionRevision revision;
  // The id is chosen before the entry joins the history, so it is compared with the older entries
  // and not with itself.
  revision.id = new_line_revision_id(line, inputs.now);
  revision.before = before;
  revision.taken_at = format_rfc3339_millis(inputs.now);
  // The summary is built from `state`, so it has to come before the move on the next line.
  revision.summary = build_revision_summary(line, state);
  revision.state = std::move(state);
  revision.edited_in_unity = edited_in_unity;

  // Copies the id while `revision` still owns it; the insert below moves the revision away.
  CapturedRevision captured{revision.id, {}};
  line.revisions.insert(line.revisions.begin(), std::move(revision));
  if (line.revisions.size() > kMaxLineRevisions) {
    // With 50 entries stored, the insert makes 51 and the one at index 50 is trimmed. A longer
    // history, say 53, becomes 54 and loses four at once; they keep their order, which lets the
    // undo append them as they are.
    auto first_trimmed = line.revisions.begin() + static_cast<std::ptrdiff_t>(kMaxLineRevisions);
    captured.trimmed.assign(std::make_move_iterator(first_trimmed), std::make_move_iterator(line.revisions.end()));
    line.revisions.erase(first_trimmed, line.revisions.end());
  }
  return captured;
}

// Restores the earlier history only if no other revision was recorded in between, because the
// trimmed entries go straight to the end. The entries are copied, so `captured` stays unchanged.
void drop_captured_revision(ProductionRun& line, const CapturedRevision& captured) {
  remove_entries_with_id(line.revisions, captured.id);
  line.revisions.insert(line.revisions.end(), captured.trimmed.begin(), captured.trimmed.end());
}

std::string write_revision_state_compact(const RevisionState& state) {
  // The large lists (fits, lighting) are converted one element at a time
  // and written straight away, instead of as one tree next to the record:
  // the same text as the record's compact JSON, with far less held at once.
  RevisionState head = state;
  head.fits.clear();
  head.lighting.clear();
  // The emptied lists are still expected as keys in this tree: the loop below writes the real
  // elements where it meets "fits" and "lighting", and a key left out of the tree would leave its
  // list out of the text.
  const json::Value top = json::to_value(head);
  std::string out;
  // A rough size guess that saves reallocations; it does not limit the output.
  out.reserve(256 + 280 * state.fits.size() + 96 * state.lighting.size());
  auto append_each = [&out](const auto& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out.push_back(',');
      json::append_compact(out, json::to_value(items[i]));
    }
    out.push_back(']');
  };
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : top.items()) {
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, key);
    out.push_back(':');
    if (key == "fits") {
      append_each(state.fits);
    } else if (key == "lighting") {
      append_each(state.lighting);
    } else {
      json::append_compact(out, value);
    }
  }
  out.push_back('}');
  return out;
}

std::string compute_revision_state_digest(const RevisionState& state) {
  return common::sha256_hex(write_revision_state_compact(state));
}

Result<std::string, AppErrorV1> compute_revision_restore_digest(const ProductionRun& line,
                                                                const ProductionRevision& revision,
                                                                const std::string& current_fingerprint) {
  // An exception from building or writing the JSON, including the state digest, becomes an error
  // result here, whereas `compute_revision_state_digest` on its own lets it through.
  try {
    json::Value bound = json::Value::object();
    bound["operation"] = "restore_revision";
    bound["runId"] = line.run_id;
    // This is the line's change counter, not the chosen revision, which is bound by "revisionId"
    // and "state" below. Once the counter moves on, a digest computed earlier no longer matches.
    bound["revision"] = line.revision;
    bound["projectRoot"] = line.project_root;
    bound["currentFingerprint"] = current_fingerprint;
    bound["revisionId"] = revision.id;
    bound["state"] = compute_revision_state_digest(revision.state);
    return common::sha256_hex(json::write_compact(bound));
  } catch (const std::exception& error) {
    return Err(yox_store_error_from_json_error(std::string(error.what())));
  }
}

}  // namespace kiv::orchestrator
