/*
 * Checks, reads and clears the rendered frames of a turntable inside a work project. A command id
 * is validated as one plain folder name before any path is built from it, and both the facts
 * reader and the frame reader go through the same path resolver, so a frame accepted when the
 * facts arrive is examined again each time it is read. Pruning works apart from that, through
 * opened directory handles rather than resolved paths. Nothing is cached between calls; the
 * project folder and the release record are the state they share.
 */
#include "orchestrator/yox_production/release/turntable_frames.hpp"

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "platform/final_path.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace detail_turntable_frames {

// Compares plain ASCII ranges, so the answer does not depend on the locale, and a byte of a
// multi-byte UTF-8 character is refused even where `char` is signed.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

AppErrorV1 frame_outside_error(std::string_view relative) {
  return new_yox_production_error(
      "turntable_invalid", "A turntable frame is outside the work project's turntable folder: " + std::string(relative));
}

AppErrorV1 frame_missing_error(std::string_view relative, const std::string& text) {
  return new_yox_production_error("turntable_missing", std::string(relative) + ": " + text);
}

AppErrorV1 facts_error(std::string detail) { return new_yox_production_error("receipt_invalid", std::move(detail)); }

// A missing key, a text or a fraction counts as unequal: 60 matches 60, but 60.0 and "60" do not.
// Both integer forms are handled because the JSON library stores a number as signed or unsigned
// depending on how it was made; the unsigned test comes first because `is_number_integer` is true
// for both.
bool is_integer_equal_to(const json::Value& object, const char* key, std::uint64_t expected) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == expected;
  if (it->is_number_integer()) return it->get<std::int64_t>() == static_cast<std::int64_t>(expected);
  return false;
}

}  // namespace detail_turntable_frames

bool is_valid_turntable_command_id(std::string_view command_id) {
  namespace d = detail_turntable_frames;
  // The empty check must stay ahead of `front()`, which is undefined on an empty view.
  if (command_id.empty() || command_id.size() > kMaxTurntableCommandIdChars) return false;
  if (!d::is_ascii_alnum(command_id.front())) return false;
  // With no '/', '\\', '.' or ':' allowed, an id can name just one folder directly below the
  // turntable folder: "..", "a/b" and "C:" all fail here.
  for (char c : command_id) {
    if (!d::is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// The width is a minimum: index 7 gives "frame-07.png" and index 100 would give "frame-100.png".
// The id is not checked here, so the result is for messages until the id has been validated.
std::string turntable_frame_relative_path(std::string_view command_id, std::uint32_t index) {
  return fmt::format("{}/{}/frame-{:02}.png", kTurntablesFolder, command_id, index);
}

Result<fs::path, AppErrorV1> resolve_turntable_frame_path(const fs::path& project_root, std::string_view command_id,
                                                         std::uint32_t index) {
  namespace d = detail_turntable_frames;
  const std::string relative = turntable_frame_relative_path(command_id, index);
  if (!is_valid_turntable_command_id(command_id) || index >= kTurntableFrameCount) {
    return Err(d::frame_outside_error(relative));
  }
  // The root is resolved first because the frame's resolved path is compared with it below. With
  // an unresolved root, a project that is itself reached through a link would make its own frames
  // look outside.
  auto resolved_root = platform::resolve_final_path(project_root);
  if (!resolved_root) return Err(yox_production_error_from_io_error("project_missing", resolved_root.error()));
  const fs::path& root = *resolved_root;

  const fs::path frame = root / ".kiv" / "turntables" / std::string(command_id) / fmt::format("frame-{:02}.png", index);
  // The entry's own metadata, a link reported as the link.
  auto status = common::link_info(frame);
  if (!status) return Err(d::frame_missing_error(relative, common::error_text(status.error())));
  // Only a regular file is a frame: a link, even one that leads to a PNG,
  // or a folder, a pipe or a device is not.
  const std::uint64_t size = status->size;
  // The size limit is inclusive: 655360 bytes pass, 655361 and 0 do not. The content is not looked
  // at here; the PNG check happens when a frame is read.
  if (status->kind != common::FileKind::Regular || size == 0 || size > kMaxTurntableFrameBytes) {
    return Err(new_yox_production_error("turntable_unusable",
                                        "A turntable frame is not a bounded image file: " + relative));
  }
  // A folder on the way may still be a link that leads out of the project.
  auto resolved = platform::resolve_final_path(frame);
  if (!resolved) return Err(d::frame_missing_error(relative, common::error_text(resolved.error())));
  if (!path_lies_within(*resolved, root)) return Err(d::frame_outside_error(relative));
  return std::move(resolved).value();
}

Result<Turntable, AppErrorV1> read_turntable_facts(const json::Value& facts, const fs::path& project_root,
                                                   std::string_view unity_fingerprint, std::string_view baked_at) {
  namespace d = detail_turntable_frames;
  if (!facts.is_object()) return Err(d::facts_error("The Bridge reported no turntable."));
  auto folder = facts.find("folder");
  if (folder == facts.end() || !folder->is_string()) return Err(d::facts_error("The Bridge reported no turntable."));
  std::string_view folder_text = folder->get_ref<const std::string&>();
  // The trailing slash is part of the prefix, so ".kiv/turntables-old/a" does not match, and what
  // follows it must be a bare command id, which also refuses a deeper folder such as
  // ".kiv/turntables/a/b".
  const std::string prefix = std::string(kTurntablesFolder) + "/";
  if (!folder_text.starts_with(prefix) || !is_valid_turntable_command_id(folder_text.substr(prefix.size()))) {
    return Err(d::facts_error("The turntable folder is outside the work project's turntable folder."));
  }
  if (!d::is_integer_equal_to(facts, "frames", kTurntableFrameCount) ||
      !d::is_integer_equal_to(facts, "size", kTurntableFrameSize)) {
    return Err(d::facts_error("The turntable has another frame count or size."));
  }
  const std::string command_id(folder_text.substr(prefix.size()));
  // Stops at the first frame that fails and keeps just its error code, so a missing eighth frame
  // is reported as "Frame 7: " and that code. One bad frame refuses the whole turntable.
  for (std::uint32_t index = 0; index < kTurntableFrameCount; ++index) {
    auto frame = resolve_turntable_frame_path(project_root, command_id, index);
    if (!frame) return Err(d::facts_error(fmt::format("Frame {}: {}", index, frame.error().code)));
  }
  return Turntable{command_id, kTurntableFrameCount, kTurntableFrameSize, std::string(baked_at),
                   std::string(unity_fingerprint)};
}

// Joins two stored records: the line supplies the project root, the release record supplies the
// command id and frame count. The caller therefore names a run and an index, never a path.
Result<std::string, AppErrorV1> read_turntable_frame_png(const ProductionService& service, std::string_view run_id,
                                                         std::uint32_t index) {
  KIV_TRY(const ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const ReleaseRecord record, read_release_record(service, run_id));
  if (!record.turntable) {
    return Err(new_yox_production_error("turntable_missing", "This Avatar has no turntable yet."));
  }
  // Compares with the recorded count, while the resolver applies the fixed limit of 60. If a
  // record said 70, index 65 would pass here and be refused there, also as turntable_invalid.
  if (index >= record.turntable->frames) {
    return Err(new_yox_production_error("turntable_invalid", "The turntable has fewer frames."));
  }
  KIV_TRY(const fs::path frame, resolve_turntable_frame_path(common::path_from_utf8(line.project_root), record.turntable->command_id, index));
  // The bound also holds when the file grew since it was examined.
  auto bytes = common::read_file_bounded(frame, kMaxTurntableFrameBytes);
  // An oversized file is let through this branch on purpose: it holds no bytes, so the next check
  // reports it as turntable_invalid instead of as a read failure.
  if (!bytes && bytes.error().kind != common::FsErrorKind::TooLarge) {
    return Err(yox_production_error_from_io_error("turntable_missing", bytes.error()));
  }
  if (!bytes || !is_bounded_png_image(*bytes)) {
    return Err(new_yox_production_error("turntable_invalid", "The turntable frame is not a bounded PNG image."));
  }
  return std::move(bytes).value();
}

void prune_turntable_folders(const fs::path& project_root, const std::optional<std::string>& keep) {
  // ".kiv" and "turntables" are opened without following a link and each
  // folder is removed relative to the opened one: a linked ".kiv" or
  // ".kiv/turntables", or one put in place meanwhile, is never entered.
  auto root = common::Directory::open(project_root, /*follow_link=*/true);
  // Each failed open or listing simply ends the pruning, so a project that has no turntable folder
  // yet needs no special case.
  if (!root) return;
  auto kiv = root->open_child(".kiv");
  if (!kiv) return;
  auto turntables = kiv->open_child("turntables");
  if (!turntables) return;
  // The largest possible limit is passed so that old folders are not left behind because of their
  // number.
  auto listed = turntables->list(std::numeric_limits<std::size_t>::max());
  if (!listed) return;
  const fs::path shown = project_root / ".kiv" / "turntables";
  for (const common::DirectoryEntry& entry : *listed) {
    auto status = turntables->child_info(entry.name);
    if (!status || status->kind != common::FileKind::Directory) continue;
    // The entry name is in the platform's own encoding and `keep` is UTF-8, hence the conversion
    // before comparing. The match is exact, including letter case.
    if (keep && common::to_utf8_lossy(entry.name) == *keep) continue;
    (void)common::remove_child_tree_robust(*turntables, entry.name, shown);
  }
}

}  // namespace kiv::orchestrator
