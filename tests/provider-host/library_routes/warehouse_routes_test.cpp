/*
 * Calls the warehouse methods on items imported from real folders and checks the answers, the
 * refusals and what the started tasks leave on disk. Most tests reach the handlers directly
 * through the fixture; the last sends frames through the host's loop and reads events back. The
 * tests build on state kept in the library database: an import adds an item, and the stored global
 * default then changes the mode the listing shows and whether originals may be deleted. A method
 * that starts a task answers on acceptance, so a test has to await the task before it looks at the
 * outcome.
 */
#include "provider-host/library_routes/warehouse_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "provider-host/host/serving.hpp"
#include "provider-host/library_routes/library_route_fixture.hpp"
#include "support/in_process_host.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"

namespace warehouse_routes_test {

namespace fs = std::filesystem;
namespace wh = kiv::acquisition::warehouse;
namespace zs = kiv::zov_store;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using kiv::json::Value;
using library_route_fixture::LibraryRouteTest;

class WarehouseRoutesTest : public LibraryRouteTest {
 protected:
  // An imported item with one original; answers its id.
  std::string imported_item(const std::string& name = "Set") {
    // The name goes into the folder and into the file's text, so items with different names hold
    // different bytes.
    const fs::path folder = sources / name;
    ts::write_text(folder / "a.unitypackage", "original of " + name);
    // Imports directly, without the route or the task runtime: the item is in the database on
    // return and there is no task to await.
    auto report = wh::import_source_into_warehouse(wh::make_intake_context(root, db.store, clock), folder,
                                                   wh::LibraryMode::On, wh::SourceKind::Folders, nullptr, nullptr);
    EXPECT_TRUE(report);
    // A failed import is recorded above and gives an empty id, so the missing report is not
    // dereferenced.
    return report ? report->entry.warehouse_item_id : "";
  }
  // Returned by value, as the response it is taken from is a temporary that ends with this
  // statement. It expects a listing that succeeded.
  Value listed() { return call("warehouse.listEntries", "", Value::object())["value"]["result"]["entries"]; }
};

TEST_F(WarehouseRoutesTest, UnavailableUnknownAndTheEmptyListing) {
  // The method is unknown as well, so the answer shows that a missing service is reported before
  // the method name is looked at.
  const Value none = kiv::provider_host::handle_warehouse_request(nullptr, "warehouse.nothing", Value::object(), "r",
                                                                  "c");
  EXPECT_EQ(code(none), "kiv.warehouse.unavailable");
  EXPECT_EQ(none["error"]["category"], "unavailable");
  EXPECT_EQ(code(call("warehouse.nothing", "", Value::object())), "kiv.provider.unknown_method");

  // Params left out, null, and an object with a key: the listing accepts nothing but an empty
  // object.
  for (const Value& params : {absent(), Value(), Value{{"x", 1}}}) {
    const Value refused = call("warehouse.listEntries", "", params);
    EXPECT_EQ(code(refused), "kiv.warehouse.invalid_params") << params.dump();
    EXPECT_EQ(refused["error"]["messageKey"], "errors.warehouse.invalidParams");
  }
  const Value empty = call("warehouse.listEntries", "", Value::object());
  // The listing answers schema version 0.6, while the mode and task methods below answer 0.5.
  EXPECT_EQ(kiv::json::write_compact(empty["value"]),
            R"({"schemaVersion":"0.6","operation":"warehouse.listEntries","result":{"entries":[]}})");
}

// The listing written as text, as the library's read worker answers it, is
// the listing's value written whole: refused, empty, and with entries.
TEST_F(WarehouseRoutesTest, TheListingAsTextIsItsValueWritten) {
  const auto agree = [&](const Value& params, const char* label) {
    SCOPED_TRACE(label);
    Value payload{{"method", "warehouse.listEntries"}};
    if (!params.is_discarded()) payload["params"] = params;
    std::string text;
    // The pieces are joined before the comparison, so the text may be split anywhere as long as
    // the whole is the same.
    for (const std::string& piece :
         kiv::provider_host::warehouse_list_entries_text(state.acquisition.get(), payload, "r1", "c1")) {
      text += piece;
    }
    EXPECT_EQ(text, kiv::json::write_compact(call_payload("warehouse.listEntries", payload)));
  };
  // The order of these calls matters: the refused and empty forms are compared first, because the
  // imports below fill the database for the rest of the test.
  agree(Value{{"x", 1}}, "refused");
  agree(Value::object(), "empty");
  imported_item("First");
  imported_item("Second");
  // Two entries are needed for the comparison to cover what is written between one entry and the
  // next.
  ASSERT_EQ(listed().size(), 2u);
  agree(Value::object(), "two entries");
  // Without a service the text comes as exactly one piece, the complete refusal, since the vectors
  // themselves are compared here.
  EXPECT_EQ(kiv::provider_host::warehouse_list_entries_text(nullptr, Value::object(), "r1", "c1"),
            std::vector<std::string>{kiv::json::write_compact(kiv::provider_host::handle_warehouse_request(
                nullptr, "warehouse.listEntries", Value::object(), "r1", "c1"))});
}

TEST_F(WarehouseRoutesTest, ModesDetailAndTheirRefusals) {
  const std::string item = imported_item();
  Value cards = listed();
  ASSERT_EQ(cards.size(), 1u);
  // Null means the item has no mode of its own and follows the global default, which is what the
  // effective mode shows.
  EXPECT_TRUE(cards[0]["artifactMode"].is_null());
  EXPECT_EQ(cards[0]["effectiveArtifactMode"], "use_original_unitypackage");

  const Value global = call("warehouse.setGlobalDefaultMode", "", {{"mode", "generate_vpm"}});
  EXPECT_EQ(kiv::json::write_compact(global["value"]),
            R"({"schemaVersion":"0.5","operation":"warehouse.setGlobalDefaultMode","globalDefaultMode":"generate_vpm"})");
  // Only the global default was changed, yet the item's effective mode moves with it.
  EXPECT_EQ(listed()[0]["effectiveArtifactMode"], "generate_vpm");
  for (const Value& params : {Value::object(), Value{{"mode", nullptr}}, Value{{"mode", "generated_vpm"}}}) {
    EXPECT_EQ(code(call("warehouse.setGlobalDefaultMode", "", params)), "kiv.warehouse.invalid_params");
  }

  // A mode of the item's own wins over the global default, which is still "generate_vpm" here.
  const Value own = call("warehouse.setArtifactMode", "", {{"warehouseItemId", item}, {"mode", "use_original_unitypackage"}});
  EXPECT_EQ(kiv::json::write_compact(own["value"]),
            R"({"schemaVersion":"0.5","operation":"warehouse.setArtifactMode","warehouseItemId":")" + item +
                R"(","effectiveMode":"use_original_unitypackage"})");
  // Null clears the item's own mode, so the effective mode goes back to the global "generate_vpm".
  const Value follows = call("warehouse.setArtifactMode", "", {{"warehouseItemId", item}, {"mode", nullptr}});
  EXPECT_EQ(follows["value"]["effectiveMode"], "generate_vpm");
  EXPECT_EQ(code(call("warehouse.setArtifactMode", "", {{"warehouseItemId", item}, {"mode", "generated_vpm"}})),
            "kiv.warehouse.invalid_params");
  // Leaving "mode" out is not the same as null: null clears the mode, a missing member is refused.
  EXPECT_EQ(code(call("warehouse.setArtifactMode", "", {{"warehouseItemId", item}})), "kiv.warehouse.invalid_params");
  // The request is well formed, so it gets past the params check and fails on the lookup of the
  // item.
  EXPECT_EQ(code(call("warehouse.setArtifactMode", "", {{"warehouseItemId", "whi-none"}, {"mode", nullptr}})),
            "kiv.warehouse.entry_not_found");

  const Value detail = call("warehouse.entryDetail", "", {{"warehouseItemId", item}});
  ASSERT_TRUE(detail["ok"]) << detail.dump();
  EXPECT_EQ(detail["value"]["operation"], "warehouse.entryDetail");
  EXPECT_EQ(detail["value"]["result"]["entry"]["warehouseItemId"], item);
  // An original mapped to no product shows an empty array, not null.
  EXPECT_EQ(detail["value"]["result"]["entry"]["artifacts"][0]["mappedProductIds"], Value::array());
  EXPECT_EQ(code(call("warehouse.entryDetail", "", {{"warehouseItemId", item}, {"x", 1}})),
            "kiv.warehouse.invalid_params");
  const Value unknown = call("warehouse.entryDetail", "", {{"warehouseItemId", "whi-none"}});
  EXPECT_EQ(code(unknown), "kiv.warehouse.entry_not_found");
  EXPECT_EQ(unknown["error"]["messageKey"], "errors.warehouse.entryNotFound");
}

TEST_F(WarehouseRoutesTest, TaskMethodsAnswerTheAcceptedTask) {
  const std::string item = imported_item();
  EXPECT_EQ(code(call("warehouse.generateVpm", "", {{"warehouseItemId", ""}})), "kiv.warehouse.invalid_params");
  // Without a generator only a well-formed request learns that it is unavailable.
  EXPECT_EQ(code(call("warehouse.generateVpm", "", {{"warehouseItemId", item}})), "kiv.warehouse.unavailable");

  // The handlers read this same service object through `state`, so the generator takes effect from
  // the next call on.
  service->vpm_generation = generator;
  // Generation follows the global default: the stored one, once set.
  ASSERT_TRUE(call("warehouse.setGlobalDefaultMode", "", {{"mode", "generate_vpm"}})["ok"]);
  // A member this method does not know is let through, whereas warehouse.entryDetail refuses one.
  const Value generate = call("warehouse.generateVpm", "", {{"warehouseItemId", item}, {"other", 1}});
  ASSERT_TRUE(generate["ok"]) << generate.dump();
  EXPECT_EQ(generate["value"]["schemaVersion"], "0.5");
  EXPECT_EQ(generate["value"]["operation"], "warehouse.generateVpm");
  EXPECT_EQ(generate["value"]["correlationId"], "c1");
  EXPECT_EQ(await_task(generate["value"]["taskId"]).state,
            orch::TaskState::Succeeded);

  // These requests carry no command id, and a repeat starts a task of its own instead of leading
  // back to the first. Only acceptance is checked; the fixture's destructor waits for both tasks.
  const Value first = call("warehouse.deleteOriginals", "", {{"warehouseItemId", item}});
  const Value second = call("warehouse.deleteOriginals", "", {{"warehouseItemId", item}});
  ASSERT_TRUE(first["ok"] && second["ok"]) << first.dump() << second.dump();
  EXPECT_NE(first["value"]["taskId"], second["value"]["taskId"]);

  for (const Value& params : {Value{{"downloadIds", Value::array()}}, Value{{"downloadIds", {"", "a"}}},
                              Value{{"downloadIds", {"a"}}, {"x", 1}}}) {
    EXPECT_EQ(code(call("warehouse.importDownloads", "", params)), "kiv.warehouse.invalid_params") << params.dump();
  }
  // The same id twice passes the request check. The test goes no further than acceptance, so
  // nothing is said about what the task does with it.
  const Value adopt = call("warehouse.importDownloads", "", {{"downloadIds", {"d1", "d1"}}});
  ASSERT_TRUE(adopt["ok"]) << adopt.dump();
  EXPECT_EQ(adopt["value"]["operation"], "warehouse.importDownloads");
}

// The deletion by product decides with the stored global default, as the
// deletion of one item does: a stored "use_original_unitypackage" keeps the
// originals even though the configured default would generate.
TEST_F(WarehouseRoutesTest, DeleteOriginalsByProductReadsTheStoredDefault) {
  service->default_artifact_mode_generate_vpm = true;
  service->vpm_generation = generator;
  db.exec(kiv::zov_store::library_db_fixture::product_insert("booth:77"));
  const std::string item = imported_item();
  // No global default is stored yet, so the configured one set above applies and the generation
  // can succeed.
  const Value generated = call("warehouse.generateVpm", "", {{"warehouseItemId", item}});
  ASSERT_EQ(await_task(generated["value"]["taskId"]).state,
            orch::TaskState::Succeeded);
  auto copies = zs::list_warehouse_item_copies(*db, item);
  ASSERT_TRUE(copies);
  // The mapping ties the item's original to the product, which is how a deletion by product gets
  // to the item.
  ASSERT_TRUE(zs::map_artifact_to_product(*db, (*copies)[0].artifact_sha256, "booth:77", std::nullopt, std::nullopt, "t"));

  EXPECT_EQ(code(call("warehouse.deleteOriginalsByProduct", "", {{"productId", ""}})), "kiv.warehouse.invalid_params");
  EXPECT_EQ(code(call("warehouse.deleteOriginalsByProduct", "", {{"productId", "booth:9"}})),
            "kiv.warehouse.entry_not_found");

  // From here the stored default contradicts the configured one, so the outcome tells which of
  // them the deletion reads.
  ASSERT_TRUE(call("warehouse.setGlobalDefaultMode", "", {{"mode", "use_original_unitypackage"}})["ok"]);
  const Value kept = call("warehouse.deleteOriginalsByProduct", "", {{"productId", "booth:77"}});
  // The count is 1 although the item's task fails below: it is answered before the task's outcome
  // is known and does not say that files are gone.
  EXPECT_EQ(kiv::json::write_compact(kept["value"]),
            R"({"schemaVersion":"0.5","operation":"warehouse.deleteOriginalsByProduct","result":)"
            R"({"productId":"booth:77","deletedItemCount":1}})");
  // This answer carries no task id, so the id is taken from the latest accepted event.
  const orch::StoredTask task = await_task(last_accepted());
  ASSERT_EQ(task.state, orch::TaskState::Failed);
  EXPECT_EQ(task.error->code, "kiv.warehouse.invalid_state");
  EXPECT_TRUE(fs::exists((*copies)[0].stored_path));

  // Only the stored default changes, and the same request now removes the file it kept before.
  ASSERT_TRUE(call("warehouse.setGlobalDefaultMode", "", {{"mode", "generate_vpm"}})["ok"]);
  ASSERT_TRUE(call("warehouse.deleteOriginalsByProduct", "", {{"productId", "booth:77"}})["ok"]);
  EXPECT_EQ(await_task(last_accepted()).state,
            orch::TaskState::Succeeded);
  EXPECT_FALSE(fs::exists((*copies)[0].stored_path));
}

// The families through the real frame loop: the answers as response frames,
// the import's task events as event frames on a later turn.
TEST_F(WarehouseRoutesTest, ServedThroughTheFrameLoop) {
  // A host state of its own, sharing the fixture's task store and service, so the loop works on
  // the same database and folders.
  auto shared = std::make_shared<kiv::provider_host::HostState>();
  shared->provider_instance_id = "provider-test";
  shared->task_store = store;
  shared->acquisition = service;
  // Started before the import is sent, so that its "task.accepted" is forwarded too; the check on
  // the first event relies on that.
  kiv::provider_host::start_runtime_event_forwarder(*runtime, shared->runtime_events);
  kiv::test::InProcessHost host(shared);
  const Value empty = host.request_payload("w1", "warehouse.listEntries", {{"params", Value::object()}});
  EXPECT_EQ(kiv::json::write_compact(empty["value"]),
            R"({"schemaVersion":"0.6","operation":"warehouse.listEntries","result":{"entries":[]}})");

  const fs::path folder = sources / "Loop";
  ts::write_text(folder / "Av.unitypackage", "package");
  const Value params{{"schemaVersion", "0.1"}, {"sourceFolders", {folder.string()}}};
  const Value accepted = host.request_payload(
      "i1", "library.importFolders", {{"kind", "command"}, {"commandId", "cmd-loop"}, {"params", params}});
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  EXPECT_EQ(accepted["value"]["correlationId"], "corr-i1");
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  // The loop writes the forwarded task events on its own turns.
  std::vector<std::string> kinds;
  const auto completed = [&] { return std::find(kinds.begin(), kinds.end(), "task.completed") != kinds.end(); };
  // Ends with the completed event or when no further frame comes; in the second case the check on
  // completed() below fails.
  while (!completed()) {
    auto frame = host.next_frame();
    if (!frame) break;
    // Other frames can arrive in between, so only events of this import are collected.
    if ((*frame)["kind"] == "event" && (*frame)["payload"]["taskId"] == task_id) {
      kinds.push_back((*frame)["payload"]["kind"].get<std::string>());
    }
  }
  // Asked after the completed event, when the imported item must already be in the listing under
  // its folder's name, "Loop".
  const Value listed = host.response_to("w2", "warehouse.listEntries", {{"params", Value::object()}});
  // Has to hold before front() is called, which is undefined on an empty vector.
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "task.accepted");
  EXPECT_TRUE(completed());
  EXPECT_EQ(listed["value"]["result"]["entries"][0]["displayName"], "Loop") << listed.dump();
  host.close_input();
  EXPECT_TRUE(host.finish());
}

}  // namespace warehouse_routes_test
