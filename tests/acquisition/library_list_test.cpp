// "library.list" and "library.productFiles" over the fixture library with
// its copies on disk and two download batches.
#include "acquisition/library_view/library_list.hpp"
#include "acquisition/library_view/product_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/batch_status.hpp"
#include "acquisition/library_download/copy_proofs.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_view/library_list_facts.hpp"
#include "acquisition_cases.hpp"
#include "common/codec_io.hpp"
#include "support/library_view_fixture.hpp"
#include "zov-store/warehouse_items.hpp"

namespace library_list_test {

namespace dl = kiv::acquisition::library_download;
namespace view = kiv::acquisition::library_view;
namespace orch = kiv::orchestrator;
namespace zs = kiv::zov_store;
namespace fixture = kiv::test_support::library_view_fixture;
using kiv::json::Value;

class LibraryListTest : public ::testing::Test {
 protected:
  LibraryListTest() {
    db.exec(fixture::library_view_fixture_sql(root, outside));
    fixture::write_library_view_files(root, outside);
    service.task_store = std::shared_ptr<orch::TaskStore>(&events.store(), [](orch::TaskStore*) {});
    service.library_store = db.store;
    // Two batches of booth:100: the older one still runs, the newer one ended.
    begin_batch("library-download-old", "2026-01-01T00:00:00.000Z");
    begin_batch("library-download-new", "2026-01-02T00:00:00.000Z");
    orch::TaskUpdate done{orch::TaskUpdate::Complete{std::nullopt, Value::object(), orch::TaskState::Failed}};
    EXPECT_TRUE(dl::update_download_batch_task(service, "library-download-new", done, sink));
  }

  void begin_batch(const std::string& id, const std::string& at) {
    events.create(id, at);
    const dl::Checkpoint checkpoint{"0.1", "library.download", id, "booth:100", {dl::File{11, "alpha.zip"}}, std::nullopt};
    for (auto to : {orch::TaskState::Preparing, orch::TaskState::Running}) {
      orch::TaskUpdate update{orch::TaskUpdate::StateChange{dl::serialize_download_checkpoint(checkpoint), to}};
      ASSERT_TRUE(dl::update_download_batch_task(service, id, update, sink));
    }
  }

  kiv::Result<Value, std::string> list(const std::string& params) {
    const view::LibraryViewInputs inputs{*db, root, zs::ArtifactMode::UseOriginalUnitypackage, service, "booth.pm"};
    return view::handle_library_list(inputs, Value::parse(params));
  }

  Value rows(const std::string& params) {
    auto answer = list(params);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? (*answer)["items"] : Value();
  }

  // "booth:100" for a product row, the item id for a local row.
  static std::vector<std::string> keys(const Value& items) {
    std::vector<std::string> out;
    for (const auto& row : items) {
      out.push_back(row["kind"] == "product" ? row["product"]["productId"].get<std::string>()
                                            : row["entry"]["warehouseItemId"].get<std::string>());
    }
    return out;
  }

  // The facts of the library's copies over three product keys, and every
  // copy's position.
  struct FactsOfEveryCopy {
    dl::ProductKeyPositions keys;
    view::ListedCopyFacts facts;
    std::vector<std::uint32_t> every;
  };
  std::optional<FactsOfEveryCopy> read_facts() {
    auto items = zs::list_warehouse_items_without_artifacts(*db, zs::ArtifactMode::UseOriginalUnitypackage);
    if (!items) return std::nullopt;
    FactsOfEveryCopy out;
    for (const char* key : {"booth:100", "booth:200", "booth:600"}) out.keys.add(key);
    const std::set<std::string> removed;
    auto facts = view::read_listed_copy_facts({*db, {}, *items, removed, out.keys, false});
    if (!facts) return std::nullopt;
    out.facts = std::move(*facts);
    for (std::uint32_t c = 0; c < out.facts.size(); ++c) out.every.push_back(c);
    return out;
  }

  static const Value& find(const Value& items, const std::string& key) {
    for (const auto& row : items) {
      if ((row["kind"] == "product" && row["product"]["productId"] == key) ||
          (row["kind"] == "local" && row["entry"]["warehouseItemId"] == key)) {
        return row;
      }
    }
    static const Value none;
    ADD_FAILURE() << key;
    return none;
  }

  zs::library_db_fixture::LibraryDb db;
  std::filesystem::path root = db.dir.path() / "data";
  std::filesystem::path outside = db.dir.path() / "elsewhere";
  acquisition_cases::EventStore events;
  dl::LibraryDownloadService service;
  dl::EventSink sink = [](const orch::TaskEvent&) {};
};

// The tables beside the copies are read on the library's second connection;
// a store that cannot open one reads them on its own, to the same answers.
TEST_F(LibraryListTest, TheSameAnswersWithoutASecondConnection) {
  zs::ZovStore alone(zs::library_db_fixture::raw_connection(db.path), db.dir.path() / "no-such.db");
  ASSERT_EQ(alone.concurrent_reader(), nullptr);
  ASSERT_NE(db.store->concurrent_reader(), nullptr);
  for (const char* params : {R"({"schemaVersion":"0.1"})", R"({"schemaVersion":"0.3","sort":"title_asc"})",
                             R"({"schemaVersion":"0.3","descriptionLinksTo":"booth:100"})"}) {
    SCOPED_TRACE(params);
    const view::LibraryViewInputs inputs{alone, root, zs::ArtifactMode::UseOriginalUnitypackage, service, "booth.pm"};
    auto serial = view::handle_library_list(inputs, Value::parse(params));
    auto beside = list(params);
    ASSERT_TRUE(serial && beside);
    EXPECT_EQ(*serial, *beside);
  }
}

// A page is answered from the facts of every copy and the evidence of its
// own rows' copies; the whole list reads and examines every copy. Both give
// the same answers, over the fixture and over shapes it lacks: source copies
// (one proven by its check, one not), a generated copy beside them, a
// managed copy of an item that is not listed, a copy whose content is not
// registered, and copies of a content registered under a text that is not a
// digest identity. The passes find a row's artifact first among the one of
// the row before and the next one: a copy of the same content as the copy
// before it and two mappings of one artifact in a row take the first way,
// rows whose next artifact is another one the table.
TEST_F(LibraryListTest, PagesAnswerAsTheWholeList) {
  namespace fixture_ns = kiv::test_support::library_view_fixture;
  auto copy_sql = [&](const std::string& id, const std::string& item, const std::string& path, char digit,
                      const std::string& role) {
    return "INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, "
           "role, created_at) VALUES ('" + id + "','" + fixture_ns::fixture_sha(digit) + "','" + item + "','" + path +
           "','" + (root / item / path).string() + "','" + role + "','2024-04-0" + std::string(1, digit) +
           "T00:00:00.000Z');";
  };
  db.exec("INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) VALUES "
          "('whi-h','Source Copies','whi-h','imported_material','2024-04-01T00:00:00.000Z');" +
          copy_sql("cpy-h1", "whi-h", "proven alpha.zip", '1', "original") +
          copy_sql("cpy-h2", "whi-h", "unproven extra.zip", '2', "original") +
          copy_sql("cpy-h4", "whi-h", "unproven extra copy.zip", '2', "original") +
          copy_sql("cpy-h3", "whi-h", "vpm/generated.zip", '3', "generated_vpm") +
          copy_sql("cpy-z1", "whi-zz", "orphan.zip", '9', "original") +
          "INSERT INTO managed_library_files VALUES (31,'cpy-z1','d4','t');" +
          // A content registered under a text that is not a digest identity.
          "INSERT INTO local_artifacts(artifact_sha256, size_bytes, inspection_state, first_seen_at) VALUES "
          "('legacy odd',7,'inspected','t');"
          "INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, role, "
          "created_at) VALUES ('cpy-h5','legacy odd','whi-h','odd one.bin','" + (root / "whi-h" / "odd one.bin").string() +
          "','original','2024-04-09T00:00:00.000Z'),('cpy-h6','legacy odd','whi-h','odd two.bin','" +
          (root / "whi-h" / "odd two.bin").string() + "','original','2024-04-09T00:00:00.000Z');"
          "INSERT INTO artifact_mappings(artifact_sha256, product_id, channel, mapped_at) VALUES "
          "('legacy odd','booth:600','download','t');" +
          "INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, role, "
          "created_at) VALUES ('cpy-u1','sha256:unregistered','whi-d','unregistered.bin','/nowhere','original','t');"
          "INSERT INTO artifact_mappings(artifact_sha256, product_id, channel, mapped_at) VALUES ('" +
          fixture_ns::fixture_sha('2') + "','booth:300','download','t'),('" + fixture_ns::fixture_sha('2') +
          "','booth:500','download','t');");
  for (const auto& [path, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"whi-h/proven alpha.zip", 5}, {"whi-h/unproven extra.zip", 6}, {"whi-h/unproven extra copy.zip", 6},
           {"whi-h/vpm/generated.zip", 4},
           {"whi-zz/orphan.zip", 1}, {"whi-h/odd one.bin", 7}}) {
    std::filesystem::create_directories((root / path).parent_path());
    kiv::test_support::write_text(root / path, std::string(size, 'x'));
  }
  view::CopyEvidenceRow proven;
  proven.copy.copy_id = "cpy-h1";
  proven.copy.artifact_sha256 = fixture_ns::fixture_sha('1');
  proven.copy.stored_path = (root / "whi-h" / "proven alpha.zip").string();
  auto stamp = dl::take_copy_stamp(proven);
  ASSERT_TRUE(stamp);
  service.library_checks.emplace("cpy-h1", dl::Proof{"cpy-h1", *stamp, "present"});

  const view::LibraryViewInputs inputs{*db, root, zs::ArtifactMode::UseOriginalUnitypackage, service, "booth.pm"};
  // Without further connections each table is read in one pass, whose rows
  // all follow each other.
  zs::ZovStore alone(zs::library_db_fixture::raw_connection(db.path), db.dir.path() / "no-such.db");
  const view::LibraryViewInputs one_pass{alone, root, zs::ArtifactMode::UseOriginalUnitypackage, service, "booth.pm"};
  const char* const queries[] = {
      R"({"schemaVersion":"0.1"})",
      R"({"schemaVersion":"0.2"})",
      R"({"schemaVersion":"0.3"})",
      R"({"schemaVersion":"0.1","offset":2,"limit":3})",
      R"({"schemaVersion":"0.3","offset":1,"limit":2,"sort":"title_asc"})",
      R"({"schemaVersion":"0.1","source":"local"})",
      R"({"schemaVersion":"0.1","source":"imported"})",
      R"({"schemaVersion":"0.1","source":"gifts"})",
      R"({"schemaVersion":"0.1","source":"bought"})",
      R"({"schemaVersion":"0.1","state":"cloud_only"})",
      R"({"schemaVersion":"0.1","state":"in_progress"})",
      R"({"schemaVersion":"0.1","text":"BETA WORKS"})",
      R"({"schemaVersion":"0.1","text":"thing.unity"})",
      R"({"schemaVersion":"0.1","text":"generated"})",
      R"({"schemaVersion":"0.1","availabilityStatus":"unknown"})",
      R"({"schemaVersion":"0.1","sourceCategory":null})",
      R"({"schemaVersion":"0.1","sourceCategory":"Hoodies"})",
      R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:100"})",
      R"({"schemaVersion":"0.2","use":"vrchat_personal","useMode":"all"})",
      R"({"schemaVersion":"0.3","vn3":{"state":"unread"}})",
      R"({"schemaVersion":"0.3","vn3":{"items":["A"]},"sourceCategory":"3D Avatar"})",
      R"({"schemaVersion":"0.3","sort":"title_desc"})",
      R"({"schemaVersion":"0.3","sort":"price_asc"})",
      R"({"schemaVersion":"0.3","sort":"price_desc"})",
      R"({"schemaVersion":"0.3","sort":"shop_asc"})",
      R"({"schemaVersion":"0.3","sort":"published_desc"})",
      R"({"schemaVersion":"0.3","sort":"added_asc"})",
      R"({"schemaVersion":"0.3","sort":"added_desc","offset":3})",
  };
  for (const char* params : queries) {
    SCOPED_TRACE(params);
    auto page = view::handle_library_list(inputs, Value::parse(params));
    auto whole = view::handle_library_list_whole(inputs, Value::parse(params));
    ASSERT_TRUE(page && whole) << (page ? "" : page.error()) << (whole ? "" : whole.error());
    EXPECT_EQ(*page, *whole);
    auto page_in_one_pass = view::handle_library_list(one_pass, Value::parse(params));
    ASSERT_TRUE(page_in_one_pass);
    EXPECT_EQ(*page_in_one_pass, *whole);
  }
  // The shapes are there: the proven source copy counts for its product, the
  // unproven one and the generated one stay with their entry, the orphan
  // managed copy counts for its downloadable's product.
  const Value items = rows(R"({"schemaVersion":"0.1"})");
  EXPECT_EQ(find(items, "booth:100")["copyIds"], Value::parse(R"(["cpy-a1","cpy-a2","cpy-c3","cpy-h1"])"));
  EXPECT_EQ(find(items, "whi-h")["copyIds"], Value::parse(R"(["cpy-h2","cpy-h4","cpy-h3","cpy-h5","cpy-h6"])"));
  EXPECT_EQ(find(items, "booth:300")["copyIds"], Value::parse(R"(["cpy-z1"])"));
}

// A page's rows are read after the passes over every copy: a copy whose
// content changed since is left out as one that is gone, and a copy keeps
// the size its content was registered with when the passes read it.
TEST_F(LibraryListTest, PageRowsOfCopiesChangedSinceThePasses) {
  std::optional<FactsOfEveryCopy> read = read_facts();
  ASSERT_TRUE(read);
  const auto& [keys, facts, every] = *read;
  auto before = view::read_listed_copy_rows({&*db}, facts, every, keys);
  ASSERT_TRUE(before);
  auto position_of = [&](const std::string& copy_id) {
    for (std::size_t c = 0; c < before->rows.size(); ++c) {
      if (before->found[c] && before->rows[c].copy.copy_id == copy_id) return c;
    }
    ADD_FAILURE() << copy_id;
    return std::size_t{0};
  };
  const std::size_t changed = position_of("cpy-a1");
  const std::size_t resized = position_of("cpy-a2");
  const std::uint64_t registered = before->rows[resized].size_bytes;

  db.exec("UPDATE artifact_copies SET artifact_sha256='" + fixture::fixture_sha('3') + "' WHERE copy_id='cpy-a1';"
          "UPDATE local_artifacts SET size_bytes=999 WHERE artifact_sha256='" + fixture::fixture_sha('2') + "';");
  auto after = view::read_listed_copy_rows({&*db}, facts, every, keys);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->found[changed]);
  ASSERT_TRUE(after->found[resized]);
  EXPECT_EQ(after->rows[resized].size_bytes, registered);
  EXPECT_NE(registered, 999u);
}

// Many copies are read in runs across the connections, each run into its
// own copies' places: the rows are those of one connection.
TEST_F(LibraryListTest, PageRowsReadAcrossConnections) {
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
          "INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, role, "
          "created_at) SELECT 'cpy-many-' || i, '" + fixture::fixture_sha('1') + "', 'whi-many', 'part' || i || '.zip', "
          "'" + (root / "whi-many").string() + "/part' || i || '.zip', 'original', '2024-05-01T00:00:00.000Z' FROM n;");
  std::optional<FactsOfEveryCopy> read = read_facts();
  ASSERT_TRUE(read);
  const auto& [keys, facts, every] = *read;
  ASSERT_GT(facts.size(), 1500u);
  std::vector<zs::ZovStore*> stores{&*db};
  for (zs::ZovStore* reader : db.store->concurrent_readers(2)) stores.push_back(reader);
  ASSERT_EQ(stores.size(), 3u);
  auto alone = view::read_listed_copy_rows({&*db}, facts, every, keys);
  auto across = view::read_listed_copy_rows(stores, facts, every, keys);
  ASSERT_TRUE(alone && across);
  ASSERT_EQ(alone->rows.size(), across->rows.size());
  for (std::size_t c = 0; c < alone->rows.size(); ++c) {
    ASSERT_TRUE(alone->found[c] && across->found[c]) << c;
    EXPECT_EQ(alone->rows[c].copy.copy_id, across->rows[c].copy.copy_id) << c;
    EXPECT_EQ(alone->rows[c].product_ids, across->rows[c].product_ids) << c;
  }
}

// Tasks share the connections' threads: the first failure in task order is
// the answer, and an exception thrown on any thread reaches the caller once
// every thread is done (instead of ending the process).
TEST_F(LibraryListTest, TasksOnTheConnectionsFailAndThrowToTheCaller) {
  std::vector<zs::ZovStore*> stores{&*db};
  for (zs::ZovStore* reader : db.store->concurrent_readers(2)) stores.push_back(reader);
  ASSERT_EQ(stores.size(), 3u);
  std::atomic<int> ran{0};
  using Task = std::function<zs::ZovResult<void>(zs::ZovStore&)>;
  auto fine = [&](zs::ZovStore&) -> zs::ZovResult<void> {
    ++ran;
    return kiv::ok;
  };
  auto failing = [&](const char* what) {
    return [&ran, what](zs::ZovStore&) -> zs::ZovResult<void> {
      ++ran;
      return kiv::Err(zs::ZovStoreError::corrupt_value(what, "x"));
    };
  };
  std::vector<Task> tasks(12, fine);
  tasks[4] = failing("first");
  tasks[9] = failing("second");
  auto failed = view::run_on_stores(stores, tasks);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "first");
  EXPECT_EQ(ran.load(), 12);

  ran = 0;
  for (std::size_t thrower : {std::size_t{0}, std::size_t{7}}) {
    SCOPED_TRACE(thrower);
    std::vector<Task> throwing(12, fine);
    throwing[thrower] = [](zs::ZovStore&) -> zs::ZovResult<void> { throw std::runtime_error("task"); };
    EXPECT_THROW((void)view::run_on_stores(stores, throwing), std::runtime_error);
  }
}

// What the listing keeps of the copies between calls follows every commit:
// one of the store's own connection and one of another connection are both
// seen by the next page, which answers as the whole list does.
TEST_F(LibraryListTest, KeptFactsFollowEveryCommit) {
  const char* const params = R"({"schemaVersion":"0.3","sort":"title_asc"})";
  const view::LibraryViewInputs inputs{*db, root, zs::ArtifactMode::UseOriginalUnitypackage, service, "booth.pm"};
  auto answers_as_whole = [&] {
    auto page = view::handle_library_list(inputs, Value::parse(params));
    auto whole = view::handle_library_list_whole(inputs, Value::parse(params));
    EXPECT_TRUE(page && whole);
    if (page && whole) { EXPECT_EQ(*page, *whole); }
    return page ? *page : Value();
  };
  const Value first = answers_as_whole();
  EXPECT_EQ(answers_as_whole(), first);

  // The store's own connection adds a copy to an imported entry.
  kiv::test_support::write_text(root / "whi-c" / "again.zip", "x");
  ASSERT_TRUE(zs::add_artifact_copy(*db, "whi-c", fixture::fixture_sha('a'), "again.zip",
                                    (root / "whi-c" / "again.zip").string(), zs::CopyRole::Original,
                                    "2024-05-01T00:00:00.000Z"));
  const Value second = answers_as_whole();
  EXPECT_NE(second, first);
  EXPECT_NE(second.dump().find("again.zip"), std::string::npos);

  // Another connection maps the entry's first copy to a product and removes
  // another copy.
  db.exec("INSERT INTO artifact_mappings(artifact_sha256, product_id, channel, mapped_at) VALUES ('" +
          fixture::fixture_sha('5') + "','booth:200','download','t');"
          "DELETE FROM artifact_copies WHERE copy_id='cpy-c2';");
  const Value third = answers_as_whole();
  EXPECT_NE(third, second);
  EXPECT_EQ(answers_as_whole(), third);
}

// The evaluation of the copies is kept too, and made anew when the copy
// checks change or a source copy it examined changes on disk: a copy of a
// managed download's content in an imported entry counts for the product
// only while its check proves it, as the whole list says each time.
TEST_F(LibraryListTest, KeptEvaluationFollowsChecksAndDisk) {
  const std::filesystem::path source = root / "whi-h" / "proven alpha.zip";
  db.exec("INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) VALUES "
          "('whi-h','Source Copies','whi-h','imported_material','2024-04-01T00:00:00.000Z');"
          "INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, "
          "role, created_at) VALUES ('cpy-h1','" + fixture::fixture_sha('1') + "','whi-h','proven alpha.zip','" +
          source.string() + "','original','2024-04-01T00:00:00.000Z');");
  std::filesystem::create_directories(source.parent_path());
  kiv::test_support::write_text(source, "xxxxx");
  auto prove = [&] {
    view::CopyEvidenceRow row;
    row.copy.copy_id = "cpy-h1";
    row.copy.artifact_sha256 = fixture::fixture_sha('1');
    row.copy.stored_path = source.string();
    auto stamp = dl::take_copy_stamp(row);
    ASSERT_TRUE(stamp);
    service.library_checks.insert_or_assign("cpy-h1", dl::Proof{"cpy-h1", *stamp, "present"});
  };
  const char* const params = R"({"schemaVersion":"0.1"})";
  const view::LibraryViewInputs inputs{*db, root, zs::ArtifactMode::UseOriginalUnitypackage, service, "booth.pm"};
  // Whether the page counts the source copy for its product; the whole
  // list must say the same.
  auto counted = [&] {
    auto page = view::handle_library_list(inputs, Value::parse(params));
    auto whole = view::handle_library_list_whole(inputs, Value::parse(params));
    EXPECT_TRUE(page && whole);
    if (!page || !whole) return false;
    EXPECT_EQ(*page, *whole);
    const Value ids = find((*page)["items"], "booth:100")["copyIds"];
    return std::find(ids.begin(), ids.end(), Value("cpy-h1")) != ids.end();
  };
  prove();
  EXPECT_TRUE(counted());
  EXPECT_TRUE(counted());
  service.library_checks.clear();
  EXPECT_FALSE(counted());
  prove();
  EXPECT_TRUE(counted());
  // The file changes: the check no longer proves it.
  kiv::test_support::write_text(source, "yyyyyy");
  EXPECT_FALSE(counted());
}

TEST_F(LibraryListTest, RowsOfSchema01) {
  auto answer = list(R"({"schemaVersion":"0.1"})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["total"], 7);
  EXPECT_EQ((*answer)["sourceCategories"], Value::parse(R"(["3D Avatar","3D Clothing","Hoodies"])"));
  const Value& items = (*answer)["items"];
  EXPECT_EQ(keys(items), (std::vector<std::string>{"booth:100", "booth:200", "booth:300", "booth:700", "whi-c", "whi-d",
                                                   "whi-e"}));
  std::vector<std::string> key_order;
  for (const auto& [k, v] : items[0].items()) key_order.push_back(k);
  EXPECT_EQ(key_order, (std::vector<std::string>{"kind", "product", "variantCount", "sources", "sourceCategory",
                                                 "storage", "copyIds", "operation", "localEntries"}));

  const Value& alpha = items[0];
  EXPECT_EQ(alpha["product"]["importedArtifacts"], 3);
  EXPECT_EQ(alpha["copyIds"], Value::parse(R"(["cpy-a1","cpy-a2","cpy-c3"])"));
  EXPECT_EQ(alpha["storage"]["state"], "present");
  EXPECT_EQ(alpha["storage"]["unexpandedArchives"], 2);  // "alpha.zip" and "extra.ZIP"
  EXPECT_EQ(alpha["localEntries"], Value::parse(R"([{"entryId":"whi-c","displayName":"My Imports"}])"));
  // The older batch still runs: it is the row's operation.
  EXPECT_EQ(alpha["operation"]["batchId"], "library-download-old");
  EXPECT_EQ(alpha["operation"]["state"], "running");

  const Value& beta = items[1];
  EXPECT_EQ(beta["storage"]["state"], "changed");
  EXPECT_EQ(beta["storage"]["changedCopies"], 1);
  EXPECT_EQ(beta["storage"]["missingCopies"], 1);
  EXPECT_EQ(beta["product"]["importedArtifacts"], 0);
  EXPECT_EQ(beta["operation"], nullptr);
  EXPECT_FALSE(beta.contains("localEntries"));
  EXPECT_FALSE(beta.contains("addedAt"));

  const Value& gamma = items[2];
  EXPECT_EQ(gamma["storage"]["state"], "cloud_only");
  EXPECT_EQ(gamma["copyIds"], Value::array());
  EXPECT_EQ(gamma["sources"], Value::parse(R"(["free_downloads"])"));

  // Local rows: narrowed artifacts, matches by digest mapping, metadata and name.
  const Value& imports = items[4];
  EXPECT_EQ(imports["copyIds"], Value::parse(R"(["cpy-c1","cpy-c2"])"));
  EXPECT_EQ(imports["entry"]["artifacts"].size(), 2u);
  EXPECT_EQ(imports["storage"]["state"], "unreadable");  // the link
  EXPECT_EQ(imports["sourceMatch"]["basis"], "mapping");
  EXPECT_EQ(imports["sourceMatch"]["product"]["productId"], "booth:600");
  EXPECT_EQ(imports["sourceCategory"], "Hoodies");
  EXPECT_EQ(imports["variantCount"], 2);
  EXPECT_FALSE(imports.contains("metadata"));

  const Value& odd = items[5];
  EXPECT_EQ(odd["storage"]["unreadableCopies"], 1);  // outside the managed root
  EXPECT_EQ(odd["metadata"]["revision"], 3);
  EXPECT_EQ(odd["metadata"]["displayName"], "Odd Folder");
  EXPECT_EQ(odd["sourceMatch"]["product"]["productId"], "booth:200");
  EXPECT_EQ(odd["sourceMatch"]["sources"], Value::parse(R"(["gifts"])"));
  EXPECT_EQ(odd["sourceCategory"], "3D Clothing");
  EXPECT_EQ(odd["variantCount"], 0);

  const Value& named = items[6];
  EXPECT_EQ(named["storage"]["state"], "cloud_only");
  EXPECT_EQ(named["sourceMatch"]["basis"], "name");
  EXPECT_EQ(named["sourceCategory"], nullptr);
  EXPECT_FALSE(named.contains("variantCount"));
  EXPECT_EQ(named["entry"]["effectiveArtifactMode"], "use_original_unitypackage");
}

TEST_F(LibraryListTest, DatesOfSchema03) {
  const Value items = rows(R"({"schemaVersion":"0.3"})");
  ASSERT_EQ(items.size(), 7u);
  // An older stored copy is trusted as the added date.
  EXPECT_EQ(find(items, "booth:100")["addedAt"], "2023-06-01T00:00:00.000Z");
  EXPECT_EQ(find(items, "booth:100")["purchasedAt"], nullptr);
  EXPECT_EQ(find(items, "booth:100")["publishedAt"], "2025-06-01T00:00:00+09:00");
  EXPECT_EQ(find(items, "booth:100")["sizeBytes"], 13);
  // An order date wins.
  EXPECT_EQ(find(items, "booth:200")["addedAt"], "2024-05-05T05:05:05.000Z");
  EXPECT_EQ(find(items, "booth:200")["purchasedAt"], "2024-05-05T05:05:05.000Z");
  // 120,000 ms after the previous sighting is still the first sync; 120,001 is not.
  EXPECT_EQ(find(items, "booth:700")["addedAt"], nullptr);
  EXPECT_EQ(find(items, "booth:300")["addedAt"], "2024-01-01T00:04:30.001Z");
  EXPECT_EQ(find(items, "whi-c")["addedAt"], "2024-03-04T00:00:00.000Z");
  EXPECT_EQ(find(items, "whi-c")["publishedAt"], nullptr);
  EXPECT_EQ(find(items, "whi-c")["sizeBytes"], 3);
  std::vector<std::string> last_keys;
  for (const auto& [k, v] : find(items, "booth:300").items()) last_keys.push_back(k);
  EXPECT_EQ(std::vector<std::string>(last_keys.end() - 4, last_keys.end()),
            (std::vector<std::string>{"addedAt", "publishedAt", "sizeBytes", "purchasedAt"}));

  // Newest first: booth:300 (run time), booth:200 (order date) ... local rows by
  // their own date, booth:700 without any date last.
  EXPECT_EQ(keys(rows(R"({"schemaVersion":"0.3","sort":"added_desc"})")),
            (std::vector<std::string>{"booth:200", "whi-e", "whi-d", "whi-c", "booth:300", "booth:100", "booth:700"}));
}

TEST_F(LibraryListTest, FiltersPagingAndSorts) {
  struct Case {
    std::string params;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {R"({"schemaVersion":"0.1","source":"local"})", {"booth:100", "booth:200", "whi-c", "whi-d"}},
      {R"({"schemaVersion":"0.1","source":"imported"})", {"booth:100", "whi-c", "whi-d", "whi-e"}},
      {R"({"schemaVersion":"0.1","source":"gifts"})", {"booth:200", "whi-d"}},
      {R"({"schemaVersion":"0.1","state":"cloud_only"})", {"booth:300", "booth:700", "whi-e"}},
      {R"({"schemaVersion":"0.1","state":"in_progress"})", {"booth:100"}},
      {R"({"schemaVersion":"0.1","state":"attention"})", {"booth:100", "booth:200", "whi-c", "whi-d"}},
      {R"({"schemaVersion":"0.1","state":"missing"})", {"booth:200"}},
      // The matched product's shop counts for a local row too.
      {R"({"schemaVersion":"0.1","text":"BETA WORKS"})", {"booth:200", "whi-d"}},
      {R"({"schemaVersion":"0.1","text":"thing.unity"})", {"whi-c"}},
      {R"({"schemaVersion":"0.1","availabilityStatus":"unknown"})",
       {"booth:100", "booth:200", "booth:300", "booth:700", "whi-c", "whi-d", "whi-e"}},
      {R"({"schemaVersion":"0.1","sourceCategory":null})", {"booth:300", "booth:700", "whi-e"}},
      {R"({"schemaVersion":"0.1","sourceCategory":"Hoodies"})", {"whi-c"}},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:100"})", {}},
      {R"({"schemaVersion":"0.1","offset":5,"limit":1})", {"whi-d"}},
      {R"({"schemaVersion":"0.1","offset":50})", {}},
      {R"({"schemaVersion":"0.3","sort":"title_asc"})",
       {"booth:100", "whi-c", "whi-e", "booth:700", "whi-d", "booth:200", "booth:300"}},
      {R"({"schemaVersion":"0.3","sort":"price_desc"})",
       {"booth:100", "booth:700", "booth:300", "booth:200", "whi-c", "whi-e", "whi-d"}},
      {R"({"schemaVersion":"0.3","sort":"size_desc"})",
       {"booth:100", "whi-c", "booth:700", "booth:300", "booth:200", "whi-e", "whi-d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(keys(rows(c.params)), c.keys);
  }
  auto paged = list(R"({"schemaVersion":"0.1","offset":50})");
  ASSERT_TRUE(paged);
  EXPECT_EQ((*paged)["total"], 7);
}

TEST_F(LibraryListTest, TermsAnnotations) {
  auto answer = list(R"({"schemaVersion":"0.3","vn3":{"state":"unread"}})");
  ASSERT_TRUE(answer) << answer.error();
  // Products without terms are unread; entries without a product key have none.
  EXPECT_EQ(keys((*answer)["items"]), (std::vector<std::string>{"booth:100", "booth:200", "booth:300", "booth:700",
                                                               "whi-c", "whi-d"}));
  EXPECT_EQ((*answer)["vn3Counts"]["unread"], 6);
  EXPECT_EQ((*answer)["vn3Counts"]["noVn3"], 1);
  auto used = list(R"({"schemaVersion":"0.2","use":"vrchat_personal","useMode":"all"})");
  ASSERT_TRUE(used) << used.error();
  EXPECT_EQ((*used)["total"], 7);
  EXPECT_EQ(find((*used)["items"], "whi-e")["use"]["status"], "no_terms");
  auto available = list(R"({"schemaVersion":"0.2","use":"vrchat_personal"})");
  ASSERT_TRUE(available);
  EXPECT_EQ((*available)["total"], 0);
}

TEST_F(LibraryListTest, RemovedCardsAndErrors) {
  db.exec("INSERT INTO removed_library_cards(kind, target_id, removed_at) VALUES ('product','booth:100','t');");
  EXPECT_EQ(keys(rows(R"({"schemaVersion":"0.1"})")),
            (std::vector<std::string>{"booth:200", "booth:300", "booth:700", "whi-c", "whi-d", "whi-e"}));
  auto refused = list(R"({"schemaVersion":"0.1","page":1})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid_params");
  db.exec("DROP TABLE warehouse_items;");
  auto failed = list(R"({"schemaVersion":"0.1"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "store_failed");
}

TEST_F(LibraryListTest, StoredDefaultArtifactMode) {
  EXPECT_EQ(view::resolve_default_artifact_mode(*db, zs::ArtifactMode::GenerateVpm).value(),
            zs::ArtifactMode::GenerateVpm);
  ASSERT_TRUE(zs::set_warehouse_default_artifact_mode(*db, zs::ArtifactMode::UseOriginalUnitypackage));
  EXPECT_EQ(view::resolve_default_artifact_mode(*db, zs::ArtifactMode::GenerateVpm).value(),
            zs::ArtifactMode::UseOriginalUnitypackage);
}

TEST_F(LibraryListTest, ProductFiles) {
  auto files = [&](const std::string& params) {
    return view::handle_library_product_files(Value::parse(params), *db, root, "booth.pm");
  };
  auto alpha = files(R"({"schemaVersion":"0.1","productId":"booth:100"})");
  ASSERT_TRUE(alpha) << alpha.error();
  EXPECT_EQ(kiv::json::write_compact(*alpha),
            R"({"schemaVersion":"0.1","productId":"booth:100","items":[)"
            R"({"downloadableId":11,"fileName":"alpha.zip","managedCopyId":"cpy-a1","copies":[{"copyId":"cpy-a1",)"
            R"("entryId":"whi-a","fileName":"alpha.zip","artifactSha256":")" + fixture::fixture_sha('1') +
                R"(","presence":"present"}]},)"
            R"({"downloadableId":12,"fileName":"alpha_extra.zip","managedCopyId":"cpy-a2","copies":[{"copyId":"cpy-a2",)"
            R"("entryId":"whi-a","fileName":"extra.ZIP","artifactSha256":")" + fixture::fixture_sha('2') +
                R"(","presence":"present"}]}]})");
  auto beta = files(R"({"schemaVersion":"0.1","productId":"booth:200"})");
  ASSERT_TRUE(beta);
  EXPECT_EQ((*beta)["items"][0]["copies"][0]["presence"], "changed");
  // A downloadable without a managed copy and no download history: no copies.
  auto gamma = files(R"({"schemaVersion":"0.1","productId":"booth:300"})");
  ASSERT_TRUE(gamma);
  EXPECT_EQ(kiv::json::write_compact((*gamma)["items"]),
            R"([{"downloadableId":31,"fileName":"gamma.zip","managedCopyId":null,"copies":[]}])");
  // Deleted managed copy: still named, "missing".
  std::filesystem::remove(root / "whi-a" / "alpha.zip");
  EXPECT_EQ((*files(R"({"schemaVersion":"0.1","productId":"booth:100"})"))["items"][0]["copies"][0]["presence"],
            "missing");
  auto empty = files(R"({"schemaVersion":"0.1","productId":"booth:700"})");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["items"], Value::array());
  EXPECT_EQ(files(R"({"schemaVersion":"0.1","productId":"booth:999"})").error(), "product_not_found");
  EXPECT_EQ(files(R"({"schemaVersion":"0.1","productId":"booth:0100"})").error(), "product_not_found");
  EXPECT_EQ(files(R"({"schemaVersion":"0.1"})").error(), "invalid_params");
  db.exec("UPDATE products SET status='partial' WHERE product_id='booth:300';");
  EXPECT_EQ(files(R"({"schemaVersion":"0.1","productId":"booth:300"})").error(), "product_not_found");
  // A managed copy without a copy evidence row: named, no copies.
  db.exec("UPDATE managed_library_files SET copy_id='cpy-none' WHERE downloadable_id=12;");
  EXPECT_EQ((*files(R"({"schemaVersion":"0.1","productId":"booth:100"})"))["items"][1]["copies"], Value::array());
}

}  // namespace library_list_test
