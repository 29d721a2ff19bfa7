// Local package identities: a small JSON document that gives every material
// source folder (keyed by a digest of its canonical path) a stable package
// id and a display name unique within the document, and the identity digest
// of a target Unity project recorded by material executions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

struct LocalPackageIdentity {
  std::string source_key;    // "sha256:" + 64 lower-case hex digits
  std::string package_id;    // "com.tu-m.kiv.local.<slug>.<12 hex digits>"
  std::string display_name;  // trimmed, unique within its document

  bool operator==(const LocalPackageIdentity&) const = default;
};
KIV_JSON_CODEC(LocalPackageIdentity);

struct IdentityDocument {
  std::string schema_version = "0.1";
  std::vector<LocalPackageIdentity> identities;  // sorted by source key

  bool operator==(const IdentityDocument&) const = default;
};
KIV_JSON_CODEC(IdentityDocument);

// The identity of `source_folder`, created and stored in the document at
// `document_path` when the document has none for it yet. Calls on one
// document path are serialised within the process.
Result<LocalPackageIdentity, project_manager::IoError> build_local_identities(
    const std::filesystem::path& document_path, const std::filesystem::path& source_folder,
    std::string_view display_name);

// Strict reading of a document's bytes: one JSON object, repeated keys and
// missing identity members refused; absent members take "0.1" and [].
Result<IdentityDocument, std::string> read_identity_document(std::string_view bytes);

// Replaces the document: pretty text and a line feed go to "<stem>.tmp"
// beside it, are flushed to disk and renamed over the target.
Result<void, project_manager::IoError> write_identity_document(const std::filesystem::path& path,
                                                               const IdentityDocument& document);

// Lower-case ASCII letters and digits of the name, every run of other
// characters one "-", at most 32 characters, "asset" when fewer than 3.
std::string package_id_slug(std::string_view display_name);

// The source key of a canonical path text: SHA-256 over the text with its
// ASCII letters lower-cased (prefix and separators kept).
std::string material_source_key(std::string_view canonical_path_text);

// The identity digest of an existing project folder (canonical path,
// normalised as a Windows path, case kept). Fails with the resolution error,
// or "project path is not valid Unicode".
Result<std::string, project_manager::IoError> material_project_identity(const std::filesystem::path& project);

}  // namespace kiv::unity_bridge
