// Zip member names as archives made on a Japanese Windows system store
// them (code page 932, no UTF-8 flag), expanded through
// "library.importFolders" by the built binary; in the Windows stage by the
// Windows build's .exe under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/path_text.hpp"
#include "e2e/serving_provider.hpp"
#include "support/provider_command.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace zip_names_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

TEST(ZipNamesEndToEnd, Cp932NamesExpandIntoFoldersOfTheirJapaneseNames) {
  ts::TempDir dir;
  const fs::path data_root = dir.path() / "data";
  const fs::path folder = dir.path() / "sources" / "Booth";
  fs::create_directories(data_root);
  kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                               kiv::zov_store::library_db_fixture::Flavour::Typed);
  // "顔/smile.txt" and "表情/smile.txt" in code page 932, without the UTF-8
  // flag; 表 is 0x95 0x5C, whose second byte is the backslash of ASCII.
  ts::RawZipEntry face{.name = "\x8A\xE7/smile.txt", .content = "face"};
  ts::RawZipEntry expression{.name = "\x95\x5C\x8F\xEE/smile.txt", .content = "expression", .deflate = true};
  ts::write_text(folder / "pack.zip", ts::write_raw_zip({face, expression}));

  const std::string root = dir.path().string();
  // Wine names the files it creates in the locale's character set.
  EnvironmentProvider provider(dir.path() / "tasks.db",
                               {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
                                "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                                "KIV_DATA_ROOT=" + kiv::test::provider_path(data_root)});
  const Value params{{"schemaVersion", "0.1"}, {"sourceFolders", {kiv::test::provider_path(folder)}}};
  const Value accepted = provider.call(
      "i", "library.importFolders", R"(,"kind":"command","commandId":"c-import","params":)" + kiv::json::write_compact(params));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  const auto events = provider.events_until("task.completed", task_id);
  ASSERT_FALSE(events.empty());
  const Value& completed = events.back();
  ASSERT_EQ(completed["state"], "succeeded") << completed.dump();
  const Value& report = completed["payload"]["reports"][0];
  ASSERT_EQ(report["expansions"].size(), 1u) << completed.dump();
  EXPECT_EQ(report["expansions"][0]["state"], "expanded") << completed.dump();
  EXPECT_EQ(report["expansions"][0]["files"], 2) << completed.dump();
  provider.finish();

  const fs::path expanded = data_root / report["entry"]["folderName"].get<std::string>() / "expanded" /
                            report["expansions"][0]["archiveCopyId"].get<std::string>();
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(expanded)) folders.push_back(kiv::common::path_to_utf8(entry.path().filename()));
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"表情", "顔"}));
  EXPECT_EQ(ts::read_text(expanded / kiv::common::path_from_utf8("顔") / "smile.txt"), "face");
  EXPECT_EQ(ts::read_text(expanded / kiv::common::path_from_utf8("表情") / "smile.txt"), "expression");
}

}  // namespace zip_names_e2e_test
