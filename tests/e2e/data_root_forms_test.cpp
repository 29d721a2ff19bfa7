// Data roots and import sources in the Windows path forms that the Windows
// build's standard library misreads, through the .exe under Wine: a share
// ("\\server\share\..."), the extended-length form ("\\?\Z:\...") and a
// share in extended-length form ("\\?\UNC\server\share\..."). Wine serves a
// share from a link in its prefix ("dosdevices/unc/<server>/<share>"). Each
// data root is one folder, whatever its spelling: its lock file is inside it
// (a second provider naming it by its drive finds it held), its library is
// found, drafts go beside it, and an import from a share lands in it; a
// missing import folder on the share is named as given, in Windows words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/provider_command.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace data_root_forms_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::provider_path;

// The prefix the provider runs in: the caller's WINEPREFIX, else the one
// scripts/wine-run.sh makes in the checkout's build folder.
fs::path wine_prefix() {
  const char* set = std::getenv("WINEPREFIX");
  return set != nullptr && *set != '\0' ? fs::path(set) : fs::path(KIV_SOURCE_DIR) / "build" / "windows" / "wine";
}

// "\\kiv-e2e\<share>" names `folder` for the programs of the prefix while
// this lives.
class WineShare {
 public:
  WineShare(const fs::path& folder, const std::string& share) : share_(share) {
    if (!fs::exists(wine_prefix() / ".kiv-ready")) {
      // The prefix is made by its first program; make it before adding to it.
      kiv::test::Subprocess make(KIV_SOURCE_DIR + "/scripts/wine-run.sh", {});
      make.close_stdin();
      EXPECT_TRUE(make.wait(300s));
    }
    link_ = wine_prefix() / "dosdevices" / "unc" / kServer / share;
    fs::create_directories(link_.parent_path());
    fs::create_directory_symlink(folder, link_);
  }
  ~WineShare() {
    std::error_code ignored;
    fs::remove(link_, ignored);
    fs::remove(link_.parent_path(), ignored);  // the server's folder, once no other test's share is in it
  }
  WineShare(const WineShare&) = delete;
  WineShare& operator=(const WineShare&) = delete;

  // "\\<server>\<share>".
  std::string unc() const { return std::string(R"(\\)") + kServer + "\\" + share_; }

 private:
  static constexpr const char* kServer = "kiv-e2e";
  std::string share_;
  fs::path link_;
};

std::vector<std::string> with_data_root(std::vector<std::string> environment, const std::string& data_root) {
  std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("KIV_DATA_ROOT="); });
  environment.push_back("KIV_DATA_ROOT=" + data_root);
  environment.push_back("WINEPREFIX=" + wine_prefix().string());
  return environment;
}

TEST(DataRootForms, AShareOrExtendedLengthDataRootIsOneFolderAndAShareImportsIntoIt) {
  if (!kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "Windows path forms: the Windows stage runs this (KIV_E2E_WINDOWS_PROVIDER)";
  }
  struct Form {
    const char* label;
    // The data root's spelling, given the share of the machine's folder
    // ("\\kiv-e2e\<name>"), the share of its data root alone
    // ("\\kiv-e2e\<name>-data") and its data root.
    std::function<std::string(const std::string& share, const std::string& data_share, const fs::path& data_root)>
        data_root;
    // A share's root has no folder above it: drafts go inside it.
    bool drafts_inside = false;
  };
  const std::vector<Form> forms = {
      {"share", [](const std::string& share, const std::string&, const fs::path&) { return share + R"(\data\)"; }},
      {"share root", [](const std::string&, const std::string& data_share, const fs::path&) { return data_share; },
       true},
      {"extended length",
       [](const std::string&, const std::string&, const fs::path& root) { return R"(\\?\)" + provider_path(root); }},
      {"extended-length share",
       [](const std::string& share, const std::string&, const fs::path&) {
         return R"(\\?\UNC\)" + share.substr(2) + R"(\data)";
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.label);
    kiv::test::ImportMachine machine;
    ts::write_text(machine.dir.path() / "purchase" / "Avatar.unitypackage", "avatar package");
    const std::string name = machine.dir.path().filename().string();
    const WineShare share(machine.dir.path(), name);
    const WineShare data_share(machine.data_root, name + "-data");
    const std::string shared = share.unc();
    const std::string data_root = form.data_root(shared, data_share.unc(), machine.data_root);
    EnvironmentProvider provider(machine.tasks(), with_data_root(machine.environment(), data_root));

    // The library in the folder is found: the family serves.
    const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    // Its lock file is inside it: named by its drive, the folder is held.
    EXPECT_TRUE(fs::is_regular_file(machine.data_root / ".kiv-provider.lock"));
    {
      EnvironmentProvider second(machine.dir.path() / "second.db",
                                 with_data_root(machine.environment(), provider_path(machine.data_root)));
      EXPECT_EQ(second.call("t", "task.list", R"(,"params":{})")["ok"], true);
      second.finish();
      EXPECT_NE(second.stderr_text().find("is in use by another provider"), std::string::npos)
          << second.stderr_text();
    }
    // Drafts go beside the data root.
    const Value saved = provider.call(
        "s", "recipeDraft.save",
        R"(,"kind":"command","params":{"schemaVersion":"0.1","draftId":"recipe-draft-one","title":"One",)"
        R"("baseRevision":0,"selections":[]})");
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    const fs::path drafts = (form.drafts_inside ? machine.data_root : machine.dir.path()) / "recipe-selection-drafts";
    EXPECT_TRUE(fs::is_regular_file(drafts / "recipe-draft-one.json"));

    // A folder on the share is imported into the data root.
    const auto import_folder = [&](const std::string& id, const std::string& source) {
      provider.take_events();
      const Value accepted = provider.call(
          id, "warehouse.import", R"(,"params":)" + kiv::json::write_compact(Value{{"sourceFolders", {source}}}));
      EXPECT_EQ(accepted["ok"], true) << accepted.dump();
      if (accepted["ok"] != true) return Value();
      const auto events = provider.events_until("task.completed", accepted["value"]["taskId"].get<std::string>());
      return events.empty() ? Value() : events.back();
    };
    const Value imported = import_folder("i1", shared + R"(\purchase)");
    ASSERT_EQ(imported["state"], "succeeded") << imported.dump();
    const Value& entry = imported["payload"]["reports"][0]["entry"];
    EXPECT_EQ(entry["displayName"], "purchase");
    const fs::path item = machine.data_root / entry["folderName"].get<std::string>();
    EXPECT_EQ(ts::read_text(item / "Avatar.unitypackage"), "avatar package");

    // A missing folder on the share is named as given, in Windows words.
    const std::string missing = shared + R"(\missing)";
    const Value failed = import_folder("i2", missing);
    ASSERT_EQ(failed["state"], "failed") << failed.dump();
    const Value& params = failed["payload"]["params"];
    EXPECT_EQ(params["folder"], missing) << failed.dump();
    const std::string reason = params["reason"].get<std::string>();
    EXPECT_NE(reason.find(missing + ": "), std::string::npos) << reason;
    EXPECT_EQ(reason.find("No such file or directory"), std::string::npos) << reason;

    provider.finish();
    EXPECT_EQ(provider.stderr_text(), "");
  }
}

}  // namespace data_root_forms_e2e_test
