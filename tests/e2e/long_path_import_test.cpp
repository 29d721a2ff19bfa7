// Imports a purchase folder whose deepest files lie past 300 characters
// through the built binary, with "library.importFolders" and
// "warehouse.import", while the provider's working folder holds a file of
// the same name as one of them. In the Windows stage the provider is the
// .exe under Wine: a listing that cut its pattern at MAX_PATH would list the
// working folder instead, import only the deep files whose names are also
// there (from the wrong folder's listing) and report success.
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
#include "support/temp_dir.hpp"

namespace long_path_import_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::provider_path;

// The import machine with a working folder for the provider.
struct LongPathMachine : kiv::test::ImportMachine {
  fs::path work = dir.path() / "work";

  LongPathMachine() { fs::create_directories(work); }
};

// A purchase folder "<name>" below `parent`: one package at its top and, in
// a chain of subfolders whose path as the provider sees it passes 300
// characters, "shared.unitypackage" and "deep-only.unitypackage". Answers the
// deepest folder's path relative to the purchase folder ("/" between names).
std::string make_deep_purchase(const fs::path& folder) {
  ts::write_text(folder / "top.unitypackage", "top package");
  fs::path deepest = folder;
  std::string relative;
  for (char letter = 'a'; provider_path(deepest / "deep-only.unitypackage").size() <= 300; ++letter) {
    const std::string name = std::string(1, letter) + std::string(59, 'x');
    deepest /= name;
    relative += (relative.empty() ? "" : "/") + name;
  }
  ts::write_text(deepest / "shared.unitypackage", "deep shared package");
  ts::write_text(deepest / "deep-only.unitypackage", "deep only package");
  EXPECT_GT(provider_path(deepest).size(), 260u);
  return relative;
}

TEST(LongPathImport, BothFolderImportsTakeEveryFileOfAFolderPastMaxPath) {
  LongPathMachine machine;
  // The working folder holds one of the deep names, with other content.
  ts::write_text(machine.work / "shared.unitypackage", "working folder's package");
  const fs::path library_source = machine.dir.path() / "purchase-library";
  const fs::path warehouse_source = machine.dir.path() / "purchase-warehouse";
  const std::string deep = make_deep_purchase(library_source);
  ASSERT_EQ(make_deep_purchase(warehouse_source), deep);
  std::string deep_backslashed = deep;
  std::replace(deep_backslashed.begin(), deep_backslashed.end(), '/', '\\');

  struct Case {
    std::string method;
    std::string extra;
  };
  const std::vector<Case> cases = {
      {"library.importFolders",
       R"(,"kind":"command","commandId":"c1","params":)" +
           kiv::json::write_compact(
               Value{{"schemaVersion", "0.1"}, {"sourceFolders", {provider_path(library_source)}}})},
      {"warehouse.import",
       R"(,"params":)" + kiv::json::write_compact(Value{{"sourceFolders", {provider_path(warehouse_source)}}})},
  };
  EnvironmentProvider provider(machine.tasks(), machine.environment(), machine.work);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const Value accepted = provider.call("i" + std::to_string(++n), c.method, c.extra);
    ASSERT_EQ(accepted["ok"], true) << accepted.dump();
    const auto events = provider.events_until("task.completed", accepted["value"]["taskId"].get<std::string>());
    ASSERT_FALSE(events.empty());
    const Value& completed = events.back();
    ASSERT_EQ(completed["state"], "succeeded") << completed.dump();
    const Value& report = completed["payload"]["reports"][0];
    std::vector<std::string> imported;
    for (const Value& artifact : report["imported"]) imported.push_back(artifact["relativePath"].get<std::string>());
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(imported, (std::vector<std::string>{deep_backslashed + "\\deep-only.unitypackage",
                                                  deep_backslashed + "\\shared.unitypackage", "top.unitypackage"}))
        << completed.dump();
    const fs::path item = machine.data_root / kiv::common::path_from_utf8(report["entry"]["folderName"].get<std::string>());
    EXPECT_EQ(ts::read_text(item / deep / "shared.unitypackage"), "deep shared package");
    EXPECT_EQ(ts::read_text(item / deep / "deep-only.unitypackage"), "deep only package");
  }
  provider.finish();
}

}  // namespace long_path_import_e2e_test
