// The identity of a Unity project folder and its identity file.
//
// The identity names one project folder on this machine: "sha256:" and the 64
// lower-case hex digits of SHA-256 over the folder's canonical path text
// (links resolved, as stored on disk), spelt as a Windows path without its
// extended-length prefix, with "\" separators and no trailing separator.
// Two spellings of a path to one folder give one identity.
//
// The identity file ".kiv/project.json" marks a project as one of the
// system's own (import by copy marks every copy; notes attach to it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec.hpp"
#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::project_manager {

struct ProjectIdentityError {
  enum class Kind : std::uint8_t {
    PathUnresolved,  // carries the operating-system error
    PathNotUnicode,
    DigestInvalid,   // a stored identity text that does not have the identity form
  };
  Kind kind = Kind::PathUnresolved;
  IoError os_error;  // PathUnresolved only

  // "project path could not be resolved: {}", "project path is not valid
  // Unicode", "project identity digest is invalid".
  std::string to_string() const;
};

// The identity of the existing file-system object `path` names (relative,
// through links, any separator). Nothing is created or changed.
Result<std::string, ProjectIdentityError> compute_project_identity(const std::filesystem::path& path);

// The identity of a canonical path text as the operating system reports it
// (for example \\?\C:\Users\Me\Avatar): normalised, then digested.
std::string project_identity_from_canonical_text(std::string_view canonical_path);

// An invalid-input I/O error whose text is the identity error's display text.
IoError identity_error_to_io_error(const ProjectIdentityError& error);

// The identity document of ".kiv/project.json".
struct KivProjectIdentityV1 {
  std::uint32_t identity_version = 1;
  std::string marked_at;  // a timestamp text, stored as the marking operation gives it
  std::optional<std::string> note;

  bool operator==(const KivProjectIdentityV1&) const = default;
};
KIV_JSON_CODEC(KivProjectIdentityV1);

enum class IdentityFileStatus : std::uint8_t { Absent, Present, Unreadable };

// "absent", "present" or "unreadable".
std::string_view to_string(IdentityFileStatus status);

struct IdentityFileState {
  IdentityFileStatus status = IdentityFileStatus::Absent;
  std::optional<KivProjectIdentityV1> document;  // set exactly when Present

  bool operator==(const IdentityFileState&) const = default;
};

// ".kiv" under a project root, and the paths of the files the system keeps there.
std::filesystem::path kiv_folder(const std::filesystem::path& project_root);
std::filesystem::path identity_file_path(const std::filesystem::path& project_root);

// Never fails: a missing file is Absent; any other read failure, malformed
// text or a version other than 1 is Unreadable.
IdentityFileState read_project_identity_file(const std::filesystem::path& project_root);

// The document's text: two-space pretty JSON, "note" always present (null
// when there is none), no line feed after the closing brace.
std::string serialize_project_identity(const KivProjectIdentityV1& document);

// Creates ".kiv" when missing and replaces ".kiv/project.json" atomically.
Result<void, IoError> write_project_identity_file(const std::filesystem::path& project_root,
                                                  const KivProjectIdentityV1& document);

}  // namespace kiv::project_manager
