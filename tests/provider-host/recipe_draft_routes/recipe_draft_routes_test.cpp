// The "recipeDraft." router over an in-process acquisition service: the
// kind each method needs, the codes and categories of its failures, and the
// params handed on (null when the payload has none).
#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/host/host_services.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace recipe_draft_routes_test {

namespace fs = std::filesystem;
namespace ph = kiv::provider_host;
using kiv::json::Value;

// Calls the router directly, without a frame loop. The service is built from `db` and `dir`, which
// are declared before it and so outlive it.
struct Router {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  kiv::test_support::TempDir dir;
  ph::AcquisitionService service;

  Router() {
    service.data_root = dir.path() / "data";
    service.library = db.store;
    // The broken-file check in the test writes into this same directory, so the two names must
    // stay equal. The fake clock keeps the store independent of real time.
    service.recipe_drafts = std::make_shared<kiv::acquisition::recipe_draft::RecipeDraftStore>(
        dir.path() / "recipe-selection-drafts", std::make_shared<kiv::orchestrator::FakeClock>());
  }

  // Takes the service as a pointer so that a test can pass null for a host without acquisition.
  // The ids are fixed, and the test looks for them in the answers.
  Value call(const std::string& method, const Value& payload, const ph::AcquisitionService* acquisition) {
    return ph::handle_recipe_draft_family_request(acquisition, nullptr, method, payload, "req-1", "corr-1");
  }
  Value call(const std::string& method, const Value& payload) { return call(method, payload, &service); }
};

// Builds a request payload: payload("query", list) gives
// {"kind":"query","params":{"schemaVersion":"0.1"}}. Cases that need a missing or wrongly typed
// member write the value out by hand.
Value payload(const char* kind, Value params) {
  Value out = {{"kind", kind}};
  out["params"] = std::move(params);
  return out;
}

// One router serves all the cases, and the order counts: the table expects draft "recipe-draft-a"
// to be missing, so its broken file is written only after the loop.
TEST(RecipeDraftRouter, KindsCodesAndCategories) {
  Router router;
  const Value list = {{"schemaVersion", "0.1"}};
  const Value get = {{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-a"}};
  struct Case {
    const char* name;
    const char* method;
    Value payload;
    const char* code;  // empty: answered ok
    const char* category;
  };
  // A wrong, missing or non-text kind gives invalid_params, as does an unknown method under either
  // kind. A well-formed get reaches the store, whose draft_not_found comes through unchanged. The
  // legacy census is unavailable even though the acquisition service is present.
  const std::vector<Case> cases = {
      {"list as a query", "recipeDraft.list", payload("query", list), "", ""},
      {"list as a command", "recipeDraft.list", payload("command", list), "kiv.recipe_draft.invalid_params",
       "validation"},
      {"save without kind", "recipeDraft.save", Value{{"params", list}}, "kiv.recipe_draft.invalid_params",
       "validation"},
      {"kind not a text", "recipeDraft.get", Value{{"kind", 1}, {"params", get}}, "kiv.recipe_draft.invalid_params",
       "validation"},
      {"payload not an object", "recipeDraft.get", Value::array(), "kiv.recipe_draft.invalid_params", "validation"},
      {"unknown method as a query", "recipeDraft.delete", payload("query", get), "kiv.recipe_draft.invalid_params",
       "validation"},
      {"unknown method as a command", "recipeDraft.delete", payload("command", get),
       "kiv.recipe_draft.invalid_params", "validation"},
      {"params missing", "recipeDraft.list", Value{{"kind", "query"}}, "kiv.recipe_draft.invalid_params",
       "validation"},
      {"handler code passes through", "recipeDraft.get", payload("query", get), "kiv.recipe_draft.draft_not_found",
       "validation"},
      {"status of a missing draft", "recipeDraft.selectionStatus", payload("query", get),
       "kiv.recipe_draft.draft_not_found", "validation"},
      {"materials as a command", "recipeDraft.materialsForLine", payload("command", get),
       "kiv.recipe_draft.invalid_params", "validation"},
      {"legacy census", "recipeDraft.legacyCensus", payload("query", list), "kiv.recipe_draft.unavailable",
       "unavailable"},
      {"legacy migration as a query", "recipeDraft.migrateLegacy", payload("query", list),
       "kiv.recipe_draft.invalid_params", "validation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value answer = router.call(c.method, c.payload);
    EXPECT_EQ(answer["requestId"], "req-1");
    // An accepted request has no "error" to look into, so the remaining checks are skipped.
    if (std::string(c.code).empty()) {
      EXPECT_EQ(answer["ok"], true) << answer.dump();
      continue;
    }
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"]["code"], c.code);
    EXPECT_EQ(answer["error"]["category"], c.category);
    // One message key is shared by these failures, so a client has to tell them apart by code.
    EXPECT_EQ(answer["error"]["messageKey"], "errors.recipe.draftFailed");
    EXPECT_EQ(answer["error"]["correlationId"], "corr-1");
  }

  // A broken draft file is the store's failure.
  kiv::test_support::write_text(router.dir.path() / "recipe-selection-drafts" / "recipe-draft-a.json", "{");
  // The lone "{" is unfinished JSON. The same request gave draft_not_found in the table; now that
  // the file exists, its content is at fault and the category changes from validation to internal.
  const Value broken = router.call("recipeDraft.get", payload("query", get));
  EXPECT_EQ(broken["error"]["code"], "kiv.recipe_draft.store_failed");
  EXPECT_EQ(broken["error"]["category"], "internal");

  // Without the acquisition services every method is unavailable, whatever its kind.
  for (const char* kind : {"query", "command"}) {
    // With the service, a list sent as a command is refused with invalid_params. Here it gives
    // unavailable, so the missing service is noticed before the kind is checked.
    const Value answer = router.call("recipeDraft.list", payload(kind, list), nullptr);
    EXPECT_EQ(answer["error"]["code"], "kiv.recipe_draft.unavailable");
    EXPECT_EQ(answer["error"]["category"], "unavailable");
  }
}

}  // namespace recipe_draft_routes_test
