// A VPM repository document (a listing): the repository's name, id and
// URL, and every version of every package it offers.
//
// Reading is strict at the top level only: the document must be an object
// whose "name", "id" and "url" are texts (the URL one that parses) and whose
// "packages" is an object. Below it, a package entry that is not an object
// with a "versions" object, and a version that is not a valid manifest with
// a SemVer "version" text, are skipped: one bad version in a large listing
// must not hide the others.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "project-manager/vpm/package_manifest.hpp"

namespace kiv::project_manager::vpm {

struct RepositoryDocument {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> url;  // normalised
  // Package id -> its readable versions, in the listing's order.
  std::map<std::string, std::vector<PackageManifest>> packages;
  // How many package entries and versions were skipped as malformed.
  std::size_t skipped = 0;
  // The document as received (member order kept), for writing it back.
  std::shared_ptr<const json::Value> source;

  // The versions of a package (byte-exact id), or nullptr when it has none.
  const std::vector<PackageManifest>* versions_of(std::string_view package_id) const;
};

// Reads a parsed document (taken over as the document's `source`).
Result<RepositoryDocument, std::string> read_repository_document(json::Value value);

// Parses and reads a document's text.
Result<RepositoryDocument, std::string> parse_repository_document(std::string_view text);

}  // namespace kiv::project_manager::vpm
