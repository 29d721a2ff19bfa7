// The file layer of the folder stores that keep one JSON document per
// identifier ("<id>.json" directly in the store's root).
//
// - A write-once record goes to an exclusively created ".<id>.tmp", is
//   flushed to the disk and gets its final name by a rename that never
//   replaces a file (`common::publish_no_replace`); when the name is taken the
//   temporary file is removed.
// - A replacing write uses the same temporary file and then renames it over
//   the final name.
// - A write that fails removes its temporary file. A ".<id>.tmp" that no
//   write of this process holds (left by a process that ended mid-write) is
//   replaced by the next write of that id; one that a concurrent write of
//   this process holds fails the second write with "already exists".
// - Reads are bounded (`kMaxRecordFileBytes`; a larger file fails as
//   unreadable); a missing file is "absent", not an error.
//
// Failures carry a kind and a display text: the system's message followed
// by " (os error N)" for failures of the operating system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"

namespace kiv::orchestrator {

struct RecordStoreError {
  enum class Kind : std::uint8_t {
    InvalidInput,   // refused by the store's own rules
    AlreadyExists,  // the store's "already exists", or the system's EEXIST
    InvalidData,    // a stored file that does not read as JSON, an unknown state
    NotFound,       // the system's "not found"
    Other,          // any other failure of the system
  };
  Kind kind = Kind::Other;
  std::string text;

  const std::string& to_string() const { return text; }
};

// The largest stored document a read accepts.
inline constexpr std::uint64_t kMaxRecordFileBytes = 16u * 1024u * 1024u;

// 1 to 128 bytes, each an ASCII letter, an ASCII digit, "_" or "-", and not
// a Windows device name ("CON", "nul", "COM1", ...).
bool is_valid_record_id(std::string_view id);

// The error of a failed system call on `what`: its kind from the error's
// portable condition, its text "<what>: <system text> (os error N)".
RecordStoreError record_system_error(std::string_view what, const std::error_code& error);

// Writes `bytes` to "<root>/.<id>.tmp" (created new), flushes it and
// renames it to "<root>/<id>.json" without replacing; an existing final file
// fails the write with the system's "already exists". The temporary file
// never outlives a failed write.
// The root (and its parents) are created first. `id` must already be valid.
Result<std::filesystem::path, RecordStoreError> write_record_once(const std::filesystem::path& root,
                                                                   std::string_view id,
                                                                   std::string_view bytes);

// As `write_record_once`, but renames the temporary file over the final name.
Result<std::filesystem::path, RecordStoreError> write_record_replacing(
    const std::filesystem::path& root, std::string_view id, std::string_view bytes);

// Removes the temporary files ".<id>.tmp" (a valid id, a regular file, not a
// link) directly in `root` that no write of this process holds: what writes
// killed mid-way left. Returns the paths removed; a root that cannot be
// listed, and a file that cannot be removed, are skipped.
std::vector<std::filesystem::path> remove_stale_record_temps(const std::filesystem::path& root);

// The bytes of "<root>/<id>.json", or none when the file does not exist.
Result<std::optional<std::string>, RecordStoreError> read_record_file(const std::filesystem::path& root,
                                                                      std::string_view id);

// The ids of the root's entries named "<id>.json" ("." ids left out, the
// empty id of ".json" kept), sorted by their bytes. A root that cannot be
// examined lists as empty; a failure to read the folder is an error.
Result<std::vector<std::string>, RecordStoreError> list_record_ids(const std::filesystem::path& root);

}  // namespace kiv::orchestrator
