/*
 * Finds out where a tool is installed by collecting candidate folders and testing each for the
 * tool's program file. Registry values come first, reduced to folders by
 * folder_from_registry_location, and the caller's known folders follow;
 * list_tool_install_dir_candidates produces folders of that kind from environment variables.
 * detect_tool_installation then walks the candidates in order and returns the first that holds a
 * real program. If none does, the failures seen on the way decide between "unknown", "incomplete"
 * and "missing".
 */
#include "project-manager/installers/tool_detection.hpp"

#include <system_error>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"

namespace kiv::project_manager {
namespace {

using platform::RegistryHive;

struct UninstallKey {
  std::string_view tool;
  RegistryHive hive;
  std::string_view key;
};

// A tool may have several rows, and their order is the order in which its candidates are tried.
constexpr UninstallKey kUninstallKeys[] = {
    {"vrct", RegistryHive::CurrentUser, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VRCT)"},
    {"vrcx", RegistryHive::CurrentUser,
     R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\b0206718-fd05-55bc-8102-799c03909b38)"},
    {"vrcx", RegistryHive::LocalMachine, R"(SOFTWARE\VRCX)"},
    {"vrcs", RegistryHive::CurrentUser, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VRCS)"},
    {"slimevr", RegistryHive::LocalMachine, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\SlimeVR)"},
    {"slimevr", RegistryHive::LocalMachine,
     R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\SlimeVR)"},
};

// Some of these values name a folder and others a file or a command line;
// folder_from_registry_location brings them to one form.
constexpr std::string_view kLocationValues[] = {"InstallLocation", "InstallDir", "DisplayIcon", "UninstallString"};

// Only ASCII blanks can be trimmed byte by byte; values are UTF-8.
bool is_ascii_blank(char c) {
  // The cast comes first because a plain char may be signed, and a byte of a multi-byte character
  // would then be negative and pass the range test.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && common::is_white_space(u);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct Candidate {
  std::string folder;
  std::optional<std::string> version;
};

// The first entry for a folder wins, together with its version. A known folder that the registry
// already named therefore does not erase the version read there.
void add_candidate(std::vector<Candidate>& list, std::string folder, const std::optional<std::string>& version) {
  for (const Candidate& c : list) {
    if (winpath::same_components(c.folder, folder)) return;
  }
  list.push_back({std::move(folder), version});
}

}  // namespace

std::vector<std::filesystem::path> list_tool_install_dir_candidates(std::string_view tool_id,
                                                                     const orchestrator::EnvironmentReader& env) {
  const auto local = env("LOCALAPPDATA");
  const auto program_files = env("ProgramFiles");
  const auto program_files_x86 = env("ProgramFiles(x86)");
  std::vector<std::filesystem::path> out;
  // An unset variable adds no candidate. With LOCALAPPDATA as "C:\Local", the parts "Programs" and
  // "VRCT" give "C:\Local\Programs\VRCT".
  auto add = [&](const std::optional<std::string>& base, std::initializer_list<std::string_view> parts) {
    if (!base) return;
    std::filesystem::path p = common::path_from_utf8(*base);
    for (std::string_view part : parts) p /= std::string(part);
    out.push_back(std::move(p));
  };
  if (tool_id == "vrct") {
    add(local, {"VRCT"});
    add(local, {"Programs", "VRCT"});
  } else if (tool_id == "vrcx") {
    add(local, {"Programs", "VRCX"});
    add(program_files, {"VRCX"});
  } else if (tool_id == "vrcs") {
    add(local, {"VRCS"});
    add(local, {"Programs", "VRCS"});
  } else if (tool_id == "slimevr") {
    add(program_files_x86, {"SlimeVR Server"});
    add(program_files, {"SlimeVR Server"});
  }
  return out;
}

std::optional<std::string> folder_from_registry_location(std::string_view value) {
  std::string_view text = trim(value);
  if (text.empty()) return std::nullopt;
  const bool quoted = text.front() == '"';
  if (quoted) {
    text.remove_prefix(1);
    const auto close = text.find('"');
    if (close != std::string_view::npos) text = text.substr(0, close);
    text = trim(text);
  }
  // Drops an icon index such as ",0" or ",-1". The part after the last comma must be digits, so a
  // folder like "C:\Tools, Inc" keeps its comma.
  if (const auto comma = text.rfind(','); comma != std::string_view::npos) {
    std::string_view index = trim(text.substr(comma + 1));
    if (!index.empty() && index.front() == '-') index.remove_prefix(1);
    if (all_ascii_digits(index)) text = trim(text.substr(0, comma));
  }
  if (!quoted) {
    // Looks for the first ".exe" that is followed by a blank or a slash, since an unquoted path
    // may itself contain spaces. In "C:\my.exe.d\a.exe -u" the first match is followed by a dot,
    // so the search goes on to the second.
    for (std::size_t from = 0;;) {
      const auto at = common::to_ascii_lower(text).find(".exe", from);
      if (at == std::string::npos) break;
      const std::size_t end = at + 4;
      if (end == text.size()) break;
      const char next = text[end];
      if (next == '\t' || next == ' ' || next == '/') {
        text = text.substr(0, end);
        while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
        break;
      }
      from = end;
    }
  }
  // The length is given explicitly because the set begins with a null character, at which a plain
  // literal would end.
  if (text.empty() || text.find_first_of(std::string_view("\0\"*<>?|", 7)) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto name = winpath::file_name(text);
  if (name && common::ends_with_ignore_ascii_case(*name, ".exe") && name->size() > 4) {
    auto parent = winpath::parent(text);
    if (!parent || parent->empty()) return std::nullopt;
    return *parent;
  }
  return std::string(text);
}

// False means the file was judged and is no program, while an error means it could not be judged.
// Callers treat the two differently, so a failed read must not turn into false.
Result<bool, std::error_code> is_pe_executable_file(const std::filesystem::path& path) {
  auto fd = common::File::open(path);
  if (!fd) {
    const std::error_code error = fd.error();
    // The open refuses a link as the last component; the same error from a
    // loop of links on the way there is a failure to read.
    auto link = common::link_info(path);
    if (error == std::errc::too_many_symbolic_link_levels && link && link->kind == common::FileKind::SymbolicLink) {
      return false;
    }
    return Err(error);
  }
  auto st = fd->info();
  if (!st) return Err(st.error());
  if (st->kind == common::FileKind::Directory || st->size < 64) return false;
  char head[2];
  std::size_t got = 0;
  // A read may deliver fewer bytes than asked for, so it is repeated until both have arrived.
  while (got < 2) {
    auto n = fd->read(head + got, 2 - got);
    if (!n) return Err(n.error());
    // The size was at least 64 a moment ago, so an early end means the file changed meanwhile;
    // that is reported as an error, not as a verdict.
    if (*n == 0) return Err(std::make_error_code(std::errc::io_error));
    got += *n;
  }
  return head[0] == 'M' && head[1] == 'Z';
}

ToolInstallation detect_tool_installation(const platform::RegistrySource& registry,
                                          const std::vector<std::filesystem::path>& known_folders,
                                          const InstallerToolEntry& entry) {
  std::vector<Candidate> candidates;
  for (const UninstallKey& key : kUninstallKeys) {
    if (key.tool != entry.tool_id) continue;
    // The version is read once per key and attached to each folder that key yields; a blank one
    // counts as absent.
    std::optional<std::string> version = registry.read_string_value(key.hive, key.key, "DisplayVersion");
    if (version && common::is_blank(*version)) version.reset();
    for (std::string_view value_name : kLocationValues) {
      const auto value = registry.read_string_value(key.hive, key.key, value_name);
      if (!value) continue;
      if (auto folder = folder_from_registry_location(*value)) add_candidate(candidates, std::move(*folder), version);
    }
  }
  // Known folders go last and carry no version, so a registry entry is preferred.
  for (const auto& folder : known_folders) add_candidate(candidates, common::path_to_utf8(folder), std::nullopt);

  // Both are consulted only after the loop, so a later candidate can still turn out installed
  // after an earlier one failed.
  std::optional<std::string> incomplete;
  bool unknown = false;
  for (const Candidate& c : candidates) {
    const std::filesystem::path exe = common::path_from_utf8(c.folder) / entry.exe_name;
    auto found = is_pe_executable_file(exe);
    if (found && *found) {
      // The text form of the path may lose characters that are not valid Unicode; the path beside
      // it is exact.
      return {"installed", common::path_to_utf8_lossy(exe), exe, c.version};
    }
    if (found) {
      if (!incomplete) incomplete = c.folder;
      continue;
    }
    // Compared as conditions: on Windows the codes are the system's own (a
    // missing folder is ERROR_PATH_NOT_FOUND, not ENOENT's value).
    const std::error_code error = found.error();
    // With the program file absent, an existing folder points to a partial installation, and an
    // absent one says nothing.
    if (error == std::errc::no_such_file_or_directory) {
      auto folder = common::file_info(common::path_from_utf8(c.folder));
      if (folder && folder->kind == common::FileKind::Directory && !incomplete) incomplete = c.folder;
    } else if (error == std::errc::not_a_directory || error == std::errc::invalid_argument ||
               error == std::errc::filename_too_long) {
      // Such a path cannot lead to an installed program, so it is passed over without making the
      // result "unknown".
      continue;
    } else {
      unknown = true;
    }
  }
  // "unknown" goes before "incomplete", because the candidate that could not be read might hold
  // the full installation.
  if (unknown) return {"unknown", std::nullopt, std::nullopt, std::nullopt};
  // The second field holds the folder here, whereas for "installed" it holds the program's path.
  if (incomplete) return {"incomplete", incomplete, std::nullopt, std::nullopt};
  return {"missing", std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace kiv::project_manager
