/*
 * Gathers installed Unity editors and the projects that VCC and ALCOM list into one snapshot,
 * turning problems into diagnostics instead of errors. Editor folders are parsed and ordered by
 * version first; then each manager's settings file is chosen, read and parsed into a capability.
 * The project paths in those capabilities go through one registration step, which checks the
 * folder on disk and merges entries with the same path text in a shared map. The settings readers
 * and the subfolder listing also serve the import code, which has to agree with the snapshot on
 * what counts as registered.
 */
#include "project-manager/projects/environment_managers.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/editor_targets/editor_targets.hpp"
#include "project-manager/projects/project_files.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;
using orchestrator::DiagnosticSeverity;
using orchestrator::SettingsPresence;
using orchestrator::UnityVersionClassification;

namespace {

std::string join_keys(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += keys[i];
  }
  return out;
}

// A failed stat counts as "not a folder", so missing and unreadable paths are passed over without
// a diagnostic.
bool is_folder_following_links(const fs::path& path) {
  auto st = stat_path(path);
  return st && is_directory(*st);
}

bool is_regular_file_following_links(const fs::path& path) {
  auto st = stat_path(path);
  return st && is_regular_file(*st);
}

// The first candidate that is a regular file (links followed).
std::optional<fs::path> choose_settings_file(const PathList& candidates) {
  // The choice rests on the file type alone. If the chosen file later proves unreadable or
  // malformed, the remaining candidates are not tried.
  for (const auto& candidate : candidates) {
    if (is_regular_file_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

// Presence alone counts: a key whose value is null or of the wrong type is still present. The
// object check comes first, so a document that is an array or a number simply has no keys.
bool has_key(const json::Value& document, std::string_view key) {
  return document.is_object() && document.contains(std::string(key));
}

// Pairs the finding that goes into the snapshot with the parsed version. The finding holds the
// version only as text, which would sort "2022.3.9f1" after "2022.3.22f1"; the parsed numbers give
// the right order.
struct EditorEntry {
  orchestrator::EditorFinding finding;
  orchestrator::UnityVersion version;
};

// Appends one entry for each child folder of `root` that contains an "Editor" folder and whose
// name parses as a Unity version. Results of earlier roots stay in `editors`, so the caller can
// sort them together.
void collect_editors(const fs::path& root, std::vector<EditorEntry>& editors, Diagnostics& diagnostics) {
  auto listing = list_directory(root);
  if (!listing) {
    // A root that does not exist only means that no editors are installed there, so it is not
    // reported. Other listing failures are.
    if (listing.error().kind == IoErrorKind::NotFound) return;
    add_error(diagnostics, kEditorRootReadFailed,
              native_path_text(root) + ": " + listing.error().to_string());
    return;
  }
  for (const auto& entry : *listing) {
    const fs::path path = root / common::path_from_utf8(entry.name);
    // Folders without an "Editor" child are passed over silently; only something that looks like
    // an editor earns the warning about its name below.
    if (!is_folder_following_links(path) || !is_folder_following_links(path / "Editor")) continue;
    // The lossy text is for parsing and display. The path above is built from the entry's own
    // bytes, so it still leads to the folder when the name is not valid UTF-8.
    const std::string name = common::to_utf8_lossy(entry.name);
    const std::string path_text = native_path_text(path);
    auto version = orchestrator::parse_unity_version(name);
    if (!version) {
      add_warning(diagnostics, kEditorEntryUnparseable,
                  path_text + ": editor directory name is not a complete version string");
      continue;
    }
    const auto target = orchestrator::editor_target_class_code(*version);
    EditorEntry editor;
    editor.finding.version = name;
    editor.finding.classification = target.classification;
    editor.finding.china_distribution = version->china_revision.has_value();
    editor.finding.guidance_code = std::string(target.guidance_code);
    editor.finding.path = path_text;
    // Moved last, because the classification and the china_distribution flag above still read the
    // version.
    editor.version = std::move(*version);
    editors.push_back(std::move(editor));
  }
}

}  // namespace

void add_warning(Diagnostics& diagnostics, std::string_view code, std::string detail) {
  diagnostics.push_back({std::string(code), DiagnosticSeverity::Warning, std::move(detail)});
}

void add_error(Diagnostics& diagnostics, std::string_view code, std::string detail) {
  diagnostics.push_back({std::string(code), DiagnosticSeverity::Error, std::move(detail)});
}

std::vector<std::string> sorted_object_keys(const json::Value& value) {
  std::vector<std::string> keys;
  if (!value.is_object()) return keys;
  // The explicit sort afterwards makes the result independent of the order in which the JSON
  // object yields its members.
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());  // std::string compares bytes as unsigned char
  return keys;
}

std::vector<std::string> read_settings_string_list(const json::Value& document, std::string_view key,
                                                   std::string_view settings_path,
                                                   Diagnostics& diagnostics) {
  std::vector<std::string> texts;
  if (!document.is_object()) return texts;
  const auto it = document.find(std::string(key));
  // An absent key gives an empty list without a diagnostic, since only the caller knows whether
  // the key was required. A value that is present but not an array, null included, is reported.
  if (it == document.end()) return texts;
  if (!it->is_array()) {
    add_warning(diagnostics, kVccSettingsSchemaUnexpected,
                std::string(settings_path) + ": expected a JSON string array");
    return texts;
  }
  // Counted so that a list earns one warning however many bad elements it has: ["a", 1, null]
  // yields "a" and a single warning about 2 non-string entries.
  std::size_t skipped = 0;
  for (const auto& element : *it) {
    if (element.is_string()) {
      texts.push_back(element.get<std::string>());
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) {
    add_warning(diagnostics, kVccSettingsSchemaUnexpected,
                std::string(settings_path) + ": " + std::string(key) + " carries " +
                    std::to_string(skipped) +
                    " non-string entries; they were skipped and their projects are not discoverable");
  }
  return texts;
}

VccCapability read_vcc_settings(const PathList& candidates, Diagnostics& diagnostics) {
  VccCapability capability;
  const auto chosen = choose_settings_file(candidates);
  // Having no settings file is not a problem: the capability goes back as constructed, with no
  // path and no diagnostic.
  if (!chosen) return capability;
  const std::string settings_path = native_path_text(*chosen);
  capability.settings_path = settings_path;
  auto text = read_utf8_file(*chosen, kSettingsFileLimit);
  if (!text) {
    add_error(diagnostics, kVccSettingsReadFailed, settings_path + ": " + text.error().to_string());
    capability.presence = SettingsPresence::ReadFailed;
    capability.error_code = std::string(kVccSettingsReadFailed);
    return capability;
  }
  auto document = json::parse(*text);
  if (!document) {
    // Malformed JSON is reported under the schema code but still sets the presence to ReadFailed,
    // as an unreadable file does. read_alcom_settings differs and keeps Found in this case.
    add_error(diagnostics, kVccSettingsSchemaUnexpected,
              settings_path + ": settings.json is not valid JSON: " + document.error().to_string());
    capability.presence = SettingsPresence::ReadFailed;
    capability.error_code = std::string(kVccSettingsSchemaUnexpected);
    return capability;
  }
  capability.presence = SettingsPresence::Found;
  capability.user_projects = read_settings_string_list(*document, "userProjects", settings_path, diagnostics);
  capability.local_project_folders =
      read_settings_string_list(*document, "localProjectFolders", settings_path, diagnostics);
  // The key's presence, not the list's content, selects the source. With "userProjects": [] the
  // source is still "userProjects", and localProjectFolders is kept in the capability but not
  // searched for projects.
  if (has_key(*document, "userProjects")) {
    capability.projects_source = "userProjects";
  } else if (has_key(*document, "localProjectFolders")) {
    capability.projects_source = "localProjectFolders";
  } else {
    add_warning(diagnostics, kVccSettingsSchemaUnexpected,
                settings_path + ": neither userProjects nor localProjectFolders present; keys: " +
                    join_keys(sorted_object_keys(*document)));
    // The presence stays Found, because the file was read and parsed. projects_source stays unset,
    // so neither the snapshot nor the import registration check takes a project from VCC.
    capability.error_code = std::string(kVccSettingsSchemaUnexpected);
  }
  return capability;
}

AlcomCapability read_alcom_settings(const PathList& candidates, Diagnostics& diagnostics) {
  AlcomCapability capability;
  const auto chosen = choose_settings_file(candidates);
  if (!chosen) return capability;
  const std::string settings_path = native_path_text(*chosen);
  capability.settings_path = settings_path;
  auto text = read_utf8_file(*chosen, kSettingsFileLimit);
  if (!text) {
    add_error(diagnostics, kManagerSettingsReadFailed, settings_path + ": " + text.error().to_string());
    capability.presence = SettingsPresence::ReadFailed;
    capability.error_code = std::string(kManagerSettingsReadFailed);
    return capability;
  }
  // Set before parsing, so a file that is readable but not valid JSON remains Found, with a
  // warning and empty lists.
  capability.presence = SettingsPresence::Found;
  auto document = json::parse(*text);
  if (!document) {
    add_warning(diagnostics, kManagerSettingsReadFailed, settings_path + ": settings file is not valid JSON");
    return capability;
  }
  capability.top_level_keys = sorted_object_keys(*document);
  capability.user_projects = read_settings_string_list(*document, "userProjects", settings_path, diagnostics);
  // A document that is not an object, such as [], also ends here and is reported with an empty key
  // list.
  if (!has_key(*document, "userProjects")) {
    add_warning(diagnostics, kAlcomProjectsNotRecognized,
                settings_path + ": no userProjects field recognized; keys: " +
                    join_keys(capability.top_level_keys));
  }
  return capability;
}

Result<std::vector<std::string>, IoError> list_subfolder_paths(std::string_view folder) {
  const fs::path base = common::path_from_utf8(folder);
  KIV_TRY(auto listing, list_directory(base));
  std::vector<std::string> paths;
  for (const auto& entry : listing) {
    // Listing entries carry only a name, so the path is rebuilt from `folder`. The results
    // therefore keep whatever prefix the settings file used.
    const fs::path path = base / common::path_from_utf8(entry.name);
    if (is_folder_following_links(path)) paths.push_back(native_path_text(path));
  }
  return paths;
}

void add_association(std::vector<ProjectAssociation>& list, ProjectAssociation association) {
  // A project listed twice by the same manager keeps one association. Sorting after each insertion
  // makes the order that of the enumeration, whichever manager registered the project first.
  if (std::find(list.begin(), list.end(), association) != list.end()) return;
  list.push_back(association);
  std::sort(list.begin(), list.end());
}

// Scans line by line and matches the key only at the start of a line. From "m_EditorVersion:
// 2022.3.22f1\r\nm_EditorVersionWithRevision: ..." it returns "2022.3.22f1"; the second line does
// not match, because the key includes the colon.
std::string find_editor_version_value(std::string_view text) {
  constexpr std::string_view kKey = "m_EditorVersion:";
  std::size_t start = 0;
  // `start` may equal the size when the text ends in a newline. substr accepts that position and
  // gives one last empty line, after which the loop breaks.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= kKey.size() && line.substr(0, kKey.size()) == kKey) {
      // The first matching line decides even when its value is empty; later lines are not
      // searched.
      return std::string(common::trim_white_space(line.substr(kKey.size())));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

void register_environment_project(std::string_view path_text, ProjectAssociation association,
                                  Diagnostics& diagnostics, EnvironmentProjectMap& projects) {
  const fs::path path = common::path_from_utf8(path_text);
  const std::string shown(path_text);
  auto st = stat_path(path);
  if (!st) {
    add_warning(diagnostics, kProjectPathMissing, shown + ": registered project path does not exist");
    return;
  }
  if (!is_directory(*st)) {
    add_warning(diagnostics, kProjectMarkersIncomplete, shown + ": registered project path is not a directory");
    return;
  }
  // Unset means that a marker file is missing or could not be read. A readable but empty
  // ProjectVersion.txt is set, so the project is still recorded below and gets the
  // unparseable-version warning instead.
  std::optional<std::string> version_text;
  if (is_regular_file_following_links(path / "Packages" / "vpm-manifest.json") &&
      is_regular_file_following_links(path / "ProjectSettings" / "ProjectVersion.txt")) {
    auto text = read_utf8_file(path / "ProjectSettings" / "ProjectVersion.txt", kSettingsFileLimit);
    if (text) version_text = std::move(*text);
  }
  if (!version_text) {
    add_warning(diagnostics, kProjectMarkersIncomplete,
                shown + ": missing vpm-manifest.json or a parseable ProjectVersion.txt");
    return;
  }
  const std::string value = find_editor_version_value(*version_text);
  const auto target = value.empty() ? std::nullopt : orchestrator::classify_editor_version_text(value);

  // A path already in the map keeps its finding and only gains an association, so a project listed
  // by both managers appears once. Keys are compared as bytes: "C:\A" and "c:\A" make two entries.
  auto [it, created] = projects.try_emplace(shown);
  ProjectFinding& finding = it->second;
  if (created) finding.path = shown;
  add_association(finding.associations, association);
  // A version found by an earlier registration stands. While none has been found, each further
  // registration tries again and may repeat the warning.
  if (finding.unity_version) return;
  if (target) {
    finding.unity_version = value;
    finding.unity_classification = target->classification;
  } else {
    // The finding stays in the map without a version, so a project with an unreadable version text
    // still shows up in the snapshot.
    add_warning(diagnostics, kProjectVersionUnparseable,
                shown + ": ProjectVersion.txt does not contain a complete version string: " + value);
  }
}

EnvironmentManagersSnapshotV01 build_environment_managers_snapshot(const PathList& vcc_candidates,
                                                                   const PathList& alcom_candidates,
                                                                   const PathList& editor_roots,
                                                                   const orchestrator::Clock& clock) {
  Diagnostics diagnostics;
  std::vector<EditorEntry> editors;
  EnvironmentProjectMap projects;

  for (const auto& root : editor_roots) collect_editors(root, editors, diagnostics);
  // The order is classification first, then the version numbers. The China revision is not part of
  // the key, so two editors that differ only in it tie, and the stable sort keeps them in the
  // order in which the roots yielded them.
  std::stable_sort(editors.begin(), editors.end(), [](const EditorEntry& a, const EditorEntry& b) {
    const auto& x = a.version;
    const auto& y = b.version;
    return std::tie(a.finding.classification, x.year, x.minor, x.patch, x.build) <
           std::tie(b.finding.classification, y.year, y.minor, y.patch, y.build);
  });

  // The order of these steps is also the order of the diagnostics: editors, VCC settings, ALCOM
  // settings, then the registered projects.
  VccCapability vcc = read_vcc_settings(vcc_candidates, diagnostics);
  AlcomCapability alcom = read_alcom_settings(alcom_candidates, diagnostics);

  if (vcc.projects_source == "userProjects") {
    for (const auto& path : vcc.user_projects) {
      register_environment_project(path, ProjectAssociation::VccRegistered, diagnostics, projects);
    }
  } else if (vcc.projects_source == "localProjectFolders") {
    // These entries are parent folders, so their direct subfolders are the candidates. A subfolder
    // that is not a project is reported by the registration like any other path, and a parent that
    // cannot be listed does not stop the others.
    for (const auto& folder : vcc.local_project_folders) {
      auto listing = list_subfolder_paths(folder);
      if (!listing) {
        add_warning(diagnostics, kProjectPathMissing, folder + ": " + listing.error().to_string());
        continue;
      }
      for (const auto& path : *listing) {
        register_environment_project(path, ProjectAssociation::VccRegistered, diagnostics, projects);
      }
    }
  }
  for (const auto& path : alcom.user_projects) {
    register_environment_project(path, ProjectAssociation::AlcomRegistered, diagnostics, projects);
  }

  EnvironmentManagersSnapshotV01 snapshot;
  snapshot.production_target = std::string(orchestrator::kProductionTargetVersion);
  for (auto source : orchestrator::kMigrationSourceVersions) snapshot.migration_sources.emplace_back(source);
  for (const auto& root : editor_roots) snapshot.editor_roots.push_back(native_path_text(root));
  for (auto& editor : editors) snapshot.editors.push_back(std::move(editor.finding));
  // The capabilities are moved only now, because the registration loops above read their lists.
  snapshot.vcc = std::move(vcc);
  snapshot.alcom = std::move(alcom);
  // Walking the map gives the projects in byte order of their paths, independent of which manager
  // listed them first.
  for (auto& [key, finding] : projects) snapshot.projects.push_back(std::move(finding));
  snapshot.diagnostics = std::move(diagnostics);
  snapshot.captured_at = clock.format_now_rfc3339_millis();
  return snapshot;
}

VccCapability ProjectVccSettingsReader::read_vcc_settings(const PathList& candidates,
                                                          Diagnostics& diagnostics) const {
  // The qualified name is needed: inside the class an unqualified call would find this member and
  // recurse without end.
  return project_manager::read_vcc_settings(candidates, diagnostics);
}

}  // namespace kiv::project_manager
