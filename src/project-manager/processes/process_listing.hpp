// Listings of running processes and the polite close of one process.
//
// The listings walk one process snapshot: a process that ends between the
// snapshot and the reading of its identity is simply left out, and so is a
// process of another user whose identity may not be read (on POSIX a
// foreign process of the same name would otherwise fail every listing).
// Any other failure fails the listing. A close request is a message to the
// process's top-level windows; nothing here ever ends a process by force.
// All functions are synchronous, thread-safe and keep no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "platform/process_table.hpp"
#include "platform/window_system.hpp"
#include "project-manager/processes/process_identity.hpp"

namespace kiv::project_manager {

using orchestrator::NetworkRoute;
using platform::ProcessEntry;
using platform::ProcessError;

// The lower-case executable names of a play route's processes: "steam.exe"
// and "vrchat.exe", and on "pico_pcvr" also "pico connect.exe" and
// "vrmonitor.exe".
std::span<const std::string_view> play_process_names(NetworkRoute route);

// The identities of the processes whose lower-cased executable name is one of
// `names`, in snapshot order.
Result<std::vector<ProcessIdentity>, ProcessError> list_processes_named(
    const platform::ProcessTable& table, std::span<const std::string_view> names);

// The identities of the route's processes.
Result<std::vector<ProcessIdentity>, ProcessError> list_play_processes(const platform::ProcessTable& table,
                                                                        NetworkRoute route);

// The identities of the processes whose lower-cased executable name is
// `lower_case_name` (a tool's process name).
Result<std::vector<ProcessIdentity>, ProcessError> list_processes_by_name(const platform::ProcessTable& table,
                                                                           std::string_view lower_case_name);

// Every process with a name, its name as the snapshot gives it.
Result<std::vector<ProcessEntry>, ProcessError> list_process_names(const platform::ProcessTable& table);

inline constexpr std::string_view kProcessIdentityChanged = "process identity changed";
inline constexpr std::string_view kNoCloseableWindow = "no closeable window";

// Asks the process `identity` to close by posting a close message to each of
// its top-level windows, after checking that its id still belongs to it.
// Fails with the text of the identity read's error, "process identity
// changed" (the id now names another process, nothing is posted), or "no
// closeable window" (no window, a window whose owner changed, a failed post
// or a failed enumeration).
Result<void, std::string> request_process_close(const platform::ProcessTable& table,
                                                const platform::WindowSystem& windows,
                                                const ProcessIdentity& identity);

}  // namespace kiv::project_manager
