// Records of a production line document about its materials and its work:
// the sources prepared into the work project, the sources kept with the
// protecting snapshot, the recorded steps and the Avatar Optimizer state.
//
// All four skip keys they do not know. Writers put every key of a prepared
// source, snapshot and step (a step's missing times as null); an optimizer
// state writes "packageVersion" and "report" only when they hold a value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

// One material source imported into the work project.
struct PreparedSource {
  std::string source_id;
  SourceRole role = SourceRole::Auto;
  std::string name;       // the library entry's name
  std::string item_name;  // the library entry's item name
  std::string sha256;     // the package digest, 64 lower-case hex digits as written
  std::vector<std::string> asset_paths;  // as stored: no sorting, no deduplication

  bool operator==(const PreparedSource&) const = default;
};
KIV_JSON_CODEC(PreparedSource);

// Source choices and prepared sources kept together with a snapshot.
struct SourceSnapshot {
  std::vector<SourceChoice> choices;
  std::vector<PreparedSource> sources;

  bool operator==(const SourceSnapshot&) const = default;
};
KIV_JSON_CODEC(SourceSnapshot);

// One recorded stage of a line. The array form takes four to six values.
struct ProductionStep {
  std::string key;     // machine key ("materials", "inspect", ...)
  std::string name;    // title for people
  std::string state;   // "running", "succeeded", "stopped" or "failed"
  std::string detail;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;

  bool operator==(const ProductionStep&) const = default;
};
KIV_JSON_CODEC(ProductionStep);

// Whether Avatar Optimizer is enabled for the line's avatar, the package
// version the editor reported and its last report (any JSON value; null
// reads as none). The array form takes one to three values.
struct OptimizerState {
  bool enabled = false;
  std::optional<std::string> package_version;
  std::optional<json::Value> report;

  bool operator==(const OptimizerState&) const = default;
};
KIV_JSON_CODEC(OptimizerState);

}  // namespace kiv::orchestrator
