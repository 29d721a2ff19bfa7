// Production-job plan files, the execute_production_job request, staging of
// a job's source package, and file digests.
#include "unity-bridge/material_exec/production_plan_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"
#include "support/missing_file_text.hpp"

namespace production_plan_files_test {

namespace fs = std::filesystem;
using kiv::test_support::read_text;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;
namespace ub = kiv::unity_bridge;

// The smallest plan text the writer accepts in these tests: a JSON object whose schemaVersion is
// the string "0.3". It has no final line feed, so a test can add one and see that the writer
// neither adds nor strips bytes.
constexpr const char* kPlan = "{\n  \"schemaVersion\": \"0.3\",\n  \"planId\": \"p\"\n}";

TEST(FileDigest, DigestsFilesInTheSharedForm) {
  TempDir dir;
  // Expected for zero bytes of input. The shared form is the prefix "sha256:" followed by 64
  // lower-case hex digits, and the file reader and the in-memory function must both give exactly
  // this text.
  const std::string empty_digest =
      "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  write_text(dir.path() / "empty", "");
  EXPECT_EQ(ub::sha256_file_hex(dir.path() / "empty").value(), empty_digest);
  EXPECT_EQ(ub::digest_bytes_sha256(""), empty_digest);

  // A multiple of the read size gives the digest of the whole.
  const std::string big(3 * 65536, 'q');
  // 196,608 bytes. The expected digest is computed in memory over the same string, so a block that
  // is dropped or hashed twice while reading the file shows up as a difference.
  write_text(dir.path() / "big", big);
  EXPECT_EQ(ub::sha256_file_hex(dir.path() / "big").value(), kiv::common::sha256_digest_text(big));

  // A folder must end in an error of its own. On POSIX systems opening a directory for reading can
  // succeed and the failure comes at the first read, so this covers the read path, while the
  // missing file below covers the open path.
  auto folder = ub::sha256_file_hex(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().os_error, EISDIR);
  auto missing = ub::sha256_file_hex(dir.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error, ENOENT);
}

TEST(ProductionPlanFile, WritesThePlanByteForByteUnderTheBridgeFolder) {
  TempDir dir;
  // One byte longer than kPlan, which makes the later overwrite with kPlan a write of a shorter
  // text.
  const std::string text = std::string(kPlan) + "\n";
  auto written = ub::write_production_plan(dir.path(), "job-1", text);
  ASSERT_TRUE(written) << written.error();
  // The reference is relative to the project folder and uses forward slashes. The command id is
  // part of the file name, so two jobs do not share a plan file.
  EXPECT_EQ(written->plan_ref, ".kiv/bridge/plan-job-1.json");
  EXPECT_EQ(written->plan_hash, kiv::common::sha256_digest_text(text));
  EXPECT_EQ(read_text(dir.path() / ".kiv/bridge/plan-job-1.json"), text);

  // A second write replaces the file, also over a temporary file left behind.
  write_text(dir.path() / ".kiv/bridge/plan-job-1.json.tmp", "stale partial");
  // This text lacks the final line feed of the first one. If the old file or the leftover
  // temporary file were written into without being cut, the comparison below would find extra
  // bytes.
  auto again = ub::write_production_plan(dir.path(), "job-1", kPlan);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_text(dir.path() / ".kiv/bridge/plan-job-1.json"), kPlan);
  // The hash returned for the text equals the digest of the file on disk, so whoever receives the
  // command can check the plan by hashing the file it refers to.
  EXPECT_EQ(again->plan_hash, ub::sha256_file_hex(dir.path() / ".kiv/bridge/plan-job-1.json").value());
}

TEST(ProductionPlanFile, RefusalsWriteNothing) {
  struct Case {
    const char* command_id;
    std::string text;
    std::string message;
  };
  // The first row has a bad id and bad text, and the id's message shows that the id is checked
  // before the text is parsed. A numeric version, an array and an empty object all count as a
  // missing schemaVersion. Versions are compared as text: "0.30" is refused although it is
  // numerically equal to "0.3".
  const Case cases[] = {
      {"", "not json", "command_id is required"},
      {"j", "{\"schemaVersion\": 0.3}", "计划文档缺少 schemaVersion"},
      {"j", "[\"0.3\"]", "计划文档缺少 schemaVersion"},
      {"j", "{}", "计划文档缺少 schemaVersion"},
      {"j", "{\"schemaVersion\": \"0.2\"}", "计划 schemaVersion 0.2 不在支持集合内"},
      {"j", "{\"schemaVersion\": \"0.30\"}", "计划 schemaVersion 0.30 不在支持集合内"},
      {"../x", kPlan, "command_id must not contain path separators"},
      {"a\\b", kPlan, "command_id must not contain path separators"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so a .kiv folder found below can come from that row alone.
    TempDir dir;
    auto r = ub::write_production_plan(dir.path(), c.command_id, c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_FALSE(fs::exists(dir.path() / ".kiv"));
  }
  TempDir dir;
  // A complete object followed by more text is not valid JSON. Just the start of the message is
  // compared, because the rest is the detail that follows it.
  auto bad = ub::write_production_plan(dir.path(), "j", "{\"schemaVersion\": \"0.3\"} x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("计划文档不是合法 JSON：")) << bad.error();
}

TEST(ProductionPlanFile, FailuresToPlaceTheFileAreReported) {
  TempDir dir;
  // A regular file named .kiv makes it impossible to create .kiv/bridge below it, which gives the
  // folder error and not the one for placing the file.
  write_text(dir.path() / ".kiv", "a file where the folder belongs");
  auto folder = ub::write_production_plan(dir.path(), "j", kPlan);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("job 目录创建失败：")) << folder.error();

  TempDir other;
  // A non-empty folder stands at the plan's final name. The temporary file can still be written
  // beside it, but a file cannot be renamed over such a folder, so the last step is the one that
  // fails.
  fs::create_directories(other.path() / ".kiv/bridge/plan-j.json/occupied");
  auto rename = ub::write_production_plan(other.path(), "j", kPlan);
  ASSERT_FALSE(rename);
  EXPECT_TRUE(rename.error().starts_with("计划文件落位失败：")) << rename.error();
  // After the failed rename the temporary file stays behind with the full text. The next write
  // copes with it, as the stale-file case above shows.
  EXPECT_EQ(read_text(other.path() / ".kiv/bridge/plan-j.json.tmp"), kPlan);
}

TEST(ProductionJobRequest, BuildsTheExecuteProductionJobCommand) {
  const ub::WrittenPlan plan{".kiv/bridge/plan-j.json", "sha256:ab"};
  auto command = ub::build_production_job_bridge_command("j", "recipe-1", false, std::string("fp"), plan, "0.3");
  ASSERT_TRUE(command) << command.error();
  const auto value = kiv::json::to_value(*command);
  // Comparing the dumped text pins the key order as well as the values. The avatar, outfit and
  // toggle fields are present as empty strings, not left out, and the plan's reference and hash
  // are carried over unchanged.
  EXPECT_EQ(value.dump(),
            R"({"schemaVersion":3,"commandId":"j","operation":"execute_production_job","projectId":"recipe-1",)"
            R"("dryRun":false,"expectedProjectFingerprint":"fp","payload":{"avatarGlobalObjectId":"",)"
            R"("avatarArmatureGlobalObjectId":"","outfitGlobalObjectId":"","outfitArmatureGlobalObjectId":"",)"
            R"("toggleName":"","planHash":"sha256:ab","planSchemaVersion":"0.3","planRef":".kiv/bridge/plan-j.json"}})");

  // An empty fingerprint counts; a dry run needs none.
  EXPECT_EQ(ub::build_production_job_bridge_command("j", "p", false, std::string(), plan, "0.3")
                ->expected_project_fingerprint,
            std::string());
  EXPECT_FALSE(ub::build_production_job_bridge_command("j", "p", true, std::nullopt, plan, "0.3")
                   ->expected_project_fingerprint);

  struct Case {
    const char* command_id;
    const char* project_id;
    bool dry_run;
    std::optional<std::string> fingerprint;
    const char* version;
    const char* message;
  };
  // The version with a trailing space is refused, which is why its message has two spaces in a
  // row. The last row differs from an accepted request just by its absent fingerprint: a real run
  // needs one, even if it is empty.
  const Case cases[] = {
      {"j", "", false, "fp", "0.3", "command_id/project_id 必填"},
      {"", "p", false, "fp", "0.3", "command_id/project_id 必填"},
      {"j", "p", false, "fp", "0.3 ", "计划 schemaVersion 0.3  不在支持集合内"},
      {"j", "p", false, std::nullopt, "0.3", "实跑必须提供 expectedProjectFingerprint（乐观锁）"},
  };
  for (const auto& c : cases) {
    auto r = ub::build_production_job_bridge_command(c.command_id, c.project_id, c.dry_run, c.fingerprint,
                                                     plan, c.version);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
}

class ProductionImportStaging : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::test::write_unity_package(package, kiv::test::asset_entries("g", "Assets/a.mat", "mat"));
    // The digest is taken here and not in a member initialiser because the package must have been
    // written first.
    digest = ub::sha256_file_hex(package).value();
  }
  // Must stay the first member: members are initialised in declaration order, and the two paths
  // below are built from it. The project folder is only named, not created, so tests can check
  // whether staging made it.
  TempDir dir;
  fs::path package = dir.path() / "src.unitypackage";
  fs::path project = dir.path() / "project";
  std::string digest;
};

TEST_F(ProductionImportStaging, UnpacksAfterTheDigestCheck) {
  auto staged = ub::stage_production_imports(package, project, "c1", digest);
  ASSERT_TRUE(staged) << staged.error();
  // The folder name is "prodjob-" plus the command id, so "c1" gives prodjob-c1.
  const fs::path folder = project / ".kiv" / "imports" / "prodjob-c1";
  EXPECT_EQ(staged->folder, folder.string());
  // The manifest digest is the hash of the manifest file itself. As that file lists a hash for
  // each unpacked file, this one value covers the whole folder.
  EXPECT_EQ(staged->manifest_digest, ub::sha256_file_hex(folder / "manifest.sha256").value());
  EXPECT_EQ(read_text(folder / "g/asset"), "mat");
}

TEST_F(ProductionImportStaging, RefusalsCarryTheirMessages) {
  std::string upper = digest;
  // Starts at 7 to step over "sha256:", so that just the hex digits change case and the prefix
  // stays valid.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const std::string bare = digest.substr(7);
  // Both texts name the right hash in another spelling. The comparison is on the exact text, so
  // upper-case digits or a missing prefix are reported as drift, with the caller's spelling quoted
  // in the message.
  for (const std::string& expected : {upper, bare}) {
    auto r = ub::stage_production_imports(package, project, "c1", expected);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "来源物哈希漂移（期望 " + expected + "，实际 " + digest + "）");
  }
  EXPECT_EQ(ub::stage_production_imports(package, project, "", digest).error(), "command_id 必填");
  // Holds for all three refusals above: neither a wrong digest nor an empty command id gets as far
  // as creating the project folder.
  EXPECT_FALSE(fs::exists(project));

  kiv::test::write_unity_package(package, {kiv::test::PackageEntry{"g/pathname", "Packages/com.x/a.cs"}});
  // The package was rewritten, so its new digest is passed. With the old one the call would stop
  // at the drift check and never reach the refusal that comes from unpacking.
  auto refused = ub::stage_production_imports(package, project, "c1", ub::sha256_file_hex(package).value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "来源物解包失败：archive entry targets Packages/ (VPM channel boundary): Packages/com.x/a.cs");
  EXPECT_FALSE(fs::exists(project / ".kiv/imports/prodjob-c1"));

  // With the file gone there is nothing to hash, so the read error is reported in place of a drift
  // message.
  fs::remove(package);
  auto gone = ub::stage_production_imports(package, project, "c1", digest);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "来源物读取失败：" + kiv::test_support::missing_file_os_text());
}

}  // namespace production_plan_files_test
