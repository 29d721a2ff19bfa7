/*
 * Sends share image exports and reads through the production dispatcher and checks the answer
 * envelope together with the files left in the share-images folder. The fixture saves one line
 * with a turntable of the same fingerprint, then dispatches to a copy of the routes whose share
 * image route takes its frames from a lambda. Tests steer that lambda through fixture fields
 * between calls, and it notes the frame indexes it was asked for. Exports write into the folder,
 * while reads first need an input file put there by the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/share_plate.hpp"
#include "provider-host/yox_production_routes/share_image_routes.hpp"
#include "routes_fixture.hpp"
#include "provider-host/share_image/share_image_fixtures.hpp"
#include "support/file_system_traits.hpp"

namespace share_image_routes_test {

namespace ko = kiv::orchestrator;
namespace kp = kiv::provider_host;
namespace fixtures = kiv::share_image_test_support;
using kiv::json::Value;

constexpr const char* kRun = "line-1";
// A well-formed input name of 46 characters: "input-", a 36-character identifier and ".bin". The
// refused read cases are variations of this form.
constexpr const char* kInput = "input-0192f0c4-7a7e-7cc0-8000-0000000004d2.bin";
// The one text that share image refusals carry in place of a specific reason. Errors that pass
// through from elsewhere are recognised by having another text.
constexpr const char* kDetail = "The shared image could not be processed.";

class ShareImageRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ko::ProductionRun run = f.line(kRun);
    // The line and its turntable must carry the same fingerprint, otherwise an export answers
    // turntable_missing.
    run.unity_fingerprint = "fingerprint-1";
    f.save(run);
    bake_turntable("fingerprint-1");
    frame_png = *kp::encode_rgba_png(fixtures::draw_turntable_frame(512, 206));
    // The routes of f are held as const, so the sibling list is set on a copy. Both still point to
    // the same service and lanes, which is why a task submitted through f makes the line busy here
    // too.
    auto copy = std::make_shared<kp::YoxProductionRoutes>(*f.routes);
    copy->siblings = {kp::make_share_image_route(
        [this](const ko::ProductionService&, std::string_view run_id,
               int index) -> kiv::Result<std::string, ko::AppErrorV1> {
          // The index is noted before the failure check, so an empty list proves that the reader
          // was not even asked.
          requested.push_back(index);
          // Both fields are read through `this` at the time of the request, so a test can change
          // them after SetUp and the next export sees it.
          if (run_id != kRun || frames_fail) {
            return kiv::Err(ko::new_yox_production_error("turntable_invalid", "The turntable has fewer frames."));
          }
          return frame_png;
        })};
    routes = copy;
  }

  // Writes the whole release record of the line, so a later call replaces the turntable of an
  // earlier one. A fingerprint other than the line's own makes a stale turntable.
  void bake_turntable(const std::string& fingerprint) {
    ko::ReleaseRecord record{"0.1", kRun, ko::Turntable{"bake-1", 60, 512, "2026-12-01T10:00:00.000Z", fingerprint},
                             {}, {}};
    ASSERT_TRUE(ko::save_release_record(f.service(), record));
  }

  // Uses the copied routes of this class. The `call` of f would go to f.routes, which does not
  // have the sibling set in SetUp.
  Value call(const std::string& method, const std::string& kind, const Value& params) const {
    Value payload = Value::object();
    payload["kind"] = kind;
    payload["params"] = params;
    return kp::dispatch_yox_production_request(routes, "yox.production." + method, payload, "req-1", "corr-1");
  }
  // Code and index are JSON values rather than typed arguments so that the refusal cases can pass
  // a number, a text or 1.0. A null code is valid and exports without a code.
  static Value export_params(const std::string& format, Value code, Value index = 0) {
    Value params = Value::object();
    params["schemaVersion"] = "0.1";
    params["runId"] = kRun;
    params["format"] = format;
    params["index"] = std::move(index);
    params["code"] = std::move(code);
    return params;
  }
  static Value read_params(const std::string& input = kInput) {
    Value params = Value::object();
    params["schemaVersion"] = "0.1";
    params["inputId"] = input;
    return params;
  }
  std::filesystem::path share_folder() const { return f.service().data_folder() / "share-images"; }
  std::vector<std::string> stored_files() const {
    std::vector<std::string> names;
    // The folder does not exist until something is stored, and a directory iterator would throw on
    // it.
    if (!std::filesystem::exists(share_folder())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(share_folder())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to let two listings be compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  void write_input(const std::string& bytes, const std::string& name = kInput) const {
    std::filesystem::create_directories(share_folder());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next request reads it.
    std::ofstream(share_folder() / name, std::ios::binary) << bytes;
  }
  static std::string error_code(const Value& envelope) {
    // This text is not an error code, so comparing with it fails visibly, showing the real code,
    // when a call is refused.
    if (!envelope.contains("error")) return "<ok>";
    return envelope["error"]["code"].get<std::string>();
  }

  routes_fixture::RoutesFixture f;
  std::shared_ptr<const kp::YoxProductionRoutes> routes;
  std::string frame_png;
  bool frames_fail = false;
  std::vector<int> requested;
};

TEST_F(ShareImageRoutes, ParametersOutsideTheirRulesAreRefused) {
  struct Case {
    std::string name;
    std::string method;
    std::string kind;
    Value params;
  };
  // Each changed copy breaks one rule of an otherwise valid request, so a refusal can only come
  // from that rule.
  Value extra = export_params("png", nullptr);
  extra["extra"] = 1;
  Value missing = export_params("png", nullptr);
  missing.erase("code");
  Value old_version = export_params("png", nullptr);
  old_version["schemaVersion"] = "0.2";
  Value numeric_run = export_params("png", nullptr);
  numeric_run["runId"] = 7;
  // A code has exactly 12 characters, so 11 and 13 are refused, and so are lower-case letters and
  // the letter I. The index must be a JSON integer: 1.0 and "1" are refused although they look
  // like 1, and the range holds for gif as well. The kind is bound to the method: exports are
  // commands and reads are queries.
  const std::vector<Case> cases = {
      {"lower-case code", "exportShareImage", "command", export_params("png", "0123456789ab")},
      {"11 characters", "exportShareImage", "command", export_params("png", "0123456789A")},
      {"13 characters", "exportShareImage", "command", export_params("png", "0123456789ABC")},
      {"letter I", "exportShareImage", "command", export_params("png", "0123456789AI")},
      {"code number", "exportShareImage", "command", export_params("png", 5)},
      {"format PNG", "exportShareImage", "command", export_params("PNG", nullptr)},
      {"format jpeg", "exportShareImage", "command", export_params("jpeg", nullptr)},
      {"index 60 with gif", "exportShareImage", "command", export_params("gif", nullptr, 60)},
      {"index -1", "exportShareImage", "command", export_params("png", nullptr, -1)},
      {"index 1.0", "exportShareImage", "command", export_params("png", nullptr, 1.0)},
      {"index text", "exportShareImage", "command", export_params("png", nullptr, "1")},
      {"extra key", "exportShareImage", "command", extra},
      {"missing key", "exportShareImage", "command", missing},
      {"version 0.2", "exportShareImage", "command", old_version},
      {"run id number", "exportShareImage", "command", numeric_run},
      {"export as query", "exportShareImage", "query", export_params("png", nullptr)},
      {"read as command", "readShareImage", "command", read_params()},
      {"input 45 characters", "readShareImage", "query", read_params(std::string(kInput).substr(1))},
      {"input not hex", "readShareImage", "query", read_params("input-0192f0c4-7a7e-7cc0-8000-00000000zzzz.bin")},
      {"input png", "readShareImage", "query", read_params("input-0192f0c4-7a7e-7cc0-8000-0000000004d2.png")},
      {"input path", "readShareImage", "query", read_params("input-0192f0c4-7a7e-7cc0-8000-000000/../2.bin")},
      {"params array", "readShareImage", "query", Value::array()},
  };
  for (const Case& c : cases) {
    Value envelope = call(c.method, c.kind, c.params);
    EXPECT_EQ(error_code(envelope), "kiv.yox_production.params_invalid") << c.name;
    EXPECT_EQ(routes_fixture::envelope_detail(envelope), kDetail) << c.name;
  }
  // Refusal comes before any work: no frame was asked for and no file was stored.
  EXPECT_TRUE(requested.empty());
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(ShareImageRoutes, PngExportStoresANewFileEachTime) {
  Value first = call("exportShareImage", "command", export_params("png", "0123456789AB", 7));
  ASSERT_EQ(error_code(first), "<ok>") << first.dump();
  const Value& result = first["value"];
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "artifactId", "byteLength", "mediaType", "width",
                                            "height", "frames"}));
  EXPECT_EQ(result["mediaType"], "image/png");
  EXPECT_EQ(result["width"], 1024);
  EXPECT_EQ(result["height"], 1024);
  EXPECT_EQ(result["frames"], 1);
  // A png export asks for exactly one frame, the one named by the index.
  EXPECT_EQ(requested, std::vector<int>{7});
  const std::string artifact = result["artifactId"].get<std::string>();
  // "share-" and ".png" take 10 of the 46 characters, which leaves 36, the length of a UUID in
  // text form.
  EXPECT_TRUE(artifact.starts_with("share-") && artifact.ends_with(".png") && artifact.size() == 46) << artifact;
  EXPECT_EQ(std::filesystem::file_size(share_folder() / artifact), result["byteLength"].get<std::uint64_t>());

  // The line and format are the same, yet the export gets its own name and the first file stays.
  Value second = call("exportShareImage", "command", export_params("png", nullptr, 0));
  ASSERT_EQ(error_code(second), "<ok>");
  EXPECT_NE(second["value"]["artifactId"], result["artifactId"]);
  EXPECT_EQ(stored_files().size(), 2u);
}

TEST_F(ShareImageRoutes, ExportRefusesBusyLinesAndLinesWithoutACurrentTurntable) {
  routes_fixture::Gate gate;
  // The task waits on the gate, so the line has unfinished Unity work for as long as the export
  // below is tried.
  f.submit(gate, kRun, "yox.production.open");
  EXPECT_EQ(error_code(call("exportShareImage", "command", export_params("png", nullptr))), "kiv.yox_production.busy");
  gate.open();
  // Opening the gate only lets the task go on; it ends on another thread. Without this wait the
  // next export could still be answered as busy.
  ASSERT_TRUE(f.lane_reaches(0, 0));

  // A turntable with another fingerprint counts as missing, with the same code as a record that
  // has none.
  bake_turntable("fingerprint-old");
  Value stale = call("exportShareImage", "command", export_params("png", nullptr));
  EXPECT_EQ(error_code(stale), "kiv.yox_production.turntable_missing");
  EXPECT_EQ(routes_fixture::envelope_detail(stale), kDetail);
  ASSERT_TRUE(ko::save_release_record(f.service(), ko::ReleaseRecord{"0.1", kRun, std::nullopt, {}, {}}));
  EXPECT_EQ(error_code(call("exportShareImage", "command", export_params("gif", nullptr))),
            "kiv.yox_production.turntable_missing");

  // Errors of the line store pass through with their own text.
  Value unknown = export_params("png", nullptr);
  unknown["runId"] = "line-2";
  Value missing_line = call("exportShareImage", "command", unknown);
  EXPECT_EQ(error_code(missing_line), "kiv.yox_production.run_not_found");
  EXPECT_NE(routes_fixture::envelope_detail(missing_line), kDetail);
  // None of the refusals above got as far as reading a frame.
  EXPECT_TRUE(requested.empty());
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(ShareImageRoutes, FrameFailuresPassThroughForPngAndBecomeInvalidForGif) {
  frames_fail = true;
  Value png = call("exportShareImage", "command", export_params("png", nullptr));
  EXPECT_EQ(error_code(png), "kiv.yox_production.turntable_invalid");
  EXPECT_EQ(routes_fixture::envelope_detail(png), "The turntable has fewer frames.");
  // A gif export hides the reader's error behind the common code and text, whereas the png export
  // above hands the same error on unchanged.
  Value gif = call("exportShareImage", "command", export_params("gif", "0123456789AB"));
  EXPECT_EQ(error_code(gif), "kiv.yox_production.share_image_invalid");
  EXPECT_EQ(routes_fixture::envelope_detail(gif), kDetail);
  // The reader must succeed again here, or it would return turntable_invalid before the broken
  // bytes are used.
  frames_fail = false;
  // Now the reader delivers bytes that are no picture, and this time the png export answers with
  // the common error too.
  frame_png = "not a picture";
  EXPECT_EQ(error_code(call("exportShareImage", "command", export_params("png", nullptr))),
            "kiv.yox_production.share_image_invalid");
  // The shared folder holds nothing after the failures.
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(ShareImageRoutes, ReadFindsTheCodeAndStoresAPreview) {
  Value exported = call("exportShareImage", "command", export_params("png", "ABCDEFGHJKMN"));
  ASSERT_EQ(error_code(exported), "<ok>");
  std::ifstream in(share_folder() / exported["value"]["artifactId"].get<std::string>(), std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exported png is decoded and stored again as a jpeg of quality 75, so the code has to
  // survive lossy compression to be found.
  write_input(fixtures::encode_jpeg(*kp::decode_png_picture(fixtures::as_bytes(bytes)), 75));

  Value read = call("readShareImage", "query", read_params());
  ASSERT_EQ(error_code(read), "<ok>") << read.dump();
  const Value& result = read["value"];
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "code", "artifactId", "byteLength", "mediaType"}));
  EXPECT_EQ(result["code"], "ABCDEFGHJKMN");
  EXPECT_EQ(result["mediaType"], "image/png");
  // The artifact of a read is the stored preview and not the input. It is a png although the input
  // was a jpeg.
  std::ifstream preview_in(share_folder() / result["artifactId"].get<std::string>(), std::ios::binary);
  const std::string preview((std::istreambuf_iterator<char>(preview_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(preview.size(), result["byteLength"].get<std::uint64_t>());
  // The preview may take at most 1 MiB.
  EXPECT_LE(preview.size(), 1048576u);
  auto decoded = kp::decode_png_picture(fixtures::as_bytes(preview));
  ASSERT_TRUE(decoded);
  // The export was 1024 by 1024, so the preview is scaled down to 480 by 480.
  EXPECT_EQ(decoded->width, 480u);
  EXPECT_EQ(decoded->height, 480u);
  // The input stays where it was.
  EXPECT_TRUE(std::filesystem::exists(share_folder() / kInput));
}

TEST_F(ShareImageRoutes, ReadInputFileRules) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string expected;
  };
  const std::string padded_png = [] {
    std::string png = *kp::encode_rgba_png(fixtures::draw_gradient(64, 64));
    // 20971520 is 20 * 1024 * 1024. The zeros follow a complete 64 by 64 png, so the picture still
    // decodes and the file has exactly the largest accepted size.
    png.resize(20971520, '\0');
    return png;
  }();
  // The expected code tells how far a read got: no_code means the file was accepted and decoded,
  // but no code was found. The too_large answer is wider than its name, as a directory, a link and
  // an empty file get it as well. One byte over 20 MiB is enough for it.
  const std::vector<Case> cases = {
      {"missing", [] {}, "kiv.yox_production.share_image_invalid"},
      {"directory", [&] { std::filesystem::create_directories(share_folder() / kInput); },
       "kiv.yox_production.share_image_too_large"},
      {"link", [&] {
         // The link's target is only 6 bytes long, so the refusal is due to the link and not to
         // the size. Writing the target first also makes the folder in which the link is placed.
         write_input("GIF89a", "input-0192f0c4-7a7e-7cc0-8000-0000000004d3.bin");
         ASSERT_TRUE(kiv::test_support::make_symlink(
             share_folder() / "input-0192f0c4-7a7e-7cc0-8000-0000000004d3.bin", share_folder() / kInput));
       },
       "kiv.yox_production.share_image_too_large"},
      {"exactly 20 MiB", [&] { write_input(padded_png); }, "kiv.yox_production.share_image_no_code"},
      {"one byte more", [&] { write_input(padded_png + "x"); }, "kiv.yox_production.share_image_too_large"},
      {"bmp", [&] { write_input("BM" + std::string(100, '\0')); }, "kiv.yox_production.share_image_invalid"},
      {"empty", [&] { write_input(""); }, "kiv.yox_production.share_image_too_large"},
  };
  for (const Case& c : cases) {
    // (The link case only where this system makes links.)
    if (c.name == "link" && !kiv::test_support::can_make_symlinks()) continue;
    // The cases share one input name, so what the last case left, such as a directory of that
    // name, must go first. Removing a folder that is not there is no error.
    std::filesystem::remove_all(share_folder());
    c.prepare();
    // Taken after the preparation so that the input itself is in the list. Equal lists then show
    // that the refused read neither added a file nor removed the input.
    const auto before = stored_files();
    Value envelope = call("readShareImage", "query", read_params());
    EXPECT_EQ(error_code(envelope), c.expected) << c.name;
    EXPECT_EQ(routes_fixture::envelope_detail(envelope), kDetail) << c.name;
    EXPECT_EQ(stored_files(), before) << c.name;  // no preview left behind
  }
}

TEST_F(ShareImageRoutes, ShareFolderResolvingElsewhereIsRefused) {
  // The link takes the place of the share folder, so its parent must exist while the folder itself
  // must not.
  std::filesystem::create_directories(f.service().data_folder());
  std::filesystem::create_directories(f.dir.path() / "elsewhere");
  if (!kiv::test_support::make_symlink(f.dir.path() / "elsewhere", share_folder())) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_EQ(error_code(call("readShareImage", "query", read_params())), "kiv.yox_production.share_image_invalid");
  EXPECT_EQ(error_code(call("exportShareImage", "command", export_params("png", nullptr))),
            "kiv.yox_production.share_image_invalid");
  // The line has a current turntable, so the export would otherwise have stored its file through
  // the link in this folder.
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.path() / "elsewhere"));
}

TEST_F(ShareImageRoutes, OtherMethodsAreLeftToTheRouter) {
  Value params = Value::object();
  params["schemaVersion"] = "0.1";
  Value envelope = call("list", "query", params);
  EXPECT_NE(error_code(envelope), "kiv.yox_production.params_invalid");
  // An empty object lacks even the schema version. The handler still returns no answer instead of
  // params_invalid, so it looks at the method before the parameters and leaves foreign methods to
  // its caller.
  auto declined = kp::handle_yox_share_image_request(*routes, kp::share_turntable_frame_reader(),
                                                     "yox.production.releaseState", Value::object());
  EXPECT_FALSE(declined.has_value());
}

}  // namespace share_image_routes_test
