// Which legacy files and folders of a package ("legacyFolders",
// "legacyFiles") a change of a project may delete.
//
// Legacy entries come from package manifests that any repository may
// publish; they are meant for the old copies that a .unitypackage left under
// the project's Assets folder. So one rule decides, for the resolution that
// lists them and again for the apply that deletes them: an entry counts only
// when it lies strictly below the project's Assets folder and is reached
// without a link. Everything else is left out, whatever it names: a root
// folder or file of the project ("ProjectSettings", "Library"), "Assets"
// itself, anything under "Packages" (another package, the VPM manifest, the
// apply's own lock file and staging folder), entries that are absolute,
// drive or UNC prefixed or hold "..", and entries through a link.
//
// "Assets" is matched as the file system matches names: on a volume that
// folds letter case, "assets/Old" lies below "Assets". That is decided from
// the project's own folder, never from the operating system: the first
// component must name the very entry that "Assets" names there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kiv::project_manager::vpm {

// Why a legacy entry is left out.
enum class LegacyPathFault {
  NotInsideProject,  // empty, absolute, drive or UNC prefixed, "..", or a name Windows would not store
  NotBelowAssets,    // a root entry of the project, "Assets" itself, or outside "Assets"
  ThroughLink,       // "Assets" or a folder on the way, or the entry itself, is a link
  Unexaminable,      // the file system would not say what is there
};

// "it does not lie below the project's Assets folder", ...: the reason as
// the provider's notices give it.
const char* legacy_path_fault_text(LegacyPathFault fault);

// Why an apply (or the completion of one) that reaches the deletion of the
// entry `entry` stops there: "refusing the legacy path "<entry>": <reason>".
std::string legacy_path_refusal(std::string_view entry, LegacyPathFault fault);

// The project-relative form of a legacy path from a listing ("\" becomes
// "/", empty and "." components and trailing separators dropped), or
// nullopt when it is empty, absolute, drive or UNC prefixed, or holds a
// ".." component.
std::optional<std::string> safe_legacy_relative_path(std::string_view path);

// Checks the legacy entry `entry` (as a listing spells it) against the
// project at `project_root`. Answers its project-relative form ("/"
// separators) when it counts and is there to delete; nothing when the rule
// lets it go but it names nothing in the project (nothing to delete, nor to
// tell); the fault when the rule leaves it out, whether or not it names
// something (such an entry has no place in a package).
Result<std::optional<std::string>, LegacyPathFault> check_legacy_path(const std::filesystem::path& project_root,
                                                                      std::string_view entry);

}  // namespace kiv::project_manager::vpm
