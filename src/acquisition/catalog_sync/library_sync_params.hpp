// The parameters of the four library-sync methods. The readers check the
// form only (keys, JSON types, enumeration names); the run checks the values.
// Every record refuses keys outside its table and reads from the object or
// the positional array form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::acquisition::catalog_sync {

using orchestrator::LibraryType;
using Outcome = orchestrator::LibrarySyncOutcome;

// "catalog.beginLibrarySync"
struct Begin {
  std::string schema_version;
  std::string run_id;
  std::vector<LibraryType> library_types;

  bool operator==(const Begin&) const = default;
};
KIV_JSON_CODEC(Begin);

// "catalog.ingestLibraryPage" within a run
struct Page {
  std::string schema_version;
  std::string run_id;
  LibraryType library_type = LibraryType::Bought;
  std::uint64_t page_number = 0;
  std::string source_url;
  std::string html;
  std::string fetched_at;

  bool operator==(const Page&) const = default;
};
KIV_JSON_CODEC(Page);

// "catalog.finishLibrarySync"; a null "errorCode" reads as absent.
struct Finish {
  std::string schema_version;
  std::string run_id;
  Outcome outcome = Outcome::Completed;
  std::optional<std::string> error_code;

  bool operator==(const Finish&) const = default;
};
KIV_JSON_CODEC(Finish);

// "catalog.librarySyncStatus"
struct Status {
  std::string schema_version;
  std::string run_id;

  bool operator==(const Status&) const = default;
};
KIV_JSON_CODEC(Status);

}  // namespace kiv::acquisition::catalog_sync
