#include "orchestrator/sqlite_task_store/domain_records.hpp"

namespace kiv::orchestrator {

namespace {

StoreResult<json::Value> parse_document(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(TaskStoreError(TaskStoreError::Json{parsed.error().to_string()}));
  return std::move(parsed).value();
}

}  // namespace

StoreResult<void> insert_production_domain_record(TaskStore& store, std::string_view domain_id,
                                                  std::string_view kind, std::string_view task_id,
                                                  std::string_view document_json,
                                                  std::string_view binding_json,
                                                  std::string_view created_at) {
  TaskStore::Locked locked = store.lock();
  KIV_TRY(sqlite::Statement statement,
          locked->prepare("INSERT INTO production_domain_records("
                          "domain_id, kind, task_id, document_json, binding_json, created_at"
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                          "ON CONFLICT(domain_id) DO NOTHING"));
  KIV_TRY_VOID(statement.bind(1, domain_id));
  KIV_TRY_VOID(statement.bind(2, kind));
  KIV_TRY_VOID(statement.bind(3, task_id));
  KIV_TRY_VOID(statement.bind(4, document_json));
  KIV_TRY_VOID(statement.bind(5, binding_json));
  KIV_TRY_VOID(statement.bind(6, created_at));
  KIV_TRY_VOID(statement.run());
  return ok;
}

StoreResult<std::optional<ProductionDomainRecord>> read_production_domain_record(
    TaskStore& store, std::string_view domain_id) {
  TaskStore::Locked locked = store.lock();
  KIV_TRY(sqlite::Statement statement,
          locked->prepare("SELECT kind, task_id, document_json, binding_json "
                          "FROM production_domain_records WHERE domain_id = ?1"));
  KIV_TRY_VOID(statement.bind(1, domain_id));
  KIV_TRY(const bool row, statement.step());
  if (!row) return std::optional<ProductionDomainRecord>();
  ProductionDomainRecord record;
  KIV_TRY(record.kind, statement.column_text(0));
  KIV_TRY(record.task_id, statement.column_text(1));
  KIV_TRY(const std::string document_json, statement.column_text(2));
  KIV_TRY(const std::string binding_json, statement.column_text(3));
  // The document first: a bad document is reported even when the binding is
  // bad too.
  KIV_TRY(record.document, parse_document(document_json));
  KIV_TRY(record.binding, parse_document(binding_json));
  return std::optional<ProductionDomainRecord>(std::move(record));
}

}  // namespace kiv::orchestrator
