/*
 * Judges whether a Steam app is installed by reading its manifest in each library and then testing
 * the executable the manifest leads to. read_steam_app_install_state drives the work: it loads the
 * text through read_steam_metadata_text, picks single values with find_acf_value and checks them
 * before using them in a path. A complete installation ends the search at once, while other
 * findings are merged into one state over the libraries.
 */
#include "project-manager/installers/steam_metadata.hpp"

#include <system_error>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "project-manager/installers/tool_detection.hpp"

namespace kiv::project_manager {
namespace detail_steam_metadata {

namespace fs = std::filesystem;

common::FsError metadata_error(std::string_view text) {
  return common::FsError{common::FsErrorKind::Io, 0, std::string(text)};
}

// The limit of 32 digits is on the text's length; the id is never converted to a number, so it
// cannot overflow.
bool is_build_id(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An "installdir" names one folder inside the library, nothing else.
bool is_safe_install_dir(std::string_view dir) {
  // Joining an absolute path onto a filesystem path discards the left side, and ".." climbs out of
  // it. Refusing separators, colons and dot names keeps the joined path below the library.
  return !dir.empty() && dir != "." && dir != ".." && dir.find_first_of("/:\\") == std::string_view::npos &&
         dir.find('\0') == std::string_view::npos;
}

enum class ExecutableTest { Program, NotProgram, Unreadable };

// Not found, a folder, a link, a short file or one not starting with "MZ"
// is not a program; any other failure to read it cannot be judged. Compared
// as a condition: on Windows the code is the system's own (a missing folder
// is ERROR_PATH_NOT_FOUND, not ENOENT's value).
ExecutableTest test_executable(const fs::path& path) {
  auto program = is_pe_executable_file(path);
  if (program) return *program ? ExecutableTest::Program : ExecutableTest::NotProgram;
  return program.error() == std::errc::no_such_file_or_directory ? ExecutableTest::NotProgram
                                                                 : ExecutableTest::Unreadable;
}

}  // namespace detail_steam_metadata

Result<std::string, common::FsError> read_steam_metadata_text(const std::filesystem::path& path) {
  auto text = common::read_file_bounded(path, kMaxSteamMetadataBytes);
  if (!text) {
    // Only the size error is replaced. Others pass through with their kind, because
    // read_steam_app_install_state must tell a missing manifest from an unreadable one.
    if (text.error().kind == common::FsErrorKind::TooLarge) {
      return Err(detail_steam_metadata::metadata_error(kOversizedSteamMetadata));
    }
    return Err(std::move(text).error());
  }
  if (!common::is_valid_utf8(*text)) return Err(detail_steam_metadata::metadata_error(kInvalidSteamMetadata));
  return std::move(text).value();
}

// For the text "appid" "250820" with its quotes, the pieces numbered 1 and 3 are kept, giving the
// list appid, 250820. The key matches at index 0, so the result is 250820. Values are compared
// with the key as well, since the flat list does not tell the two apart.
std::optional<std::string> find_acf_value(std::string_view manifest, std::string_view key) {
  // The quoted strings: the pieces between the 1st and 2nd quote, the 3rd
  // and 4th, and so on (the last one may run to the end of the text).
  std::vector<std::string_view> quoted;
  std::size_t piece = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t quote = manifest.find('"', start);
    const std::size_t end = quote == std::string_view::npos ? manifest.size() : quote;
    if (piece % 2 == 1) quoted.push_back(manifest.substr(start, end - start));
    if (quote == std::string_view::npos) break;
    start = quote + 1;
    ++piece;
  }
  std::optional<std::string> found;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i].size() != key.size() || !common::equals_ignore_ascii_case(quoted[i], key)) continue;
    if (found) return std::nullopt;  // ambiguous
    if (i + 1 < quoted.size()) found = std::string(quoted[i + 1]);
  }
  return found;
}

SteamAppInstallation read_steam_app_install_state(const std::vector<std::filesystem::path>& library_folders,
                                                  bool steam_client_present, bool library_list_unreadable,
                                                  const SteamToolEntry& entry) {
  namespace d = detail_steam_metadata;
  namespace fs = std::filesystem;
  // The state only moves from "missing" to "incomplete" to "unknown", never back, so one
  // unreadable library is not hidden by a later one. A complete installation still wins over all
  // of them.
  std::string state = library_list_unreadable ? "unknown" : "missing";
  auto mark_incomplete = [&state] {
    if (state != "unknown") state = "incomplete";
  };
  for (const fs::path& library : library_folders) {
    if (!library.has_parent_path()) continue;
    // For the library "D:/Games/steamapps/common" and app 250820 the manifest is
    // "D:/Games/steamapps/appmanifest_250820.acf".
    const fs::path steamapps = library.parent_path();
    auto manifest = read_steam_metadata_text(steamapps / ("appmanifest_" + std::string(entry.app_id) + ".acf"));
    if (!manifest) {
      if (manifest.error().kind == common::FsErrorKind::NotFound) {
        std::error_code error;
        // The link itself is queried, not its target, so a dangling link also counts as a leftover
        // install folder.
        if (fs::exists(fs::symlink_status(library / std::string(entry.install_folder), error))) mark_incomplete();
      } else {
        state = "unknown";
      }
      continue;
    }
    const auto install_dir = find_acf_value(*manifest, "installdir");
    if (!install_dir || !d::is_safe_install_dir(*install_dir)) {
      state = "unknown";
      continue;
    }
    const auto app_id = find_acf_value(*manifest, "appid");
    // The manifest must name the same app as its file name does; otherwise its other values are
    // not used.
    if (!app_id || *app_id != entry.app_id) {
      state = "unknown";
      continue;
    }
    const fs::path executable = library / common::path_from_utf8(*install_dir) / std::string(entry.exe_relative_path);
    const d::ExecutableTest test = d::test_executable(executable);
    if (test == d::ExecutableTest::Unreadable) {
      state = "unknown";
      continue;
    }
    // An absent StateFlags compares unequal to "4". A value such as "6" also falls through to
    // "incomplete", even when the executable is there.
    if (find_acf_value(*manifest, "StateFlags") == "4" && test == d::ExecutableTest::Program) {
      auto build_id = find_acf_value(*manifest, "buildid");
      // A malformed build id is dropped, but the app still counts as installed.
      if (build_id && !d::is_build_id(*build_id)) build_id.reset();
      return {"installed", executable, std::move(build_id), steam_client_present};
    }
    mark_incomplete();
  }
  return {std::move(state), std::nullopt, std::nullopt, steam_client_present};
}

}  // namespace kiv::project_manager
