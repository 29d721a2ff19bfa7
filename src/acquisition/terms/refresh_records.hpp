// Two records written into the results and requests of the licence-terms
// and warehouse tasks: the terms refresh report and a migration group of a
// library import request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/codec.hpp"

namespace kiv::acquisition {

// A problem of the run itself that no stored document shows: a document
// left unread because the PDF tools are missing or cannot be started.
struct RefreshWarning {
  std::string code;
  std::string message;
  std::string source_id;

  bool operator==(const RefreshWarning&) const = default;
};
KIV_JSON_CODEC(RefreshWarning);

// The result of one terms refresh run. Counts are always written, 0 too;
// "warnings" only when there are any.
struct RefreshReport {
  std::string schema_version;
  std::uint64_t processed_products = 0;
  std::uint64_t parsed_documents = 0;
  std::uint64_t problem_documents = 0;
  std::uint64_t cached_documents = 0;
  std::vector<RefreshWarning> warnings;

  bool operator==(const RefreshReport&) const = default;
};
KIV_JSON_CODEC(RefreshReport);

json::Value serialize_refresh_report(const RefreshReport& report);

// One group of a "library.importGroups" request. Only each file's path is
// written into the import task's request.
struct MigrationFile {
  std::string path;
  std::uint64_t bytes = 0;
  std::int64_t modified_ms = 0;
};
struct MigrationGroup {
  std::string name;
  std::filesystem::path root;
  std::vector<MigrationFile> files;
};

// Appends one {"name", "root", "files"} object per group, in order. A root
// whose bytes are not valid UTF-8 is written with U+FFFD in their place.
void serialize_migration_group_to_json(const std::vector<MigrationGroup>& groups,
                                       json::Value& group_values);

}  // namespace kiv::acquisition
