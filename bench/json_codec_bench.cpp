// Throughput of the JSON layer on a ~1 MiB document of mixed records:
// the strict reader against nlohmann's own parser on the same text, and the
// compact writer.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "common/json.hpp"

namespace {

using kiv::json::Value;

// A list of records with nested objects and arrays, strings (some with
// escapes and non-ASCII text), integers, floats, booleans and nulls.
const Value& payload_value() {
  static const Value value = [] {
    Value records = Value::array();
    for (int i = 0; records.size() < 3400; ++i) {
      Value r = Value::object();
      r["id"] = i;
      r["name"] = "item-" + std::to_string(i) + " with a moderately long display name";
      r["kind"] = i % 3 == 0 ? "material" : "outfit";
      r["price"] = 12.5 * i + 0.01;
      r["count"] = -i;
      r["enabled"] = i % 2 == 0;
      r["note"] = nullptr;
      r["tags"] = Value::array({"avatar", "shader", "tag-" + std::to_string(i % 17)});
      Value nested = Value::object();
      nested["path"] = "Assets/Items/" + std::to_string(i) + "/Model.prefab";
      nested["scale"] = Value::array({1.0, 0.5 + i * 1e-3, 2.25e-7});
      nested["label"] = "caf\xC3\xA9 \"quoted\"\ttab\nline";
      nested["size"] = 1048576ULL * static_cast<unsigned long long>(i);
      r["details"] = std::move(nested);
      records.push_back(std::move(r));
    }
    Value doc = Value::object();
    doc["formatVersion"] = 1;
    doc["records"] = std::move(records);
    return doc;
  }();
  return value;
}

const std::string& payload_text() {
  static const std::string text = kiv::json::write_compact(payload_value());
  return text;
}

void BM_ParseStrict(benchmark::State& state) {
  const std::string& text = payload_text();
  for (auto _ : state) {
    auto r = kiv::json::parse(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseStrict)->Unit(benchmark::kMillisecond);

void BM_ParseStrictWithSourceMap(benchmark::State& state) {
  const std::string& text = payload_text();
  for (auto _ : state) {
    kiv::json::SourceMap map;
    auto r = kiv::json::parse(text, map);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrictWithSourceMap)->Unit(benchmark::kMillisecond);

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& text = payload_text();
  for (auto _ : state) {
    Value v = Value::parse(text, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) state.SkipWithError("nlohmann parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
  const Value& value = payload_value();
  for (auto _ : state) {
    std::string out = kiv::json::write_compact(value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_text().size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

// Record codec benchmarks use payload_value() / payload_text() as well.

}  // namespace
