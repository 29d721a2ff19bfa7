// Imports from folders named in Japanese through the built binary, with each
// of the three import methods ("library.importFolders", "library.importPaths",
// "warehouse.import"), and lists a completed download stored in such a folder
// ("downloads.listCompleted"); an archive that fails inside a subfolder
// leaves no temporary folder behind. In the Windows stage the provider is the .exe
// under Wine, where a path made from UTF-8 text without the file layer would
// be read in the ANSI code page and not be found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/path_text.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "support/provider_command.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace non_ascii_import_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::provider_path;

const std::string kDownloads = "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89";  // ダウンロード
const std::string kLumina = "\xE3\x83\xAB\xE3\x83\x9F\xE3\x83\x8A";                                    // ルミナ
const std::string kOutfit = "\xE8\xA1\xA3\xE8\xA3\x85";                                                // 衣装
const std::string kDress = "\xE3\x83\x89\xE3\x83\xAC\xE3\x82\xB9.unitypackage";                      // ドレス.unitypackage
const std::string kHair = "\xE9\xAB\xAA\xE5\x9E\x8B";                                                  // 髪型
const std::string kFace = "\xE8\xA1\xA8\xE6\x83\x85";                                                  // 表情

fs::path utf8_path(const fs::path& base, const std::string& name) { return base / kiv::common::path_from_utf8(name); }

// The import machine with a downloads folder named in Japanese.
struct ImportMachine : kiv::test::ImportMachine {
  fs::path downloads = utf8_path(dir.path(), kDownloads);

  ImportMachine() { fs::create_directories(downloads); }
};

// Calls a method that answers with a task and returns the task's
// "task.completed" event; null (with a failure recorded) when it was refused
// or did not end.
Value run_to_end(EnvironmentProvider& provider, const std::string& id, const std::string& method,
                 const std::string& extra) {
  const Value accepted = provider.call(id, method, extra);
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  if (accepted["ok"] != true) return Value();
  const auto events = provider.events_until("task.completed", accepted["value"]["taskId"].get<std::string>());
  EXPECT_FALSE(events.empty()) << method;
  return events.empty() ? Value() : events.back();
}

TEST(NonAsciiImport, EachImportMethodFindsAFolderNamedInJapanese) {
  ImportMachine machine;
  // ダウンロード/ルミナ: a package and a zip whose member sits in 表情/.
  const fs::path lumina = utf8_path(machine.downloads, kLumina);
  ts::write_text(utf8_path(lumina, kLumina + ".unitypackage"), "avatar package");
  ts::RawZipEntry member;
  member.name = kFace + "/smile.txt";
  member.content = "smile";
  member.utf8_flag = true;
  ts::write_text(lumina / "pack.zip", ts::write_raw_zip({member}));
  // ダウンロード/衣装/ドレス.unitypackage, imported as a path of its own.
  const fs::path dress = utf8_path(utf8_path(machine.downloads, kOutfit), kDress);
  ts::write_text(dress, "dress package");
  // ダウンロード/髪型, through the warehouse family.
  const fs::path hair = utf8_path(machine.downloads, kHair);
  ts::write_text(hair / "hair.unitypackage", "hair package");

  struct Case {
    std::string method;
    std::string extra;
    std::string display_name;
    std::vector<std::string> stored;  // relative paths in the item's folder
  };
  const std::vector<Case> cases = {
      {"library.importFolders",
       R"(,"kind":"command","commandId":"c1","params":)" +
           kiv::json::write_compact(Value{{"schemaVersion", "0.1"}, {"sourceFolders", {provider_path(lumina)}}}),
       kLumina, {kLumina + ".unitypackage", "pack.zip"}},
      {"library.importPaths",
       R"(,"kind":"command","commandId":"c2","params":)" +
           kiv::json::write_compact(Value{{"schemaVersion", "0.2"}, {"sourcePaths", {provider_path(dress)}}}),
       kDress, {kDress}},
      {"warehouse.import", R"(,"params":)" + kiv::json::write_compact(Value{{"sourceFolders", {provider_path(hair)}}}),
       kHair, {"hair.unitypackage"}},
  };

  EnvironmentProvider provider(machine.tasks(), machine.environment());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const Value completed = run_to_end(provider, "i" + std::to_string(++n), c.method, c.extra);
    ASSERT_FALSE(completed.is_null());
    ASSERT_EQ(completed["state"], "succeeded") << completed.dump();
    const Value& report = completed["payload"]["reports"][0];
    ASSERT_EQ(report["imported"].size(), c.stored.size()) << completed.dump();
    const fs::path item = utf8_path(machine.data_root, report["entry"]["folderName"].get<std::string>());
    for (const std::string& relative : c.stored) EXPECT_TRUE(fs::is_regular_file(utf8_path(item, relative))) << relative;
    if (c.method == "library.importFolders") {
      ASSERT_EQ(report["expansions"].size(), 1u) << completed.dump();
      EXPECT_EQ(report["expansions"][0]["state"], "expanded") << completed.dump();
      const fs::path expanded = item / "expanded" / report["expansions"][0]["archiveCopyId"].get<std::string>();
      EXPECT_EQ(ts::read_text(utf8_path(expanded, kFace) / "smile.txt"), "smile");
    }
  }

  const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  std::vector<std::string> names;
  for (const Value& entry : listed["value"]["result"]["entries"]) names.push_back(entry["displayName"].get<std::string>());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {kLumina, kDress, kHair};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << listed.dump();
  provider.finish();
}

TEST(NonAsciiImport, AnExpansionThatFailsInASubfolderLeavesNoTemporaryFolder) {
  ImportMachine machine;
  // The second member claims one byte more than it holds: the expansion
  // fails with the folder 表情/ open for its members (Windows removes no
  // folder a handle holds).
  ts::RawZipEntry first{.name = kFace + "/ok.txt", .content = "ok", .utf8_flag = true};
  ts::RawZipEntry broken{.name = kFace + "/long.bin", .content = "1234", .utf8_flag = true};
  broken.declared_size = 5;
  const fs::path lumina = utf8_path(machine.downloads, kLumina);
  ts::write_text(lumina / "pack.zip", ts::write_raw_zip({first, broken}));

  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value params{{"schemaVersion", "0.1"}, {"sourceFolders", {provider_path(lumina)}}};
  const Value completed = run_to_end(provider, "i", "library.importFolders",
                                     R"(,"kind":"command","commandId":"c1","params":)" + kiv::json::write_compact(params));
  ASSERT_FALSE(completed.is_null());
  const Value& report = completed["payload"]["reports"][0];
  ASSERT_EQ(report["expansions"].size(), 1u) << completed.dump();
  EXPECT_EQ(report["expansions"][0]["state"], "failed") << completed.dump();
  const fs::path expanded = utf8_path(machine.data_root, report["entry"]["folderName"].get<std::string>()) / "expanded";
  std::vector<std::string> left;
  if (fs::exists(expanded)) {
    for (const auto& entry : fs::directory_iterator(expanded)) left.push_back(kiv::common::path_to_utf8(entry.path().filename()));
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << completed.dump();
  provider.finish();
}

TEST(NonAsciiImport, ACompletedDownloadStoredUnderAJapaneseFolderIsListed) {
  ImportMachine machine;
  const fs::path stored = utf8_path(machine.downloads, kDress);
  ts::write_text(stored, "abc");
  const Value started = kiv::json::parse(
      R"({"schemaVersion":"0.1","kind":"download.started","downloadId":"d1","attempt":1,)"
      R"("sourceUrl":"https://booth.pm/downloadables/5","resumable":false,"occurredAt":"2026-01-01T00:00:01.000Z"})").value();
  Value completed = started;
  completed["kind"] = "download.completed";
  completed["occurredAt"] = "2026-01-01T00:00:02.000Z";
  completed["storedPath"] = provider_path(stored);
  completed["receivedBytes"] = 3;
  const Value batch{{"schemaVersion", "0.1"}, {"events", Value::array({started, completed})}};

  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value ingested = provider.call("i", "download.ingest",
                                       R"(,"kind":"command","params":)" + kiv::json::write_compact(batch));
  ASSERT_EQ(ingested["ok"], true) << ingested.dump();
  EXPECT_EQ(ingested["value"]["folded"], 2) << ingested.dump();
  const Value listed = provider.call("l", "downloads.listCompleted", R"(,"params":{})");
  ASSERT_EQ(listed["value"]["result"]["downloads"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"]["result"]["downloads"][0]["downloadId"], "d1");
  EXPECT_EQ(listed["value"]["result"]["downloads"][0]["receivedBytes"], 3);
  provider.finish();
}

}  // namespace non_ascii_import_e2e_test
