// A data root on a FUSE file system (a bindfs view of a folder), through
// the built provider: the originals of an item imported there a moment ago
// are deleted by the first "warehouse.deleteOriginals", none kept as
// written since it hashed them. bindfs refuses the no-replace rename, so
// each copy gets its name by a hard link and the unlink of its temporary
// name; the kernel then keeps the attributes the link answered, and a stat
// of the open copy answers an older change time than the file system holds,
// until the copy is read. Skipped where FUSE cannot mount (see
// support/fuse_view.hpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"
#include "support/fuse_view.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace fuse_data_root_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::PlantedLibrary;

TEST(FuseDataRoot, TheFirstDeleteOriginalsOfAFreshImportDeletesEveryOriginal) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << "a FUSE data root is a Linux one";
  ts::TempDir dir("kiv-fuse-root");
  const fs::path backing = dir.path() / "backing";
  const fs::path data_root = dir.path() / "data";
  fs::create_directories(backing);
  const ts::FuseView view(backing, data_root);
  if (!view.mounted()) GTEST_SKIP() << view.why_not();
  kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                              kiv::zov_store::library_db_fixture::Flavour::Typed);
  constexpr int kFiles = 10;
  const fs::path source = dir.path() / "sources" / "Pack";
  fs::create_directories(source);
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(source / ("Part" + std::to_string(i) + ".unitypackage"), std::ios::binary)
        << "package part " << i << std::string(4096, 'p');
  }
  const std::string home = dir.path().string();
  EnvironmentProvider provider(dir.path() / "tasks.db",
                               {"HOME=" + home, "LOCALAPPDATA=" + home + "/local", "APPDATA=" + home + "/roaming",
                                "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string()});

  const std::string import_task = kiv::test::start_folder_import(provider, source, "fuse-import");
  const auto import_events = provider.events_until("task.completed", import_task, 60s);
  ASSERT_FALSE(import_events.empty());
  const Value& imported = import_events.back();
  ASSERT_EQ(imported["state"], "succeeded") << imported.dump();
  const Value& entry = imported["payload"]["reports"][0]["entry"];
  const std::string item = entry["warehouseItemId"];
  const std::string folder = entry["folderName"];
  // The item's generated archive, as another program records it.
  {
    auto raw = PlantedLibrary::connect(data_root / "library.sqlite3");
    const fs::path archive = data_root / folder / "vpm" / "pkg.zip";
    fs::create_directories(archive.parent_path());
    std::ofstream(archive, std::ios::binary) << "generated archive";
    PlantedLibrary::exec(raw, "UPDATE warehouse_items SET artifact_mode = 'generate_vpm' WHERE warehouse_item_id = '" + item +
                                  "';");
    PlantedLibrary::copy_row(raw, "cpy-fuse-gen", item, "vpm/pkg.zip", archive,
                             kiv::common::sha256_digest_text("generated archive"), 17, "generated_vpm");
  }

  provider.take_events();
  const Value accepted =
      provider.call("x", "warehouse.deleteOriginals", R"(,"params":{"warehouseItemId":")" + item + "\"}");
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const auto events = provider.events_until("task.completed", accepted["value"]["taskId"].get<std::string>(), 60s);
  ASSERT_FALSE(events.empty());
  const Value& ended = events.back();
  EXPECT_EQ(ended["state"], "succeeded") << ended.dump();
  EXPECT_EQ(ended["payload"]["deletedCount"], kFiles) << ended.dump();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_FALSE(fs::exists(data_root / folder / ("Part" + std::to_string(i) + ".unitypackage"))) << i;
  }
  provider.finish();
}

}  // namespace fuse_data_root_e2e_test
