// Data roots and import sources in the Windows path forms that the Windows
// build's standard library misreads, through the .exe under Wine: a share
// ("\\server\share\..."), the extended-length form ("\\?\Z:\...") and a
// share in extended-length form ("\\?\UNC\server\share\..."). Wine serves a
// share from a link in its prefix ("dosdevices/unc/<server>/<share>"). Each
// data root is one folder, whatever its spelling: its lock file is inside it
// (a second provider naming it by its drive finds it held), its library is
// found, drafts go beside it, and an import from a share lands in it; a
// missing import folder on the share, or a file named as one, is named as
// given, in Windows words. On each form, as on its drive spelling, what the
// library stores is then found, used and removed: every copy present in the
// list, a draft's selection present, the removal preview and the removal
// itself, and a browser download adopted into it. And copies stored under
// one spelling of the data root are removed, and deleted as originals, by a
// provider started with another spelling of the same folder (a link to it,
// "..", a bind mount, the data moved with a link left behind; under Wine
// another case, its short name, a drive letter mapped to it), and refused
// with the reason where the other spelling names another folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/finished_download.hpp"
#include "e2e/mounting_launcher.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/provider_command.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace data_root_forms_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::provider_path;

// The cases a test could not show, each with its reason, in one line.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

// The prefix the provider runs in: the caller's WINEPREFIX, else the one
// scripts/wine-run.sh makes in the checkout's build folder.
fs::path wine_prefix() {
  const char* set = std::getenv("WINEPREFIX");
  return set != nullptr && *set != '\0' ? fs::path(set) : fs::path(KIV_SOURCE_DIR) / "build" / "windows" / "wine";
}

// The prefix is made by its first program; made here before a test adds to
// it.
void make_wine_prefix() {
  if (fs::exists(wine_prefix() / ".kiv-ready")) return;
  kiv::test::Subprocess make(KIV_SOURCE_DIR + "/scripts/wine-run.sh", {});
  make.close_stdin();
  EXPECT_TRUE(make.wait(300s));
}

// "\\kiv-e2e\<share>" names `folder` for the programs of the prefix while
// this lives.
class WineShare {
 public:
  WineShare(const fs::path& folder, const std::string& share) : share_(share) {
    make_wine_prefix();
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

    // So is a file named where a folder is expected.
    const std::string file = shared + R"(\purchase\Avatar.unitypackage)";
    const Value not_folder = import_folder("i3", file);
    ASSERT_EQ(not_folder["state"], "failed") << not_folder.dump();
    const std::string file_reason = not_folder["payload"]["params"]["reason"].get<std::string>();
    EXPECT_NE(file_reason.find(file + ": "), std::string::npos) << file_reason;
    EXPECT_EQ(file_reason.find("Not a directory"), std::string::npos) << file_reason;

    provider.finish();
    EXPECT_EQ(provider.stderr_text(), "");
  }
}

// A machine whose data root holds a library that knows product booth:7 with
// downloadable 11, finished downloading by the browser into the staging
// folder (beside the data root, or inside a root that has no folder above
// it); and a purchase folder to import: a package and a zip.
struct LibraryOnAForm {
  ts::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path purchase = dir.path() / "purchase";
  std::string archive = ts::make_zip({{"Outfit/Body.fbx", "mesh"}});

  explicit LibraryOnAForm(bool staging_inside) {
    fs::create_directories(data_root);
    ts::write_text(purchase / "Avatar.unitypackage", "avatar package");
    ts::write_text(purchase / "Props.zip", ts::make_zip({{"Props/Hat.fbx", "hat"}}));
    const fs::path staged = (staging_inside ? data_root : dir.path()) / "downloads-staging" / "dl-1.part";
    ts::write_text(staged, archive);
    // The browser names the file by its drive, whatever the data root's form.
    kiv::test::plant_finished_download(data_root / "library.sqlite3", "outfit.zip", provider_path(staged),
                                       archive.size(), "Outfit v1.zip");
  }
  std::vector<std::string> environment(const std::string& data_root) const {
    const std::string root = dir.path().string();
    return with_data_root({"HOME=" + root, "LOCALAPPDATA=" + root + "/local",
                           "APPDATA=" + provider_path(dir.path() / "roaming"), "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"},
                          data_root);
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }
};

std::string with(const std::string& kind, const Value& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + kiv::json::write_compact(params);
}

// The row of `listed` ("library.list") that `matches`, or null.
Value list_row(const Value& listed, const std::function<bool(const Value&)>& matches) {
  for (const Value& row : listed["value"]["items"]) {
    if (matches(row)) return row;
  }
  ADD_FAILURE() << listed.dump().substr(0, 4000);
  return Value();
}

// What the library stores on a data root in a share, share-root,
// extended-length or device form is found, used and removed as on the same
// folder named by its drive (the first form, the only one on Linux): the
// system's resolution makes the stored paths, written in the form the data
// root was given, and the root's own resolution meet.
TEST(DataRootForms, WhatTheLibraryStoresIsFoundUsedAndRemovedOnEveryForm) {
  struct Form {
    // The data root's spelling, given the share of the machine's folder, the
    // share of its data root alone and its data root.
    using Spelling = std::function<std::string(const std::string& share, const std::string& data_share,
                                               const fs::path& data_root)>;
    const char* label;
    Spelling data_root;
    // A root with no folder above it keeps the staging folder inside.
    bool staging_inside = false;
  };
  std::vector<Form> forms = {
      {"drive", [](const std::string&, const std::string&, const fs::path& root) { return provider_path(root); }},
  };
  if (kiv::test::provider_under_wine()) {
    using Spelling = Form::Spelling;
    const Spelling in_share = [](const std::string& s, const std::string&, const fs::path&) { return s + R"(\data)"; };
    const Spelling share_root = [](const std::string&, const std::string& data_share, const fs::path&) {
      return data_share;
    };
    const Spelling extended = [](const std::string&, const std::string&, const fs::path& root) {
      return R"(\\?\)" + provider_path(root);
    };
    const Spelling extended_share = [](const std::string& s, const std::string&, const fs::path&) {
      return R"(\\?\UNC\)" + s.substr(2) + R"(\data)";
    };
    const Spelling device = [](const std::string&, const std::string&, const fs::path& root) {
      return R"(\\.\)" + provider_path(root);
    };
    forms.insert(forms.end(), {{"share", in_share},
                               {"share root", share_root, true},
                               {"extended length", extended},
                               {"extended-length share", extended_share},
                               {"device", device}});
  }
  for (const Form& form : forms) {
    SCOPED_TRACE(form.label);
    LibraryOnAForm machine(form.staging_inside);
    const std::string name = machine.dir.path().filename().string();
    // Under Wine the purchase is imported from a share, whatever the form.
    std::optional<WineShare> share, data_share;
    std::string shared, data_shared, purchase = provider_path(machine.purchase);
    if (kiv::test::provider_under_wine()) {
      share.emplace(machine.dir.path(), name);
      data_share.emplace(machine.data_root, name + "-data");
      shared = share->unc();
      data_shared = data_share->unc();
      purchase = shared + R"(\purchase)";
    }
    EnvironmentProvider provider(machine.tasks(),
                                 machine.environment(form.data_root(shared, data_shared, machine.data_root)));

    // An import of the purchase folder (a package and a zip).
    const Value accepted =
        provider.call("i", "warehouse.import", with("command", Value{{"sourceFolders", {purchase}}}));
    ASSERT_EQ(accepted["ok"], true) << accepted.dump();
    const auto import_events = provider.events_until("task.completed", accepted["value"]["taskId"].get<std::string>());
    ASSERT_FALSE(import_events.empty());
    const Value& imported = import_events.back();
    ASSERT_EQ(imported["state"], "succeeded") << imported.dump();
    const Value& report = imported["payload"]["reports"][0];
    const std::string entry_id = report["entry"]["warehouseItemId"];
    const fs::path item = machine.data_root / report["entry"]["folderName"].get<std::string>();
    std::string package_sha;
    for (const Value& file : report["imported"]) {
      if (file["relativePath"] == "Avatar.unitypackage") package_sha = file["artifactSha256"];
    }
    ASSERT_FALSE(package_sha.empty()) << report.dump();

    // Every copy of the entry is present.
    const Value list_query{{"schemaVersion", "0.3"}, {"sort", "title_asc"}, {"limit", 50}};
    const auto entry_row = [&](const Value& row) {
      return row["kind"] == "local" && row["entry"]["warehouseItemId"] == entry_id;
    };
    const Value entry = list_row(provider.call("l1", "library.list", with("query", list_query)), entry_row);
    EXPECT_EQ(entry["storage"]["state"], "present") << entry.dump();
    EXPECT_EQ(entry["storage"]["storedCopies"], 2) << entry.dump();
    EXPECT_EQ(entry["storage"]["presentCopies"], 2) << entry.dump();

    // A draft that selects the package finds it present.
    const Value saved = provider.call(
        "d1", "recipeDraft.save",
        with("command", Value{{"schemaVersion", "0.1"},
                              {"draftId", "recipe-draft-forms"},
                              {"title", "Forms"},
                              {"baseRevision", 0},
                              {"selections", Value::array({Value{{"identity", package_sha},
                                                                 {"displayName", "Avatar"},
                                                                 {"source", "local"},
                                                                 {"warehouseItemId", entry_id}}})}}));
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    const Value status = provider.call(
        "d2", "recipeDraft.selectionStatus",
        with("query", Value{{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-forms"}}));
    ASSERT_EQ(status["ok"], true) << status.dump();
    EXPECT_EQ(status["value"]["items"],
              Value::array({Value{{"index", 0}, {"storedCopies", 1}, {"presentCopies", 1}, {"state", "present"}}}));

    // The browser's download is adopted into the data root and expanded:
    // the product's zip and its member are present.
    const std::string batch = "library-download-forms:1";
    const Value begun = provider.call(
        "b", "library.beginDownload",
        with("command", Value{{"schemaVersion", "0.1"}, {"batchId", batch}, {"productId", "booth:7"},
                              {"downloadableIds", {11}}}));
    ASSERT_EQ(begun["ok"], true) << begun.dump();
    const Value settled = provider.call(
        "o", "library.observeDownload",
        with("command", Value{{"schemaVersion", "0.1"}, {"batchId", batch}, {"downloadableId", 11},
                              {"outcome", "settled"}, {"downloadId", "dl-1"}}));
    ASSERT_EQ(settled["ok"], true) << settled.dump();
    provider.events_until("task.completed", batch);
    const Value done = provider.call("s", "library.downloadStatus",
                                     with("query", Value{{"schemaVersion", "0.1"}, {"batchId", batch}}));
    ASSERT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["value"]["state"], "succeeded") << done.dump();
    const Value& adopted = done["value"]["files"][0];
    EXPECT_EQ(adopted["phase"], "stored") << done.dump();
    const fs::path adopted_folder = machine.data_root / adopted["entryId"].get<std::string>();
    EXPECT_EQ(ts::read_text(adopted_folder / "Outfit v1.zip"), machine.archive);
    EXPECT_EQ(ts::read_text(adopted_folder / "expanded" / adopted["copyId"].get<std::string>() / "Outfit" / "Body.fbx"),
              "mesh");
    const auto product_row = [](const Value& row) {
      return row["kind"] != "local" && row.dump().find("booth:7") != std::string::npos;
    };
    const Value product = list_row(provider.call("l2", "library.list", with("query", list_query)), product_row);
    EXPECT_EQ(product["storage"]["state"], "present") << product.dump();
    EXPECT_EQ(product["storage"]["presentCopies"], 2) << product.dump();

    // The entry's files are previewed present and removed.
    const Value target{{"kind", "entry"}, {"id", entry_id}};
    const Value preview = provider.call(
        "r1", "library.removalPreview", with("query", Value{{"schemaVersion", "0.1"}, {"target", target}}));
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    Value copy_ids = Value::array();
    for (const Value& file : preview["value"]["files"]) {
      EXPECT_EQ(file["presence"], "present") << file.dump();
      copy_ids.push_back(file["copyId"]);
    }
    EXPECT_EQ(copy_ids.size(), 2u) << preview.dump();
    const Value removal = provider.call(
        "r2", "library.removeFiles",
        with("command", Value{{"schemaVersion", "0.1"}, {"removalId", "library-removal-forms"}, {"target", target},
                              {"copyIds", copy_ids}, {"previewHash", preview["value"]["previewHash"]}}));
    ASSERT_EQ(removal["ok"], true) << removal.dump();
    provider.events_until("task.completed", removal["value"]["taskId"].get<std::string>());
    const Value removed = provider.call(
        "r3", "library.removalStatus",
        with("query", Value{{"schemaVersion", "0.1"}, {"removalId", "library-removal-forms"}}));
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    EXPECT_EQ(removed["value"]["state"], "succeeded") << removed.dump();
    for (const Value& file : removed["value"]["files"]) {
      EXPECT_EQ(file["phase"], "removed") << file.dump();
      EXPECT_EQ(file["errorCode"], nullptr) << file.dump();
    }
    EXPECT_FALSE(fs::exists(item / "Avatar.unitypackage"));
    EXPECT_FALSE(fs::exists(item / "Props.zip"));
    // The entry's rows now tell its files missing.
    const Value gone = list_row(provider.call("l3", "library.list", with("query", list_query)), entry_row);
    EXPECT_EQ(gone["storage"]["state"], "missing") << gone.dump();
    EXPECT_EQ(gone["storage"]["missingCopies"], 2) << gone.dump();

    provider.finish();
    EXPECT_EQ(provider.stderr_text(), "");
  }
}

// An item "whi-gen" in "generate_vpm" mode in the folder "Library Data" (a
// long name: Windows gives it a short one), with two originals and its
// generated archive, whose rows spell their stored paths under
// `stored_root`: the data root as the start that stored them was given it.
struct SpelledLibrary {
  ts::TempDir dir;
  fs::path data_root = dir.path() / "Library Data";
  fs::path item = data_root / "Gen";
  fs::path first = item / "A" / "first.unitypackage";
  fs::path second = item / "B" / "second.unitypackage";
  fs::path archive = item / "vpm" / "pkg.zip";

  SpelledLibrary() {
    fs::create_directories(data_root);
    kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                                kiv::zov_store::library_db_fixture::Flavour::Typed);
    for (const auto& [path, content] : files()) {
      fs::create_directories(path.parent_path());
      ts::write_text(path, content);
    }
  }
  std::vector<std::pair<fs::path, std::string>> files() const {
    return {{first, "first package"}, {second, "second package"}, {archive, "generated archive"}};
  }
  // The stored path of `relative` (below the item, "/" between names) under
  // `stored_root`, with the provider's separator.
  static std::string stored(const std::string& stored_root, std::string relative) {
    const char separator = kiv::test::provider_under_wine() ? '\\' : '/';
    std::replace(relative.begin(), relative.end(), '/', separator);
    return stored_root + separator + "Gen" + separator + relative;
  }
  // `generated_root`: where the generated archive's row spells the data
  // root, when not as the originals' do.
  void plant(const std::string& stored_root, const std::string& generated_root = {}) const {
    auto raw = kiv::test::PlantedLibrary::connect(data_root / "library.sqlite3");
    kiv::test::PlantedLibrary::exec(raw, "INSERT INTO warehouse_items VALUES ('whi-gen','Gen','Gen',"
                                         "'imported_material','2026-01-01T00:00:00.000Z','generate_vpm');");
    const std::pair<const char*, const char*> rows[] = {
        {"cpy-first", "A/first.unitypackage"}, {"cpy-second", "B/second.unitypackage"}, {"cpy-gen", "vpm/pkg.zip"}};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string content = files()[i].second;
      const std::string& root = i == 2 && !generated_root.empty() ? generated_root : stored_root;
      kiv::test::PlantedLibrary::copy_row(raw, rows[i].first, "whi-gen", rows[i].second,
                                          fs::path(stored(root, rows[i].second)),
                                          kiv::common::sha256_digest_text(content), content.size(),
                                          i == 2 ? "generated_vpm" : "original");
    }
  }
  std::vector<std::string> environment(const std::string& data_root_text) const {
    const std::string root = dir.path().string();
    return with_data_root({"HOME=" + root, "LOCALAPPDATA=" + root + "/local",
                           "APPDATA=" + provider_path(dir.path() / "roaming"), "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"},
                          data_root_text);
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }
};

// The short (8.3) form of the folder `path` names under Wine, as the Windows
// helper asks the system for it; empty when there is none.
std::string wine_short_path(const std::string& path) {
  kiv::test::Subprocess helper(KIV_SOURCE_DIR + "/scripts/wine-run.sh",
                               {kiv::test::play_helper_program(), "short", path});
  helper.close_stdin();
  const std::string line = helper.read_line(kiv::test::provider_limit(30s)).value_or("");
  helper.wait(kiv::test::provider_limit(30s));
  return line == path ? std::string() : line;
}

// "<drive>:" names `folder` for the programs of the prefix while this lives
// (a link in the prefix's "dosdevices", as Wine maps its drives).
class WineDrive {
 public:
  WineDrive(const fs::path& folder, const std::string& drive) : link_(wine_prefix() / "dosdevices" / drive) {
    make_wine_prefix();
    fs::create_directory_symlink(folder, link_, error_);
    made_ = !error_;
  }
  ~WineDrive() {
    std::error_code ignored;
    if (made_) fs::remove(link_, ignored);
  }
  WineDrive(const WineDrive&) = delete;
  WineDrive& operator=(const WineDrive&) = delete;
  bool made() const { return made_; }
  // Why it could not be mapped.
  std::string why_not() const { return "the prefix's drive " + link_.filename().string() + " cannot be mapped: " +
                                       error_.message(); }

 private:
  fs::path link_;
  std::error_code error_;
  bool made_ = false;
};

// The reason the file stored as `stored_path` is refused by a provider whose
// data root `root` is not the folder it was stored under.
std::string outside_reason(const std::string& stored_path, const std::string& root) {
  return stored_path + " lies outside the data root " + root +
         ": no folder on its path is the data root, in any spelling; start the provider with the data root it was "
         "stored under";
}

TEST(DataRootForms, CopiesStoredUnderOneSpellingAreRemovedUnderAnother) {
  const bool wine = kiv::test::provider_under_wine();
  // What a case makes of the machine: the spelling the copies are stored
  // under and the one the provider is started with; `skip` says why the
  // case cannot be made here.
  struct Made {
    std::string stored;
    std::string served;
    std::string skip;
    std::optional<WineDrive> drive;
    std::optional<kiv::test::MountingLauncher> launcher;
    fs::path view;
  };
  struct Case {
    const char* label;
    // Makes the spellings and plants the rows under the stored one.
    std::function<void(SpelledLibrary&, Made&)> make;
    bool refused = false;
    bool on_linux = true;
    bool under_wine = true;
  };
  const auto link = [](const fs::path& target, const fs::path& at) {
    fs::create_directory_symlink(target, at);
    return at;
  };
  const std::vector<Case> cases = {
      {"served through a link to the folder",
       [&](SpelledLibrary& m, Made& made) {
         made.stored = provider_path(m.data_root);
         made.served = provider_path(link(m.data_root, m.dir.path() / "link"));
         m.plant(made.stored);
       }},
      {"served with .. in its path",
       [&](SpelledLibrary& m, Made& made) {
         made.stored = provider_path(m.data_root);
         made.served = provider_path(m.data_root / "Gen" / "..");
         m.plant(made.stored);
       }},
      {"the data moved, a link left where it was stored",
       [&](SpelledLibrary& m, Made& made) {
         made.stored = provider_path(link(m.data_root, m.dir.path() / "old place"));
         made.served = provider_path(m.data_root);
         m.plant(made.stored);
       },
       false, true, false},
      {"served through a bind mount of the folder",
       [&](SpelledLibrary& m, Made& made) {
         made.view = m.dir.path() / "view";
         fs::create_directories(made.view);
         made.launcher = kiv::test::MountingLauncher::find(m.data_root, made.view);
         if (made.launcher->program.empty()) made.skip = made.launcher->why_not;
         made.stored = m.data_root.string();
         made.served = made.view.string();
         m.plant(made.stored);
       },
       false, true, false},
      {"served in another letter case",
       [&](SpelledLibrary& m, Made& made) {
         made.stored = provider_path(m.data_root);
         made.served = made.stored;
         std::transform(made.served.begin(), made.served.end(), made.served.begin(),
                        [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
         made.served[0] = 'z';
         m.plant(made.stored);
       },
       false, false, true},
      {"served with its short name",
       [&](SpelledLibrary& m, Made& made) {
         made.stored = provider_path(m.data_root);
         made.served = wine_short_path(made.stored);
         if (made.served.empty()) made.skip = "Wine gives " + made.stored + " no short name";
         m.plant(made.stored);
       },
       false, false, true},
      {"served through a drive letter mapped to it",
       [&](SpelledLibrary& m, Made& made) {
         made.drive.emplace(m.data_root, "q:");
         if (!made.drive->made()) made.skip = made.drive->why_not();
         made.stored = provider_path(m.data_root);
         made.served = "Q:\\";
         m.plant(made.stored);
       },
       false, false, true},
      {"stored under a drive letter mapped to it, served by its path",
       [&](SpelledLibrary& m, Made& made) {
         made.drive.emplace(m.data_root, "q:");
         if (!made.drive->made()) made.skip = made.drive->why_not();
         made.stored = "Q:";
         made.served = provider_path(m.data_root);
         m.plant(made.stored);
       },
       false, false, true},
      {"served through a link to a copy of the folder",
       [&](SpelledLibrary& m, Made& made) {
         made.stored = provider_path(m.data_root);
         m.plant(made.stored);
         fs::copy(m.data_root, m.dir.path() / "copy", fs::copy_options::recursive);
         made.served = provider_path(link(m.dir.path() / "copy", m.dir.path() / "link"));
       },
       true},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    if (wine ? !c.under_wine : !c.on_linux) continue;
    SCOPED_TRACE(c.label);
    SpelledLibrary machine;
    Made made;
    c.make(machine, made);
    if (!made.skip.empty()) {
      skipped.push_back(std::string(c.label) + ": " + made.skip);
      continue;
    }
    std::optional<EnvironmentProvider> started;
    if (made.launcher) {
      started.emplace(kiv::test::ProviderCommand{made.launcher->program,
                                                 made.launcher->arguments(machine.data_root, made.view,
                                                                          {kiv::test::kProvider, "--database",
                                                                           machine.tasks().string()})},
                      machine.environment(made.served));
    } else {
      started.emplace(machine.tasks(), machine.environment(made.served));
    }
    EnvironmentProvider& provider = *started;

    // The first original: previewed and removed ("library.removeFiles").
    const Value preview = provider.call("p", "library.removalPreview",
                                        kiv::test::entry_removal("query", "whi-gen", {"cpy-first"}));
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    ASSERT_EQ(preview["value"]["files"].size(), 1u) << preview.dump();
    EXPECT_EQ(preview["value"]["files"][0]["presence"] == "present", !c.refused) << preview.dump();
    const std::string stored_first = SpelledLibrary::stored(made.stored, "A/first.unitypackage");
    if (c.refused) {
      EXPECT_EQ(preview["value"]["files"][0].value("reason", ""), outside_reason(stored_first, made.served))
          << preview.dump();
    } else {
      EXPECT_FALSE(preview["value"]["files"][0].contains("reason")) << preview.dump();
    }
    const Value removal = provider.call(
        "r", "library.removeFiles",
        kiv::test::entry_removal("command", "whi-gen", {"cpy-first"},
                                 R"(,"removalId":"library-removal-spelled","previewHash":")" +
                                     preview["value"]["previewHash"].get<std::string>() + "\""));
    ASSERT_EQ(removal["ok"], true) << removal.dump();
    const std::string removal_task = removal["value"]["taskId"];
    Value removal_progress;
    for (const Value& event : provider.events_until("task.completed", removal_task, 60s)) {
      if (event["taskId"] == removal_task && event["kind"] == "task.progressed") removal_progress = event["payload"];
    }
    if (c.refused) {
      EXPECT_EQ(removal_progress["phase"], "failed") << removal_progress.dump();
      EXPECT_EQ(removal_progress["errorCode"], "outside_managed_root") << removal_progress.dump();
      EXPECT_EQ(removal_progress.value("reason", ""), outside_reason(stored_first, made.served))
          << removal_progress.dump();
    } else {
      EXPECT_EQ(removal_progress["phase"], "removed") << removal_progress.dump();
    }

    // The originals deleted ("warehouse.deleteOriginals"): the second, the
    // first's row along with it where its file is gone.
    provider.take_events();
    const Value accepted = provider.call("x", "warehouse.deleteOriginals", R"(,"params":{"warehouseItemId":"whi-gen"})");
    ASSERT_EQ(accepted["ok"], true) << accepted.dump();
    const auto events = provider.events_until("task.completed", accepted["value"]["taskId"].get<std::string>(), 60s);
    ASSERT_FALSE(events.empty());
    const Value& deleted = events.back();
    if (c.refused) {
      EXPECT_EQ(deleted["state"], "failed") << deleted.dump();
      EXPECT_EQ(deleted["payload"]["code"], "kiv.warehouse.maintenanceIoFailed") << deleted.dump();
      // The generated copy, checked first, is reached as the originals are:
      // not in the other folder either.
      EXPECT_EQ(deleted["payload"].value("params", Value::object()).value("reason", ""),
                outside_reason(SpelledLibrary::stored(made.stored, "vpm/pkg.zip"), made.served))
          << deleted.dump();
      // Nothing is lost, in the folder stored under or in its copy.
      for (const auto& [path, content] : machine.files()) {
        EXPECT_EQ(ts::read_text(path), content) << path;
        EXPECT_EQ(ts::read_text(machine.dir.path() / "copy" / fs::relative(path, machine.data_root)), content);
      }
    } else {
      EXPECT_EQ(deleted["state"], "succeeded") << deleted.dump();
      EXPECT_EQ(deleted["payload"]["deletedRelativePaths"], Value::array({"B/second.unitypackage"})) << deleted.dump();
      EXPECT_FALSE(fs::exists(machine.first));
      EXPECT_FALSE(fs::exists(machine.second));
      EXPECT_EQ(ts::read_text(machine.archive), "generated archive");
    }
    provider.finish();
  }
  if (!skipped.empty()) GTEST_SKIP() << joined(skipped);
}

// The reason a copy stored as `stored_path` under the data root
// `stored_root`, which the data left (`what` tells what stands there now;
// `clear_first` what has to go before the link), is not reached by a
// provider serving the library in the data root `root`.
std::string moved_reason(const std::string& stored_path, const std::string& stored_root, const std::string& root,
                         const std::string& what, const std::string& clear_first) {
  return stored_path + " was stored under the data root " + stored_root + ", " + what +
         ", and the library served is the one in the data root " + root + ": put back or mount again what was at " +
         stored_root + ", or, if the data was moved here, " + clear_first + "make " + stored_root + " a link to " +
         root + " (a symbolic link, or on Windows a directory junction), through which every copy stored under " +
         stored_root + " is found";
}

// The data moved to another folder without a link left where it was, and
// the provider started there, whatever was left at the old place: nothing,
// an empty folder (as a disk's mount point is once the disk is unmounted),
// a file, the folder and lock file a start with the old place made, or a
// disk still mounted there that holds nothing (where the test may mount).
// The preview reads "unreadable", and it, the removal and
// "warehouse.deleteOriginals" say so, naming the stored path, the data root
// it was stored under, what stands there and the ways out; nothing is
// deleted and nothing is made at the old place. Also where the generated
// copy was made after the move (its row spelling the new place). With what
// stands there taken away and the link made, as told, every one removes.
TEST(DataRootForms, TheDataMovedWithoutALinkIsToldWithTheWayOut) {
  struct Made {
    std::optional<kiv::test::MountingLauncher> launcher;
    fs::path disk;
    std::string skip;
  };
  struct Case {
    const char* label;
    bool generated_after_the_move = false;
    // Leaves what the case leaves at the old place.
    std::function<void(SpelledLibrary&, const fs::path& old_place, Made&)> leave = [](auto&, auto&, auto&) {};
    std::string what = "which no longer exists";
    // What the reason says to take away first, given the old place's text.
    std::function<std::string(const std::string&)> clear_first = [](const std::string&) { return std::string(); };
    // Takes it away, as the reason says.
    std::function<void(const fs::path& old_place)> clear = [](const fs::path&) {};
    bool under_wine = true;
  };
  const std::string lock_name = ".kiv-provider.lock";
  const std::vector<Case> cases = {
      {"nothing left at the old place"},
      {"nothing left, the generated copy made after the move", true},
      {"an empty folder left", false,
       [](SpelledLibrary&, const fs::path& old_place, Made&) { fs::create_directory(old_place); },
       "which is now an empty folder",
       [](const std::string& old) { return "remove the empty folder " + old + ", then "; },
       [](const fs::path& old_place) { fs::remove(old_place); }},
      {"a file left", false,
       [](SpelledLibrary&, const fs::path& old_place, Made&) { ts::write_text(old_place, "left behind"); },
       "which is now a file, not a folder", [](const std::string& old) { return "remove the file " + old + ", then "; },
       [](const fs::path& old_place) { fs::remove(old_place); }},
      {"a start with the old place, which made its folder and lock file", false,
       [&](SpelledLibrary& m, const fs::path& old_place, Made&) {
         EnvironmentProvider there(m.dir.path() / "there.db", m.environment(provider_path(old_place)));
         EXPECT_EQ(there.call("t", "task.list", R"(,"params":{})")["ok"], true);
         there.finish();
         std::vector<std::string> made;
         for (const auto& entry : fs::directory_iterator(old_place)) made.push_back(entry.path().filename().string());
         EXPECT_EQ(made, std::vector<std::string>{lock_name});
       },
       "which now holds only the lock file " + std::string("{lock}") + " that a start with that data root made",
       [&](const std::string& old) {
         return "remove the lock file {lock} and the folder " + old + ", then ";
       },
       [&](const fs::path& old_place) {
         fs::remove(old_place / lock_name);
         fs::remove(old_place);
       }},
      {"a disk mounted there that holds nothing", false,
       [](SpelledLibrary& m, const fs::path& old_place, Made& made) {
         fs::create_directory(old_place);
         made.disk = m.dir.path() / "disk";
         fs::create_directory(made.disk);
         made.launcher = kiv::test::MountingLauncher::find(made.disk, old_place);
         if (made.launcher->program.empty()) made.skip = made.launcher->why_not;
       },
       "which is now the mount point of a disk that does not hold the file",
       [](const std::string& old) { return "unmount the disk at " + old + " and remove the folder, then "; },
       // The disk is mounted only where the provider ran.
       [](const fs::path& old_place) { fs::remove(old_place); }, false},
  };
  const bool wine = kiv::test::provider_under_wine();
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    if (wine && !c.under_wine) {
      skipped.push_back(std::string(c.label) + ": the mount is made where the Linux binary runs (Windows mounts a "
                        "volume in a folder only at a reparse point, which the provider counts as a link)");
      continue;
    }
    SCOPED_TRACE(c.label);
    SpelledLibrary machine;
    const fs::path old_place = machine.dir.path() / "old place";
    const std::string stored = provider_path(old_place);
    const std::string served = provider_path(machine.data_root);
    machine.plant(stored, c.generated_after_the_move ? served : std::string());
    Made made;
    c.leave(machine, old_place, made);
    if (!made.skip.empty()) {
      skipped.push_back(std::string(c.label) + ": " + made.skip);
      continue;
    }
    const std::string separator = wine ? "\\" : "/";
    const auto with_lock = [&](std::string text) {
      const std::string lock = stored + separator + lock_name;
      for (std::size_t at; (at = text.find("{lock}")) != std::string::npos;) text.replace(at, 6, lock);
      return text;
    };
    const std::string what = with_lock(c.what);
    const std::string clear_first = with_lock(c.clear_first(stored));
    const auto reason = [&](const std::string& stored_path) {
      return moved_reason(stored_path, stored, served, what, clear_first);
    };
    const auto files_at_the_old_place = [&] {
      std::vector<std::string> found;
      if (fs::is_directory(fs::symlink_status(old_place))) {
        for (const auto& entry : fs::recursive_directory_iterator(old_place)) found.push_back(entry.path().string());
      }
      return found;
    };
    const std::vector<std::string> left = files_at_the_old_place();
    const std::string stored_first = SpelledLibrary::stored(stored, "A/first.unitypackage");
    {
      std::optional<EnvironmentProvider> started;
      if (made.launcher) {
        started.emplace(kiv::test::ProviderCommand{made.launcher->program,
                                                   made.launcher->arguments(made.disk, old_place,
                                                                            {kiv::test::kProvider, "--database",
                                                                             machine.tasks().string()})},
                        machine.environment(served));
      } else {
        started.emplace(machine.tasks(), machine.environment(served));
      }
      EnvironmentProvider& provider = *started;
      const Value preview = provider.call("p", "library.removalPreview",
                                          kiv::test::entry_removal("query", "whi-gen", {"cpy-first"}));
      ASSERT_EQ(preview["ok"], true) << preview.dump();
      const Value& file = preview["value"]["files"][0];
      EXPECT_EQ(file["presence"], "unreadable") << preview.dump();
      EXPECT_EQ(file.value("reason", ""), reason(stored_first)) << preview.dump();

      const Value removal = provider.call(
          "r", "library.removeFiles",
          kiv::test::entry_removal("command", "whi-gen", {"cpy-first"},
                                   R"(,"removalId":"library-removal-moved","previewHash":")" +
                                       preview["value"]["previewHash"].get<std::string>() + "\""));
      ASSERT_EQ(removal["ok"], true) << removal.dump();
      const Value removed = provider.ended_task(removal["value"]["taskId"].get<std::string>(), 60s);
      EXPECT_EQ(removed["value"]["state"], "failed") << removed.dump();
      const Value status = provider.call(
          "s", "library.removalStatus",
          with("query", Value{{"schemaVersion", "0.1"}, {"removalId", "library-removal-moved"}}));
      const Value& outcome = status["value"]["files"][0];
      EXPECT_EQ(outcome["errorCode"], "outside_managed_root") << status.dump();
      EXPECT_EQ(outcome.value("reason", ""), reason(stored_first)) << status.dump();

      const Value accepted =
          provider.call("x", "warehouse.deleteOriginals", R"(,"params":{"warehouseItemId":"whi-gen"})");
      ASSERT_EQ(accepted["ok"], true) << accepted.dump();
      const Value deleted = provider.ended_task(accepted["value"]["taskId"].get<std::string>(), 60s);
      EXPECT_EQ(deleted["value"]["state"], "failed") << deleted.dump();
      const Value& error = deleted["value"]["error"];
      EXPECT_EQ(error["code"], "kiv.warehouse.maintenanceIoFailed") << deleted.dump();
      // The generated copy is checked first, reached as the originals are.
      const std::string first_refused =
          c.generated_after_the_move ? stored_first : SpelledLibrary::stored(stored, "vpm/pkg.zip");
      EXPECT_EQ(error["params"].value("reason", ""), reason(first_refused)) << deleted.dump();
      provider.finish();
    }
    for (const auto& [path, content] : machine.files()) EXPECT_EQ(ts::read_text(path), content) << path;
    EXPECT_EQ(files_at_the_old_place(), left) << "something was made at the old place";
    if (c.what == "which no longer exists") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(old_place))) << "a folder was made where the link has to go";
    }

    // The way out: what stands there taken away, and a link at the old
    // place to the new one. (Under Wine a POSIX link there is a plain folder
    // to the provider, as a junction is to a Windows program.)
    c.clear(old_place);
    std::error_code no_link;
    fs::create_directory_symlink(machine.data_root, old_place, no_link);
    if (no_link) {
      skipped.push_back(std::string(c.label) + ": no link can be made here: " + no_link.message());
      continue;
    }
    EnvironmentProvider provider(machine.tasks(), machine.environment(served));
    const Value preview = provider.call("p", "library.removalPreview",
                                        kiv::test::entry_removal("query", "whi-gen", {"cpy-first"}));
    EXPECT_EQ(preview["value"]["files"][0]["presence"], "present") << preview.dump();
    const Value removal = provider.call(
        "r", "library.removeFiles",
        kiv::test::entry_removal("command", "whi-gen", {"cpy-first"},
                                 R"(,"removalId":"library-removal-linked","previewHash":")" +
                                     preview["value"]["previewHash"].get<std::string>() + "\""));
    ASSERT_EQ(removal["ok"], true) << removal.dump();
    EXPECT_EQ(provider.ended_task(removal["value"]["taskId"].get<std::string>(), 60s)["value"]["state"], "succeeded");
    EXPECT_FALSE(fs::exists(machine.first));
    const Value accepted = provider.call("x", "warehouse.deleteOriginals", R"(,"params":{"warehouseItemId":"whi-gen"})");
    ASSERT_EQ(accepted["ok"], true) << accepted.dump();
    const Value deleted = provider.ended_task(accepted["value"]["taskId"].get<std::string>(), 60s);
    EXPECT_EQ(deleted["value"]["state"], "succeeded") << deleted.dump();
    EXPECT_EQ(deleted["value"]["result"]["deletedRelativePaths"], Value::array({"B/second.unitypackage"}))
        << deleted.dump();
    EXPECT_FALSE(fs::exists(machine.second));
    EXPECT_EQ(ts::read_text(machine.archive), "generated archive");
    provider.finish();
  }
  if (!skipped.empty()) GTEST_SKIP() << joined(skipped);
}

}  // namespace data_root_forms_e2e_test
