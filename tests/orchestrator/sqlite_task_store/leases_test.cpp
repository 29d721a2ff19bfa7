/*
 * Follows a project's mutation lease through acquire, release, recovery mark and takeover, and
 * checks how damaged lease rows are reported. A lease is held by an owner instance for a task and
 * carries a generation drawn from a counter per project. The counter outlives the lease, so a
 * holder from before a release or takeover can be told from the present one. The tests call the
 * store's functions and look at the counter through SQL. Rows the store would not write are
 * planted directly.
 */
#include "orchestrator/sqlite_task_store/leases.hpp"

#include "orchestrator/records/project_identity.hpp"
#include "store_fixture.hpp"

namespace kiv::orchestrator {
namespace leases_test {

using testing::count_rows;
using testing::exec;
using testing::query_int;
using testing::TempDir;

// Two well-formed identities, the sha256: prefix and 64 lower-case hex digits. kProject sorts
// before kOther, which the listing test relies on.
const std::string kProject = "sha256:" + std::string(64, 'a');
const std::string kOther = "sha256:" + std::string(64, 'b');

// Starts with three running tasks and no leases. The tasks must exist because a lease refers to
// its task by foreign key; the acquire for task "nope" below shows the refusal.
class LeaseTest : public ::testing::Test {
 protected:
  LeaseTest() : store_(testing::open_or_die(dir_ / "tasks.db")) {
    auto locked = store_->lock();
    exec(locked.connection(),
         "INSERT INTO tasks(task_id, correlation_id, state, revision, created_at, updated_at) "
         "VALUES ('task-1', 'c', 'running', 1, 't', 't'), ('task-2', 'c', 'running', 1, 't', 't'),"
         " ('task-3', 'c', 'running', 1, 't', 't')");
  }

  // Reads the last generation drawn for a project; 0 means that none was drawn, or that the draw
  // was rolled back.
  std::int64_t counter(const std::string& identity) {
    auto locked = store_->lock();
    const std::string sql =
        "SELECT generation FROM project_lease_generations WHERE project_identity = '" +
        identity + "'";
    return query_int(locked.connection(), sql.c_str()).value_or(0);
  }

  void plant(const char* sql) {
    auto locked = store_->lock();
    exec(locked.connection(), "PRAGMA ignore_check_constraints = ON");
    exec(locked.connection(), sql);
    exec(locked.connection(), "PRAGMA ignore_check_constraints = OFF");
  }

  TempDir dir_;
  TaskStorePtr store_;
};

TEST_F(LeaseTest, AcquireReleaseAcquireCountsGenerations) {
  auto first = acquire_project_mutation_lease(*store_, kProject, "inst-A", "task-1", "t1");
  ASSERT_TRUE(first) << first.error().to_string();
  // In order: project, generation, owner, task, acquired time, heartbeat time, recovery flag, time
  // of the mark and inspection id. The last two are empty for a lease that was neither marked nor
  // taken over.
  const ProjectMutationLease expected{kProject, 1,     "inst-A",     "task-1",
                                      "t1",     "t1",  false,        std::nullopt,
                                      std::nullopt};
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(counter(kProject), 1);

  // The same owner and task get their lease back unchanged.
  auto again = acquire_project_mutation_lease(*store_, kProject, "inst-A", "task-1", "t9");
  ASSERT_TRUE(again);
  // The time t9 of the repeated call appears nowhere, and no generation is drawn for it.
  EXPECT_EQ(*again, expected);
  EXPECT_EQ(counter(kProject), 1);

  ASSERT_TRUE(release_project_mutation_lease(*store_, kProject, "inst-A", 1));
  EXPECT_FALSE(*read_project_mutation_lease_locked(*store_, kProject));
  // Release frees the project but keeps the counter at 1. The next acquire therefore gets 2, and a
  // number from an earlier lease cannot match a later one.
  EXPECT_EQ(counter(kProject), 1);

  auto second = acquire_project_mutation_lease(*store_, kProject, "inst-A", "task-2", "t2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, 2u);
}

TEST_F(LeaseTest, AcquireRefusals) {
  ASSERT_TRUE(acquire_project_mutation_lease(*store_, kProject, "inst-A", "task-1", "t1"));

  // Owner and task must both match to get a held lease back; the same owner with another task is
  // refused like a stranger.
  auto other_task = acquire_project_mutation_lease(*store_, kProject, "inst-A", "task-2", "t2");
  ASSERT_FALSE(other_task);
  EXPECT_EQ(other_task.error().to_string(),
            "project " + kProject + " is held by inst-A at generation 1 (recovery required: false)");

  // kOther is free, so this acquire gets past the holder check, draws a generation and then fails
  // on the foreign key.
  auto missing_task = acquire_project_mutation_lease(*store_, kOther, "inst-A", "nope", "t2");
  ASSERT_FALSE(missing_task);
  EXPECT_EQ(missing_task.error().to_string(),
            "SQLite task store failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(counter(kOther), 0);  // the drawn generation was rolled back
}

TEST_F(LeaseTest, ReleaseRefusals) {
  ASSERT_TRUE(acquire_project_mutation_lease(*store_, kProject, "inst-A", "task-1", "t1"));
  struct Case {
    const char* owner;
    std::uint64_t generation;
  };
  // First the wrong owner with the right generation, then the right owner with the wrong one. Both
  // get the same text, which names the generation that was asked for, 1 and then 2.
  for (const Case c : {Case{"inst-B", 1}, Case{"inst-A", 2}}) {
    auto released = release_project_mutation_lease(*store_, kProject, c.owner, c.generation);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().to_string(), "project " + kProject +
                                                " no longer has lease generation " +
                                                std::to_string(c.generation));
  }
  // Releasing a project that nobody holds is the same mismatch, not a silent success.
  auto free_project = release_project_mutation_lease(*store_, kOther, "inst-A", 1);
  ASSERT_FALSE(free_project);
  EXPECT_EQ(free_project.error().kind(), TaskStoreError::Kind::LeaseFenceMismatch);

  // 2 to the power of 63 is one more than the largest signed 64-bit integer SQLite can store. It
  // is refused as a value that cannot be persisted, not as a generation that does not match.
  auto too_large = release_project_mutation_lease(*store_, kProject, "inst-A", 1ull << 63);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().to_string(), "invalid persisted revision: 9223372036854775808");
  // After four refused releases the lease is still there.
  EXPECT_TRUE(*read_project_mutation_lease_locked(*store_, kProject));
}

TEST_F(LeaseTest, ForeignLeasesAreMarkedOnceAndNeedAnInspection) {
  ASSERT_TRUE(acquire_project_mutation_lease(*store_, kProject, "inst-old", "task-1", "t1"));
  ASSERT_TRUE(acquire_project_mutation_lease(*store_, kOther, "inst-new", "task-2", "t1"));

  // inst-new marks leases held by other instances, so the count is 1 and its own lease on kOther
  // stays unmarked. The second call finds nothing left to mark and returns 0, and the first time
  // m1 is kept.
  EXPECT_EQ(*mark_foreign_leases_recovery_required(*store_, "inst-new", "m1"), 1u);
  EXPECT_EQ(*mark_foreign_leases_recovery_required(*store_, "inst-new", "m2"), 0u);
  auto marked = *read_project_mutation_lease_locked(*store_, kProject);
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->recovery_required);
  EXPECT_EQ(marked->recovery_marked_at, "m1");
  EXPECT_FALSE((*read_project_mutation_lease_locked(*store_, kOther))->recovery_required);

  // Acquiring a marked lease for the same owner and task still returns it.
  auto same = acquire_project_mutation_lease(*store_, kProject, "inst-old", "task-1", "t5");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->recovery_required);
  // A mark does not free the project: another instance is still refused, and the error tells it
  // that recovery is needed.
  auto held = acquire_project_mutation_lease(*store_, kProject, "inst-new", "task-3", "t5");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().debug_string(),
            "LeaseHeld { project_identity: \"" + kProject +
                "\", owner_instance_id: \"inst-old\", generation: 1, recovery_required: true }");

  // Even its own owner cannot release a marked lease.
  auto released = release_project_mutation_lease(*store_, kProject, "inst-old", 1);
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().to_string(),
            "project " + kProject + " requires inspection before lease release or takeover");
}

TEST_F(LeaseTest, TakeOverNeedsMarkGenerationAndInspection) {
  ASSERT_TRUE(acquire_project_mutation_lease(*store_, kProject, "inst-old", "task-1", "t1"));

  // Generation and inspection id are right here; the lease is refused because it was not marked
  // first.
  auto unmarked = take_over_project_mutation_lease(*store_, kProject, 1, "inst-new", "task-2",
                                                   "insp-1", "t2");
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error().kind(), TaskStoreError::Kind::LeaseInspectionRequired);

  // An instance can mark its own leases as well, so the test needs no second instance to reach the
  // marked state.
  ASSERT_EQ(*mark_own_leases_recovery_required(*store_, "inst-old", "m1"), 1u);

  // The lease is marked now, but it has generation 1 and the caller names 2. A free project below
  // gives the same kind of error.
  auto stale = take_over_project_mutation_lease(*store_, kProject, 2, "inst-new", "task-2",
                                                "insp-1", "t2");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().to_string(), "project " + kProject + " no longer has lease generation 2");
  auto free_project = take_over_project_mutation_lease(*store_, kOther, 1, "inst-new", "task-2",
                                                       "insp-1", "t2");
  ASSERT_FALSE(free_project);
  EXPECT_EQ(free_project.error().kind(), TaskStoreError::Kind::LeaseFenceMismatch);

  // Blank in the Unicode sense: spaces, a tab, NO-BREAK SPACE, IDEOGRAPHIC SPACE.
  auto blank = take_over_project_mutation_lease(*store_, kProject, 1, "inst-new", "task-2",
                                                " \t\u00a0\u3000", "t2");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), TaskStoreError::Kind::LeaseInspectionRequired);
  // None of the refused takeovers drew a generation.
  EXPECT_EQ(counter(kProject), 1);

  // The inspection id is tested for blankness but stored as given, with its outer spaces. A
  // takeover draws generation 2, replaces owner, task and both times, and clears the mark and its
  // time.
  auto taken = take_over_project_mutation_lease(*store_, kProject, 1, "inst-new", "task-2",
                                                "  insp-1 ", "t2");
  ASSERT_TRUE(taken) << taken.error().to_string();
  const ProjectMutationLease expected{kProject, 2,     "inst-new",   "task-2",
                                      "t2",     "t2",  false,        std::nullopt,
                                      "  insp-1 "};
  EXPECT_EQ(*taken, expected);

  // The former holder's generation no longer releases it; the new one does.
  auto old_release = release_project_mutation_lease(*store_, kProject, "inst-old", 1);
  ASSERT_FALSE(old_release);
  EXPECT_EQ(old_release.error().kind(), TaskStoreError::Kind::LeaseFenceMismatch);
  EXPECT_TRUE(release_project_mutation_lease(*store_, kProject, "inst-new", 2));
}

TEST_F(LeaseTest, ListingAndCorruptRows) {
  EXPECT_TRUE(list_project_mutation_leases(*store_)->empty());
  ASSERT_TRUE(acquire_project_mutation_lease(*store_, kOther, "inst-A", "task-2", "t1"));
  // A row written with upper-case digits is listed, in canonical form.
  const std::string upper = "sha256:" + std::string(64, 'A');
  // The counter row and the lease row are planted together, both with the upper-case spelling.
  plant(("INSERT INTO project_lease_generations VALUES ('" + upper + "', 4);"
         "INSERT INTO project_mutation_leases(project_identity, generation, owner_instance_id, "
         "task_id, acquired_at, heartbeat_at) VALUES ('" + upper + "', 4, 'inst-A', 'task-1', "
         "'t', 't')").c_str());
  auto listed = list_project_mutation_leases(*store_);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  // The planted 'A' digits come back as kProject, the lower-case form, and sort before the 'b'
  // digits of kOther.
  EXPECT_EQ((*listed)[0].project_identity, kProject);
  EXPECT_EQ((*listed)[0].generation, 4u);
  EXPECT_EQ((*listed)[1].project_identity, kOther);

  // A negative generation fails the read of that project only.
  const std::string third = "sha256:" + std::string(64, 'c');
  plant(("INSERT INTO project_lease_generations VALUES ('" + third + "', 1);"
         "INSERT INTO project_mutation_leases(project_identity, generation, owner_instance_id, "
         "task_id, acquired_at, heartbeat_at) VALUES ('" + third + "', -3, 'inst-A', 'task-3', "
         "'t', 't')").c_str());
  // The error carries the field and the stored value, -3, instead of turning it into a large
  // unsigned generation.
  auto negative = read_project_mutation_lease_locked(*store_, third);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().debug_string(),
            "CorruptValue { field: \"lease generation\", value: \"-3\" }");
  EXPECT_TRUE(*read_project_mutation_lease_locked(*store_, kOther));
  // A listing reads the bad row too, so one bad generation fails it although kOther can still be
  // read alone.
  auto listed_with_bad_generation = list_project_mutation_leases(*store_);
  ASSERT_FALSE(listed_with_bad_generation);
  EXPECT_EQ(listed_with_bad_generation.error().to_string(),
            "invalid persisted lease generation: -3");
  // The negative row has to go first, or the next listing could fail on it and not on the
  // malformed identity.
  plant(("DELETE FROM project_mutation_leases WHERE project_identity = '" + third + "'").c_str());

  // A malformed identity fails the whole list.
  plant("INSERT INTO project_lease_generations VALUES ('sha256:xyz', 1);"
        "INSERT INTO project_mutation_leases(project_identity, generation, owner_instance_id, "
        "task_id, acquired_at, heartbeat_at) VALUES ('sha256:xyz', 1, 'inst-A', 'task-3', 't', "
        "'t')");
  auto broken = list_project_mutation_leases(*store_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(), "invalid persisted project identity: invalid digest");
}

// Upper-case hex digits are accepted and lowered, while the prefix must match exactly.
TEST(ProjectIdentity, DigestForms) {
  const std::string hex(64, 'f');
  EXPECT_EQ(parse_project_identity_digest("sha256:" + hex), "sha256:" + hex);
  EXPECT_EQ(parse_project_identity_digest("sha256:" + std::string(64, 'F')), "sha256:" + hex);
  // Wrong inputs: 63 digits, 65 digits, an upper-case prefix, 64 characters whose last is no hex
  // digit, another algorithm name, and the empty string.
  for (const std::string& bad : {"sha256:" + std::string(63, 'a'), "sha256:" + std::string(65, 'a'),
                                "SHA256:" + hex, "sha256:" + std::string(63, 'a') + "g",
                                "sha512:" + hex, std::string()}) {
    EXPECT_FALSE(parse_project_identity_digest(bad)) << bad;
  }
}

}  // namespace
}  // namespace kiv::orchestrator
