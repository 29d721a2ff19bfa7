// Production domain records: inspections and plans keep an identity of their
// own across the task attempts that work on them. Each identity is stored
// once, with its kind, the task that created it, its document and its
// binding data; rows are never updated or deleted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"

namespace kiv::orchestrator {

struct ProductionDomainRecord {
  std::string kind;  // "inspection" or "plan"
  std::string task_id;
  json::Value document;
  json::Value binding;

  bool operator==(const ProductionDomainRecord&) const = default;
};

// Stores the record unless the identity already has one (then the first
// record stays and the call still succeeds). The JSON texts are stored as
// given; the kind must be "inspection" or "plan" and the task must exist.
StoreResult<void> insert_production_domain_record(TaskStore& store, std::string_view domain_id,
                                                  std::string_view kind, std::string_view task_id,
                                                  std::string_view document_json,
                                                  std::string_view binding_json,
                                                  std::string_view created_at);

StoreResult<std::optional<ProductionDomainRecord>> read_production_domain_record(
    TaskStore& store, std::string_view domain_id);

}  // namespace kiv::orchestrator
