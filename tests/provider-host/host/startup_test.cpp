// Start-up pieces: the store lock, the instance id, the environment service,
// the installer check that guards every installer run, and a whole start-up
// serving one request.
#include "provider-host/host/serving.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "platform/registry_source.hpp"
#include "platform/unique_fd.hpp"
#include "provider-host/host/environment_service.hpp"
#include "provider-host/host/host_state.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kiv::provider_host {
namespace startup_test {

// Neither parent folder exists yet, so taking the lock has to create a and b before it can create
// its file. The lock is a separate file beside the database, named by appending a suffix to the
// database's full file name.
TEST(StoreLock, CreatesTheFolderAndRefusesASecondHolderUntilReleased) {
  test_support::TempDir dir;
  const auto database = dir.path() / "a" / "b" / "tasks.db";
  EXPECT_EQ(store_lock_path(database).string(), database.string() + ".provider.lock");

  platform::FileStoreLocker locker;
  auto first = acquire_store_lock(database, locker);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(store_lock_path(database)));
  EXPECT_FALSE(std::filesystem::exists(database)) << "only the lock file is created";

  // The first result is still in scope and holds the lock. The refusal does not need another
  // process: a second call in the same process with the same locker object is turned away too.
  auto second = acquire_store_lock(database, locker);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), HostError::Kind::AlreadyRunning);
  EXPECT_EQ(second.error().to_string(), "another Provider already owns this store (lock file \"" +
                                            store_lock_path(database).string() + "\")");

  // The reset drops the lock held inside the result while the result object itself lives on, so
  // the next call can succeed at once.
  first->reset();
  EXPECT_TRUE(acquire_store_lock(database, locker));
}

// Only a lock that is already held may be reported as AlreadyRunning. The fake locker injects a
// permission error, so the case needs no real folder with altered rights, and the kind must then
// be Io.
TEST(StoreLock, AnotherLockFailureIsAnIoError) {
  auto locker = std::make_shared<platform::FakeStoreLocker>();
  locker->fail_with(std::make_error_code(std::errc::permission_denied));
  test_support::TempDir dir;
  auto lock = acquire_store_lock(dir.path() / "tasks.db", *locker);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), HostError::Kind::Io);
}

// The data root's lock: the first holder keeps every data-root service;
// a second is refused with one line naming the lock file and the holder's
// process id, and loses exactly the services that keep files there.
TEST(DataRootLock, ASecondHolderLosesTheDataRootServicesAndIsToldWhoHoldsIt) {
  test_support::TempDir dir;
  const auto root = dir.path() / "nested" / "data";
  // Builds a fresh config for every attempt, because a refused attempt removes services from the
  // very config it is given. Reusing one object would carry the losses of one attempt into the
  // next.
  const auto configured = [&] {
    // No host runs on these configs, so both handles can stay empty. Only the data root and the
    // four service settings matter here.
    StartupConfig config{StdinReader(common::kNoFileHandle), common::kNoFileHandle, dir.path() / "tasks.db"};
    config.data_root = root;
    config.library = std::make_shared<const LibraryConfig>();
    config.catalog = std::make_shared<const CatalogConfig>();
    config.yox_production = std::make_shared<const YoxProductionConfig>();
    config.project = std::make_shared<const ProjectConfig>();
    return config;
  };
  EXPECT_EQ(data_root_lock_path(root), root / ".kiv-provider.lock");

  StartupConfig first = configured();
  std::string refusal;
  // The returned value is the lock, so held has to stay alive through the second attempt. The
  // refusal text is an output argument that stays empty on success.
  auto held = acquire_data_root_lock(first, refusal);
  ASSERT_TRUE(held) << refusal;
  EXPECT_EQ(refusal, "");
  EXPECT_TRUE(first.library && first.catalog && first.yox_production);

  StartupConfig second = configured();
  EXPECT_FALSE(acquire_data_root_lock(second, refusal));
  // The expected process id is the test's own, since the holder and the refused caller share this
  // process. The whole sentence is compared, so any change to its wording has to be made here as
  // well.
  EXPECT_EQ(refusal, "the data root \"" + root.string() + "\" is in use by another provider (process " +
                         std::to_string(::getpid()) + " holds its lock file \"" + data_root_lock_path(root).string() +
                         "\"); the families that keep their files there are off and nothing in it is swept; the "
                         "other families serve");
  // Losing the lock clears exactly the three settings whose services keep files in the data root.
  // The project setting was filled in the same way and must survive.
  EXPECT_FALSE(second.library || second.catalog || second.yox_production);
  EXPECT_TRUE(second.project) << "the project service keeps no files in the data root";

  held.reset();
  StartupConfig third = configured();
  // The refusal string still carries the second attempt's text when this call begins. The empty
  // string expected at the end of the test shows that the old text does not linger.
  EXPECT_TRUE(acquire_data_root_lock(third, refusal)) << refusal;
  EXPECT_TRUE(std::filesystem::is_directory(root)) << "the missing data root is made to hold its lock";

  // Without a data root there is nothing to lock.
  StartupConfig none{StdinReader(common::kNoFileHandle), common::kNoFileHandle, dir.path() / "tasks.db"};
  // A false result has two meanings, told apart by the text: with a refusal someone else holds the
  // folder, and with an empty one no data root was configured.
  EXPECT_FALSE(acquire_data_root_lock(none, refusal));
  EXPECT_EQ(refusal, "");
}

// The lock is the folder's, not its spelling's: a second provider given a
// link to the data root meets the same lock file and is refused.
TEST(DataRootLock, ALinkToTheDataRootMeetsTheSameLock) {
  test_support::TempDir dir;
  const auto root = dir.path() / "data";
  const auto link = dir.path() / "link";
  // The real folder is made before the link, so that the link resolves to an existing folder when
  // the second attempt goes through it.
  std::filesystem::create_directories(root);
  std::error_code ec;
  std::filesystem::create_directory_symlink(root, link, ec);
  if (ec) GTEST_SKIP() << "this system makes no symbolic link to a folder here: " << ec.message();
  // One service setting is enough here: the library setting disappearing from the second config
  // shows that the refusal took effect.
  const auto configured = [&](const std::filesystem::path& data_root) {
    StartupConfig config{StdinReader(common::kNoFileHandle), common::kNoFileHandle, dir.path() / "tasks.db"};
    config.data_root = data_root;
    config.library = std::make_shared<const LibraryConfig>();
    return config;
  };
  StartupConfig first = configured(root);
  std::string refusal;
  auto held = acquire_data_root_lock(first, refusal);
  ASSERT_TRUE(held) << refusal;
  StartupConfig second = configured(link);
  EXPECT_FALSE(acquire_data_root_lock(second, refusal));
  // The message names the lock file by the path the refused provider was given, through the link,
  // although the lock it met was taken through the real folder. A search is used because the text
  // has more around this part.
  EXPECT_NE(refusal.find("is in use by another provider (process " + std::to_string(::getpid()) +
                         " holds its lock file \"" + data_root_lock_path(link).string() + "\")"),
            std::string::npos)
      << refusal;
  EXPECT_FALSE(second.library);
}

TEST(ProviderInstanceId, IsProviderPidAndNanoseconds) {
  const std::string id = make_provider_instance_id();
  // Nineteen digits without a leading zero is the range from 10^18 up to just below 10^19.
  // Nanoseconds since the Unix epoch entered it after about 31.7 years and stay in it until about
  // 317 years, so a count in microseconds or seconds would fail the match.
  EXPECT_TRUE(std::regex_match(id, std::regex("provider-" + std::to_string(::getpid()) + "-[1-9][0-9]{18}")))
      << id;
}

TEST(EnvironmentService, HoldsEveryToolAndItsOwnRuntime) {
  test_support::TempDir dir;
  auto store = orchestrator::open_task_store(dir.path() / "tasks.db");
  ASSERT_TRUE(store);
  // An empty registry and a lookup that answers nothing for every name keep the settings of the
  // machine running the test out of the defaults.
  const auto defaults = orchestrator::build_environment_defaults(
      std::make_shared<platform::EmptyRegistrySource>(), [](std::string_view) { return std::nullopt; });
  auto service = build_environment_service(*store, defaults);
  ASSERT_TRUE(service) << service.error();
  // The tool counts are exact, here and for the installers below, so adding or removing a table
  // row means changing these numbers too.
  EXPECT_EQ((*service)->steam_tools.size(), 12u);
  EXPECT_EQ((*service)->steam_tools.at("steamvr")->entry->exe_relative_path, "bin/win64/vrstartup.exe");
  EXPECT_EQ((*service)->steam_tools.at("steamvr")->default_libraries, defaults.steam_common_folders);
  EXPECT_EQ((*service)->installer_tools.size(), 4u);
  EXPECT_TRUE((*service)->installer_tools.at("slimevr")->entry->run_elevated);
  // The tool has to carry the registry source taken from the defaults, not one it made for itself.
  EXPECT_EQ((*service)->installer_tools.at("vrct")->registry, defaults.registry);
  ASSERT_TRUE((*service)->deployment_runtime);
}

TEST(RuntimeEventForwarder, MovesTheRuntimesEventsIntoTheHostsList) {
  test_support::TempDir dir;
  auto store = orchestrator::open_task_store(dir.path() / "tasks.db");
  ASSERT_TRUE(store);
  auto runtime = orchestrator::open_task_runtime_with_store(*store, orchestrator::make_system_clock(),
                                                            orchestrator::make_task_id_source());
  ASSERT_TRUE(runtime);
  auto events = std::make_shared<RuntimeEvents>();
  // The forwarder starts before the command is accepted, so the accepted event with revision 1
  // falls within what it must deliver.
  start_runtime_event_forwarder(**runtime, events);
  orchestrator::TaskCommand command;
  // The body only returns a value and changes no state itself. The four events expected below
  // therefore come from the runtime's handling of the task around it.
  command.body = [](orchestrator::TaskContext&) -> orchestrator::TaskBodyOutcome {
    return std::optional<json::Value>(json::Value(1));
  };
  auto accepted = orchestrator::accept_task_command(*runtime, std::move(command));
  ASSERT_TRUE(accepted);
  // accepted, preparing, running, completed: in order, one revision each.
  std::vector<orchestrator::TaskEvent> seen;
  // The task runs on its own time, so the list is polled: up to 500 rounds of at least 2 ms, about
  // a second, ending early once four events are in. One take may return only some of them, which
  // is why they are gathered in seen.
  for (int i = 0; i < 500 && seen.size() < 4; ++i) {
    for (auto& event : events->take()) seen.push_back(std::move(event));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].task_id, accepted->task_id);
    // Index 0 must hold revision 1 and index 3 revision 4, so a lost, repeated or swapped event
    // fails here.
    EXPECT_EQ(seen[i].revision, i + 1);
  }
  EXPECT_EQ(seen.back().kind, orchestrator::TaskEventKind::Completed);
}

TEST(InstallerCheck, OnlyPinnedRowsAreFetched) {
  // The shipped table carries no digest yet: no row is ever fetched or run.
  for (const auto& row : project_manager::installer_tool_table()) {
    EXPECT_FALSE(project_manager::is_pinned(row)) << row.tool_id;
  }
  // This is a copy, so filling in its fields leaves the shipped table as it was.
  project_manager::InstallerToolEntry row = project_manager::installer_tool_table()[1];
  row.download_route = "https://example.test/VRCT.exe";
  row.expected_sha256 = common::sha256_hex("installer bytes");
  // 64 is accepted and 63, tried below, is not, so the two values mark the lower bound of the
  // size.
  row.expected_size = 64;
  EXPECT_TRUE(project_manager::is_pinned(row));
  auto upper = row;
  // Three characters are replaced by three, so the digest keeps its length and is still
  // hexadecimal. Only the capital letters can make the row fail.
  upper.expected_sha256 = "ABC" + row.expected_sha256.substr(3);
  auto tiny = row;
  tiny.expected_size = 63;
  auto plain = row;
  plain.download_route = "http://example.test/VRCT.exe";
  // Each bad row differs from the accepted one in a single field: digest, size or URL scheme. A
  // failure therefore points at one rule.
  for (const auto& bad : {upper, tiny, plain}) EXPECT_FALSE(project_manager::is_pinned(bad));
}


// An editor verifier that accepts every path as a Unity 2022 editor.
class AcceptingEditorVerifier final : public EditorVerifier {
 public:
  Result<VerifiedUnityEditor, EditorVerifyFailure> verify_unity_editor(
      const std::filesystem::path& path) const override {
    return VerifiedUnityEditor{path.string() + "/Editor/Unity.exe", "2022.3.22f1", path.string()};
  }
};

TEST(RunHost, ServesVerifyEditorWithTheConfiguredVerifier) {
  test_support::TempDir dir;
  // The input is a file holding one request: read to its end as a pipe is.
  const auto input_path = dir.path() / "in.ndjson";
  // The stream is a temporary that closes at the end of this statement, so the request is fully
  // written before the file is opened for reading.
  std::ofstream(input_path, std::ios::binary)
      << R"({"frameVersion":"0.1","frameId":"f1","kind":"request","payload":{"contractVersion":"0.1",)"
         R"("requestId":"r1","correlationId":"c1","method":"environment.verifyEditor",)"
         R"("params":{"path":")" +
         test_support::absolute_test_path("C:/editors/2022") + R"("}}})"
         "\n";
  auto input = common::File::open(input_path, {.access = common::FileAccess::Read});
  ASSERT_TRUE(input);
  const auto output_path = dir.path() / "out.ndjson";
  auto output = common::File::open(
      output_path, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateOrTruncate});
  ASSERT_TRUE(output);

  // The input handle is released into the reader, whereas the output is passed as a plain handle
  // that the File object still owns. The output object must therefore outlive the run.
  StartupConfig config{.input = StdinReader(input->release())};
  config.output_fd = output->native_handle();
  config.database = dir.path() / "tasks.db";
  config.editor_verifier = std::make_shared<AcceptingEditorVerifier>();
  // The input ends after its one line, which lets the run return by itself, so the test needs no
  // second thread to stop it.
  auto served = run_host(std::move(config));
  ASSERT_TRUE(served) << served.error().to_string();

  std::ifstream written(output_path);
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  // Only the verdict is looked for. It can come from the accepting verifier alone, since the test
  // creates no editor at that path.
  EXPECT_NE(text.find(R"("verdict":"verified")"), std::string::npos) << text;
}

}  // namespace
}  // namespace kiv::provider_host
