// The host's library download service: built over the library
// configuration, with the batches an earlier run left unfinished; a journal
// that cannot be read stops start-up.
#include "provider-host/host/library_download_host.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/download_service.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/host/serving.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace library_download_host_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;

TEST(LibraryDownloadHost, BuildsFromTheLibraryConfiguration) {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  const fs::path root = db.dir.path() / "data";
  kiv::provider_host::LibraryConfig config{root, db.store};
  auto tasks = orch::open_task_store(db.dir.path() / "tasks.db");
  ASSERT_TRUE(tasks);
  // A created task that was not finished stands for the batch an earlier run left; its id has to
  // turn up in interrupted_batches below.
  ASSERT_TRUE(orch::create_stored_task(**tasks, {"library-download-left", "library-download-left", "t"}));
  auto clock = orch::make_system_clock();

  auto built = kiv::provider_host::build_library_download_service(config, *tasks, clock, nullptr);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ((*built)->data_root, root);
  // The staging directory lies beside the data root and not inside it: for <dir>/data it is
  // <dir>/downloads-staging.
  EXPECT_EQ((*built)->staging_dir, db.dir.path() / "downloads-staging");
  EXPECT_EQ((*built)->interrupted_batches, std::set<std::string>{"library-download-left"});
  EXPECT_TRUE((*built)->runtime);
  EXPECT_FALSE(fs::exists(root));  // nothing is created at start-up

  ASSERT_TRUE(orch::record_idempotent_task_command(**tasks, "library.reconcileSources", "k", "fp",
                                                   {"library-reconcile:x", "x", "t"}, kiv::json::Value::object()));
  {
    orch::TaskStore::Locked locked = (*tasks)->lock();
    // A lone "[" is not complete JSON, so the stored event can no longer be parsed. The block lets
    // go of the store's lock before the next build, which needs the same store.
    ASSERT_TRUE(locked->execute("UPDATE task_events SET payload_json='[' WHERE task_id='library-reconcile:x'"));
  }
  // Configuration and store are those of the first build, so the damaged event is the one thing
  // that can turn success into failure. Only the beginning of the message is compared, which
  // leaves its detail free to change.
  auto failed = kiv::provider_host::build_library_download_service(config, *tasks, clock, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("the library download service cannot start"));
}

}  // namespace library_download_host_test
