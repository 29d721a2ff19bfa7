// The build-record store: one file "<record id>.json" per material execution
// attempt in one folder. Records are written once and never replaced.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/fs_safe.hpp"
#include "common/result.hpp"
#include "orchestrator/records/build_records.hpp"

namespace kiv::orchestrator {

// 1 to 128 characters, each an ASCII letter, digit, '_' or '-'.
bool is_valid_build_record_id(std::string_view id);

// Reads `<folder>/<id>.json`. Errors: "invalid build record id" (kind
// InvalidPath); the read error of a missing (kind NotFound) or unreadable
// file; "invalid build record: ..." when the text is not a valid record.
Result<BuildRecordV01, common::FsError> read_build_record(const std::filesystem::path& folder,
                                                          std::string_view id);

// Writes `<folder>/<record id>.json` once: the record's text and a line feed
// go to the hidden file `.<id>.tmp`, which is flushed and then linked to the
// final name without replacing an existing file (kind AlreadyExists). A
// leftover `.<id>.tmp` of an interrupted write blocks the id (kind
// AlreadyExists) until it is removed. The
// folder is created when missing. A schemaVersion other than "0.1" is
// refused ("unsupported build record version"), as is a bad record id.
Result<void, common::FsError> write_build_record(const std::filesystem::path& folder,
                                                 const BuildRecordV01& record);

}  // namespace kiv::orchestrator
