// What the editor bridge observed of a line's Avatar for face tracking: the
// blend-shape vocabularies its skinned meshes carry, its face-tracking
// parameters and tool components, the synced bits of its own expression
// parameters and the creator menu commands that could patch it. The bridge
// writes these under "faceTracking" of a production result's data; the line
// keeps that JSON value as received, so the system only reads these records
// (the face-tracking plan also writes `FaceTrackingMenu`).
//
// Every key is required, null is refused everywhere and unknown keys are
// refused. The readers check no bound: the face-tracking evidence check
// decides whether the facts keep their contract.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kiv::orchestrator {

// One creator menu command from the scripts a material source imported.
struct FaceTrackingMenu {
  std::string id;  // SHA-256 hex of "sourceId\nscriptPath\nmenuPath"
  std::string source_id;
  std::string script_path;
  std::string menu_path;

  bool operator==(const FaceTrackingMenu&) const = default;
};
KIV_JSON_CODEC(FaceTrackingMenu);

// A "patchMenus" array read element by element; the first failing element
// fails the list.
Result<std::vector<FaceTrackingMenu>, json::ReadError> read_face_tracking_menus(const json::Value& value);

namespace avatar_facts {

// One blend-shape vocabulary matched against one mesh.
struct Profile {
  std::string id;  // "arkit52-v1", "unified-core12-v1" or "sranipal-core12-v1"
  std::uint64_t reference_count = 0;
  std::vector<std::string> matched;

  bool operator==(const Profile&) const = default;
};
KIV_JSON_CODEC(Profile);

// One skinned mesh renderer under the Avatar.
struct Mesh {
  std::string renderer;  // path below the Avatar root, "" for the root
  std::uint32_t blend_shape_count = 0;
  bool missing_mesh = false;
  std::vector<Profile> profiles;

  bool operator==(const Mesh&) const = default;
};
KIV_JSON_CODEC(Mesh);

struct Facts {
  std::string schema_version;
  std::string evidence;
  std::string observed_at;
  std::string state;  // "no_avatar", "observed" or "partial"
  std::string runtime;
  std::string built_parameter_budget;
  bool truncated = false;
  bool manual_replay_required = false;
  bool expression_parameters_observed = false;
  std::uint32_t source_synced_parameter_bits = 0;
  std::vector<Mesh> meshes;
  std::vector<std::string> parameters;
  std::vector<std::string> components;
  std::vector<FaceTrackingMenu> patch_menus;

  bool operator==(const Facts&) const = default;
};
KIV_JSON_CODEC(Facts);

}  // namespace avatar_facts
}  // namespace kiv::orchestrator
