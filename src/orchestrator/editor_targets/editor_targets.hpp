// Unity Editor version texts and the judgement made on them: the version
// production builds with, the versions projects are migrated from, the China
// distribution of the target, the Tuanjie family (unsupported) and every
// other version. Also the listing of the editors installed under an editors
// root, each named by its folder's version. Nothing here keeps state.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/environment_records.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kProductionTargetVersion = "2022.3.22f1";
inline constexpr std::array<std::string_view, 2> kMigrationSourceVersions = {"2019.4.31f1", "2022.3.6f1"};
inline constexpr char kTuanjieReleaseLetter = 't';

inline constexpr std::string_view kGuidanceTuanjieUnsupported = "kiv.env_managers.editor_tuanjie_unsupported";
inline constexpr std::string_view kGuidanceProductionTarget = "kiv.env_managers.editor_production_target";
inline constexpr std::string_view kGuidanceMigrationSource = "kiv.env_managers.editor_migration_source";
inline constexpr std::string_view kGuidanceChinaDistribution = "kiv.env_managers.editor_china_distribution";
inline constexpr std::string_view kGuidanceOffTarget = "kiv.env_managers.editor_off_target";

// A parsed version text such as "2022.3.22f1" or "2022.3.22f1c1".
struct UnityVersion {
  std::string text;  // the input trimmed of white space; shown and stored as is
  std::uint64_t year = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  char release_letter = 'f';  // one of a, b, f, p, t
  std::uint64_t build = 0;
  std::optional<std::uint64_t> china_revision;

  bool operator==(const UnityVersion&) const = default;
};

struct EditorTarget {
  UnityVersionClassification classification = UnityVersionClassification::OtherUnityVersion;
  std::string_view guidance_code;

  bool operator==(const EditorTarget&) const = default;
};

// One editor under an editors root: the version of its folder's name and
// the folder (the one that holds "Editor").
struct UnityEditorInstall {
  UnityVersion version;
  std::filesystem::path path;
};

// The version of a text, or nothing when it does not follow the grammar
// year "." minor "." patch letter build ["c" chinaRevision].
std::optional<UnityVersion> parse_unity_version(std::string_view text);

// The judgement on a parsed version.
EditorTarget editor_target_class_code(const UnityVersion& version);

// parse_unity_version, then editor_target_class_code.
std::optional<EditorTarget> classify_editor_version_text(std::string_view text);

// The trimmed text of the last path component, from the end upwards, that
// parses as a version; components are separated by "/" or "\" and those
// that are not valid UTF-8 are skipped.
std::optional<std::string> find_unity_version_in_path(const std::filesystem::path& path);

// The editors under `root`, newest first: an empty list when the root does
// not exist or holds no editor, an error text (the system's description)
// when it cannot be listed for another reason.
Result<std::vector<UnityEditorInstall>, std::string> list_unity_editors(const std::filesystem::path& root);

// Newest first by year, minor, patch and build; the release letter and the
// China revision take no part and equal editors keep their order.
void sort_unity_editors_newest_first(std::vector<UnityEditorInstall>& editors);

}  // namespace kiv::orchestrator
