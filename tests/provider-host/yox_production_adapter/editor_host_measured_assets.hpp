// The assets the editor package measures, for work projects of the Editor
// stand-in (see editor_host_project.hpp): the Avatar's body wears a mesh with
// face-tracking blend shapes and a lilToon material of two textures (an
// editable 4096 x 4096 RGBA32 one, about 85 MiB on PC, and one that is no
// power of two), its descriptor names synced expression parameters, it
// carries a PhysBone and a creator's component VRChat does not allow, and
// its source ships the creator's face-tracking script; the coat adds a
// Modular Avatar parameter. Files are in the stand-ins' forms: PNG headers
// with the texture importer's record in their .meta, a material in Unity's
// text form, and assets of the stand-in's own form.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor_host_project.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"

namespace editor_host_measured_assets {

namespace fs = std::filesystem;
using kiv::json::Value;

inline constexpr const char* kBodyTexture = "Assets/Mika/Tex/Body.png";
inline constexpr const char* kDetailTexture = "Assets/Mika/Tex/Detail.png";
inline constexpr const char* kBodyMaterial = "Assets/Mika/Mat/Body.mat";
inline constexpr const char* kBodyMesh = "Assets/Mika/Body.mesh";
inline constexpr const char* kParameters = "Assets/Mika/Parameters.asset";
inline constexpr const char* kCreatorScript = "Assets/Mika/Editor/FaceTrackingSetup.cs";
inline constexpr const char* kCreatorMenu = "Mika/Face Tracking/Set Up";
// A file the creator's menu writes, and an object it adds to the Avatar.
inline constexpr const char* kCreatorAppliedFile = "Assets/Mika/FaceTracking.applied";
inline constexpr const char* kIllegalComponentsFix = "Remove the components VRChat does not allow on avatars.";

// One asset of a package or project: its path, bytes and .meta text.
struct Asset {
  std::string path;
  std::string data;
  std::string meta;
};

inline std::string meta_of(const std::string& guid, const std::string& more = "") {
  return "fileFormatVersion: 2\nguid: " + guid + "\n" + more;
}

// A PNG's signature and header chunk of `width` x `height`.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  png.append("\x08\x06\0\0\0\0\0\0\0", 9);
  return png;
}

inline std::string importer(const char* pc, int max_size) {
  return fmt::format(
      "kivStubTextureImporter: {{\"automatic\": {{\"Standalone\": \"{}\", \"Android\": \"ASTC_6x6\"}}, \"maxTextureSize\": {}}}\n",
      pc, max_size);
}

inline std::string stub_asset(const char* type, Value fields) {
  return Value{{"kivStub", "asset"}, {"type", type}, {"fields", std::move(fields)}}.dump();
}

// The body's mesh: 200 vertices of a position and a normal, 300 indices and
// face-tracking blend shapes.
inline Value body_mesh_fields() {
  const Value attribute = {{"fields", {{"attribute", 0}, {"format", 0}, {"dimension", 3}}}};
  Value normal = attribute;
  normal["fields"]["attribute"] = 1;
  return {{"StubVertexCount", 200},
          {"StubVertexLayout", Value::array({attribute, normal})},
          {"StubSubMeshIndexCounts", Value::array({300})},
          {"StubBlendShapes", Value::array({"jawOpen", "eyeBlinkLeft", "JawOpen", "smile"})}};
}

inline constexpr const char* kLilShaderGuid = "0123456789abcdef0123456789abcdef";

inline std::string lil_material(const std::string& texture_guid, const std::string& detail_guid) {
  return std::string("%YAML 1.1\n--- !u!21 &2100000\nMaterial:\n  m_Name: Body\n") +
         "  m_Shader: {fileID: 4800000, guid: " + kLilShaderGuid + ", type: 3}\n"
         "  m_SavedProperties:\n    m_TexEnvs:\n"
         "    - _MainTex:\n        m_Texture: {fileID: 2800000, guid: " + texture_guid + ", type: 3}\n"
         "    - _DetailTex:\n        m_Texture: {fileID: 2800000, guid: " + detail_guid + ", type: 3}\n"
         "    m_Floats:\n    - _LightMaxLimit: 1\n    - _LightMinLimit: 0.05\n    - _lilToonVersion: 44\n";
}

// The lilToon shader the materials use, when a source ships it.
inline Asset lil_shader() {
  return {"Assets/Mika/Shader/lilToon.shader", "Shader \"lilToon\" { }\n", meta_of(kLilShaderGuid)};
}

inline std::string creator_script() {
  return "namespace MikaCreator\n{\n    public static class FaceTrackingSetup { }\n}\n";
}

// The Avatar of editor_host_project with the measured members.
inline Value measured_avatar() {
  Value avatar = editor_host_project::avatar();
  Value& root_components = avatar["components"];
  root_components[2]["fields"]["expressionParameters"] = {{"asset", kParameters}};
  root_components.push_back(editor_host_project::component(6, "VRC.SDK3.Dynamics.PhysBone.Components.VRCPhysBone"));
  root_components.push_back(editor_host_project::component(7, "MikaCreator.Spinner"));
  Value& body = avatar["children"][1]["components"][1]["fields"];
  body["sharedMesh"] = {{"asset", kBodyMesh}};
  body["sharedMaterials"] = Value::array({{{"asset", kBodyMaterial}}});
  return avatar;
}

// The coat of editor_host_project with a synced Modular Avatar parameter.
inline Value measured_coat() {
  Value coat = editor_host_project::coat();
  coat["components"].push_back(editor_host_project::component(
      30, "osmire.dev.modular_avatar.core.ModularAvatarParameters",
      {{"parameters", Value::array({{{"fields", {{"nameOrPrefix", "Coat/On"}, {"syncType", 3}}}}})}}));
  return coat;
}

// The Avatar source's assets besides its prefab, each with its GUID.
inline std::vector<Asset> avatar_assets() {
  const std::string texture = std::string(31, '7') + "1";
  const std::string detail = std::string(31, '7') + "2";
  return {
      {kBodyTexture, png_header(4096, 4096), meta_of(texture, importer("RGBA32", 4096))},
      {kDetailTexture, png_header(1000, 1000), meta_of(detail, importer("BC7", 2048))},
      {kBodyMaterial, lil_material(texture, detail), meta_of(std::string(31, '7') + "3")},
      {kBodyMesh, stub_asset("UnityEngine.Mesh", body_mesh_fields()), meta_of(std::string(31, '7') + "4")},
      {kParameters,
       stub_asset("VRC.SDK3.Avatars.ScriptableObjects.VRCExpressionParameters",
                  {{"parameters", Value::array({{{"fields", {{"name", "FT/v2/JawOpen"}, {"valueType", 1}, {"networkSynced", true}}}},
                                                {{"fields", {{"name", "Hat"}, {"valueType", 2}, {"networkSynced", true}}}}})}}),
       meta_of(std::string(31, '7') + "5")},
      {kCreatorScript, creator_script(), meta_of(std::string(31, '7') + "6")},
  };
}

inline void write_assets(const fs::path& project, const std::vector<Asset>& assets) {
  for (const Asset& asset : assets) {
    kiv::test_support::write_text(project / asset.path, asset.data);
    kiv::test_support::write_text(project / (asset.path + ".meta"), asset.meta);
  }
}

// A package's entries for the assets.
inline std::vector<kiv::test::PackageEntry> package_entries(const std::vector<Asset>& assets) {
  std::vector<kiv::test::PackageEntry> entries;
  for (const Asset& asset : assets) {
    const std::string guid = asset.meta.substr(asset.meta.find("guid: ") + 6, 32);
    entries.push_back({guid + "/pathname", asset.path});
    entries.push_back({guid + "/asset", asset.data});
    entries.push_back({guid + "/asset.meta", asset.meta});
  }
  return entries;
}

inline std::vector<std::string> asset_paths(const std::vector<Asset>& assets) {
  std::vector<std::string> paths;
  for (const Asset& asset : assets) paths.push_back(asset.path);
  return paths;
}

// The VPM manifest locking the avatars SDK, Modular Avatar and, when asked,
// the optimizer with the versions it requires.
inline std::string manifest(bool optimizer) {
  return std::string(R"({"dependencies":{},"locked":{"com.vrchat.avatars":{"version":"3.10.0"},)") +
         R"("osmire.dev.modular-avatar":{"version":"1.13.0"},"osmire.dev.ndmf":{"version":"1.8.0"})" +
         (optimizer ? R"(,"com.belvor9.avatar-optimizer":{"version":"1.9.21"})" : "") + "}}";
}

}  // namespace editor_host_measured_assets
