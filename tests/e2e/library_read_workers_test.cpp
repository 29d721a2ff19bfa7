// The library's requests that may take long, through the built provider:
// every read a front end pipelines is answered with its result and its own
// frame id, however many it sends; one that takes long holds up no other
// answer and no quick read; and a removal's acceptance holds up no answer.
// A read or acceptance is held at its look at a stored copy by the test's
// preloaded library (tests/helpers/kill_point_preload.cpp: KIV_PAUSE_POINT),
// which stops only the thread that makes that call.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/pause_point.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace library_read_workers_test {

using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::PlantedLibrary;

// The frame id of the next response.
std::string next_response_id(EnvironmentProvider& provider) { return provider.next_response(5s).first; }

// A handshake and a task query are each answered next, while whatever the
// caller holds stays held: an answer that waited for it could not come
// before it is let go (how soon they come is the frame loop bench's).
void expect_answered_at_once(EnvironmentProvider& provider, const std::string& id) {
  ASSERT_TRUE(provider.write_line(R"({"frameVersion":"0.1","frameId":"h-)" + id +
                                  R"(","kind":"handshake","payload":null})"));
  EXPECT_EQ(next_response_id(provider), "h-" + id);
  provider.send("g-" + id, "task.get", R"(,"params":{"taskId":"task-unknown"})");
  EXPECT_EQ(next_response_id(provider), "g-" + id);
}

constexpr const char* kList = R"(,"kind":"query","params":{"schemaVersion":"0.1"})";

std::string product_files(const std::string& product) {
  return R"(,"kind":"query","params":{"schemaVersion":"0.1","productId":")" + product + "\"}";
}

// Writes `frames` (one line each) from a thread of its own while the
// caller reads, so that neither pipe fills; answers each response payload
// by frame id once `count` have come.
std::map<std::string, Value> pipelined(EnvironmentProvider& provider, const std::string& frames, std::size_t count,
                                       std::chrono::milliseconds limit) {
  std::thread writer([&] { EXPECT_TRUE(provider.write_line(frames)); });
  std::map<std::string, Value> answers;
  const auto until = std::chrono::steady_clock::now() + kiv::test::provider_limit(limit);
  while (answers.size() < count && std::chrono::steady_clock::now() < until) {
    auto [frame_id, payload] = provider.next_response(20s);
    if (frame_id.empty()) break;
    EXPECT_TRUE(answers.emplace(frame_id, std::move(payload)).second) << "answered twice: " << frame_id;
  }
  writer.join();
  return answers;
}

// How many of `answers` are not a success of the request their frame id
// names, with the first of them; empty when all are.
std::string failed_answers(const std::map<std::string, Value>& answers) {
  int failed = 0;
  std::string first;
  for (const auto& [id, payload] : answers) {
    if (payload["ok"] == true && payload["requestId"] == id) continue;
    if (failed++ == 0) first = id + ": " + payload.dump().substr(0, 400);
  }
  return failed == 0 ? "" : std::to_string(failed) + " failed, the first " + first;
}

// 2,500 lists, 200 product file views and 200 warehouse listings sent at
// once, as a front end that pipelines its requests sends them: each is
// answered with its result and its own frame id.
TEST(LibraryReadWorkers, EveryPipelinedReadIsAnswered) {
  kiv::test::LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  std::string frames;
  std::size_t count = 0;
  const auto add = [&](const std::string& id, const std::string& method, const std::string& extra) {
    if (!frames.empty()) frames += "\n";
    frames += kiv::test::request(id, method, extra);
    ++count;
  };
  for (int i = 0; i < 2500; ++i) {
    add("l" + std::to_string(i), "library.list", kList);
    if (i % 25 == 0) {
      add("p" + std::to_string(i / 25 * 2), "library.productFiles", product_files("booth:100"));
      add("p" + std::to_string(i / 25 * 2 + 1), "library.productFiles", product_files("booth:200"));
      add("w" + std::to_string(i / 25 * 2), "warehouse.listEntries", R"(,"kind":"query","params":{})");
      add("w" + std::to_string(i / 25 * 2 + 1), "warehouse.listEntries", R"(,"kind":"query","params":{})");
    }
  }
  ASSERT_EQ(count, 2900u);
  const auto answers = pipelined(provider, frames, count, 240s);
  ASSERT_EQ(answers.size(), count);
  EXPECT_EQ(failed_answers(answers), "");
  std::map<char, int> answered;
  for (const auto& [id, payload] : answers) ++answered[id[0]];
  EXPECT_EQ(answered['l'], 2500);
  EXPECT_EQ(answered['p'], 200);
  EXPECT_EQ(answered['w'], 200);
  EXPECT_EQ(answers.at("l2499")["value"]["total"], answers.at("l0")["value"]["total"]);
  EXPECT_EQ(answers.at("p199")["value"]["productId"], "booth:200");
  provider.finish();
}

// 200 lists and 20 product file views sent at once beside 200,000 stored
// copies (2,000 entries of 100): each is answered with its result and its
// own frame id, the product files with the product's own copies.
TEST(LibraryReadWorkers, EveryPipelinedReadIsAnsweredBesideALargeLibrary) {
  PlantedLibrary library;
  {
    auto raw = library.connect();
    const std::string root = library.data_root.string();
    PlantedLibrary::exec(
        raw,
        "BEGIN;"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 1999) "
        "INSERT INTO warehouse_items SELECT printf('whi-%06d', i), printf('Item %d', i), printf('whi-%06d', i), "
        "'imported_material', '2026-01-01T00:00:00.000Z', NULL FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 199999) "
        "INSERT INTO local_artifacts SELECT printf('sha256:%064x', i), 0, NULL, 'admitted', NULL, "
        "'2026-01-01T00:00:00.000Z', NULL, NULL FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 199999) "
        "INSERT INTO artifact_copies SELECT printf('cpy-%07d', i), printf('sha256:%064x', i), "
        "printf('whi-%06d', i / 100), printf('part%d.unitypackage', i % 100), '" + root +
            "/' || printf('whi-%06d/part%d.unitypackage', i / 100, i % 100), 'original', "
            "printf('2026-01-01T00:00:00.%06dZ', i) FROM k;" +
            kiv::zov_store::library_db_fixture::product_insert("booth:42", "title", "'Large Library Product'") +
            "INSERT INTO product_downloadables(downloadable_id, product_id, anchor_text, first_seen_at, last_seen_at) "
            "VALUES (421, 'booth:42', 'one.zip', 't', 't'), (422, 'booth:42', 'two.zip', 't', 't');"
            "INSERT INTO managed_library_files VALUES (421, 'cpy-0000420', 'dl-1', 't'), "
            "(422, 'cpy-0000421', 'dl-2', 't');"
            "COMMIT;");
  }
  EnvironmentProvider provider(library.tasks(), library.environment());
  std::string frames;
  for (int i = 0; i < 200; ++i) {
    if (!frames.empty()) frames += "\n";
    frames += kiv::test::request("l" + std::to_string(i), "library.list", kList);
    if (i % 10 == 0) frames += "\n" + kiv::test::request("p" + std::to_string(i / 10), "library.productFiles",
                                                          product_files("booth:42"));
  }
  const auto answers = pipelined(provider, frames, 220, 600s);
  ASSERT_EQ(answers.size(), 220u);
  EXPECT_EQ(failed_answers(answers), "");
  EXPECT_EQ(answers.at("l199")["value"]["total"], 2001) << answers.at("l199").dump().substr(0, 500);
  for (int p = 0; p < 20; ++p) {
    const Value& items = answers.at("p" + std::to_string(p))["value"]["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["managedCopyId"], "cpy-0000420");
    EXPECT_EQ(items[1]["copies"][0]["copyId"], "cpy-0000421");
    EXPECT_EQ(items[1]["copies"][0]["presence"], "missing");
  }
  provider.finish();
}

// A library list held at its look at a stored copy: a handshake, a task
// query and a product's files sent meanwhile are answered within 100 ms,
// and the list's answer follows, once the read goes on, with its own frame
// id.
TEST(LibraryReadWorkers, ASlowListHoldsUpNoOtherAnswer) {
  if (const std::string why = kiv::test::pause_unavailable(); !why.empty()) GTEST_SKIP() << why;
  PlantedLibrary library;
  {
    auto raw = library.connect();
    library.item(raw, "whi-slow", "Slow");
    library.stored_copy(raw, "cpy-slow", "whi-slow", "Slow", "slow.zip", "slow content");
    PlantedLibrary::exec(raw, kiv::zov_store::library_db_fixture::product_insert("booth:9", "title", "'Nine'") +
                                  "INSERT INTO product_downloadables(downloadable_id, product_id, anchor_text, "
                                  "first_seen_at, last_seen_at) VALUES (91, 'booth:9', 'nine.zip', 't', 't');");
  }
  kiv::test::PausePoint pause(library.dir.path() / "pause");
  EnvironmentProvider provider(library.tasks(), pause.environment(library.environment(), "stat:Slow/slow.zip:1"));
  provider.send("l", "library.list", kList);
  ASSERT_TRUE(pause.wait_paused()) << "the list never looked at the stored copy";

  expect_answered_at_once(provider, "1");
  provider.send("p", "library.productFiles", product_files("booth:9"));
  EXPECT_EQ(next_response_id(provider), "p");

  pause.resume();
  const auto [listed, payload] = provider.next_response();
  EXPECT_EQ(listed, "l");
  EXPECT_EQ(payload["ok"], true) << payload.dump();
  EXPECT_NE(payload.dump().find("whi-slow"), std::string::npos) << payload.dump();
  provider.finish();
}

// A removal confirmed after another program's commit plans the removal
// again once the kept copies are compared with the library and the rows
// that changed read again; held at its look at such a copy on disk, it
// holds up no handshake or task query. A status query of the removal sent
// meanwhile is answered after it, with the new removal's status, and the
// confirmation with its receipt and its own frame id.
TEST(LibraryReadWorkers, ARemovalsAcceptanceHoldsUpNoOtherAnswer) {
  if (const std::string why = kiv::test::pause_unavailable(); !why.empty()) GTEST_SKIP() << why;
  PlantedLibrary library;
  {
    auto raw = library.connect();
    library.item(raw, "whi-gone", "Gone");
    library.stored_copy(raw, "cpy-gone", "whi-gone", "Gone", "gone.zip", "to be removed");
    library.item(raw, "whi-other", "Other");
    library.stored_copy(raw, "cpy-other", "whi-other", "Other", "other.zip", "stays");
  }
  kiv::test::PausePoint pause(library.dir.path() / "pause");
  // The preview lists the copies whole (the first look at other.zip); the
  // confirmation, after another program's commit that changed the row of
  // other.zip, reads that row again and looks at its file.
  EnvironmentProvider provider(library.tasks(), pause.environment(library.environment(), "stat:Other/other.zip:2"));
  const Value preview = provider.call("v", "library.removalPreview",
                                      kiv::test::entry_removal("query", "whi-gone", {"cpy-gone"}));
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  {
    auto raw = library.connect();
    PlantedLibrary::exec(raw, "UPDATE artifact_copies SET created_at = created_at || '0' WHERE copy_id = 'cpy-other';");
  }
  provider.send("r", "library.removeFiles",
                kiv::test::entry_removal("command", "whi-gone", {"cpy-gone"},
                                         R"(,"removalId":"library-removal-held","previewHash":")" +
                                             preview["value"]["previewHash"].get<std::string>() + "\""));
  ASSERT_TRUE(pause.wait_paused()) << "the confirmation never read the changed copy again";
  expect_answered_at_once(provider, "1");
  provider.send("s", "library.removalStatus",
                R"(,"kind":"query","params":{"schemaVersion":"0.1","removalId":"library-removal-held"})");
  expect_answered_at_once(provider, "2");

  pause.resume();
  const auto [accepted_id, accepted] = provider.next_response();
  EXPECT_EQ(accepted_id, "r");
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  EXPECT_EQ(accepted["value"]["removalId"], "library-removal-held");
  const auto [status_id, status] = provider.next_response();
  EXPECT_EQ(status_id, "s");
  EXPECT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["taskId"], accepted["value"]["taskId"]) << status.dump();
  EXPECT_EQ(provider.ended_task(accepted["value"]["taskId"])["value"]["state"], "succeeded");
  provider.finish();
}

}  // namespace library_read_workers_test
