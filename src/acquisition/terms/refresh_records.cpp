#include "acquisition/terms/refresh_records.hpp"

#include "common/codec_impl.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition {

namespace detail_terms_records {

constexpr auto kRefreshWarning = json::record<RefreshWarning>(
    "RefreshWarning", json::Unknown::Refuse, json::field("code", &RefreshWarning::code),
    json::field("message", &RefreshWarning::message), json::field("sourceId", &RefreshWarning::source_id));

constexpr auto kRefreshReport = json::record<RefreshReport>(
    "RefreshReport", json::Unknown::Refuse,
    json::field("schemaVersion", &RefreshReport::schema_version),
    json::field("processedProducts", &RefreshReport::processed_products),
    json::field("parsedDocuments", &RefreshReport::parsed_documents),
    json::field("problemDocuments", &RefreshReport::problem_documents),
    json::field("cachedDocuments", &RefreshReport::cached_documents),
    json::field("warnings", &RefreshReport::warnings).omit_when_empty());

}  // namespace detail_terms_records

KIV_JSON_RECORD(RefreshWarning, detail_terms_records::kRefreshWarning)
KIV_JSON_RECORD(RefreshReport, detail_terms_records::kRefreshReport)

json::Value serialize_refresh_report(const RefreshReport& report) { return json::to_value(report); }

void serialize_migration_group_to_json(const std::vector<MigrationGroup>& groups,
                                       json::Value& group_values) {
  if (!group_values.is_array()) group_values = json::Value::array();
  for (const auto& group : groups) {
    json::Value files = json::Value::array();
    for (const auto& file : group.files) files.push_back(file.path);
    json::Value value = json::Value::object();
    value["name"] = group.name;
    value["root"] = common::path_to_utf8_lossy(group.root);
    value["files"] = std::move(files);
    group_values.push_back(std::move(value));
  }
}

}  // namespace kiv::acquisition
