#include "orchestrator/plan_stores/record_stores.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_impl.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"

namespace kiv::orchestrator {

const RecordStoreRules kApprovedPlanRules{
    "planId",
    "0.3",
    "invalid plan id",
    "planId mismatch between identity and document",
    "unsupported approved-plan schema version",
    "plan already exists; a revised plan is a new plan id",
};
const RecordStoreRules kPlanBuildRecordRules{
    "buildId",
    "0.3",
    "invalid build record id",
    "buildId mismatch between identity and document",
    "unsupported build record schema version",
    "build record already exists; history is immutable",
};
const RecordStoreRules kInspectionEvidenceRules{
    "inspectionId",
    "0.1",
    "invalid inspection id",
    "inspectionId mismatch between identity and document",
    "unsupported inspection evidence schema version",
    "inspection evidence already exists; observations are immutable",
};

namespace detail_record_stores {

RecordStoreError invalid_input(std::string_view text) {
  return RecordStoreError{RecordStoreError::Kind::InvalidInput, std::string(text)};
}

Result<void, RecordStoreError> check_id(const RecordStore& store, std::string_view id) {
  if (!is_valid_record_id(id)) return Err(invalid_input(store.rules().invalid_id_text));
  return ok;
}

Result<json::Value, RecordStoreError> parse_document(const std::string& bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return Err(RecordStoreError{RecordStoreError::Kind::InvalidData, parsed.error().to_string()});
  return std::move(parsed).value();
}

bool member_is_text(const json::Value& document, std::string_view key, std::string_view expected) {
  if (!document.is_object()) return false;
  auto it = document.find(key);
  return it != document.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// "None", or Some("text") with quotes, backslashes and control characters
// escaped: how an unknown status is named in the error.
std::string describe_status(const json::Value& document) {
  auto it = document.is_object() ? document.find("status") : document.end();
  if (!document.is_object() || it == document.end() || !it->is_string()) return "None";
  return "Some(" + json::detail::quoted_for_message(it->get_ref<const std::string&>()) + ")";
}

}  // namespace detail_record_stores

std::string render_record_document(const json::Value& document) {
  std::string text = json::write_pretty(document);
  text += '\n';
  return text;
}

StoreResultDoc read_record_document(const RecordStore& store, std::string_view id) {
  KIV_TRY_VOID(detail_record_stores::check_id(store, id));
  KIV_TRY(auto bytes, read_record_file(store.root(), id));
  if (!bytes) return std::optional<json::Value>();
  KIV_TRY(auto value, detail_record_stores::parse_document(*bytes));
  return std::optional<json::Value>(std::move(value));
}

Result<std::vector<json::Value>, RecordStoreError> list_record_documents(const RecordStore& store) {
  KIV_TRY(auto ids, list_record_ids(store.root()));
  std::vector<json::Value> documents;
  documents.reserve(ids.size());
  for (const std::string& id : ids) {
    KIV_TRY(auto document, read_record_document(store, id));
    if (document) documents.push_back(std::move(*document));
  }
  return documents;
}

Result<std::filesystem::path, RecordStoreError> write_record_document_once(const RecordStore& store,
                                                                           std::string_view id,
                                                                           const json::Value& document) {
  using detail_record_stores::invalid_input;
  const RecordStoreRules& rules = store.rules();
  if (!detail_record_stores::member_is_text(document, "schemaVersion", rules.schema_version)) {
    return Err(invalid_input(rules.schema_text));
  }
  if (!detail_record_stores::member_is_text(document, rules.identity_member, id)) {
    return Err(invalid_input(rules.mismatch_text));
  }
  KIV_TRY(auto existing, read_record_document(store, id));
  if (existing) return Err(RecordStoreError{RecordStoreError::Kind::AlreadyExists, std::string(rules.exists_text)});
  return write_record_once(store.root(), id, render_record_document(document));
}

Result<void, RecordStoreError> publish_approved_plan(const ApprovedPlanStore& store, std::string_view plan_id,
                                                     const json::Value& document) {
  using detail_record_stores::invalid_input;
  using detail_record_stores::member_is_text;
  const RecordStoreRules& rules = store.rules();
  if (!member_is_text(document, "schemaVersion", rules.schema_version)) return Err(invalid_input(rules.schema_text));
  if (!member_is_text(document, "planId", plan_id)) return Err(invalid_input(rules.mismatch_text));
  if (!member_is_text(document, "status", "draft")) {
    return Err(invalid_input("a new plan must be published as draft"));
  }
  KIV_TRY(auto existing, read_record_document(store, plan_id));
  if (existing) return Err(RecordStoreError{RecordStoreError::Kind::AlreadyExists, std::string(rules.exists_text)});
  // The link never replaces a plan that a racing publication placed first.
  KIV_TRY_VOID(write_record_once(store.root(), plan_id, render_record_document(document)));
  return ok;
}

Result<bool, RecordStoreError> approve_plan(const ApprovedPlanStore& store, std::string_view plan_id) {
  KIV_TRY_VOID(detail_record_stores::check_id(store, plan_id));
  KIV_TRY(auto bytes, read_record_file(store.root(), plan_id));
  if (!bytes) {
    return Err(record_system_error("cannot open " + common::path_to_utf8(store.root() / (std::string(plan_id) + ".json")),
                                   std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  KIV_TRY(auto document, detail_record_stores::parse_document(*bytes));
  auto status = document.is_object() ? document.find("status") : document.end();
  if (document.is_object() && status != document.end() && status->is_string()) {
    const std::string& text = status->get_ref<const std::string&>();
    if (text == "draft") {
      *status = "approved";  // in place: the member keeps its position
      KIV_TRY_VOID(write_approved_plan(store, plan_id, document));
      return false;
    }
    if (text == "approved") return true;
    if (text == "superseded") {
      return Err(detail_record_stores::invalid_input("plan is superseded and cannot be approved"));
    }
  }
  return Err(RecordStoreError{RecordStoreError::Kind::InvalidData,
                              "unknown plan status " + detail_record_stores::describe_status(document)});
}

StoreResultDoc read_approved_plan(const ApprovedPlanStore& store, std::string_view plan_id) {
  return read_record_document(store, plan_id);
}

Result<std::vector<json::Value>, RecordStoreError> list_approved_plans(const ApprovedPlanStore& store) {
  return list_record_documents(store);
}

Result<void, RecordStoreError> write_approved_plan(const ApprovedPlanStore& store, std::string_view plan_id,
                                                   const json::Value& document) {
  KIV_TRY_VOID(detail_record_stores::check_id(store, plan_id));
  KIV_TRY_VOID(write_record_replacing(store.root(), plan_id, render_record_document(document)));
  return ok;
}

Result<std::filesystem::path, RecordStoreError> write_plan_build_record(const PlanBuildRecordStore& store,
                                                                        std::string_view build_id,
                                                                        const json::Value& document) {
  return write_record_document_once(store, build_id, document);
}

StoreResultDoc read_plan_build_record(const PlanBuildRecordStore& store, std::string_view build_id) {
  return read_record_document(store, build_id);
}

Result<std::vector<json::Value>, RecordStoreError> list_plan_build_records(const PlanBuildRecordStore& store) {
  return list_record_documents(store);
}

Result<std::filesystem::path, RecordStoreError> write_inspection_evidence(const InspectionEvidenceStore& store,
                                                                          std::string_view inspection_id,
                                                                          const json::Value& document) {
  return write_record_document_once(store, inspection_id, document);
}

StoreResultDoc read_inspection_evidence(const InspectionEvidenceStore& store, std::string_view inspection_id) {
  return read_record_document(store, inspection_id);
}

Result<std::vector<json::Value>, RecordStoreError> list_inspection_evidence(const InspectionEvidenceStore& store) {
  return list_record_documents(store);
}

std::string compute_plan_hash(const json::Value& plan) {
  json::Value copy = plan;
  json::swap_remove(copy, "status");
  json::swap_remove(copy, "planHash");
  return common::sha256_digest_text(json::write_compact(copy));
}

std::string digest_json_value_sha256(const json::Value& value) {
  return common::sha256_digest_text(json::write_compact(value));
}

}  // namespace kiv::orchestrator
