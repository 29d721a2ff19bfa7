/*
 * Checks that a command sent twice under one key creates one task, and that production domain
 * records keep their first content. A request goes through the fixture's helper into the store,
 * and the tests then count rows or change them over the store's own locked connection. The key is
 * looked up together with the command kind, and the fingerprint decides between a replay and a
 * conflict. Failures must leave the row counts as they were.
 */
#include "orchestrator/sqlite_task_store/idempotency.hpp"

#include "orchestrator/sqlite_task_store/domain_records.hpp"
#include "store_fixture.hpp"

namespace kiv::orchestrator {
namespace idempotency_test {

using testing::count_rows;
using testing::exec;
using testing::query_text;
using testing::TempDir;

// Gives a test its own store in its own folder. dir_ is declared before store_ because the
// constructor needs the path, and so that the store is destroyed before the folder object.
class IdempotencyTest : public ::testing::Test {
 protected:
  IdempotencyTest() : store_(testing::open_or_die(dir_ / "tasks.db")) {}

  // Derives receipt, correlation id and time from the task id, so a repeated request with another
  // task id differs in all three. A replay that returned the new values instead of the stored ones
  // would show.
  StoreResult<IdempotentCreateOutcome> record(const std::string& kind, const std::string& key,
                                              const std::string& fingerprint,
                                              const std::string& task_id) {
    const json::Value receipt{{"taskId", task_id}, {"acceptedRevision", 1}};
    return record_idempotent_task_command(*store_, kind, key, fingerprint,
                                          TaskStamp{task_id, "corr-" + task_id, "t-" + task_id},
                                          receipt);
  }

  // Holds the store's lock while it counts; the tests call it after their own locked blocks have
  // ended.
  std::int64_t rows(const char* table) {
    auto locked = store_->lock();
    return count_rows(locked.connection(), table);
  }

  TempDir dir_;
  TaskStorePtr store_;
};

TEST_F(IdempotencyTest, CreateThenReplayThenConflict) {
  auto first = record("library.removeFiles", "key-1", "fp-a", "task-1");
  ASSERT_TRUE(first) << first.error().to_string();
  const auto* created = std::get_if<IdempotentCreateOutcome::Created>(&first->value);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->task.state, TaskState::Queued);
  EXPECT_EQ(created->task.revision, 1u);
  EXPECT_EQ(created->event.kind, TaskEventKind::Accepted);
  EXPECT_TRUE(created->event.payload.is_null());
  {
    auto locked = store_->lock();
    // The task and its idempotency row must carry the same time. An empty join gives no value and
    // fails the comparison too.
    EXPECT_EQ(testing::query_int(locked.connection(),
                                 "SELECT i.created_at = t.created_at FROM command_idempotency i "
                                 "JOIN tasks t USING (task_id)"),
              1);
    // The receipt is stored as compact text with its members in the order they were given.
    EXPECT_EQ(query_text(locked.connection(), "SELECT response_json FROM command_idempotency"),
              "{\"taskId\":\"task-1\",\"acceptedRevision\":1}");
  }

  // The same request again: the first task and receipt, and no new rows.
  auto replay = record("library.removeFiles", "key-1", "fp-a", "task-2");
  ASSERT_TRUE(replay);
  const auto* replayed = std::get_if<IdempotentCreateOutcome::Replayed>(&replay->value);
  ASSERT_NE(replayed, nullptr);
  // The second call offered task-2, yet the answer names task-1, the task of the first call.
  EXPECT_EQ(replayed->task_id, "task-1");
  EXPECT_EQ(replayed->response, (json::Value{{"taskId", "task-1"}, {"acceptedRevision", 1}}));
  EXPECT_EQ(rows("tasks"), 1);
  EXPECT_EQ(rows("task_events"), 1);
  EXPECT_EQ(rows("command_idempotency"), 1);

  // A fingerprint differing only in letter case is another request.
  auto conflict = record("library.removeFiles", "key-1", "FP-A", "task-3");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().to_string(),
            "idempotency key key-1 was reused for a different library.removeFiles request");
  EXPECT_EQ(rows("tasks"), 1);

  // The same key under another command kind is another command.
  auto other_kind = record("library.reconcileSources", "key-1", "fp-a", "task-4");
  ASSERT_TRUE(other_kind);
  EXPECT_TRUE(std::holds_alternative<IdempotentCreateOutcome::Created>(other_kind->value));
  EXPECT_EQ(rows("tasks"), 2);
}

TEST_F(IdempotencyTest, FailedCreationLeavesNoRows) {
  ASSERT_TRUE(create_stored_task(*store_, TaskStamp{"task-1", "c", "t"}));
  // The key is new, so a creation is attempted, and it fails because task-1 exists already. The
  // one task and one event counted below come from create_stored_task; the idempotency row must
  // not outlive the failed creation.
  auto failed = record("environment.x", "key-1", "fp", "task-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), TaskStoreError::Kind::Database);
  EXPECT_EQ(rows("tasks"), 1);
  EXPECT_EQ(rows("task_events"), 1);
  EXPECT_EQ(rows("command_idempotency"), 0);
}

TEST_F(IdempotencyTest, UnreadableStoredResponseIsJson) {
  ASSERT_TRUE(record("k", "key", "fp", "task-1"));
  {
    auto locked = store_->lock();
    exec(locked.connection(), "UPDATE command_idempotency SET response_json = '{nope'");
  }
  // Kind, key and fingerprint match, so this is a replay, and the stored receipt has to be parsed.
  // The failure is reported as Json and does not fall back to creating task-2.
  auto replay = record("k", "key", "fp", "task-2");
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().kind(), TaskStoreError::Kind::Json);
  EXPECT_EQ(rows("tasks"), 1);
}

TEST_F(IdempotencyTest, ListingIsPerKindInByteOrder) {
  // A kind without records gives an empty list, not an error.
  EXPECT_TRUE(list_idempotency_keys_for_command(*store_, "library.removeFiles")->empty());
  ASSERT_TRUE(record("library.removeFiles", "b", "f1", "task-1"));
  ASSERT_TRUE(record("library.removeFiles", "B", "f2", "task-2"));
  ASSERT_TRUE(record("library.removeFiles", "a", "f3", "task-3"));
  ASSERT_TRUE(record("library.other", "0", "f4", "task-4"));
  auto listed = list_idempotency_keys_for_command(*store_, "library.removeFiles");
  ASSERT_TRUE(listed);
  // Bytes order the keys: B is 0x42, a is 0x61 and b is 0x62. The insertion order was b, B, a, and
  // key 0 of the other kind would come first if kinds were mixed.
  const std::vector<IdempotencyRecordRow> expected = {
      {"B", "f2", "task-2"}, {"a", "f3", "task-3"}, {"b", "f1", "task-1"}};
  EXPECT_EQ(*listed, expected);
}

TEST_F(IdempotencyTest, DomainRecordsAreWrittenOnce) {
  ASSERT_TRUE(create_stored_task(*store_, TaskStamp{"prod-1", "c", "t"}));
  ASSERT_TRUE(insert_production_domain_record(*store_, "plan-1", "plan", "prod-1",
                                              R"({"v":1})", "null", "t1"));
  // The second insert under the same id succeeds but changes nothing: the read below still gives v
  // = 1 and the first call's null, not v = 2 and an empty object.
  ASSERT_TRUE(insert_production_domain_record(*store_, "plan-1", "plan", "prod-1",
                                              R"({"v":2})", "{}", "t2"));
  auto read = read_production_domain_record(*store_, "plan-1");
  ASSERT_TRUE(read && *read);
  const ProductionDomainRecord expected{"plan", "prod-1", json::Value{{"v", 1}}, json::Value()};
  EXPECT_EQ(**read, expected);
  // An unknown id is a successful read that holds no record.
  EXPECT_FALSE(*read_production_domain_record(*store_, "plan-2"));

  // Each pair has one wrong part: a kind that is not accepted with an existing task, then an
  // accepted kind with a task that does not exist.
  for (const auto& [kind, task] : {std::pair{"recipe", "prod-1"}, std::pair{"plan", "missing"}}) {
    auto refused = insert_production_domain_record(*store_, "x", kind, task, "{}", "{}", "t");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), TaskStoreError::Kind::Database);
  }

  // The insert takes both texts without parsing them, so malformed JSON comes to light at the
  // read.
  ASSERT_TRUE(insert_production_domain_record(*store_, "insp-1", "inspection", "prod-1", "{",
                                              "[", "t"));
  auto broken = read_production_domain_record(*store_, "insp-1");
  ASSERT_FALSE(broken);
  // The document is read first.
  EXPECT_EQ(broken.error().to_string(),
            "SQLite task JSON failed: " + json::parse("{").error().to_string());
}

}  // namespace
}  // namespace kiv::orchestrator
