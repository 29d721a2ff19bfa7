// One-time import of the host's share of a legacy combined task database.
//
// The host's tasks are those named by a legacy idempotency record of an
// "environment." command or of "task.startDemo". Their task rows, events and
// idempotency records are copied whole (ids, revisions and event ids kept) in
// one transaction that also writes the marker row
// ("module_split_import_v1", "host"); once the marker is present every later
// import does nothing. The legacy file is attached read-only for the length
// of the call and never changed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "orchestrator/sqlite_task_store/task_store.hpp"

namespace kiv::orchestrator {

StoreResult<void> import_legacy_task_database(TaskStore& store,
                                              const std::filesystem::path& legacy_path);

// The read-only "file:" URI under which a legacy path is attached: separators
// as "/", the "//?/" long-path prefix dropped, and "%", "?" and "#" escaped so
// that they stay part of the file name.
std::string legacy_attach_uri(std::string_view path_text);

// Path equality component by component, with "\" and "/" both separators and
// letter case significant.
bool same_path_components(std::string_view a, std::string_view b);

}  // namespace kiv::orchestrator
