// The share-image methods through the built binary: a share image placed in
// the share-image folder is read back with its code and a preview is stored;
// a line's baked turntable is exported as PNG and GIF and read back, and a
// request sent while the GIF export runs is answered first.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/share_plate.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace share_image_routes_test {

namespace fs = std::filesystem;
namespace kp = kiv::provider_host;
namespace db_fixture = kiv::zov_store::library_db_fixture;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

struct ShareMachine {
  kiv::test_support::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path production = dir.path() / "yox-production";
  fs::path share_images = production / "share-images";

  ShareMachine() {
    fs::create_directories(data_root);
    db_fixture::create_library_database(data_root / "library.sqlite3", db_fixture::Flavour::Typed);
  }
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string(),
            "KIV_UNITY_EDITORS_ROOT=" + root + "/editors"};
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }
  std::vector<std::string> stored() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(share_images)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A line with a current 60-frame turntable of 512 x 512 grey-206 frames.
void write_line_with_turntable(const ShareMachine& machine, const std::string& run_id) {
  namespace ko = kiv::orchestrator;
  ko::ProductionRun line;
  line.schema_version = "0.1";
  line.created_at = "2026-03-01T10:00:00.000Z";
  line.run_id = run_id;
  line.phase = "succeeded";
  line.editor = {"/opt/Unity/Editor/Unity", "2022.3.22f1"};
  line.project_root = (machine.production / "projects" / run_id).string();
  line.unity_fingerprint = "fingerprint-1";
  fs::create_directories(machine.production / "runs");
  std::ofstream(machine.production / "runs" / (run_id + ".json"), std::ios::binary) << ko::encode_run_document(line);
  fs::create_directories(machine.production / "releases");
  std::ofstream(machine.production / "releases" / (run_id + ".json"), std::ios::binary)
      << R"({"schemaVersion":"0.1","runId":")" << run_id
      << R"(","turntable":{"commandId":"bake-1","frames":60,"size":512,"bakedAt":"2026-12-01T10:00:00.000Z",)"
      << R"("unityFingerprint":"fingerprint-1"},"uploads":[],"localTests":[]})";
  const fs::path folder = fs::path(line.project_root) / ".kiv" / "turntables" / "bake-1";
  fs::create_directories(folder);
  for (int i = 0; i < 60; ++i) {
    kp::RgbaPicture frame = kp::make_rgba_picture(512, 512);
    kp::fill_rectangle(frame, 0, 0, 512, 512, 206, 206, 206, 255);
    kp::fill_rectangle(frame, 200 + i, 150, 100, 300, 200, 120, 90, 255);
    char name[32];
    std::snprintf(name, sizeof name, "frame-%02d.png", i);
    std::ofstream(folder / name, std::ios::binary) << *kp::encode_rgba_png(frame);
  }
}

// A 1024 x 1024 share image of a grey background with the code's plate.
std::string share_png(const std::string& code) {
  kp::RgbaPicture frame = kp::make_rgba_picture(1024, 1024);
  kp::fill_rectangle(frame, 0, 0, 1024, 1024, 206, 206, 206, 255);
  kp::fill_rectangle(frame, 400, 300, 200, 500, 200, 120, 90, 255);
  auto stamped = kp::stamp_share_code_into_frame(frame, std::string_view(code), kp::ShareCorner::BottomRight);
  return *kp::encode_rgba_png(*stamped);
}

std::string with(const std::string& kind, const std::string& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + params;
}

TEST(ShareImageRoutes, ReadAndExportThroughTheBinary) {
  ShareMachine machine;
  fs::create_directories(machine.share_images);
  const std::string input = "input-0192f0c4-7a7e-7cc0-8000-0000000004d2.bin";
  std::ofstream(machine.share_images / input, std::ios::binary) << share_png("7ZX8Y9W0V1T2");

  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value read = provider.call(
      "r1", "yox.production.readShareImage", with("query", R"({"schemaVersion":"0.1","inputId":")" + input + R"("})"));
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["value"]["code"], "7ZX8Y9W0V1T2");
  EXPECT_EQ(read["value"]["mediaType"], "image/png");
  const std::string preview = read["value"]["artifactId"].get<std::string>();
  EXPECT_EQ(fs::file_size(machine.share_images / preview), read["value"]["byteLength"].get<std::uint64_t>());

  const Value missing = provider.call(
      "r2", "yox.production.readShareImage",
      with("query", R"({"schemaVersion":"0.1","inputId":"input-0192f0c4-7a7e-7cc0-8000-0000000004d3.bin"})"));
  EXPECT_EQ(missing["error"]["code"], "kiv.yox_production.share_image_invalid");
  EXPECT_EQ(missing["error"]["params"]["detail"], "The shared image could not be processed.");

  const Value refused = provider.call(
      "e1", "yox.production.exportShareImage",
      with("command", R"({"schemaVersion":"0.1","runId":"n3-none","format":"gif","index":60,"code":null})"));
  EXPECT_EQ(refused["error"]["code"], "kiv.yox_production.params_invalid");
  const Value unknown = provider.call(
      "e2", "yox.production.exportShareImage",
      with("command", R"({"schemaVersion":"0.1","runId":"n3-none","format":"png","index":0,"code":null})"));
  EXPECT_EQ(unknown["error"]["code"], "kiv.yox_production.run_not_found");
  provider.finish();

  EXPECT_EQ(machine.stored(), (std::vector<std::string>{input, preview}));
}

TEST(ShareImageRoutes, ATurntableExportedAsPngAndGifReadsBack) {
  ShareMachine machine;
  write_line_with_turntable(machine, "n3-share");
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value png = provider.call(
      "e1", "yox.production.exportShareImage",
      with("command", R"({"schemaVersion":"0.1","runId":"n3-share","format":"png","index":59,"code":"0A1B2C3D4E5F"})"));
  ASSERT_EQ(png["ok"], true) << png.dump();
  EXPECT_EQ(png["value"]["width"], 1024);
  EXPECT_EQ(png["value"]["frames"], 1);
  // The GIF export runs on a production worker: a request sent while it is
  // under way is answered before it.
  provider.send(
      "e2", "yox.production.exportShareImage",
      with("command", R"({"schemaVersion":"0.1","runId":"n3-share","format":"gif","index":0,"code":"0A1B2C3D4E5F"})"));
  provider.send("t1", "task.list", with("query", "{}"));
  const auto listed = provider.next_response();
  EXPECT_EQ(listed.first, "t1");
  const auto exported = provider.next_response(std::chrono::minutes(2));
  ASSERT_EQ(exported.first, "e2");
  const Value& gif = exported.second;
  ASSERT_EQ(gif["ok"], true) << gif.dump();
  EXPECT_EQ(gif["value"]["mediaType"], "image/gif");
  EXPECT_EQ(gif["value"]["width"], 1024);
  EXPECT_EQ(gif["value"]["frames"], 60);
  EXPECT_LE(gif["value"]["byteLength"].get<std::uint64_t>(), 8388608u);

  // The front end hands the exported GIF back as an upload.
  const std::string input = "input-0192f0c4-7a7e-7cc0-8000-0000000004d4.bin";
  fs::copy_file(machine.share_images / gif["value"]["artifactId"].get<std::string>(), machine.share_images / input);
  const Value read = provider.call(
      "r1", "yox.production.readShareImage", with("query", R"({"schemaVersion":"0.1","inputId":")" + input + R"("})"));
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["value"]["code"], "0A1B2C3D4E5F");
  provider.finish();
  EXPECT_EQ(machine.stored().size(), 4u);
}

}  // namespace share_image_routes_test
