// A work project for the Editor stand-in (the mono host playing Unity with
// the editor package): the stand-in's own asset files of an Avatar prefab
// (humanoid, with the SDK's descriptor and PipelineManager), a coat prefab
// (its armature merged, its mesh using a material of a dependency source)
// and a hat prefab (a static mesh), and a work scene in which the line owns
// an instance of the Avatar wearing the coat with its switch, with the
// ownership record that names them. The scene's GUID and local ids are
// fixed, so the GlobalObjectIds are known in advance.
#pragma once

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/lines/production_run.hpp"
#include "support/temp_dir.hpp"

namespace editor_host_project {

namespace fs = std::filesystem;
using kiv::json::Value;

inline constexpr const char* kAvatarPrefab = "Assets/Mika/Mika.prefab";
inline constexpr const char* kCoatPrefab = "Assets/Coat/Coat.prefab";
inline constexpr const char* kHatPrefab = "Assets/Hat/Hat.prefab";
inline constexpr const char* kCoatMaterial = "Assets/Shared/Coat.mat";
inline constexpr const char* kAvatarGuid = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr const char* kCoatGuid = "cccccccccccccccccccccccccccccccc";
inline constexpr const char* kHatGuid = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
inline constexpr const char* kSceneGuid = "5ce5ce5ce5ce5ce5ce5ce5ce5ce5ce5c";
inline constexpr const char* kScenePath = "Assets/KIV/Production.unity";
inline constexpr const char* kOwnershipPath = "Assets/KIV/KIV.Ownership.json";

inline std::string global_object_id(long local_id) {
  return fmt::format("GlobalObjectId_V1-2-{}-{}-0", kSceneGuid, local_id);
}
inline const std::string kAvatarId = global_object_id(100);
inline const std::string kCoatId = global_object_id(200);
inline const std::string kSwitchId = global_object_id(300);

inline Value vec(double x, double y, double z) { return Value::array({x, y, z}); }

// A transform component of local position `position`.
inline Value transform(long id, Value position = vec(0, 0, 0)) {
  return {{"id", id},
          {"type", "UnityEngine.Transform"},
          {"fields",
           {{"localPosition", std::move(position)},
            {"localRotation", Value::array({0.0, 0.0, 0.0, 1.0})},
            {"localScale", vec(1, 1, 1)}}}};
}

inline Value component(long id, const std::string& type, Value fields = Value::object()) {
  return {{"id", id}, {"type", type}, {"fields", std::move(fields)}};
}

// An object; its components start with its transform (local id + 1).
inline Value object(long id, const std::string& name, Value components = Value::array(),
                    Value children = Value::array(), Value position = vec(0, 0, 0)) {
  Value all = Value::array({transform(id + 1, std::move(position))});
  for (auto& c : components) all.push_back(std::move(c));
  return {{"id", id}, {"name", name}, {"active", true}, {"components", std::move(all)}, {"children", std::move(children)}};
}

inline std::string asset_file(const char* kind, Value roots) {
  return Value{{"kivStub", kind}, {"roots", std::move(roots)}}.dump();
}

inline std::string meta(const char* guid) { return fmt::format("fileFormatVersion: 2\nguid: {}\n", guid); }

// The Avatar: root (1), Armature (11) / Hips (13) / Spine (15) / Head (17),
// Body (19); the Animator maps Hips, Spine and Head; the SDK's descriptor and
// PipelineManager on the root. `base` shifts every local id.
inline Value avatar(long base = 0) {
  auto ref = [base](long transform_id) { return Value{{"ref", base + transform_id}}; };
  Value head = object(base + 17, "Head");
  Value spine = object(base + 15, "Spine", Value::array(), Value::array({head}));
  Value hips = object(base + 13, "Hips", Value::array(), Value::array({spine}));
  Value armature = object(base + 11, "Armature", Value::array(), Value::array({hips}));
  Value body = object(base + 19, "Body", Value::array({component(base + 21, "UnityEngine.SkinnedMeshRenderer")}));
  return object(base + 1, "Mika",
                Value::array({component(base + 3, "UnityEngine.Animator",
                                        {{"bones", {{"Hips", ref(14)}, {"Spine", ref(16)}, {"Head", ref(18)}}}}),
                              component(base + 4, "VRC.SDK3.Avatars.Components.VRCAvatarDescriptor"),
                              component(base + 5, "VRC.Core.PipelineManager", {{"blueprintId", ""}})}),
                Value::array({armature, body}));
}

// The coat: root (1), Armature (11) / Hips (13) with Merge Armature,
// CoatMesh (15) skinned with the shared material; the coat's Hips sits at
// `hips_position`.
inline Value coat(long base = 0, Value hips_position = vec(0, 0, 0)) {
  Value hips = object(base + 13, "Hips",
                      Value::array({component(base + 20, "osmire.dev.modular_avatar.core.ModularAvatarMergeArmature")}),
                      Value::array(), std::move(hips_position));
  Value armature = object(base + 11, "Armature", Value::array(), Value::array({hips}));
  Value mesh = object(base + 15, "CoatMesh",
                      Value::array({component(base + 21, "UnityEngine.SkinnedMeshRenderer",
                                              {{"sharedMaterials", Value::array({{{"asset", kCoatMaterial}}})}})}));
  return object(base + 1, "Coat", Value::array(), Value::array({armature, mesh}));
}

// The hat: root (1), Brim (11) with a static mesh.
inline Value hat() {
  return object(1, "Hat", Value::array(),
                Value::array({object(11, "Brim", Value::array({component(13, "UnityEngine.MeshRenderer")}))}));
}

// The prefab files, their .meta files, the coat's material and a VPM
// manifest that locks the avatars SDK (the stand-in then loads its SDK).
inline void write_prefabs(const fs::path& project) {
  using kiv::test_support::write_text;
  write_text(project / kHatPrefab, asset_file("prefab", Value::array({hat()})));
  write_text(project / (std::string(kHatPrefab) + ".meta"), meta(kHatGuid));
  write_text(project / kCoatMaterial, "material");
  write_text(project / kAvatarPrefab, asset_file("prefab", Value::array({avatar()})));
  write_text(project / (std::string(kAvatarPrefab) + ".meta"), meta(kAvatarGuid));
  write_text(project / kCoatPrefab, asset_file("prefab", Value::array({coat()})));
  write_text(project / (std::string(kCoatPrefab) + ".meta"), meta(kCoatGuid));
  write_text(project / "Packages/vpm-manifest.json",
             R"({"dependencies":{},"locked":{"com.vrchat.avatars":{"version":"3.10.0"},)"
             R"("osmire.dev.modular-avatar":{"version":"1.13.0"}}})");
}

// The prepared sources: "s1" the Avatar, "s2" the coat, "s3" the hat, "s5"
// the coat's material and "s6" a material nothing uses, each of its own
// package digest.
inline std::vector<kiv::orchestrator::PreparedSource> prepared_sources() {
  using kiv::orchestrator::SourceRole;
  const auto source = [](const char* id, SourceRole role, const char* item, const char* package, char digit,
                         const char* asset) {
    kiv::orchestrator::PreparedSource prepared;
    prepared.source_id = id;
    prepared.role = role;
    prepared.item_name = item;
    prepared.name = package;
    prepared.sha256 = std::string(64, digit);
    prepared.asset_paths = {asset};
    return prepared;
  };
  return {source("s1", SourceRole::Avatar, "Mika", "mika.unitypackage", 'a', kAvatarPrefab),
          source("s2", SourceRole::Outfit, "Coat", "coat.unitypackage", 'c', kCoatPrefab),
          source("s3", SourceRole::Outfit, "Hat", "hat.unitypackage", 'e', kHatPrefab),
          source("s5", SourceRole::Dependency, "Shared", "shared.unitypackage", '5', kCoatMaterial),
          source("s6", SourceRole::Dependency, "Unused", "unused.unitypackage", '6', "Assets/Unused/Other.mat")};
}

// The work scene of an assembled line `run_id`: the Avatar instance (100)
// wearing the coat instance (200, its Hips at `coat_hips`) and the coat's
// switch "Coat" (300, on by default), with the ownership record.
inline void write_assembled_scene(const fs::path& project, const std::string& run_id,
                                  Value coat_hips = vec(0, 0, 0)) {
  using kiv::test_support::write_text;
  Value coat_instance = coat(199, std::move(coat_hips));
  coat_instance["prefab"] = kCoatPrefab;
  Value menu = object(300, "KIV Toggle - Coat",
                      Value::array({component(302, "osmire.dev.modular_avatar.core.ModularAvatarMenuInstaller"),
                                    component(303, "osmire.dev.modular_avatar.core.ModularAvatarMenuItem",
                                              {{"label", "Coat"}, {"isDefault", true}}),
                                    component(304, "osmire.dev.modular_avatar.core.ModularAvatarObjectToggle")}));
  Value avatar_instance = avatar(99);
  avatar_instance["prefab"] = kAvatarPrefab;
  avatar_instance["children"].push_back(std::move(coat_instance));
  avatar_instance["children"].push_back(std::move(menu));
  write_text(project / kScenePath, asset_file("scene", Value::array({avatar_instance})));
  write_text(project / (std::string(kScenePath) + ".meta"), meta(kSceneGuid));
  Value ownership = {
      {"schemaVersion", "0.1"},
      {"runId", run_id},
      {"avatars", Value::array({{{"globalObjectId", kAvatarId}, {"avatarKey", ""}, {"activeTarget", true}}})},
      {"outfits", Value::array({{{"avatarGlobalObjectId", kAvatarId},
                                 {"sourceId", "s2"},
                                 // "outfit-" and the first 16 hex digits of SHA-256("s2").
                                 {"ownerKey", "outfit-ad328846aa18b32a"},
                                 {"instanceGlobalObjectId", kCoatId},
                                 {"switchGlobalObjectId", kSwitchId}}})}};
  write_text(project / kOwnershipPath, ownership.dump(2));
}

// The selection the scene above shows.
inline kiv::orchestrator::AssemblySelection assembled_selection() {
  return {kAvatarPrefab,
          {{"s2", kCoatPrefab, kiv::orchestrator::BindingMode::MergeArmature, "", "Coat", true, true, ""}}};
}

}  // namespace editor_host_project
