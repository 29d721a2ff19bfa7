#include "project-manager/vpm/settings.hpp"

#include <initializer_list>
#include <string_view>

#include "common/codec_impl.hpp"
#include "common/fs_safe.hpp"

namespace kiv::project_manager::vpm {

namespace fs = std::filesystem;
using json::field;
using json::Unknown;

namespace {

constexpr std::uint64_t kMaxSettingsBytes = 16ull * 1024 * 1024;

constexpr auto kUserRepo =
    json::record<UserRepo>("UserRepo", Unknown::Ignore,
                           field("localPath", &UserRepo::local_path),
                           field("url", &UserRepo::url).omit_when_absent(),
                           field("name", &UserRepo::name).omit_when_absent(),
                           field("id", &UserRepo::id).omit_when_absent(),
                           field("headers", &UserRepo::headers).defaulted())
        .objects_only();

constexpr auto kVpmSettings =
    json::record<VpmSettings>(
        "VpmSettings", Unknown::Ignore,
        field("userRepos", &VpmSettings::user_repos).defaulted(),
        field("ignoreOfficialRepository", &VpmSettings::ignore_official_repository).defaulted(),
        field("ignoreCuratedRepository", &VpmSettings::ignore_curated_repository).defaulted(),
        field("userPackageFolders", &VpmSettings::user_package_folders).defaulted())
        .objects_only();

// Writes the known members of `written` into `target` (an existing member
// keeps its place), and removes the known members `written` leaves out.
void merge_known(json::Value& target, const json::Value& written,
                 std::initializer_list<std::string_view> known) {
  for (std::string_view key : known) {
    auto it = written.find(key);
    if (it == written.end()) {
      target.erase(std::string(key));
    } else {
      target[std::string(key)] = *it;
    }
  }
}

json::Value entry_value(const UserRepo& repo) {
  json::Value entry = repo.source && repo.source->is_object() ? *repo.source : json::Value::object();
  merge_known(entry, json::to_value(repo), {"localPath", "url", "name", "id", "headers"});
  return entry;
}

}  // namespace

KIV_JSON_RECORD(UserRepo, kUserRepo)
KIV_JSON_RECORD(VpmSettings, kVpmSettings)

fs::path vpm_settings_path(const fs::path& home) { return home / kSettingsFileName; }

Result<VpmSettings, std::string> load_vpm_settings(const fs::path& home) {
  auto text = common::read_file_bounded(vpm_settings_path(home), kMaxSettingsBytes);
  if (!text) {
    if (text.error().kind == common::FsErrorKind::NotFound) return VpmSettings{};
    return Err(std::move(text).error().message);
  }
  json::SourceMap map;
  auto parsed = json::parse_keeping_repeats(*text, map);
  if (!parsed) return Err(parsed.error().to_string());
  auto settings = from_json_value(json::tag<VpmSettings>{}, *parsed, json::ReadCtx{&map, &*parsed});
  if (!settings) return Err(json::describe_text_error(settings.error(), *text, *parsed));
  if (auto repos = parsed->find("userRepos"); repos != parsed->end() && repos->is_array()) {
    for (std::size_t i = 0; i < settings->user_repos.size(); ++i) {
      settings->user_repos[i].source = std::make_shared<const json::Value>((*repos)[i]);
    }
  }
  settings->source = std::make_shared<const json::Value>(std::move(parsed).value());
  return std::move(settings).value();
}

std::string render_vpm_settings(const VpmSettings& settings) {
  json::Value doc = settings.source && settings.source->is_object() ? *settings.source : json::Value::object();
  json::Value repos = json::Value::array();
  for (const auto& repo : settings.user_repos) repos.push_back(entry_value(repo));
  doc["userRepos"] = std::move(repos);
  // The switches and the folder list are written when set or when the file had them.
  auto put = [&](const char* key, json::Value value, bool is_default) {
    if (!is_default || doc.contains(key)) doc[key] = std::move(value);
  };
  put("ignoreOfficialRepository", settings.ignore_official_repository, !settings.ignore_official_repository);
  put("ignoreCuratedRepository", settings.ignore_curated_repository, !settings.ignore_curated_repository);
  put("userPackageFolders", json::write_value(settings.user_package_folders), settings.user_package_folders.empty());
  std::string text = json::write_pretty(doc);
  text += '\n';
  return text;
}

Result<void, std::string> save_vpm_settings(const VpmSettings& settings, const fs::path& home) {
  common::AtomicWriteOptions options;
  options.temp_suffix = ".tmp";
  options.create_parent_directories = true;
  auto written = common::write_file_atomic(vpm_settings_path(home), render_vpm_settings(settings), options);
  if (!written) return Err(std::move(written).error().message);
  return ok;
}

}  // namespace kiv::project_manager::vpm
