// The catalog queries, the dependencies, download and downloads families
// through the built binary: unavailable without a data root; over a library
// database in the data root, a download event ingested twice and the
// catalog listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace download_routes_test {

namespace fs = std::filesystem;
namespace fixture = kiv::zov_store::library_db_fixture;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// Builds the tail of a request payload with its leading comma, to follow the "method" member:
// params({{"name", "x"}}, "query") gives ,"params":{"name":"x"},"kind":"query". An empty kind
// leaves that member out. The kind is inserted as it stands, so it must need no JSON escaping.
std::string params(const Value& value, const std::string& kind = "") {
  std::string extra = R"(,"params":)" + kiv::json::write_compact(value);
  if (!kind.empty()) extra += R"(,"kind":")" + kind + "\"";
  return extra;
}

// The adjacent raw literals join into one JSON text before the parse. downloadId "d1" and attempt
// 1 reappear in the task id "dl-d1-a1" that the ingest test waits for, so the two must change
// together.
const Value kStarted = kiv::json::parse(
    R"({"schemaVersion":"0.1","kind":"download.started","downloadId":"d1","attempt":1,)"
    R"("sourceUrl":"https://booth.pm/downloadables/5","resumable":false,"occurredAt":"2026-01-01T00:00:01.000Z"})").value();

TEST(DownloadRoutes, FamiliesAreUnavailableWithoutTheConfiguration) {
  kiv::test_support::TempDir dir;
  // KIV_DATA_ROOT, LOCALAPPDATA and APPDATA, which the next test sets, are left out, so the
  // provider is told of no data root.
  EnvironmentProvider provider(dir.path() / "tasks.db", {"HOME=" + dir.path().string(), "PATH=/usr/bin:/bin"});
  struct Case {
    const char* method;
    const char* code;
  };
  const std::vector<Case> cases = {{"catalog.list", "kiv.catalog.unavailable"},
                                   {"dependencies.lookup", "kiv.catalog.unavailable"},
                                   {"download.ingest", "kiv.download.unavailable"},
                                   {"downloads.listCompleted", "kiv.downloads.unavailable"}};
  int id = 0;
  for (const Case& c : cases) {
    // The requests carry empty params and no kind, and must still be answered as unavailable
    // rather than as malformed.
    const Value answer = provider.call("u" + std::to_string(id++), c.method, params(Value::object()));
    EXPECT_EQ(answer["error"]["code"], c.code) << c.method << answer.dump();
    EXPECT_EQ(answer["error"]["category"], "unavailable") << c.method;
  }
  provider.finish();
}

TEST(DownloadRoutes, IngestTwiceAndListTheCatalog) {
  kiv::test_support::TempDir dir;
  const fs::path data_root = dir.path() / "data";
  fs::create_directories(data_root);
  const fs::path library = data_root / "library.sqlite3";
  fixture::create_library_database(library, fixture::Flavour::Typed);
  {
    // The connection lives only in this block, so it is gone before the provider starts on the
    // same database file.
    auto raw = fixture::raw_connection(library);
    ASSERT_TRUE(raw.execute_batch((fixture::product_insert("booth:5", "title", "'Fox Ears'") +
                                   fixture::product_insert("booth:7", "title", "'Cat Tail'"))
                                      .c_str()));
  }
  const std::string root = dir.path().string();
  EnvironmentProvider provider(dir.path() / "tasks.db",
                               {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
                                "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string()});

  // Value::array spells out the one-event list, because plain braces around a single JSON value
  // can be taken as a copy of that value instead of an array.
  const Value batch{{"schemaVersion", "0.1"}, {"events", Value::array({kStarted})}};
  const Value first = provider.call("i1", "download.ingest", params(batch, "command"));
  // The compact text is compared whole, so an added member or a changed member order fails too,
  // not just a wrong count.
  EXPECT_EQ(kiv::json::write_compact(first["value"]),
            R"({"contractVersion":"0.1","folded":1,"duplicates":0,"rejected":[]})")
      << first.dump();
  const auto events = provider.events_until("task.progressed", "dl-d1-a1");
  std::vector<std::string> kinds;
  for (const Value& event : events) {
    if (event["taskId"] == "dl-d1-a1") kinds.push_back(event["kind"].get<std::string>() + ":" + event["state"].get<std::string>());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"task.accepted:queued", "task.stateChanged:preparing",
                                             "task.stateChanged:running", "task.progressed:running"}));

  // The same batch goes out under a new request id, so what counts as the duplicate is the event,
  // not a repeated request.
  const Value again = provider.call("i2", "download.ingest", params(batch, "command"));
  EXPECT_EQ(kiv::json::write_compact(again["value"]),
            R"({"contractVersion":"0.1","folded":0,"duplicates":1,"rejected":[]})");
  // Events reach the front end before the next answer: the duplicate caused none.
  const Value listed = provider.call("l", "catalog.list", params(Value::object(), "query"));
  const auto after = provider.events_until("task.progressed", "dl-d1-a1");
  EXPECT_EQ(after.size(), events.size());
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["operation"], "catalog.list");
  EXPECT_EQ(listed["value"]["result"]["total"], 2);
  // The second entry is booth:7, planted second; a listing sorted by title would put "Cat Tail"
  // first and fail here.
  EXPECT_EQ(listed["value"]["result"]["entries"][1]["title"], "Cat Tail");

  // Download d1 has started but no event completed it, so the list of completed downloads is
  // empty.
  const Value completed = provider.call("c", "downloads.listCompleted");
  EXPECT_EQ(kiv::json::write_compact(completed["value"]),
            R"({"schemaVersion":"0.6","operation":"downloads.listCompleted","result":{"downloads":[]}})");
  // The task was last reported as running, and a retry of it is refused.
  const Value retry = provider.call("r", "download.retry", params({{"taskId", "dl-d1-a1"}}));
  EXPECT_EQ(retry["error"]["code"], "kiv.download.not_retryable") << retry.dump();
  const Value dependencies = provider.call("d", "dependencies.lookup", params({{"name", "x"}}));
  EXPECT_EQ(dependencies["value"]["operation"], "dependencies.lookup") << dependencies.dump();
  provider.finish();
}

}  // namespace download_routes_test
