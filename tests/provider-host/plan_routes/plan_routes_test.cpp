// The plan, record and job routes: paging, filters and their errors; and the
// path keys.
#include "provider-host/plan_routes/plan_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/plan_routes/inspection_routes.hpp"
#include "provider-host/plan_routes/path_keys.hpp"
#include "support/temp_dir.hpp"

namespace plan_routes_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
using kiv::json::Value;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;

// Takes the value straight out of the parse result, so it is meant for literals that are known to
// be valid JSON.
Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// Each test builds its own instance: three stores rooted in subdirectories of one temporary
// directory, writers that put files there directly, past the stores, and callers that hand the
// service to the route functions without a provider process. The directory is declared first so
// that it is destroyed last, after the service that points into it. The task runtime stays unset
// here; the job test relies on that.
struct Routes {
  TempDir dir;
  ph::PlanService service;

  Routes() {
    service.plans = std::make_shared<const orch::ApprovedPlanStore>(dir.path() / "plans");
    service.build_records = std::make_shared<const orch::PlanBuildRecordStore>(dir.path() / "records");
    service.inspection_evidence = std::make_shared<const orch::InspectionEvidenceStore>(dir.path() / "inspections");
  }
  // The members text is a raw JSON fragment: empty, or starting with a comma. The id is pasted
  // unescaped into both the file name and "planId", so plan("c", ',"status":"draft"') writes
  // plans/c.json holding {"planId":"c","status":"draft"}.
  void plan(const std::string& id, const std::string& members) {
    write_text(dir.path() / "plans" / (id + ".json"), R"({"planId":")" + id + "\"" + members + "}");
  }
  // Takes the whole document rather than a fragment, so a test can store something that is no
  // object, or no JSON at all.
  void inspection(const std::string& file, const std::string& text) {
    write_text(dir.path() / "inspections" / (file + ".json"), text);
  }
  void record(const std::string& id, const std::string& members) {
    write_text(dir.path() / "records" / (id + ".json"), R"({"buildId":")" + id + "\"" + members + "}");
  }
  // The params text is spliced in as raw JSON, so "null" or "[1]" reaches the route as params that
  // are no object. The last argument comes back as the error's "correlationId".
  Value plan_call(const std::string& method, const std::string& params) {
    return ph::handle_plan_request(service, method, parse(R"({"params":)" + params + "}"), "r1", "c1");
  }
  Value inspection_call(const std::string& params) {
    return ph::handle_inspection_request(service, "inspection.list", parse(R"({"params":)" + params + "}"), "r1",
                                         "c1");
  }
  Value record_call(const std::string& method, const std::string& params) {
    return ph::handle_record_request(service, method, parse(R"({"params":)" + params + "}"), "r1", "c1");
  }
};

// Folds success and failure into one string so that a case table can hold either. A response whose
// "ok" is not true must carry error.code, because the const lookups do not create missing members.
std::string code(const Value& response) {
  return response["ok"] == true ? std::string("ok") : response["error"]["code"].get<std::string>();
}

// Keeps the order of the entries, so comparing the result checks sorting as well as filtering. A
// null or other non-string value becomes "-", but the key itself must be present in each entry.
std::vector<std::string> ids(const Value& entries, const char* key) {
  std::vector<std::string> out;
  for (const Value& e : entries) out.push_back(e[key].is_string() ? e[key].get<std::string>() : "-");
  return out;
}

// Uses 210 plans so that both the default page of 50 and the largest page of 200 leave something
// out.
TEST(PlanRoutes, ListPagingAndFilters) {
  Routes r;
  for (int i = 0; i < 210; ++i) {
    // Zero padding makes text order equal number order, which is why the first entry below is
    // p000. The longest id has four characters, so with its terminator it fits the buffer.
    char id[8];
    std::snprintf(id, sizeof id, "p%03d", i);
    r.plan(id, R"(,"recipeId":"r","status":"draft")");
  }
  struct Case {
    std::string params;
    std::size_t entries;
  };
  // A limit outside the range is clamped when it is 0 (to 1) or 1000 (to 200), but a negative,
  // fractional or text limit falls back to 50. Params that are no object count as no params. An
  // offset at the end gives an empty page, not an error, and 205 with limit 10 gives the 5 plans
  // that remain.
  const Case pages[] = {{"null", 50},          {"[1]", 50},          {R"({"limit":0})", 1},
                        {R"({"limit":1000})", 200}, {R"({"limit":-5})", 50}, {R"({"limit":2.5})", 50},
                        {R"({"limit":"7"})", 50},   {R"({"offset":210})", 0}, {R"({"offset":205,"limit":10})", 5}};
  for (const Case& c : pages) {
    const Value answer = r.plan_call("plan.list", c.params);
    ASSERT_EQ(code(answer), "ok") << c.params;
    // The total counts the plans before paging, so it stays 210 even for the empty page.
    EXPECT_EQ(answer["value"]["total"], 210) << c.params;
    EXPECT_EQ(answer["value"]["entries"].size(), c.entries) << c.params;
  }
  // An unknown key is refused, unlike a known key with a value of the wrong type, which the table
  // above shows being ignored.
  EXPECT_EQ(code(r.plan_call("plan.list", R"({"page":1})")), "kiv.plan.invalid_params");
  // A member the stored plan lacks is listed as null instead of being left out.
  EXPECT_EQ(r.plan_call("plan.list", "{}")["value"]["entries"][0],
            parse(R"({"planId":"p000","recipeId":"r","status":"draft","approvedAt":null})"));
}

// The plans are written as b, a, c and expected as a, b, c, so the listing must sort by id. Plan c
// has neither title nor recipe, which shows how filters treat absent members.
TEST(PlanRoutes, FilterCases) {
  Routes r;
  r.plan("b", R"(,"title":"xaBx","status":"","recipeId":"r1")");
  r.plan("a", R"(,"title":"ΣΑΣ","status":"approved","recipeId":"r2")");
  r.plan("c", R"(,"status":"draft")");
  struct Case {
    std::string params;
    std::vector<std::string> expected;
  };
  // An empty text matches everything, even a plan without a title, while an empty status is a real
  // filter that finds just the plan storing "". A status of the wrong type is ignored. For the
  // sigma case, lower-casing letter by letter would turn ΣΑΣ into σασ and miss the search text
  // σας.
  const Case cases[] = {
      {R"({"text":"Ab"})", {"b"}},
      {R"({"text":"σας"})", {"a"}},  // full lower-casing: the final sigma
      {R"({"text":""})", {"a", "b", "c"}},
      {R"({"status":""})", {"b"}},
      {R"({"status":5})", {"a", "b", "c"}},
      {R"({"recipeId":"r2"})", {"a"}},
      {R"({"text":"zz"})", {}},
  };
  for (const Case& c : cases) {
    const Value answer = r.plan_call("plan.list", c.params);
    EXPECT_EQ(ids(answer["value"]["entries"], "planId"), c.expected) << c.params;
  }
}

// The cases share one store and run in order: d is read as a draft first, approved in the table,
// then read again.
TEST(PlanRoutes, GetApproveAndErrors) {
  Routes r;
  r.plan("d", R"(,"status":"draft","schemaVersion":"0.3")");
  r.plan("s", R"(,"status":"superseded")");
  // The extra key is accepted here, whereas plan.list refuses keys it does not know.
  const Value got = r.plan_call("plan.get", R"({"planId":"d","extra":1})");
  ASSERT_EQ(code(got), "ok");
  EXPECT_EQ(got["value"]["planStatus"], "draft");
  EXPECT_EQ(got["value"]["planDocument"]["planId"], "d");
  struct Case {
    std::string method;
    std::string params;
    std::string expected;
  };
  // The same bad id gives different codes by method: "a.b" is store_failed for get but
  // not_approvable for approve, and an absent plan is not_found for get but store_failed for
  // approve. Approving d twice must succeed both times, so a repeated request does no harm.
  const Case cases[] = {
      {"plan.get", R"({"planId":"a.b"})", "kiv.plan.store_failed"},
      {"plan.get", R"({"planId":"none"})", "kiv.plan.not_found"},
      {"plan.get", R"({"planId":""})", "kiv.plan.invalid_params"},
      {"plan.get", R"({"planId":3})", "kiv.plan.invalid_params"},
      {"plan.get", "null", "kiv.plan.invalid_params"},
      {"plan.approve", R"({"planId":"s"})", "kiv.plan.not_approvable"},
      {"plan.approve", R"({"planId":"a.b"})", "kiv.plan.not_approvable"},
      {"plan.approve", R"({"planId":"none"})", "kiv.plan.store_failed"},
      {"plan.approve", R"({"planId":"d"})", "ok"},
      {"plan.approve", R"({"planId":"d"})", "ok"},
      {"plan.delete", "{}", "kiv.provider.unknown_method"},
  };
  for (const Case& c : cases) {
    const Value answer = r.plan_call(c.method, c.params);
    EXPECT_EQ(code(answer), c.expected) << c.method << " " << c.params;
    if (c.expected != "ok") {
      EXPECT_EQ(answer["error"]["correlationId"], "c1");
      EXPECT_EQ(answer["error"]["recoverable"], true);
    }
  }
  // Reads the plan back to prove that the approval reached the stored document and not just the
  // answer.
  EXPECT_EQ(r.plan_call("plan.get", R"({"planId":"d"})")["value"]["planStatus"], "approved");
  // One file that does not parse fails the whole listing instead of being skipped, so it is
  // written after the other checks.
  write_text(r.dir.path() / "plans" / "bad.json", "{");
  EXPECT_EQ(code(r.plan_call("plan.list", "{}")), "kiv.plan.store_failed");
}

// Record a has an empty recipe and a capitalised status, and ab has no recipe at all, so the
// filters must tell empty from absent and one letter case from another.
TEST(RecordRoutes, ListGetAndErrors) {
  Routes r;
  r.record("b", R"(,"recipeId":"r1","status":"succeeded")");
  r.record("a", R"(,"recipeId":"","status":"Succeeded")");
  r.record("ab", R"(,"status":"failed")");
  struct Case {
    std::string params;
    std::vector<std::string> expected;
  };
  // An empty "recipeId" finds a but not ab, and "status" compares exactly while "text" ignores
  // case. The text "r1" finds nothing because the recipe is not searched. In the last case limit 0
  // is raised to 1, so offset 1 yields the second record alone.
  const Case cases[] = {
      {"\"x\"", {"a", "ab", "b"}},
      {R"({"recipeId":""})", {"a"}},
      {R"({"status":"succeeded"})", {"b"}},
      // A search text matches "buildId", "planId", "status" or "finishedAt" in any letter case.
      {R"({"text":"a"})", {"a", "ab"}},
      {R"({"text":"SUCC"})", {"a", "b"}},
      {R"({"text":"r1"})", {}},
      {R"({"limit":0,"offset":1})", {"ab"}},
  };
  for (const Case& c : cases) {
    const Value answer = r.record_call("record.list", c.params);
    ASSERT_EQ(code(answer), "ok") << c.params;
    EXPECT_EQ(ids(answer["value"]["entries"], "buildId"), c.expected) << c.params;
  }
  EXPECT_EQ(code(r.record_call("record.list", R"({"kind":1})")), "kiv.record.invalid_params");
  // Comparing the written text also fixes the order of the members. The total stays 3 beside a
  // single entry, and absent members appear as null.
  EXPECT_EQ(kiv::json::write_compact(r.record_call("record.list", R"({"limit":1})")["value"]),
            R"({"total":3,"entries":[{"buildId":"a","planId":null,"status":"Succeeded","finishedAt":null}]})");
  const Value got = r.record_call("record.get", R"({"buildId":"ab"})");
  ASSERT_EQ(code(got), "ok");
  // The full document comes back as stored, without the nulls that a list entry gets.
  EXPECT_EQ(kiv::json::write_compact(got["value"]["recordDocument"]), R"({"buildId":"ab","status":"failed"})");
  EXPECT_EQ(code(r.record_call("record.get", R"({"buildId":""})")), "kiv.record.invalid_params");
  EXPECT_EQ(code(r.record_call("record.get", R"({"buildId":1})")), "kiv.record.invalid_params");
  // An id that cannot name a record file is a store failure; a well-formed id with no file behind
  // it is not_found.
  EXPECT_EQ(code(r.record_call("record.get", R"({"buildId":"a/b"})")), "kiv.record.store_failed");
  EXPECT_EQ(code(r.record_call("record.get", R"({"buildId":"zz"})")), "kiv.record.not_found");
  // An unknown method is reported under the record family's own code, not as
  // kiv.provider.unknown_method like on the plan route.
  const Value other = r.record_call("record.purge", "{}");
  EXPECT_EQ(code(other), "kiv.record.unavailable");
  EXPECT_EQ(other["error"]["category"], "unavailable");
}

TEST(InspectionRoutes, NewestFirstFiltersAndRefusals) {
  Routes r;
  // With no inspection written yet the answer is an empty list, not an error.
  EXPECT_EQ(kiv::json::write_compact(r.inspection_call("{}")["value"]),
            R"({"total":0,"entries":[],"schemaVersion":"0.1"})");
  // i1 and i2 share a time, so their order rests on the id alone. i3 holds its avatarRef as plain
  // text instead of an object, and i4 is valid JSON but no object.
  r.inspection("i1", R"({"inspectionId":"i1","avatarRef":{"ref":"av1"},"overallStatus":"pass","performedAt":"2026-01-02T00:00:00Z"})");
  r.inspection("i2", R"({"inspectionId":"i2","avatarRef":{"ref":"av2"},"overallStatus":"fail","performedAt":"2026-01-02T00:00:00Z"})");
  r.inspection("i3", R"({"inspectionId":"i3","avatarRef":"av1","overallStatus":"warn","performedAt":"2026-01-03T00:00:00Z"})");
  r.inspection("i4", "[1,2]");
  struct Case {
    std::string params;
    std::vector<std::string> expected;  // "-" for an entry without an id
  };
  // The avatar filter compares the nested "ref", so "av1" finds i1 and passes over i3, whose
  // avatarRef is that same text without the object around it.
  const Case cases[] = {
      // Newest first, then the larger id; a document that is no object last.
      {"null", {"i3", "i2", "i1", "-"}},
      {R"({"overallStatus":"pass"})", {"i1"}},
      {R"({"overallStatus":3})", {"i3", "i2", "i1", "-"}},
      {R"({"avatarRef":"av1"})", {"i1"}},
      {R"({"offset":1,"limit":2})", {"i2", "i1"}},
  };
  for (const Case& c : cases) {
    const Value answer = r.inspection_call(c.params);
    ASSERT_EQ(code(answer), "ok") << c.params;
    EXPECT_EQ(ids(answer["value"]["entries"], "inspectionId"), c.expected) << c.params;
  }
  // The array document still takes a place in the list, with each listed member null.
  EXPECT_EQ(r.inspection_call("{}")["value"]["entries"][3],
            parse(R"({"inspectionId":null,"avatarRef":null,"overallStatus":null,"performedAt":null})"));
  // The entry shows avatarRef as it was stored, even in the form the filter does not match.
  EXPECT_EQ(r.inspection_call("{}")["value"]["entries"][0]["avatarRef"], "av1");
  // A text status outside the known values is refused although a number was ignored above, and a
  // non-text avatarRef is refused rather than ignored. The filters of the plan and record lists
  // are unknown keys here.
  for (const char* params : {R"({"overallStatus":"PASS"})", R"({"avatarRef":null})", R"({"avatarRef":1})",
                             R"({"text":"x"})", R"({"status":"pass"})", R"({"recipeId":"r"})"}) {
    const Value refused = r.inspection_call(params);
    EXPECT_EQ(code(refused), "kiv.inspection.invalid_params") << params;
    EXPECT_EQ(refused["error"]["messageKey"], "errors.inspection.invalidParams");
  }
  EXPECT_EQ(code(ph::handle_inspection_request(r.service, "inspection.purge", Value::object(), "r", "c")),
            "kiv.inspection.unavailable");
  // Unlike i4, this file is not JSON, and that fails the whole listing.
  write_text(r.dir.path() / "inspections" / "bad.json", "{");
  const Value broken = r.inspection_call("{}");
  EXPECT_EQ(code(broken), "kiv.inspection.store_failed");
  EXPECT_EQ(broken["error"]["category"], "internal");
}

// The first call runs before a task runtime is set, so even a valid request is unavailable; the
// rest need the runtime opened below.
TEST(JobRoute, AcceptsTasksAndRefusesParams) {
  Routes r;
  EXPECT_EQ(code(ph::handle_job_request(r.service, "job.execute", parse(R"({"params":{"planId":"p"}})"), "r", "c")),
            "kiv.job.unavailable");
  auto store = orch::open_task_store(r.dir.path() / "tasks.db").value();
  r.service.task_runtime =
      orch::open_task_runtime_with_store(store, orch::make_system_clock(), orch::make_task_id_source()).value();
  // A missing, empty or non-text plan id is refused with the plan family's code, even on the job
  // route.
  for (const char* params : {"{}", R"({"planId":""})", R"({"planId":5})"}) {
    EXPECT_EQ(code(ph::handle_job_request(r.service, "job.execute", parse(std::string(R"({"params":)") + params + "}"),
                                          "r", "c")),
              "kiv.plan.invalid_params")
        << params;
  }
  EXPECT_EQ(code(ph::handle_job_request(r.service, "job.execute", Value::object(), "r", "c")), "kiv.plan.invalid_params");
  EXPECT_EQ(code(ph::handle_job_request(r.service, "job.cancel", parse(R"({"params":{"planId":"p"}})"), "r", "c")),
            "kiv.job.unavailable");
  // An unknown plan is accepted; the task fails later. Two requests, two tasks.
  const Value first = ph::handle_job_request(r.service, "job.execute", parse(R"({"params":{"planId":"p"}})"), "r", "c");
  // Repeats the first request word for word; it must not be merged with the earlier one.
  const Value second = ph::handle_job_request(r.service, "job.execute", parse(R"({"params":{"planId":"p"}})"), "r", "c");
  ASSERT_EQ(code(first), "ok");
  // The task id is generated, so it is copied from the answer into the expected text, leaving the
  // other members and their order fixed.
  EXPECT_EQ(kiv::json::write_compact(first["value"]),
            R"({"schemaVersion":"0.5","operation":"job.execute","taskId":)" +
                kiv::json::write_compact(first["value"]["taskId"]) + R"(,"correlationId":"c"})");
  EXPECT_NE(first["value"]["taskId"], second["value"]["taskId"]);
}

TEST(PathKeys, KeysAndSets) {
  // Lower-cases the path and turns backslashes into slashes; the next check shows both spellings
  // falling together in a set.
  EXPECT_EQ(ph::path_key(R"(C:\Work\A)"), "c:/work/a");
  EXPECT_EQ(ph::collect_path_key_set({R"(C:\Work\A)", "c:/work/a"}).size(), 1u);
  // Keys are built from the text alone: a trailing separator stays, as does a "." segment, so such
  // spellings of one directory count as different.
  EXPECT_EQ(ph::collect_path_key_set({R"(C:\Work\A)", R"(C:\Work\A\)"}).size(), 2u);
  EXPECT_EQ(ph::collect_path_key_set({R"(C:\Work\.\A)", R"(C:\Work\A)"}).size(), 2u);
  EXPECT_TRUE(ph::collect_path_key_set({}).empty());
  // The single capital letter becomes two code points, i and a combining dot, so a key can have
  // more code points than its path.
  EXPECT_EQ(ph::path_key("D:\\\xc4\xb0"), "d:/i\xcc\x87");  // full mapping of U+0130
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD instead of causing an
  // error.
  EXPECT_EQ(ph::path_key("a\xff"), "a\xef\xbf\xbd");
  const std::string stamp = ph::stamp_now_rfc3339();
  // 24 characters fit a form such as 2026-01-02T00:00:00.000Z: 19 up to the seconds, a point,
  // three digits and the Z. The size is asserted first because the next line indexes into the
  // text.
  ASSERT_EQ(stamp.size(), 24u);
  EXPECT_EQ(stamp[19], '.');
  EXPECT_EQ(stamp.back(), 'Z');
}

}  // namespace plan_routes_test
