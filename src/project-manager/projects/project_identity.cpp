#include "project-manager/projects/project_identity.hpp"

#include <cerrno>
#include <memory>

#include "common/codec_impl.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "platform/final_path.hpp"
#include "project-manager/projects/project_files.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

using json::field;
using json::Unknown;

namespace {

constexpr auto kIdentityDocument = json::record<KivProjectIdentityV1>(
    "KivProjectIdentityV1", Unknown::Ignore,
    field("identityVersion", &KivProjectIdentityV1::identity_version),
    field("markedAt", &KivProjectIdentityV1::marked_at),
    field("note", &KivProjectIdentityV1::note).defaulted());

}  // namespace

KIV_JSON_RECORD(KivProjectIdentityV1, kIdentityDocument)

std::string ProjectIdentityError::to_string() const {
  switch (kind) {
    case Kind::PathUnresolved:
      return "project path could not be resolved: " + os_error.to_string();
    case Kind::PathNotUnicode:
      return "project path is not valid Unicode";
    case Kind::DigestInvalid:
      return "project identity digest is invalid";
  }
  return {};
}

std::string project_identity_from_canonical_text(std::string_view canonical_path) {
  return common::sha256_digest_text(winpath::normalize_windows_path_text(canonical_path));
}

Result<std::string, ProjectIdentityError> compute_project_identity(const fs::path& path) {
  auto canonical = platform::resolve_final_path(path);
  if (!canonical) {
    return Err(ProjectIdentityError{ProjectIdentityError::Kind::PathUnresolved, os_io_error(canonical.error())});
  }
  // Checked before the text is taken, which would replace what is invalid.
  if (!common::path_is_valid_utf8(*canonical)) {
    return Err(ProjectIdentityError{ProjectIdentityError::Kind::PathNotUnicode, {}});
  }
  return project_identity_from_canonical_text(common::path_to_utf8(*canonical));
}

IoError identity_error_to_io_error(const ProjectIdentityError& error) {
  return io_error(IoErrorKind::InvalidInput, error.to_string());
}

std::string_view to_string(IdentityFileStatus status) {
  switch (status) {
    case IdentityFileStatus::Absent: return "absent";
    case IdentityFileStatus::Present: return "present";
    case IdentityFileStatus::Unreadable: return "unreadable";
  }
  return "unreadable";
}

fs::path kiv_folder(const fs::path& project_root) { return project_root / ".kiv"; }
fs::path identity_file_path(const fs::path& project_root) {
  return kiv_folder(project_root) / "project.json";
}

IdentityFileState read_project_identity_file(const fs::path& project_root) {
  auto bytes = common::read_file_bounded(identity_file_path(project_root), kKivDocumentLimit);
  if (!bytes) {
    if (bytes.error().kind == common::FsErrorKind::NotFound) return {IdentityFileStatus::Absent, {}};
    return {IdentityFileStatus::Unreadable, {}};
  }
  auto document = json::from_text<KivProjectIdentityV1>(*bytes);
  if (!document || document->identity_version != 1) return {IdentityFileStatus::Unreadable, {}};
  return {IdentityFileStatus::Present, std::move(document).value()};
}

std::string serialize_project_identity(const KivProjectIdentityV1& document) {
  return json::to_pretty(document);
}

Result<void, IoError> write_project_identity_file(const fs::path& project_root,
                                                  const KivProjectIdentityV1& document) {
  KIV_TRY_VOID(create_kiv_folder(project_root));
  return write_kiv_file(identity_file_path(project_root), serialize_project_identity(document));
}

}  // namespace kiv::project_manager
