/*
 * Exercises the guard that lets one task change a project, using a real task store, lock file and
 * marker below a temporary folder. Taking a guard means getting a lease in the store, then the
 * project lock, then a pending-mutation marker; a step that fails must give back what the earlier
 * ones took. The tests check the normal cycle, each point of failure, and the recovery after a
 * process died with a guard held. The clock is fixed, so the times in lease, lock and marker can
 * be compared exactly.
 */
#include "project-manager/projects/mutation_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "orchestrator/sqlite_task_store/leases.hpp"
#include "orchestrator/sqlite_task_store/store_fixture.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project_fixture.hpp"
#include "support/missing_file_text.hpp"

namespace kiv::project_manager {
namespace mutation_guard_test {

namespace fs = std::filesystem;
using orchestrator::ErrorCategory;
using orchestrator::ParamMap;
using orchestrator::ParamValue;
using orchestrator::ProjectMutationLease;
using testing::make_unity_project;
using testing::read_file;
using testing::write_file;

// This number and kNow are the same instant, once for the fake clock and once as the text expected
// in records. They must be changed together.
constexpr std::int64_t kNowMillis = 1715000000123;  // 2024-05-06T12:53:20.123Z
constexpr const char* kNow = "2024-05-06T12:53:20.123Z";
constexpr const char* kFingerprint = "kiv-project-tree-v2:0123";

// Opens a store with two running tasks and creates one Unity project. The helpers take guards on
// that project and read its lease back from the store.
class MutationGuardTest : public ::testing::Test {
 protected:
  MutationGuardTest()
      : store_(orchestrator::testing::open_or_die(dir_ / "tasks.db")),
        clock_(orchestrator::SystemTime(std::chrono::milliseconds(kNowMillis))),
        root_(dir_ / "Avatar") {
    make_unity_project(root_);
    // Holds the store's lock while the rows are written straight into the table. It is given back
    // when the constructor ends, so later calls through the store are not blocked.
    auto locked = store_->lock();
    // A lease can be taken only for a task the store knows, so both tasks must exist before any
    // test runs. An id such as task-9 is left out and can be refused.
    orchestrator::testing::exec(
        locked.connection(),
        "INSERT INTO tasks(task_id, correlation_id, state, revision, created_at, updated_at) "
        "VALUES ('task-1', 'c', 'running', 1, 't', 't'), ('task-2', 'c', 'running', 1, 't', 't')");
  }

  // By default there is no inspector and no inspection is asked for, which is the plain path for a
  // project with no leftovers.
  Result<ProjectMutationGuard, AppErrorV1> acquire(const std::string& instance, const std::string& task,
                                                   const ProjectInspector& inspector = {},
                                                   bool inspect_on_acquire = false) {
    return acquire_project_mutation_guard(store_, clock_, root_, instance, task, "corr-1", inspector,
                                          inspect_on_acquire);
  }

  std::optional<ProjectMutationLease> lease() {
    // Reads the store directly and not through a guard, so a test can see a lease that outlived
    // its guard or was given back.
    return orchestrator::read_project_mutation_lease_locked(*store_, identity()).value();
  }
  std::string identity() { return compute_project_identity(root_).value(); }

  // Leaves what a process that died holding a guard leaves: the lease of
  // another instance, marked for recovery at start-up, and the marker.
  void crash_with_guard_held() {
    auto guard = acquire("inst-old", "task-1");
    ASSERT_TRUE(guard);
    // The text is saved while the guard is still held and written back after it is dropped, so the
    // marker is on disk whatever dropping the guard does to it.
    const std::string marker = read_file(pending_mutation_marker_path(root_));
    { ProjectMutationGuard dropped = std::move(guard).value(); }
    write_file(pending_mutation_marker_path(root_), marker);
    // Marks the leases of every instance other than inst-new, as a new process would at start-up.
    // This needs the old lease to be still there, so the guard above is dropped and not released.
    ASSERT_TRUE(orchestrator::mark_foreign_leases_recovery_required(*store_, "inst-new", kNow));
  }

  static void expect_error(const Result<ProjectMutationGuard, AppErrorV1>& result, const char* code,
                           ErrorCategory category, const char* message_key,
                           const std::optional<ParamMap>& params) {
    ASSERT_FALSE(result) << code;
    const AppErrorV1& e = result.error();
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.category, category) << code;
    EXPECT_EQ(e.message_key, message_key) << code;
    EXPECT_EQ(e.params, params) << code;
    // Only validation errors count as not recoverable, and none of the refusals checked here is
    // retryable.
    EXPECT_EQ(e.recoverable, category != ErrorCategory::Validation) << code;
    EXPECT_FALSE(e.retryable);
    EXPECT_EQ(e.correlation_id, "corr-1");
  }

  // Nothing of a guard is held: no lease, a free lock file, no marker.
  void expect_free() {
    EXPECT_FALSE(lease().has_value());
    // The probe lock is given back when this function returns, so the helper can be called several
    // times and a guard can be taken afterwards.
    auto lock = acquire_project_lock(root_, LockHolder{"t", "t", 1, "probe", "t"});
    EXPECT_TRUE(lock);
  }

  // The folder must be declared before the store and the root, since both are opened or named
  // below it. It is also destroyed last, after the store is gone.
  orchestrator::testing::TempDir dir_;
  orchestrator::TaskStorePtr store_;
  orchestrator::FakeClock clock_;
  fs::path root_;
};

TEST_F(MutationGuardTest, AcquireHoldsLeaseLockAndMarkerAndReleaseGivesThemBack) {
  auto guard = acquire("inst-A", "task-1");
  ASSERT_TRUE(guard) << guard.error().code;
  EXPECT_EQ(guard->project_identity(), identity());
  // The first lease on a project has generation 1, and taking over a lease raises the number.
  EXPECT_EQ(guard->lease_generation(), 1u);
  EXPECT_FALSE(guard->inspection_evidence());

  const auto held = lease();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->owner_instance_id, "inst-A");
  EXPECT_EQ(held->task_id, "task-1");
  EXPECT_EQ(held->acquired_at, kNow);

  // The same holder record goes into the lock file and the marker, so either one tells who is
  // changing the project.
  const LockHolder holder{"provider", "default", static_cast<std::uint32_t>(::getpid()), "inst-A", kNow};
  // Even an identical holder in the same process is refused: holding the lock depends on the open
  // lock and not on who asks. The refusal passes on the current holder.
  auto contender = acquire_project_lock(root_, holder);
  ASSERT_FALSE(contender);
  EXPECT_EQ(contender.error().holder, holder);
  EXPECT_EQ(read_pending_mutation_marker(root_).marker,
            (MutationMarkerV1{1, "material_intake", holder}));

  release_project_mutation_guard(std::move(guard).value());
  EXPECT_FALSE(fs::exists(pending_mutation_marker_path(root_)));
  // Release empties the lock file but does not delete it, so size zero is the sign that nobody is
  // recorded as holder.
  EXPECT_EQ(fs::file_size(project_lock_path(root_)), 0u);
  expect_free();
}

TEST_F(MutationGuardTest, RefusalsBeforeAnythingIsHeld) {
  // A path that does not exist has no identity, so the call fails before it reaches the lease. It
  // must not create the folder either.
  auto unresolved = acquire_project_mutation_guard(store_, clock_, dir_ / "missing", "inst-A",
                                                   "task-1", "corr-1", {}, false);
  expect_error(unresolved, "kiv.project.identity_invalid", ErrorCategory::Validation,
               "errors.project.identityInvalid",
               ParamMap{{"detail", "project path could not be resolved: " + test_support::missing_file_os_text()}});
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // Keeps a guard held while the next calls are refused, to show that a refusal gives back only
  // what its own call took.
  auto first = acquire("inst-A", "task-1");
  ASSERT_TRUE(first);
  // Another task of the same instance.
  expect_error(acquire("inst-A", "task-2"), "kiv.project.lease_unavailable",
               ErrorCategory::Unavailable, "errors.project.leaseUnavailable",
               ParamMap{{"holder", "inst-A"}});
  // An unknown task cannot take a lease: the store's refusal is the detail.
  auto unknown = acquire("inst-B", "task-9");
  // Only the code is compared, since the detail is the store's own wording.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "kiv.project.lease_unavailable");
  // The first guard is untouched by the refusals.
  EXPECT_EQ(lease()->task_id, "task-1");
  EXPECT_TRUE(fs::exists(pending_mutation_marker_path(root_)));
  release_project_mutation_guard(std::move(first).value());
  expect_free();
}

TEST_F(MutationGuardTest, LockHeldElsewhereReleasesTheLease) {
  // Takes only the lock and no lease. The acquire below therefore gets its lease first, fails at
  // the lock and has to give the lease back.
  auto other = acquire_project_lock(root_, LockHolder{"project-ops", "default", 77, "inst-X", "t"});
  ASSERT_TRUE(other);
  expect_error(acquire("inst-A", "task-1"), "kiv.project.lock_held", ErrorCategory::Conflict,
               "errors.project.lockHeld", ParamMap{{"holder", "inst-X"}});
  EXPECT_FALSE(lease());

  // The lock is still held by "other", but its record can no longer be parsed. The conflict
  // remains and the holder is reported as unknown.
  write_file(project_lock_path(root_), "half-written");
  expect_error(acquire("inst-A", "task-1"), "kiv.project.lock_held", ErrorCategory::Conflict,
               "errors.project.lockHeld", ParamMap{{"holder", "unknown"}});
  EXPECT_FALSE(lease());
  EXPECT_FALSE(fs::exists(pending_mutation_marker_path(root_)));
}

TEST_F(MutationGuardTest, LockAndMarkerFailuresReleaseWhatWasHeld) {
  // The marker cannot be written: its temporary name is taken by a folder.
  fs::create_directories(root_ / ".kiv" / "pending-mutation.json.tmp" / "x");
  auto marker_failed = acquire("inst-A", "task-1");
  ASSERT_FALSE(marker_failed);
  EXPECT_EQ(marker_failed.error().code, "kiv.project.marker_failed");
  EXPECT_EQ(marker_failed.error().category, ErrorCategory::ExternalFailure);
  EXPECT_TRUE(marker_failed.error().params->count("detail"));
  expect_free();

  // The lock file's folder cannot be made.
  fs::remove_all(root_ / ".kiv");
  // With a file in the place of .kiv, the lock file cannot be created at all.
  write_file(root_ / ".kiv", "a file");
  expect_error(acquire("inst-A", "task-1"), "kiv.project.lock_failed",
               ErrorCategory::ExternalFailure, "errors.project.lockFailed",
               ParamMap{{"detail", "Not a directory (os error 20)"}});
  // Only the lease is checked here. The full check would try to take the lock, which cannot work
  // while .kiv is a file.
  EXPECT_FALSE(lease());
}

// A marker without a lease means that a change may have stopped halfway. A plain acquire must
// refuse, whether the marker can be read or not, and must not hold anything afterwards.
TEST_F(MutationGuardTest, LeftoverMarkerNeedsAnInspection) {
  struct Case {
    std::string marker;
    const char* finding;
  };
  const Case cases[] = {
      {R"({"markerVersion": 1, "mutationKind": "material_intake", "holder": ["provider", "default", 1, "i", "t"]})",
       "material_intake"},
      {"{\"markerVersion\": 1", "unreadable"},
  };
  for (const auto& c : cases) {
    write_file(pending_mutation_marker_path(root_), c.marker);
    expect_error(acquire("inst-A", "task-1"), "kiv.project.inspect_required", ErrorCategory::Conflict,
                 "errors.project.inspectRequired", ParamMap{{"finding", c.finding}});
    // The refusal leaves the marker as it was, so that it is still there for a later inspection
    // and the next plain attempt is refused too.
    EXPECT_EQ(read_file(pending_mutation_marker_path(root_)), c.marker);
    EXPECT_FALSE(lease());
    expect_free();
  }
}

// Plays a restart after a crash: a plain acquire is refused, and one with an inspector takes over
// the lease, raises its generation and sets the old marker aside.
TEST_F(MutationGuardTest, RecoveryRunInspectsAndTakesTheLeaseOver) {
  crash_with_guard_held();
  const ProjectMutationLease old = *lease();
  ASSERT_TRUE(old.recovery_required);

  // Without an inspector the project cannot be taken; the lease stays as it was.
  expect_error(acquire("inst-new", "task-2"), "kiv.project.inspect_required", ErrorCategory::Conflict,
               "errors.project.inspectRequired", std::nullopt);
  EXPECT_EQ(*lease(), old);

  std::vector<ProjectInspectRequest> seen;
  // Records every request, so the comparison below also proves that the inspector ran exactly
  // once.
  const ProjectInspector inspector = [&](const ProjectInspectRequest& request) -> Result<std::string, AppErrorV1> {
    seen.push_back(request);
    return std::string(kFingerprint);
  };
  auto guard = acquire("inst-new", "task-2", inspector, true);
  ASSERT_TRUE(guard) << guard.error().code;
  EXPECT_EQ(seen, (std::vector<ProjectInspectRequest>{{"task-2-project-inspect", root_.string()}}));
  // Taking over moves the generation from 1 to 2, so the new holder's lease can be told from the
  // dead one.
  EXPECT_EQ(guard->lease_generation(), old.generation + 1);

  // The inspection names the generation it saw and is recorded with the lease.
  common::Sha256Hasher hasher;
  std::string generation(8, '\0');
  // Writes the generation as eight bytes, lowest first: generation 1 becomes 01 followed by seven
  // zero bytes.
  for (int i = 0; i < 8; ++i) generation[i] = static_cast<char>(old.generation >> (8 * i));
  // The parts are joined without separators in this order: identity, fingerprint, generation,
  // time. Any other order gives another id.
  hasher.update(identity() + kFingerprint + generation + kNow);
  // The id keeps the first 16 hexadecimal digits of the hash behind its prefix.
  const std::string inspection_id = "pins-" + common::to_hex_lower(hasher.finish()).substr(0, 16);
  // The evidence carries the generation from before the takeover, because that is the state the
  // inspection looked at. The lease already has the next one.
  EXPECT_EQ(guard->inspection_evidence(),
            (ProjectInspectionEvidence{inspection_id, kFingerprint, kNow, old.generation}));
  const ProjectMutationLease taken = *lease();
  EXPECT_EQ(taken.owner_instance_id, "inst-new");
  EXPECT_EQ(taken.generation, old.generation + 1);
  EXPECT_EQ(taken.inspection_id, inspection_id);
  EXPECT_FALSE(taken.recovery_required);

  // The earlier marker was set aside beside the new one.
  const fs::path superseded =
      root_ / ".kiv" / ("pending-mutation.json.superseded-" + std::to_string(kNowMillis));
  // The old marker is renamed with the clock's milliseconds and not deleted, so the record of the
  // dead instance remains readable.
  EXPECT_NE(read_file(superseded).find("inst-old"), std::string::npos);
  EXPECT_EQ(read_pending_mutation_marker(root_).marker->holder.instance_id, "inst-new");

  release_project_mutation_guard(std::move(guard).value());
  expect_free();
}

// What happens to the lease after a failed inspection depends on who created it: one taken by the
// failing call is given back, one the task already had is kept.
TEST_F(MutationGuardTest, FailedInspectionGivesBackAFreshLease) {
  const ProjectInspector failing = [](const ProjectInspectRequest&) -> Result<std::string, AppErrorV1> {
    return Err(orchestrator::new_app_error("kiv.project.unreadable", ErrorCategory::Internal, "k", "c"));
  };
  auto failed = acquire("inst-A", "task-1", failing, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.project.inspect_failed");
  EXPECT_EQ(failed.error().category, ErrorCategory::ExternalFailure);
  const auto& detail = std::get<std::string>(failed.error().params->at("detail"));
  // Checks only the start of the detail, which is the inspector's error in its debug form. The
  // outer code stays inspect_failed whatever the inspector reported.
  EXPECT_EQ(detail.rfind("AppErrorV1 { schema_version: 1, code: \"kiv.project.unreadable\", category: Internal", 0), 0u)
      << detail;
  expect_free();

  // Asking for an inspection without supplying an inspector is refused even on a project with no
  // leftovers, and the fresh lease is given back.
  expect_error(acquire("inst-A", "task-1", {}, true), "kiv.project.inspect_required",
               ErrorCategory::Conflict, "errors.project.inspectRequired", std::nullopt);
  expect_free();

  // A lease the task already held before is kept.
  auto guard = acquire("inst-A", "task-1");
  ASSERT_TRUE(guard);
  // The same instance and task ask again while their guard is held. This call fails, and it must
  // not release the lease the first guard still relies on.
  ASSERT_FALSE(acquire("inst-A", "task-1", failing, true));
  EXPECT_TRUE(lease());
  release_project_mutation_guard(std::move(guard).value());
  expect_free();
}

}  // namespace
}  // namespace kiv::project_manager
