// The "recipe." methods over a recipe document store in a temporary folder:
// the params each method accepts, the listing's filter, paging and limits,
// the revision conflict and the resolve task's acceptance.
#include "provider-host/recipe_routes/recipe_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/recipe_routes/project_path_params.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace recipe_routes_test {

namespace ph = kiv::provider_host;
namespace orch = kiv::orchestrator;
using kiv::json::Value;

Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// Lets a table row name its outcome in one word or code: "ok" for success, otherwise the error
// code, which has to be text.
std::string code(const Value& envelope) {
  if (envelope.value("ok", false)) return "ok";
  return envelope["error"]["code"].get<std::string>();
}

// A host with a real recipe store and no task runtime. The store's clock captures this object's
// address, so a Routes must not be copied or moved once built. dir comes first because the stores
// take paths from it.
struct Routes {
  kiv::test_support::TempDir dir;
  // Shared with service, so a runtime that a test sets on plans later is seen by the next call
  // through the service.
  std::shared_ptr<ph::PlanService> plans = std::make_shared<ph::PlanService>();
  ph::ProductionRecordsService service;
  int stamp = 0;

  Routes() {
    // Every save is one second later than the one before.
    plans->recipes = std::make_shared<const orch::StoredRecipeStore>(orch::StoredRecipeStore{
        dir.path() / "recipe-documents", [this] {
          // The zero keeps text order equal to save order up to 99 saves: 9 gives "09" and sorts
          // before "10". The first save is stamped 01.
          ++stamp;
          return "2026-01-01T00:00:" + std::string(stamp < 10 ? "0" : "") + std::to_string(stamp) + ".000Z";
        }});
    plans->plans = std::make_shared<const orch::ApprovedPlanStore>(dir.path() / "plans");
    plans->production_evidence_folder = dir.path() / "evidence";
    service.plans = plans;
  }

  // The payload is the whole request body, "params" included, so tests can also leave that member
  // out or give it a wrong type. Acquisition is null unless passed, and only the resolve test
  // needs it.
  Value call(const std::string& method, const std::string& payload, const ph::AcquisitionService* acquisition = nullptr) {
    return ph::handle_recipe_request(&service, acquisition, method, parse(payload), "req-1", "corr-1");
  }
  // The default base 0 means a new document; saving an existing id again needs its current
  // revision.
  Value save(const std::string& id, const std::string& title, std::uint64_t base = 0) {
    Value document = {{"recipeId", id}, {"title", title}};
    Value payload = Value::object();
    payload["params"] = {{"recipeDocument", document}, {"baseRevision", base}};
    return ph::handle_recipe_request(&service, nullptr, "recipe.save", payload, "req-1", "corr-1");
  }
};

TEST(RecipeRoutes, UnavailableAndUnknownMethods) {
  // The payload has no params either, so getting "unavailable" shows that the service is checked
  // first.
  const Value none = ph::handle_recipe_request(nullptr, nullptr, "recipe.get", Value::object(), "r", "c");
  EXPECT_EQ(code(none), "kiv.recipe.unavailable");
  EXPECT_EQ(none["error"]["category"], "unavailable");
  Routes r;
  const Value unknown = r.call("recipe.delete", R"({"params":{"recipeId":"a"}})");
  EXPECT_EQ(code(unknown), "kiv.provider.unknown_method");
  EXPECT_EQ(unknown["error"]["messageKey"], "errors.provider.unknownMethod");
}

TEST(RecipeRoutes, GetParamsAndAnswers) {
  Routes r;
  ASSERT_EQ(code(r.save("alpha", "Alpha")), "ok");
  struct Case {
    const char* payload;
    const char* code;
  };
  // The params must hold exactly one member, a non-empty text. "has space" meets that and is
  // refused later by the store, while "beta" is an acceptable id with no document.
  const std::vector<Case> cases = {
      {R"({"params":{"recipeId":"alpha"}})", "ok"},
      {R"({})", "kiv.recipe.invalid_params"},
      {R"({"params":{}})", "kiv.recipe.invalid_params"},
      {R"({"params":{"recipeId":""}})", "kiv.recipe.invalid_params"},
      {R"({"params":{"recipeId":5}})", "kiv.recipe.invalid_params"},
      {R"({"params":{"recipeId":"alpha","text":"x"}})", "kiv.recipe.invalid_params"},
      {R"({"params":{"recipeId":"has space"}})", "kiv.recipe.store_failed"},
      {R"({"params":{"recipeId":"beta"}})", "kiv.recipe.not_found"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(r.call("recipe.get", c.payload)), c.code) << c.payload;
  const Value got = r.call("recipe.get", R"({"params":{"recipeId":"alpha"}})");
  // The document comes back as saved, beside the store's own revision and time; neither is written
  // into it.
  EXPECT_EQ(kiv::json::write_compact(got["value"]),
            R"({"recipeId":"alpha","revision":1,"updatedAt":"2026-01-01T00:00:01.000Z",)"
            R"("recipeDocument":{"recipeId":"alpha","title":"Alpha"}})");
  const Value missing = r.call("recipe.get", R"({"params":{"recipeId":"beta"}})");
  EXPECT_EQ(missing["error"]["category"], "validation");
  EXPECT_EQ(missing["error"]["messageKey"], "errors.recipe.notFound");
}

TEST(RecipeRoutes, SaveParamsAndRevisionConflict) {
  Routes r;
  const Value first = r.save("alpha", "Alpha");
  EXPECT_EQ(kiv::json::write_compact(first["value"]),
            R"({"recipeId":"alpha","revision":1,"updatedAt":"2026-01-01T00:00:01.000Z"})");
  // The document is at revision 1 after the first save, so base 0 is out of date and the title
  // isn't replaced.
  const Value conflict = r.save("alpha", "Alpha again", 0);
  EXPECT_EQ(code(conflict), "kiv.recipe.revision_conflict");
  EXPECT_EQ(conflict["error"]["category"], "conflict");
  EXPECT_EQ(conflict["error"]["messageKey"], "errors.recipe.revisionConflict");
  // The answer names the revision to build on, and the save below succeeds with just that base,
  // giving revision 2.
  EXPECT_EQ(conflict["error"]["currentRevision"], 1);
  EXPECT_FALSE(conflict["error"].contains("params"));
  // Members keep insertion order, so this checks that currentRevision is added after the usual
  // error members.
  EXPECT_EQ(std::prev(conflict["error"].end()).key(), "currentRevision");
  EXPECT_EQ(r.save("alpha", "Alpha again", 1)["value"]["revision"], 2);

  struct Case {
    const char* params;
    const char* code;
  };
  // A base that isn't a whole number of zero or more is a params error, and so are a missing or
  // extra member and an id that isn't text. An empty id or one with a space is text, so the store
  // refuses it. Base 3 for a document that doesn't exist is a conflict, not a not-found.
  const std::vector<Case> cases = {
      {R"({"recipeDocument":{"recipeId":"b"},"baseRevision":1.5})", "kiv.recipe.invalid_params"},
      {R"({"recipeDocument":{"recipeId":"b"},"baseRevision":-1})", "kiv.recipe.invalid_params"},
      {R"({"recipeDocument":{"recipeId":"b"},"baseRevision":"0"})", "kiv.recipe.invalid_params"},
      {R"({"recipeDocument":{"recipeId":"b"},"baseRevision":0,"extra":1})", "kiv.recipe.invalid_params"},
      {R"({"recipeDocument":{"recipeId":"b"}})", "kiv.recipe.invalid_params"},
      {R"({"baseRevision":0})", "kiv.recipe.invalid_params"},
      {R"({"recipeDocument":[],"baseRevision":0})", "kiv.recipe.invalid_params"},
      {R"({"recipeDocument":{"recipeId":7},"baseRevision":0})", "kiv.recipe.invalid_params"},
      {R"({"recipeDocument":{"recipeId":""},"baseRevision":0})", "kiv.recipe.store_failed"},
      {R"({"recipeDocument":{"recipeId":"a b"},"baseRevision":0})", "kiv.recipe.store_failed"},
      {R"({"recipeDocument":{"recipeId":"b"},"baseRevision":3})", "kiv.recipe.revision_conflict"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(r.call("recipe.save", std::string(R"({"params":)") + c.params + "}")), c.code) << c.params;
  }
  EXPECT_EQ(code(r.call("recipe.save", "{}")), "kiv.recipe.invalid_params");
  // A refused save writes nothing.
  EXPECT_EQ(code(r.call("recipe.get", R"({"params":{"recipeId":"b"}})")), "kiv.recipe.not_found");
}

TEST(RecipeRoutes, ListFilterLimitsAndPaging) {
  Routes r;
  // Five documents, the newest last; one without a text title.
  ASSERT_EQ(code(r.save("r1", "Summer Dress")), "ok");
  ASSERT_EQ(code(r.save("r2", "Winter coat")), "ok");
  // The title is spelled as UTF-8 bytes, so it doesn't depend on how the compiler reads the
  // source. The space before "hair" also ends the last hex escape.
  ASSERT_EQ(code(r.save("r3", "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91 hair")), "ok");  // "ΣΟΦΙΑ hair"
  ASSERT_EQ(code(r.save("r4", "dress shoes")), "ok");
  Value untitled = Value::object();
  // Built by hand because save() takes only a text title.
  untitled["params"] = {{"recipeDocument", {{"recipeId", "r5"}, {"title", 3}}}, {"baseRevision", 0}};
  ASSERT_EQ(code(ph::handle_recipe_request(&r.service, nullptr, "recipe.save", untitled, "r", "c")), "ok");

  // Joins the ids of one page in order, each followed by a space; an empty page gives an empty
  // string.
  auto ids = [](const Value& envelope) {
    std::string out;
    for (const auto& entry : envelope["value"]["entries"]) out += entry["recipeId"].get<std::string>() + " ";
    return out;
  };
  struct Case {
    const char* params;
    // Counts the matches before paging, so {"limit":2,"offset":1} still reports 5 and an offset
    // past the end reports 5 with no entries.
    std::uint64_t total;
    const char* ids;
  };
  // The newest document comes first. Params that aren't an object, and members of the wrong type,
  // act as if absent. The text filter ignores case beyond ASCII too: lower-case Greek finds the
  // capitals of r3. A limit of 0 is raised to 1, but -1 is ignored and gives all five; an offset
  // of -3 starts at the beginning.
  const std::vector<Case> cases = {
      {"null", 5, "r5 r4 r3 r2 r1 "},
      {"[1]", 5, "r5 r4 r3 r2 r1 "},
      {"{}", 5, "r5 r4 r3 r2 r1 "},
      {R"({"text":"DRESS"})", 2, "r4 r1 "},
      {R"({"text":"\u03c3\u03bf\u03c6"})", 1, "r3 "},
      {R"({"text":""})", 5, "r5 r4 r3 r2 r1 "},
      {R"({"text":7})", 5, "r5 r4 r3 r2 r1 "},
      {R"({"limit":0})", 5, "r5 "},
      {R"({"limit":2,"offset":1})", 5, "r4 r3 "},
      {R"({"limit":-1})", 5, "r5 r4 r3 r2 r1 "},
      {R"({"limit":"2"})", 5, "r5 r4 r3 r2 r1 "},
      {R"({"offset":9})", 5, ""},
      {R"({"offset":-3,"limit":1})", 5, "r5 "},
  };
  for (const auto& c : cases) {
    const Value got = r.call("recipe.list", std::string(R"({"params":)") + c.params + "}");
    ASSERT_EQ(code(got), "ok") << c.params;
    EXPECT_EQ(got["value"]["total"], c.total) << c.params;
    EXPECT_EQ(ids(got), c.ids) << c.params;
  }
  EXPECT_EQ(code(r.call("recipe.list", "{}")), "ok");
  // The numeric title of r5 is listed as an empty text, so the entry keeps its usual shape.
  EXPECT_EQ(kiv::json::write_compact(r.call("recipe.list", R"({"params":{"limit":1}})")["value"]),
            R"({"total":5,"entries":[{"recipeId":"r5","revision":1,"title":"","updatedAt":"2026-01-01T00:00:05.000Z"}]})");
  // Unlike a value of the wrong type, an unknown member is refused, even beside a valid one.
  EXPECT_EQ(code(r.call("recipe.list", R"({"params":{"text":"a","sort":"x"}})")), "kiv.recipe.invalid_params");
  Routes empty;
  // The same holds with no documents stored, so the check doesn't depend on there being anything
  // to list.
  EXPECT_EQ(code(empty.call("recipe.list", R"({"params":{"page":1}})")), "kiv.recipe.invalid_params");
}

TEST(RecipeRoutes, ListLimitIsCappedAt200) {
  Routes r;
  // Five more than the cap, so the total of 205 and the page of 200 can't be confused.
  for (int i = 0; i < 205; ++i) ASSERT_EQ(code(r.save("r" + std::to_string(i), "t")), "ok");
  const Value got = r.call("recipe.list", R"({"params":{"limit":1000}})");
  EXPECT_EQ(got["value"]["total"], 205);
  EXPECT_EQ(got["value"]["entries"].size(), 200u);
}

TEST(RecipeRoutes, ResolveAcceptsATask) {
  Routes r;
  // Declared before acquisition, so the fixture outlives the service that uses its store.
  kiv::zov_store::library_db_fixture::LibraryDb db;
  ph::AcquisitionService acquisition;
  acquisition.library = db.store;
  // No runtime or no library: resolve is unavailable, after the params.
  EXPECT_EQ(code(r.call("recipe.resolve", R"({"params":{"recipeId":"a"}})", &acquisition)),
            "kiv.recipe.resolve_unavailable");
  // There is no runtime yet, but the params error is the one reported, so params are checked
  // before availability.
  EXPECT_EQ(code(r.call("recipe.resolve", R"({"params":{}})", &acquisition)), "kiv.recipe.invalid_params");
  auto store = orch::open_task_store(r.dir.path() / "tasks.db").value();
  // Set through the shared plans object, so the service built earlier in Routes now has a runtime.
  r.plans->task_runtime =
      orch::open_task_runtime_with_store(store, orch::make_system_clock(), orch::make_task_id_source()).value();
  // Now the runtime is there and the library isn't; either one absent is enough to be unavailable.
  EXPECT_EQ(code(r.call("recipe.resolve", R"({"params":{"recipeId":"a"}})")), "kiv.recipe.resolve_unavailable");
  for (const char* params : {"null", "{}", R"({"recipeId":""})", R"({"recipeId":4})"}) {
    EXPECT_EQ(code(r.call("recipe.resolve", std::string(R"({"params":)") + params + "}", &acquisition)),
              "kiv.recipe.invalid_params")
        << params;
  }
  // Other members are ignored; an id without a document is still accepted.
  const Value accepted = r.call("recipe.resolve", R"({"params":{"recipeId":"nothing","x":1}})", &acquisition);
  ASSERT_EQ(code(accepted), "ok");
  // The task id is new in every run, so the expected text is built around the one returned.
  const std::string task = accepted["value"]["task"].get<std::string>();
  EXPECT_EQ(kiv::json::write_compact(accepted["value"]),
            R"({"schemaVersion":"0.5","operation":"recipe.resolve","task":")" + task + R"(","correlationId":"corr-1"})");
  // The task fails with the recipe's not-found error.
  std::optional<orch::TaskSnapshot> snapshot;
  // The task runs in the background, so its state is polled: 500 tries 10 ms apart, about 5
  // seconds at most. The loop ends early once it has failed, and the checks after it report a task
  // that never got there.
  for (int i = 0; i < 500; ++i) {
    snapshot = orch::read_task_snapshot(*r.plans->task_runtime, task);
    if (snapshot && snapshot->state == orch::TaskState::Failed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->state, orch::TaskState::Failed);
}

}  // namespace recipe_routes_test

namespace recipe_routes_test {

// Two helpers read the same payload with different strictness: one decides whether an error may
// repeat the path, the other whether the path can be used.
TEST(ProjectPathParams, OnlyAnExactNonEmptyProjectPath) {
  struct Case {
    const char* payload;
    // True for a lone, non-empty text, even if the path is relative.
    bool echoed;
  };
  // "Work/Avatar" is repeated in errors but not usable as the parameter, because it is relative. A
  // second member beside the path rules out both uses.
  const std::vector<Case> cases = {
      {R"({"params":{"projectPath":"C:/Work/Avatar"}})", true},
      {R"({"params":{"projectPath":"C:/Work/Avatar","note":"x"}})", false},
      {R"({"params":{"projectPath":""}})", false},
      {R"({"params":{"projectPath":"Work/Avatar"}})", true},
      {R"({"params":{"projectPath":3}})", false},
      {R"({"params":{}})", false},
      {R"({"params":["projectPath"]})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    const auto params = ph::error_params_with_project_path(parse(c.payload));
    EXPECT_EQ(params.has_value(), c.echoed) << c.payload;
    // The parameter itself must also be absolute on this system.
    const bool absolute =
        c.echoed && kiv::common::is_absolute_path_text(parse(c.payload)["params"]["projectPath"].get<std::string>());
    // Expected from the platform's own test and not from a column, because "C:/Work/Avatar" is
    // absolute on Windows but not on POSIX systems.
    EXPECT_EQ(ph::project_path_param(parse(c.payload)).has_value(), absolute) << c.payload;
  }
  const auto params = ph::error_params_with_project_path(parse(R"({"params":{"projectPath":"P"}})"));
  // The size is looked at only when there is a value, and the assertion stops the test before the
  // element is read.
  ASSERT_TRUE(params && params->size() == 1u);
  EXPECT_EQ((*params)[0].first, "projectPath");
  EXPECT_EQ(std::get<std::string>((*params)[0].second), "P");
}

}  // namespace recipe_routes_test
