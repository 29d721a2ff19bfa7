/*
 * Finds or creates the stored identity of a material source folder. `build_local_identities`
 * resolves the folder to its canonical path, digests that into a source key and looks the key up
 * in the JSON document; a key not found gets a new entry, and the document is rewritten. The read,
 * the search and the rewrite run under a mutex that all threads of the process share for that
 * document path. The slug and key functions supply the parts of the package id.
 * `material_project_identity` stands apart and touches no document.
 */
#include "unity-bridge/material_identity/material_identity.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/codec_impl.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/final_path.hpp"
#include "project-manager/projects/project_identity.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using json::field;
using json::Unknown;
using project_manager::IoError;
using project_manager::IoErrorKind;

namespace detail_material_identity {

// A member not named here has no field to land in, so the next rewrite of the document drops it.
constexpr auto kLocalPackageIdentity =
    json::record<LocalPackageIdentity>("LocalPackageIdentity", Unknown::Ignore,
                                       field("sourceKey", &LocalPackageIdentity::source_key),
                                       field("packageId", &LocalPackageIdentity::package_id),
                                       field("displayName", &LocalPackageIdentity::display_name))
        .objects_only();

// Must stay a version that `build_local_identities` accepts, or a document without "schemaVersion"
// would be refused.
std::string default_identity_version() { return "0.1"; }

constexpr auto kIdentityDocument =
    json::record<IdentityDocument>(
        "IdentityDocument", Unknown::Ignore,
        field("schemaVersion", &IdentityDocument::schema_version).defaulted(&default_identity_version),
        field("identities", &IdentityDocument::identities).defaulted())
        .objects_only();

constexpr std::uint64_t kMaxIdentityDocumentBytes = 16ull << 20;

// One lock per document path, for the read-modify-write of a document.
std::mutex& identity_document_mutex(const fs::path& path) {
  // Entries are never removed and each mutex sits in its own allocation, so the returned reference
  // stays valid after the registry lock is released and while the map grows.
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto& slot = registry[common::path_to_utf8(fs::absolute(path).lexically_normal())];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The folder as the system resolves it, so that every spelling of one
// source folder gives one key.
Result<std::string, IoError> canonical_folder_text(const fs::path& path) {
  auto resolved = platform::resolve_final_path(path);
  if (!resolved) return Err(project_manager::os_io_error(resolved.error()));
  return common::path_to_utf8(*resolved);
}

}  // namespace detail_material_identity

KIV_JSON_RECORD(LocalPackageIdentity, detail_material_identity::kLocalPackageIdentity)
KIV_JSON_RECORD(IdentityDocument, detail_material_identity::kIdentityDocument)

std::string package_id_slug(std::string_view display_name) {
  std::string slug;
  bool previous_separator = false;
  // Writes the "-" at the start of a run and nothing before the first letter: "My Hat  (v2)"
  // becomes "my-hat-v2-", and the loop after the scan drops the last "-".
  auto separator = [&] {
    if (!slug.empty() && !previous_separator) slug.push_back('-');
    previous_separator = true;
  };
  auto letter = [&](char c) {
    slug.push_back(c);
    previous_separator = false;
  };
  // Full lower-casing turns only these into ASCII letters and digits: A-Z,
  // U+0130 (into "i" and a combining dot, which separates) and U+212A (the
  // Kelvin sign, into "k"). Every other non-ASCII character separates.
  for (char32_t cp : common::decode_utf8_lossy(display_name)) {
    if (cp >= 'A' && cp <= 'Z') {
      letter(static_cast<char>(cp - 'A' + 'a'));
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      letter(static_cast<char>(cp));
    } else if (cp == 0x0130) {
      letter('i');
      separator();
    } else if (cp == 0x212A) {
      letter('k');
    } else {
      separator();
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // The slug is pure ASCII here, so bytes are characters. The cut can fall just after a "-", which
  // is why the end is trimmed a second time.
  if (slug.size() > 32) {
    slug.resize(32);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  // A name written wholly in Japanese ends up here with an empty slug. Ids that share "asset"
  // still differ by the digest part added in `build_local_identities`.
  if (slug.size() < 3) return "asset";
  return slug;
}

// Lower-casing makes "C:\Mats" and "c:\mats" one key. Letters outside ASCII keep their case, so
// paths that differ there give different keys.
std::string material_source_key(std::string_view canonical_path_text) {
  return common::sha256_digest_text(common::to_ascii_lower(canonical_path_text));
}

Result<std::string, IoError> material_project_identity(const fs::path& project) {
  auto identity = project_manager::compute_project_identity(project);
  if (!identity) {
    const auto& error = identity.error();
    // An unresolved path hands on the operating system's own error; the other kinds are
    // translated.
    if (error.kind == project_manager::ProjectIdentityError::Kind::PathUnresolved) return Err(error.os_error);
    return Err(project_manager::identity_error_to_io_error(error));
  }
  return std::move(*identity);
}

Result<IdentityDocument, std::string> read_identity_document(std::string_view bytes) {
  return json::from_text<IdentityDocument>(bytes);
}

Result<void, IoError> write_identity_document(const fs::path& path, const IdentityDocument& document) {
  std::string text = json::to_pretty(document);
  text.push_back('\n');
  common::AtomicWriteOptions options;
  options.temp_suffix = ".tmp";
  options.temp_replaces_extension = true;
  options.create_parent_directories = true;
  auto written = common::write_file_atomic(path, text, options);
  if (!written) return Err(project_manager::from_fs_error(written.error()));
  return ok;
}

Result<LocalPackageIdentity, IoError> build_local_identities(const fs::path& document_path,
                                                             const fs::path& source_folder,
                                                             std::string_view display_name) {
  const std::string trimmed(common::trim_white_space(display_name));
  if (trimmed.empty()) return Err(project_manager::io_error(IoErrorKind::InvalidInput, "empty display name"));
  auto canonical = detail_material_identity::canonical_folder_text(source_folder);
  if (!canonical) return Err(std::move(canonical.error()));
  if (auto st = common::file_info(common::path_from_utf8(*canonical)); !st || st->kind != common::FileKind::Directory) {
    return Err(project_manager::io_error(IoErrorKind::InvalidInput, "source is not a directory"));
  }
  const std::string source_key = material_source_key(common::to_utf8_lossy(*canonical));

  // Held from the read to the write. Without it two threads could start from the same list, and
  // the later write would lose the identity the earlier one added.
  std::lock_guard<std::mutex> lock(detail_material_identity::identity_document_mutex(document_path));
  IdentityDocument document;
  // With no document at the path, the default one stands: version "0.1" and no identities.
  if (common::link_info(document_path)) {
    auto text = common::read_file_bounded(document_path, detail_material_identity::kMaxIdentityDocumentBytes);
    if (!text) return Err(project_manager::from_fs_error(text.error()));
    auto parsed = read_identity_document(*text);
    if (!parsed) return Err(project_manager::io_error(IoErrorKind::InvalidData, parsed.error()));
    document = std::move(*parsed);
  }
  // The reader takes any version text, so the check is made here, before a document of another
  // version could be rewritten in this layout.
  if (document.schema_version != "0.1") {
    return Err(project_manager::io_error(IoErrorKind::InvalidData, "unknown identity version"));
  }
  // A known folder keeps its stored id and name: `display_name` is then unused, though it must
  // still not be blank, and nothing is written.
  for (const auto& identity : document.identities) {
    if (identity.source_key == source_key) return identity;
  }
  std::string chosen = trimmed;
  auto taken = [&](const std::string& name) {
    return std::any_of(document.identities.begin(), document.identities.end(),
                       [&](const LocalPackageIdentity& i) { return i.display_name == name; });
  };
  // With "Hat" and "Hat (2)" in the document, a third folder named "Hat" becomes "Hat (3)". The
  // comparison is exact, so "hat" counts as a different name.
  for (int counter = 2; taken(chosen); ++counter) chosen = trimmed + " (" + std::to_string(counter) + ")";

  LocalPackageIdentity identity;
  identity.source_key = source_key;
  // The slug comes from the trimmed name, not the numbered one, so " (2)" does not enter the id.
  // `substr(7, 12)` skips the 7 characters of "sha256:" and takes the first 12 hex digits.
  identity.package_id = "com.tu-m.kiv.local." + package_id_slug(trimmed) + "." + source_key.substr(7, 12);
  identity.display_name = std::move(chosen);
  document.identities.push_back(identity);
  // Keeps the order that `IdentityDocument` promises, whatever order the folders were added in.
  std::stable_sort(document.identities.begin(), document.identities.end(),
                   [](const LocalPackageIdentity& a, const LocalPackageIdentity& b) {
                     return a.source_key < b.source_key;
                   });
  // The identity is returned only once it is stored; a failed write gives the error instead of an
  // id that a later call would not find.
  KIV_TRY_VOID(write_identity_document(document_path, document));
  return identity;
}

}  // namespace kiv::unity_bridge
