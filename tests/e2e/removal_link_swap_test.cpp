// A removal of many files while another process keeps swapping their folder
// for a link to a folder outside the data root that holds files of the same
// names and contents: nothing outside the data root is deleted, and no file
// is answered "removed" or "already_missing" that is still there. Through the built binary on
// Linux, and through the .exe under Wine, whose programs see a POSIX link
// as a plain folder: there only the identity and the final path of what was
// opened tell the outside folder from the library's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"
#include "support/provider_command.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace removal_link_swap_e2e_test {

namespace fs = std::filesystem;
namespace fixture = kiv::zov_store::library_db_fixture;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::entry_removal;
using kiv::test::provider_path;

constexpr int kFiles = 40;

std::string name_of(int i) { return "f" + std::to_string(i) + ".zip"; }
std::string content_of(int i) { return "content of file " + std::to_string(i); }

TEST(RemovalLinkSwap, AFolderSwappedForALinkLosesNothingOutsideTheDataRoot) {
  kiv::test::ImportMachine machine;
  const fs::path folder = machine.data_root / "Swap";
  const fs::path aside = machine.data_root / "Swap.real";
  const fs::path outside = machine.dir.path() / "outside";
  std::vector<std::string> copies;
  {
    auto raw = fixture::raw_connection(machine.data_root / "library.sqlite3");
    ASSERT_TRUE(raw.set_busy_timeout(20000));
    ASSERT_TRUE(raw.execute("INSERT INTO warehouse_items VALUES ('whi-swap','Swap','Swap','imported_material',"
                            "'2026-01-01T00:00:00.000Z',NULL)"));
    for (int i = 0; i < kFiles; ++i) {
      ts::write_text(folder / name_of(i), content_of(i));
      ts::write_text(outside / name_of(i), content_of(i));
      const std::string digest = kiv::common::sha256_digest_text(content_of(i));
      const std::string copy = "cpy-swap-" + std::to_string(i);
      copies.push_back(copy);
      auto artifact = raw.prepare("INSERT INTO local_artifacts VALUES (?1,?2,'f','admitted',NULL,"
                                  "'2026-01-01T00:00:00.000Z',NULL,NULL)");
      ASSERT_TRUE(artifact && artifact->bind(1, digest) &&
                  artifact->bind(2, static_cast<std::int64_t>(content_of(i).size())) && artifact->run());
      auto row = raw.prepare("INSERT INTO artifact_copies VALUES (?1,?2,'whi-swap',?3,?4,'original',"
                             "'2026-01-01T00:00:00.000Z')");
      ASSERT_TRUE(row && row->bind(1, copy) && row->bind(2, digest) && row->bind(3, name_of(i)) &&
                  row->bind(4, provider_path(folder / name_of(i))) && row->run());
    }
  }
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value preview = provider.call("p", "library.removalPreview", entry_removal("query", "whi-swap", copies));
  ASSERT_EQ(preview["ok"], true) << preview.dump();

  const Value accepted = provider.call(
      "r", "library.removeFiles",
      entry_removal("command", "whi-swap", copies,
                    R"(,"removalId":"library-removal-swap","previewHash":")" +
                        preview["value"]["previewHash"].get<std::string>() + "\""));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string task = accepted["value"]["taskId"];
  // The other process, from the acceptance on (the plan itself reads the
  // files as they stand): the library's folder moved aside and a link to
  // the outside folder put in its place, then the folder back, again and
  // again for 25 ms, then left alone until one more file has gone from the
  // library's folder (so that some files meet no swap at all however fast
  // or slow the removal runs: a removal that takes all the files inside one
  // burst would otherwise show nothing removed), and so on.
  const auto present = [&] {
    int count = 0;
    for (int i = 0; i < kFiles; ++i) {
      std::error_code ec;
      if (fs::exists(folder / name_of(i), ec)) ++count;
    }
    return count;
  };
  std::jthread swapping([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const int before = present();
      const auto quiet_limit = std::chrono::steady_clock::now() + 5s;
      while (!stop.stop_requested() && present() >= before && std::chrono::steady_clock::now() < quiet_limit) {
        std::this_thread::sleep_for(200us);
      }
      const auto burst = std::chrono::steady_clock::now() + 25ms;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < burst) {
        std::error_code ec;
        fs::rename(folder, aside, ec);
        if (!ec) {
          fs::create_directory_symlink(outside, folder, ec);
          std::this_thread::sleep_for(300us);
          fs::remove(folder, ec);
          fs::rename(aside, folder, ec);
        }
        std::this_thread::sleep_for(300us);
      }
    }
  });
  const Value ended = provider.ended_task(task, 120s);
  swapping.request_stop();
  swapping.join();
  ASSERT_NE(ended["value"]["state"], "running") << ended.dump();
  ASSERT_TRUE(fs::is_directory(folder) && !fs::is_symlink(folder)) << "the library's folder was not put back";

  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(fs::exists(outside / name_of(i))) << "a file outside the data root was deleted: " << name_of(i);
    EXPECT_EQ(ts::read_text(outside / name_of(i)), content_of(i));
  }
  const Value status = provider.call(
      "s", "library.removalStatus",
      R"(,"kind":"query","params":{"schemaVersion":"0.1","removalId":"library-removal-swap"})");
  ASSERT_EQ(status["ok"], true) << status.dump();
  int removed = 0;
  for (const Value& file : status["value"]["files"]) {
    const int i = std::stoi(file["copyId"].get<std::string>().substr(std::string("cpy-swap-").size()));
    // A file counts as gone only where its own folder was reached: a swap
    // that took the folder away for a moment is no proof.
    if (file["phase"] == "already_missing") {
      EXPECT_FALSE(fs::exists(folder / name_of(i))) << "answered already missing but still there: " << file.dump();
    }
    if (file["phase"] != "removed") continue;
    ++removed;
    EXPECT_FALSE(fs::exists(folder / name_of(i))) << "answered removed but still there: " << file.dump();
  }
  // Some files went between the swaps (how many depends on the timing).
  EXPECT_GT(removed, 0) << status.dump();
  provider.finish();
}

}  // namespace removal_link_swap_e2e_test
