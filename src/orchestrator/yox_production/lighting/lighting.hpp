// Lighting limits of lilToon materials: the material use facts the editor
// bridge reports, the reading and in-place rewriting of one float property
// line of a Unity material file, the analysis that proposes one
// ("_LightMinLimit", "_LightMaxLimit") pair from the avatar's own materials
// for the outfit materials, its plan digest, and the check after Unity
// reimported the files.
//
// Material files are handled as bytes: lines are split at "\n" and rebuilt
// exactly, so carriage returns, a final line end and bytes that are not
// UTF-8 survive; only a value found is decoded (lossily) to text.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"

namespace kiv::orchestrator {

struct ProductionRun;

inline constexpr std::string_view kLightMinProperty = "_LightMinLimit";
inline constexpr std::string_view kLightMaxProperty = "_LightMaxLimit";
inline constexpr std::size_t kMaxMaterialUses = 512;

// One renderer's use of a material: "owner" is "avatar" or a source id.
struct MaterialUse {
  std::string owner;
  std::string renderer;
  std::string material;

  bool operator==(const MaterialUse&) const = default;
};

// What one material file says.
struct MaterialLightLimits {
  std::optional<std::string> min;
  std::optional<std::string> max;
  bool liltoon = false;  // the file mentions "_lilToonVersion"

  bool operator==(const MaterialLightLimits&) const = default;
};
using MaterialLimitsMap = std::map<std::string, MaterialLightLimits, std::less<>>;

struct LightingAnalysis {
  std::optional<LightingLimits> reference;
  std::optional<std::string> reference_reason;  // "tie" or "no_avatar_liltoon"
  std::vector<LightingEntry> entries;           // by material path
  std::vector<LightingSkip> skipped;            // by material path

  bool operator==(const LightingAnalysis&) const = default;
};

// Equal when both parse as numbers of equal value, else when the texts are
// byte-equal.
bool lighting_values_equal(std::string_view a, std::string_view b);

Result<std::vector<MaterialUse>, AppErrorV1> read_material_use_facts(const ProductionRun& line);

// The value of the one "- <name>:" line; none for no line or several.
std::optional<std::string> find_material_float_property(std::string_view content, std::string_view name);

// The content with the one "- <name>:" line's value `current` replaced by
// `replacement`; material_changed when the line holds another value,
// material_invalid unless exactly one such line exists.
Result<std::string, AppErrorV1> replace_material_property_value(std::string_view content, std::string_view name,
                                                                std::string_view current,
                                                                std::string_view replacement);

// The canonical file of a material asset path, which must lie inside the
// canonical work project root (links are followed, then checked).
Result<std::filesystem::path, AppErrorV1> resolve_work_project_material_path(const std::filesystem::path& root,
                                                                             std::string_view material);

// The bytes of a material file inside the work project; material_unreadable
// "<material>: <system error text>" when it cannot be read.
Result<std::string, AppErrorV1> read_work_project_material(const std::filesystem::path& root,
                                                           std::string_view material);

Result<MaterialLimitsMap, AppErrorV1> read_material_light_limits(const std::filesystem::path& root,
                                                                 const std::vector<MaterialUse>& uses);

LightingAnalysis analyze_material_lighting(const std::vector<MaterialUse>& uses, const MaterialLimitsMap& limits);

Result<std::string, AppErrorV1> lighting_plan_digest(const ProductionRun& line, std::string_view fingerprint,
                                                     const LightingAnalysis& analysis);

// Rewrites each entry's material in place (through a new temporary file in
// the same folder, renamed over it, keeping the file's permission bits);
// stops at the first failure.
Result<void, AppErrorV1> write_material_light_limits(const std::filesystem::path& root,
                                                     const std::vector<LightingEntry>& entries);
Result<void, AppErrorV1> verify_material_light_limits(const std::filesystem::path& root,
                                                      const std::vector<LightingEntry>& entries);

// The lilToon materials of the line with both limits, in first-use order;
// empty on any failure.
std::vector<MaterialLighting> read_current_material_lighting(const ProductionRun& line);

}  // namespace kiv::orchestrator
