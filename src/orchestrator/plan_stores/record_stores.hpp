// The approved-plan, plan build-record and inspection-evidence stores: one
// pretty JSON file (and a final line feed) per identifier in one folder per
// store, with no index and no cache.
//
// Build records and inspection evidence are written once and never replaced.
// A plan is published once (as a draft, placed with the same no-replace link)
// and its "status" only moves from "draft" to "approved", rewritten in place
// by a replacing rename. Store handles are immutable and safe to share
// between threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/plan_stores/record_files.hpp"

namespace kiv::orchestrator {

// The texts and rules that tell the three stores apart.
struct RecordStoreRules {
  std::string_view identity_member;
  std::string_view schema_version;
  std::string_view invalid_id_text;
  std::string_view mismatch_text;
  std::string_view schema_text;
  std::string_view exists_text;
};

extern const RecordStoreRules kApprovedPlanRules;
extern const RecordStoreRules kPlanBuildRecordRules;
extern const RecordStoreRules kInspectionEvidenceRules;

// A folder of documents under one set of rules.
class RecordStore {
 public:
  RecordStore(std::filesystem::path root, const RecordStoreRules& rules)
      : root_(std::move(root)), rules_(&rules) {}
  const std::filesystem::path& root() const { return root_; }
  const RecordStoreRules& rules() const { return *rules_; }

 private:
  std::filesystem::path root_;
  const RecordStoreRules* rules_;
};

struct ApprovedPlanStore : RecordStore {
  explicit ApprovedPlanStore(std::filesystem::path root) : RecordStore(std::move(root), kApprovedPlanRules) {}
};
struct PlanBuildRecordStore : RecordStore {
  explicit PlanBuildRecordStore(std::filesystem::path root)
      : RecordStore(std::move(root), kPlanBuildRecordRules) {}
};
struct InspectionEvidenceStore : RecordStore {
  explicit InspectionEvidenceStore(std::filesystem::path root)
      : RecordStore(std::move(root), kInspectionEvidenceRules) {}
};

using StoreResultDoc = Result<std::optional<json::Value>, RecordStoreError>;

// The stored file text of a document: pretty JSON and one line feed.
std::string render_record_document(const json::Value& document);

// Shared by the three stores.
StoreResultDoc read_record_document(const RecordStore& store, std::string_view id);
Result<std::vector<json::Value>, RecordStoreError> list_record_documents(const RecordStore& store);
Result<std::filesystem::path, RecordStoreError> write_record_document_once(const RecordStore& store,
                                                                           std::string_view id,
                                                                           const json::Value& document);

// Approved plans.
Result<void, RecordStoreError> publish_approved_plan(const ApprovedPlanStore& store, std::string_view plan_id,
                                                     const json::Value& document);
// Whether the plan was approved already.
Result<bool, RecordStoreError> approve_plan(const ApprovedPlanStore& store, std::string_view plan_id);
StoreResultDoc read_approved_plan(const ApprovedPlanStore& store, std::string_view plan_id);
Result<std::vector<json::Value>, RecordStoreError> list_approved_plans(const ApprovedPlanStore& store);
// The replacing write of approval; not for publication.
Result<void, RecordStoreError> write_approved_plan(const ApprovedPlanStore& store, std::string_view plan_id,
                                                   const json::Value& document);

// Plan build records.
Result<std::filesystem::path, RecordStoreError> write_plan_build_record(const PlanBuildRecordStore& store,
                                                                        std::string_view build_id,
                                                                        const json::Value& document);
StoreResultDoc read_plan_build_record(const PlanBuildRecordStore& store, std::string_view build_id);
Result<std::vector<json::Value>, RecordStoreError> list_plan_build_records(const PlanBuildRecordStore& store);

// Inspection evidence.
Result<std::filesystem::path, RecordStoreError> write_inspection_evidence(const InspectionEvidenceStore& store,
                                                                          std::string_view inspection_id,
                                                                          const json::Value& document);
StoreResultDoc read_inspection_evidence(const InspectionEvidenceStore& store, std::string_view inspection_id);
Result<std::vector<json::Value>, RecordStoreError> list_inspection_evidence(const InspectionEvidenceStore& store);

// "sha256:" and the lower-case hex SHA-256 of the plan's compact JSON text
// after "status" and then "planHash" are swap-removed (the last member takes
// the removed member's place), so approval keeps the hash.
std::string compute_plan_hash(const json::Value& plan);

// "sha256:" and the lower-case hex SHA-256 of the value's compact JSON text.
std::string digest_json_value_sha256(const json::Value& value);

}  // namespace kiv::orchestrator
