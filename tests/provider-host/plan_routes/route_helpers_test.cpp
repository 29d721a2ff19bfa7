// The shared route helpers.
#include "provider-host/plan_routes/route_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "zov-store/zov_store.hpp"

namespace route_helpers_test {

namespace ph = kiv::provider_host;
using kiv::json::Value;

// Feeds small JSON documents to the shared route helpers and compares their answers with fixed
// values. The first test covers digests, hex text and the two sort comparators; the second covers
// the store error mapping, the parameter key checks and the event payload comparison. The cases
// share no state, so their order does not matter.
Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

TEST(RouteHelpers, DigestHexAndOrderings) {
  EXPECT_EQ(ph::json_value_digest_text(Value::object()),
            "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // The digest depends on member order: the same two members swapped give another digest, so a
  // caller must keep the order it received.
  EXPECT_NE(ph::json_value_digest_text(parse(R"({"a":1,"b":2})")), ph::json_value_digest_text(parse(R"({"b":2,"a":1})")));
  const std::uint8_t bytes[] = {0, 171, 16};
  EXPECT_EQ(ph::format_lowercase_hex(bytes), "00ab10");

  std::vector<Value> records = {parse(R"({"buildId":"b"})"), parse(R"({"buildId":"a"})"), parse(R"({"n":1})"),
                                parse(R"({"buildId":"ab"})")};
  // A document without "buildId" sorts before those that have one, and the rest go by text, so "a"
  // comes before "ab" and "ab" before "b".
  std::stable_sort(records.begin(), records.end(), ph::compare_documents_by_build_id);
  EXPECT_EQ(kiv::json::write_compact(Value(records)), R"([{"n":1},{"buildId":"a"},{"buildId":"ab"},{"buildId":"b"}])");

  std::vector<Value> inspections = {parse(R"({"inspectionId":"x"})"),
                                    parse(R"({"performedAt":"2026-01-01T00:00:00.000Z","inspectionId":"a"})"),
                                    parse(R"({"performedAt":"2026-01-02T00:00:00.000Z","inspectionId":"a"})"),
                                    parse(R"({"performedAt":"2026-01-01T00:00:00.000Z","inspectionId":"b"})")};
  // Equal times fall back to the inspection id in descending order, so "b" precedes "a" on
  // 2026-01-01. A document without "performedAt" goes last.
  std::stable_sort(inspections.begin(), inspections.end(), ph::compare_inspection_documents_newest_first);
  std::vector<std::string> order;
  for (const Value& d : inspections) order.push_back(d.value("performedAt", "-").substr(0, 10) + d["inspectionId"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"2026-01-02a", "2026-01-01b", "2026-01-01a", "-x"}));
}

TEST(RouteHelpers, ErrorsParamsAndEvents) {
  const auto error = ph::warehouse_store_failed_error("c", kiv::zov_store::ZovStoreError::json("bad"));
  EXPECT_EQ(error.code, "kiv.warehouse.store_failed");
  EXPECT_EQ(std::get<std::string>(error.params->at("detail")),
            kiv::zov_store::ZovStoreError::json("bad").to_string());
  EXPECT_FALSE(error.recoverable);

  // Keys are compared with their case, so "SourcePaths" is unexpected beside "sourcePaths", while
  // "autoGenerate" and "schemaVersion" are accepted below.
  EXPECT_TRUE(ph::find_unexpected_params_key(parse(R"({"sourcePaths":[],"SourcePaths":[]})"), "sourcePaths"));
  EXPECT_FALSE(ph::find_unexpected_params_key(parse(R"({"sourcePaths":[],"autoGenerate":true,"schemaVersion":"0.2"})"),
                                              "sourcePaths"));
  EXPECT_FALSE(ph::find_unexpected_params_key(Value::object(), "sourcePaths"));
  EXPECT_TRUE(ph::params_have_key_outside_import_groups(parse(R"({"groups":[],"x":1})")));
  EXPECT_FALSE(ph::params_have_key_outside_import_groups(parse(R"({"groups":[],"autoGenerate":false})")));

  kiv::orchestrator::TaskEvent event;
  event.payload = parse(R"({"p":1})");
  event.kind = kiv::orchestrator::TaskEventKind::StateChanged;
  // Equal payloads are not enough: a StateChanged event answers false for its own payload, and the
  // same event as Progress answers true.
  EXPECT_FALSE(ph::event_payload_equals_value(event, event.payload));
  event.kind = kiv::orchestrator::TaskEventKind::Progress;
  EXPECT_TRUE(ph::event_payload_equals_value(event, event.payload));
}

}  // namespace route_helpers_test
