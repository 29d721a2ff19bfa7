/*
 * Describes the face-tracking menus and the avatar facts as JSON records, one table per type, and
 * offers a direct reader for a list of menus. Each table names the keys of one object, and a
 * nested record is handled by the table of its own type. The tables sit together in one detail
 * namespace, while the codecs are defined in the namespace of the type they serve.
 */
#include "orchestrator/yox_production/face_tracking/avatar_facts.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace detail_avatar_facts {

// As in the other tables here, an unknown key is refused, so a key added on the writing side must
// be added here too or the read fails.
constexpr auto kFaceTrackingMenuDesc = json::record<FaceTrackingMenu>(
    "FaceTrackingMenu", Unknown::Refuse,
    field("id", &FaceTrackingMenu::id),
    field("sourceId", &FaceTrackingMenu::source_id),
    field("scriptPath", &FaceTrackingMenu::script_path),
    field("menuPath", &FaceTrackingMenu::menu_path));

constexpr auto kProfileDesc = json::record<avatar_facts::Profile>(
    "Profile", Unknown::Refuse,
    field("id", &avatar_facts::Profile::id),
    field("referenceCount", &avatar_facts::Profile::reference_count),
    field("matched", &avatar_facts::Profile::matched));

constexpr auto kMeshDesc = json::record<avatar_facts::Mesh>(
    "Mesh", Unknown::Refuse,
    field("renderer", &avatar_facts::Mesh::renderer),
    field("blendShapeCount", &avatar_facts::Mesh::blend_shape_count),
    field("missingMesh", &avatar_facts::Mesh::missing_mesh),
    field("profiles", &avatar_facts::Mesh::profiles));

// The facts carry their own schema version and evidence text as ordinary members; this table only
// maps them and compares neither with an expected value.
constexpr auto kFactsDesc = json::record<avatar_facts::Facts>(
    "Facts", Unknown::Refuse,
    field("schemaVersion", &avatar_facts::Facts::schema_version),
    field("evidence", &avatar_facts::Facts::evidence),
    field("observedAt", &avatar_facts::Facts::observed_at),
    field("state", &avatar_facts::Facts::state),
    field("runtime", &avatar_facts::Facts::runtime),
    field("builtParameterBudget", &avatar_facts::Facts::built_parameter_budget),
    field("truncated", &avatar_facts::Facts::truncated),
    field("manualReplayRequired", &avatar_facts::Facts::manual_replay_required),
    field("expressionParametersObserved", &avatar_facts::Facts::expression_parameters_observed),
    field("sourceSyncedParameterBits", &avatar_facts::Facts::source_synced_parameter_bits),
    field("meshes", &avatar_facts::Facts::meshes),
    field("parameters", &avatar_facts::Facts::parameters),
    field("components", &avatar_facts::Facts::components),
    field("patchMenus", &avatar_facts::Facts::patch_menus));

}  // namespace detail_avatar_facts

// Expanded here because the macro takes the bare type name and this type belongs to the outer
// namespace.
KIV_JSON_RECORD(FaceTrackingMenu, detail_avatar_facts::kFaceTrackingMenuDesc)

Result<std::vector<FaceTrackingMenu>, json::ReadError> read_face_tracking_menus(const json::Value& value) {
  // Gives either the complete list or an error: one malformed menu fails the whole read, and no
  // partial list comes back.
  return json::read_value<std::vector<FaceTrackingMenu>>(value, json::ReadCtx{});
}

namespace avatar_facts {

// These three types live in the nested namespace, so their codecs are defined inside it; the
// tables are still found through the enclosing one.
KIV_JSON_RECORD(Profile, detail_avatar_facts::kProfileDesc)
KIV_JSON_RECORD(Mesh, detail_avatar_facts::kMeshDesc)
KIV_JSON_RECORD(Facts, detail_avatar_facts::kFactsDesc)

}  // namespace avatar_facts
}  // namespace kiv::orchestrator
