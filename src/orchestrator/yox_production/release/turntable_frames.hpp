// A line's turntable in its work project: 60 square PNG frames
// "frame-00.png" .. "frame-59.png" that the editor bridge renders into
// ".kiv/turntables/<commandId>", with the rules a frame file must pass before
// it is trusted or handed out, the reading of the bridge's turntable facts
// into the release record's `Turntable`, the reading of one frame for the
// front end (and the share-image export), and the removal of turntable
// folders that no longer belong to the line's current turntable.
//
// The work project is written by Unity and by creator code, so it can hold
// links: a frame that is a link is refused, a frame reached through a linked
// folder must still resolve inside the project, every read is bounded, and
// the pruning removes nothing through a link. Frame checks and reads never
// change a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/release/release_records.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kTurntablesFolder = ".kiv/turntables";
inline constexpr std::uint32_t kTurntableFrameCount = 60;
inline constexpr std::uint32_t kTurntableFrameSize = 512;
inline constexpr std::size_t kMaxTurntableCommandIdChars = 160;
inline constexpr std::uint64_t kMaxTurntableFrameBytes = 655360;

// 1 to 160 characters: the first an ASCII letter or digit, each other one an
// ASCII letter, digit, '_' or '-'.
bool is_valid_turntable_command_id(std::string_view command_id);

// ".kiv/turntables/<commandId>/frame-<index, at least two digits>.png", the
// form the error texts name a frame by. Pure.
std::string turntable_frame_relative_path(std::string_view command_id, std::uint32_t index);

// The canonical absolute path of frame `index` of the turntable
// `command_id` in `project_root`, once the frame is a regular file (its own
// metadata; a link or folder is not) of 1 to 655360 bytes whose resolved
// path lies inside the resolved project (component by component). Errors:
// turntable_invalid "A turntable frame is outside the work project's
// turntable folder: <relative path>" for an invalid command id, an index
// above 59 or a frame resolving outside the project; project_missing (the
// system's text) when the project cannot be resolved; turntable_missing
// "<relative path>: <system's text>" when the frame cannot be examined or
// resolved; turntable_unusable "A turntable frame is not a bounded image
// file: <relative path>".
Result<std::filesystem::path, AppErrorV1> resolve_turntable_frame_path(const std::filesystem::path& project_root,
                                                                        std::string_view command_id,
                                                                        std::uint32_t index);

// The `Turntable` the bridge's "turntable" facts describe, once every one
// of its 60 frames passes `resolve_turntable_frame_path`. `facts` is the
// value of the member (null when missing). receipt_invalid with "The Bridge
// reported no turntable." (no object with a text "folder"), "The turntable
// folder is outside the work project's turntable folder." (not
// ".kiv/turntables/" and a valid command id), "The turntable has another
// frame count or size." ("frames" not the integer 60 or "size" not the
// integer 512), or "Frame <n>: <full code of the frame's error>".
Result<Turntable, AppErrorV1> read_turntable_facts(const json::Value& facts, const std::filesystem::path& project_root,
                                                   std::string_view unity_fingerprint, std::string_view baked_at);

// The bytes of frame `index` of the line's current turntable. Errors of
// reading the line or its release record pass through; turntable_missing
// "This Avatar has no turntable yet."; turntable_invalid "The turntable has
// fewer frames." for an index not below the turntable's frame count; the
// errors of `resolve_turntable_frame_path`; turntable_missing (the system's
// text) when the file cannot be read; turntable_invalid "The turntable
// frame is not a bounded PNG image." unless it holds 8 to 655360 bytes
// starting with the PNG signature. Reads only; safe from any thread.
Result<std::string, AppErrorV1> read_turntable_frame_png(const ProductionService& service, std::string_view run_id,
                                                         std::uint32_t index);

// Removes every folder in the project's ".kiv/turntables" whose name is not
// `keep` (every folder when `keep` is none). Files and links in that folder
// stay; nothing is removed when ".kiv" or ".kiv/turntables" is a link or
// cannot be listed. Never fails; removal failures are ignored.
void prune_turntable_folders(const std::filesystem::path& project_root, const std::optional<std::string>& keep);

}  // namespace kiv::orchestrator
