/*
 * Finds running processes by executable name and asks one process to close through its windows.
 * The named listings share one walk: take a snapshot, filter it by name, then read the full
 * identity of the matches. An identity obtained that way may be old by the time it reaches the
 * close request, so that function reads the process again and compares before it posts anything.
 */
#include "project-manager/processes/process_listing.hpp"

#include <algorithm>
#include <array>

#include "common/unicode.hpp"

namespace kiv::project_manager {

namespace {

// Entries must stay lower case, because name_is_listed compares a lower-cased name with them byte
// for byte.
constexpr std::array<std::string_view, 2> kDesktopPlayNames = {"steam.exe", "vrchat.exe"};
constexpr std::array<std::string_view, 4> kPicoPcvrNames = {"steam.exe", "vrchat.exe", "pico connect.exe",
                                                            "vrmonitor.exe"};

// Ended since the snapshot, or another user's: not an error of a listing.
bool skipped_in_listing(const ProcessError& error) {
  return error.kind == platform::ProcessErrorKind::Gone || error.kind == platform::ProcessErrorKind::AccessDenied;
}

// Whether `identity` is the process `expected` by creation time and path.
bool still_same(const ProcessIdentity& identity, const ProcessIdentity& expected) {
  // The id is not compared, because the callers read `identity` by the expected id. The creation
  // time is what tells a reused id apart.
  return identity.creation_time == expected.creation_time && same_image_path(identity.image_path, expected.image_path);
}

// Whether the lower-cased `name` is one of `names` (all lower-case). Most
// names are ASCII and are compared without building a lower-case copy.
bool name_is_listed(std::string_view name, std::span<const std::string_view> names) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // below 0x80.
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view listed) { return common::equals_ignore_ascii_case(name, listed); });
  }
  // Full Unicode lower-casing can turn a non-ASCII letter into an ASCII one, such as the Kelvin
  // sign into "k", so these names cannot take the short cut above.
  const std::string lowered = lower_case_text(name);
  return std::find(names.begin(), names.end(), lowered) != names.end();
}

}  // namespace

std::span<const std::string_view> play_process_names(NetworkRoute route) {
  if (route == NetworkRoute::PicoPcvr) return kPicoPcvrNames;
  return kDesktopPlayNames;
}

Result<std::vector<ProcessIdentity>, ProcessError> list_processes_named(
    const platform::ProcessTable& table, std::span<const std::string_view> names) {
  KIV_TRY(const std::vector<ProcessEntry> entries, table.snapshot());
  std::vector<ProcessIdentity> found;
  for (const ProcessEntry& entry : entries) {
    // Filtering before reading identities keeps a failed read of an unrelated process from failing
    // the listing.
    if (!name_is_listed(entry.name, names)) continue;
    auto identity = table.read_identity(entry.pid);
    if (!identity) {
      if (skipped_in_listing(identity.error())) continue;
      return Err(identity.error());
    }
    found.push_back(std::move(identity).value());
  }
  return found;
}

Result<std::vector<ProcessIdentity>, ProcessError> list_play_processes(const platform::ProcessTable& table,
                                                                        NetworkRoute route) {
  return list_processes_named(table, play_process_names(route));
}

Result<std::vector<ProcessIdentity>, ProcessError> list_processes_by_name(const platform::ProcessTable& table,
                                                                           std::string_view lower_case_name) {
  // The one-element span points at this function's own parameter, so it is valid only until the
  // call returns.
  return list_processes_named(table, std::span<const std::string_view>(&lower_case_name, 1));
}

Result<std::vector<ProcessEntry>, ProcessError> list_process_names(const platform::ProcessTable& table) {
  KIV_TRY(std::vector<ProcessEntry> entries, table.snapshot());
  std::erase_if(entries, [](const ProcessEntry& e) { return e.name.empty(); });
  return entries;
}

Result<void, std::string> request_process_close(const platform::ProcessTable& table,
                                                const platform::WindowSystem& windows,
                                                const ProcessIdentity& identity) {
  auto current = table.read_identity(identity.pid);
  // Unlike in the listings, a process that has ended is an error here, passed on as its message.
  if (!current) return Err(current.error().message());
  if (!still_same(*current, identity)) return Err(std::string(kProcessIdentityChanged));

  auto listed = windows.enumerate_top_level_windows();
  if (!listed) return Err(std::string(kNoCloseableWindow));
  bool failed = false;
  int posted = 0;
  for (const platform::TopLevelWindow& window : *listed) {
    if (window.pid != identity.pid) continue;
    // The id may have passed to another process since the first check.
    auto owner = table.read_identity(identity.pid);
    if (!owner || !still_same(*owner, identity)) {
      failed = true;
      continue;
    }
    if (windows.post_close(window.handle)) {
      ++posted;
    } else {
      failed = true;
    }
  }
  // One failure does not stop the loop, yet it decides the result: with three windows, two posts
  // and one failure give an error although two messages were sent.
  if (failed || posted == 0) return Err(std::string(kNoCloseableWindow));
  return ok;
}

}  // namespace kiv::project_manager
