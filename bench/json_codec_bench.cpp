// Throughput of the JSON layer against nlohmann's own parser on the same
// text, on two documents:
// - "mixed": a ~1 MiB compact document of mixed records;
// - "run": a stored document shaped like a production run document (pretty
//   text of about 4 MB: hundreds of steps with log lines and free JSON);
// - "japanese": a ~1 MiB compact list of marketplace products whose titles
//   and descriptions are Japanese text (the strings' UTF-8 check dominates).
// Reads: the strict reader alone (ParseStrict), with a full source map
// (ParseWithSourceMap), with the repeats only, positions found on demand
// (ParseKeepingRepeats, what stored documents use); the whole read of a
// stored record (RunDocFromText; RunDocFromTextFullMap is the same read
// through a full source map), and of one with a fault in its last line
// (RunDocFromTextFaultAtEnd: the error path, positions included). Plus the
// compact writer.
//
// Compare ratios within one run: the machine's load moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/codec_impl.hpp"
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

void BM_WriteCompact(benchmark::State& state) {
  const Value& value = payload_value();
  for (auto _ : state) {
    std::string out = kiv::json::write_compact(value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_text().size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

// Marketplace products as a shop's pages describe them: most string bytes
// are three-byte UTF-8 sequences, with some two- and four-byte ones.
const std::string& japanese_text() {
  static const std::string text = [] {
    Value products = Value::array();
    const std::string title = "\xE3\x82\xAA\xE3\x83\xAA\xE3\x82\xB8\xE3\x83\x8A\xE3\x83\xAB" "3D\xE3\x83\xA2"
                              "\xE3\x83\x87\xE3\x83\xAB\xE3\x80\x8C\xE3\x83\xAB\xE3\x83\x9F\xE3\x83\x8A\xE3\x80\x8D";
    const std::string sentence = "\xE5\x88\xA9\xE7\x94\xA8\xE8\xA6\x8F\xE7\xB4\x84\xE3\x82\x92\xE3\x81\x8A"
                                 "\xE8\xAA\xAD\xE3\x81\xBF\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80\x82"
                                 "caf\xC3\xA9 \xF0\x9F\x98\x80 ";
    while (products.size() < 2600) {
      const std::size_t i = products.size();
      Value p = Value::object();
      p["productId"] = "booth:" + std::to_string(4000000 + i);
      p["title"] = title + std::to_string(i);
      std::string description;
      for (std::size_t k = 0; k < 6 + i % 5; ++k) description += sentence;
      p["description"] = std::move(description);
      p["shopName"] = "\xE3\x81\x8B\xE3\x81\xB5\xE3\x81\x87\xE3\x81\x8F\xE3\x82\x8D\xE3\x81\x97\xE3\x82\x93";
      p["price"] = 500 + static_cast<int>(i % 40) * 100;
      products.push_back(std::move(p));
    }
    Value doc = Value::object();
    doc["products"] = std::move(products);
    return kiv::json::write_compact(doc);
  }();
  return text;
}

}  // namespace

// ------------------------------------------------ a stored run-shaped record

namespace json_codec_bench {

using kiv::json::field;
using kiv::json::Unknown;

enum class StepState : std::uint8_t { Running, Succeeded, Failed, Stopped };
KIV_JSON_CODEC(StepState);
KIV_JSON_ENUM(StepState,
              kiv::json::enumeration<StepState>("StepState", "running", "succeeded", "failed", "stopped"))

struct LogLine {
  std::string at;
  std::string level;
  std::string text;
  std::optional<std::string> path;
};
KIV_JSON_CODEC(LogLine);
KIV_JSON_RECORD(LogLine, kiv::json::record<LogLine>("LogLine", Unknown::Ignore, field("at", &LogLine::at),
                                                    field("level", &LogLine::level),
                                                    field("text", &LogLine::text),
                                                    field("path", &LogLine::path)))

struct Step {
  std::string id;
  std::string kind;
  StepState state = StepState::Running;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::uint64_t progress = 0;
  std::vector<LogLine> lines;
  std::vector<std::string> warnings;
  kiv::json::Value result;
};
KIV_JSON_CODEC(Step);
KIV_JSON_RECORD(Step, kiv::json::record<Step>(
    "Step", Unknown::Ignore, field("id", &Step::id), field("kind", &Step::kind),
    field("state", &Step::state), field("startedAt", &Step::started_at),
    field("endedAt", &Step::ended_at), field("progress", &Step::progress).defaulted(),
    field("lines", &Step::lines), field("warnings", &Step::warnings).defaulted().omit_when_empty(),
    field("result", &Step::result)))

struct RunDoc {
  std::string schema_version;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::uint64_t revision = 0;
  std::string run_id;
  std::string phase;
  std::string task_id;
  std::string project_root;
  std::string project_fingerprint;
  std::vector<Step> steps;
  std::map<std::string, std::string> package_pins;
  kiv::json::Value result;
  std::optional<std::string> error;
};
KIV_JSON_CODEC(RunDoc);
KIV_JSON_RECORD(RunDoc, kiv::json::record<RunDoc>(
    "RunDoc", Unknown::Ignore, field("schemaVersion", &RunDoc::schema_version),
    field("createdAt", &RunDoc::created_at).defaulted(), field("completedAt", &RunDoc::completed_at),
    field("revision", &RunDoc::revision).defaulted(), field("runId", &RunDoc::run_id),
    field("phase", &RunDoc::phase), field("taskId", &RunDoc::task_id),
    field("projectRoot", &RunDoc::project_root), field("projectFingerprint", &RunDoc::project_fingerprint),
    field("steps", &RunDoc::steps), field("packagePins", &RunDoc::package_pins).defaulted(),
    field("result", &RunDoc::result), field("error", &RunDoc::error)))

// About 4 MiB of pretty text, as the run store writes it.
const std::string& run_text() {
  static const std::string text = [] {
    RunDoc run;
    run.schema_version = "0.1";
    run.created_at = "2024-05-01T10:00:00.000Z";
    run.revision = 42;
    run.run_id = "run-7f3a9c";
    run.phase = "ready";
    run.task_id = "task-0193";
    run.project_root = "C:\\Users\\creator\\AppData\\Local\\yox-production\\projects\\run-7f3a9c";
    run.project_fingerprint = "sha256:" + std::string(64, 'a');
    for (int p = 0; p < 40; ++p) {
      run.package_pins["com.vrchat.package" + std::to_string(p)] = "3." + std::to_string(p) + ".0";
    }
    for (int s = 0; run.steps.size() < 320; ++s) {
      Step step;
      step.id = "step-" + std::to_string(s);
      step.kind = s % 3 == 0 ? "materials" : s % 3 == 1 ? "optimizer" : "assembly";
      step.state = s % 7 == 0 ? StepState::Failed : StepState::Succeeded;
      step.started_at = "2024-05-01T10:" + std::to_string(10 + s % 50) + ":00.000Z";
      step.ended_at = "2024-05-01T11:" + std::to_string(10 + s % 50) + ":30.250Z";
      step.progress = 100;
      for (int l = 0; l < 60; ++l) {
        LogLine line{"2024-05-01T10:20:" + std::to_string(10 + l % 50) + ".125Z", l % 9 == 0 ? "warning" : "info",
                     "Imported \"Assets/Outfit " + std::to_string(l) + "/Materials/Body.mat\" (caf\xC3\xA9, 12 textures)",
                     std::nullopt};
        if (l % 4 == 0) line.path = "Assets/Outfit " + std::to_string(l) + "/Prefab.prefab";
        step.lines.push_back(std::move(line));
      }
      if (s % 5 == 0) step.warnings = {"texture memory above budget", "missing blend shape"};
      kiv::json::Value facts = kiv::json::Value::object();
      facts["observedSelection"] = kiv::json::Value::array({"Body", "Hair", "Outfit-" + std::to_string(s)});
      facts["textureMemoryMiB"] = 123.5 + s;
      facts["meshes"] = s * 3;
      step.result = kiv::json::Value::object();
      step.result["ok"] = true;
      step.result["facts"] = std::move(facts);
      run.steps.push_back(std::move(step));
    }
    run.result = run.steps.back().result;
    return kiv::json::to_pretty(run);
  }();
  return text;
}

// The benches below read the text that `text` gives.
using TextOf = const std::string& (*)();

void set_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ParseNlohmann(benchmark::State& state, TextOf text_of) {
  const std::string& text = text_of();
  for (auto _ : state) {
    kiv::json::Value v = kiv::json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) state.SkipWithError("nlohmann parse failed");
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, text);
}

void BM_ParseStrict(benchmark::State& state, TextOf text_of) {
  const std::string& text = text_of();
  for (auto _ : state) {
    auto r = kiv::json::parse(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, text);
}

template <auto kParse>
void BM_ParseWithMap(benchmark::State& state, TextOf text_of) {
  const std::string& text = text_of();
  for (auto _ : state) {
    kiv::json::SourceMap map;
    auto r = kParse(text, map);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, text);
}

using Parse = kiv::Result<kiv::json::Value, kiv::json::ParseError> (*)(std::string_view, kiv::json::SourceMap&);
constexpr Parse kWithSourceMap = &kiv::json::parse;
constexpr Parse kKeepingRepeats = &kiv::json::parse_keeping_repeats;

void BM_ParseWithSourceMap(benchmark::State& state, TextOf text_of) {
  BM_ParseWithMap<kWithSourceMap>(state, text_of);
}
void BM_ParseKeepingRepeats(benchmark::State& state, TextOf text_of) {
  BM_ParseWithMap<kKeepingRepeats>(state, text_of);
}

BENCHMARK_CAPTURE(BM_ParseNlohmann, mixed, &payload_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseStrict, mixed, &payload_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWithSourceMap, mixed, &payload_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseKeepingRepeats, mixed, &payload_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseNlohmann, japanese, &japanese_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseStrict, japanese, &japanese_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseNlohmann, run, &run_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseStrict, run, &run_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWithSourceMap, run, &run_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseKeepingRepeats, run, &run_text)->Unit(benchmark::kMillisecond);

// The whole read of a stored record: text -> value -> record.
void BM_RunDocFromText(benchmark::State& state) {
  const std::string& text = run_text();
  for (auto _ : state) {
    auto r = kiv::json::from_text<RunDoc>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_RunDocFromText)->Unit(benchmark::kMillisecond);

// The same read through a full source map, as stored records were read
// before positions were found on demand: the figure the read above replaces.
void BM_RunDocFromTextFullMap(benchmark::State& state) {
  const std::string& text = run_text();
  for (auto _ : state) {
    kiv::json::SourceMap map;
    auto parsed = kiv::json::parse(text, map);
    if (!parsed) state.SkipWithError(parsed.error().to_string().c_str());
    auto r = from_json_value(kiv::json::tag<RunDoc>{}, *parsed, kiv::json::ReadCtx{&map, &*parsed});
    if (!r) state.SkipWithError("the run document was not read");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_RunDocFromTextFullMap)->Unit(benchmark::kMillisecond);

// The same document with a wrong type in its last step: the read fails and
// reports the line and column.
void BM_RunDocFromTextFaultAtEnd(benchmark::State& state) {
  static const std::string text = [] {
    std::string t = run_text();
    const std::string_view progress = "\"progress\": 100";
    const std::size_t at = t.rfind(progress);
    if (at != std::string::npos) t.replace(at, progress.size(), "\"progress\": \"x\"");
    return t;
  }();
  for (auto _ : state) {
    auto r = kiv::json::from_text<RunDoc>(text);
    if (r) state.SkipWithError("the faulty document was read");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_RunDocFromTextFaultAtEnd)->Unit(benchmark::kMillisecond);

}  // namespace json_codec_bench
