#include "project-manager/vpm_backend/blank_project.hpp"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "project-manager/projects/project_identity.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace detail_blank_project {

struct LayoutFile {
  std::string_view relative;
  std::string_view bytes;
};

constexpr std::string_view kVersionText = "m_EditorVersion: 2022.3.22f1\n";
static_assert(kVersionText.substr(17, kBlankProjectEditorVersion.size()) == kBlankProjectEditorVersion);

constexpr LayoutFile kLayoutFiles[] = {
    {"Packages/manifest.json", "{\"dependencies\":{}}\n"},
    {"Packages/vpm-manifest.json", "{\"dependencies\":{},\"locked\":{}}\n"},
    {"ProjectSettings/ProjectVersion.txt", kVersionText},
};

std::string blank_path_text(const fs::path& path) { return common::path_to_utf8_lossy(path); }

// What is at `path`, without following a link there; none when nothing is.
Result<std::optional<fs::file_type>, std::string> entry_type(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return std::optional<fs::file_type>();
  if (ec) return Err("cannot look at " + blank_path_text(path) + ": " + ec.message());
  return std::optional<fs::file_type>(status.type());
}

// What this call made, removed again (newest first) when it fails.
class MadeEntries {
 public:
  MadeEntries() = default;
  MadeEntries(const MadeEntries&) = delete;
  MadeEntries& operator=(const MadeEntries&) = delete;
  ~MadeEntries() {
    if (kept_) return;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::error_code ec;
      fs::remove(*it, ec);  // a folder goes only when empty
    }
  }
  void add(fs::path path) { made_.push_back(std::move(path)); }
  void keep() { kept_ = true; }

 private:
  std::vector<fs::path> made_;
  bool kept_ = false;
};

// Makes the folder `path` when nothing is there; an existing one must be a
// real folder.
Result<void, std::string> ensure_folder(const fs::path& path, MadeEntries& made) {
  KIV_TRY(auto type, entry_type(path));
  if (type) {
    if (*type != fs::file_type::directory) return Err(blank_path_text(path) + " is not a folder");
    return ok;
  }
  std::error_code ec;
  if (!fs::create_directory(path, ec)) {
    if (ec) return Err("cannot create " + blank_path_text(path) + ": " + ec.message());
    return Err(blank_path_text(path) + " appeared while the project was being created");
  }
  made.add(path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  return ok;
}

}  // namespace detail_blank_project

std::optional<std::string> blank_project_target_taken(const fs::path& folder) {
  using namespace detail_blank_project;
  auto taken = [&]() -> Result<void, std::string> {
    // Nothing of the layout may be there yet, and the folders it goes into
    // must be real folders.
    KIV_TRY(auto folder_type, entry_type(folder));
    if (folder_type && *folder_type != fs::file_type::directory) {
      return Err(blank_path_text(folder) + " is not a folder");
    }
    if (!folder_type) return ok;
    KIV_TRY(auto assets, entry_type(folder / "Assets"));
    if (assets) return Err(blank_path_text(folder / "Assets") + " already exists");
    for (const LayoutFile& file : kLayoutFiles) {
      const fs::path target = folder / common::path_from_utf8(file.relative);
      KIV_TRY(auto there, entry_type(target));
      if (there) return Err(blank_path_text(target) + " already exists");
      KIV_TRY(auto container, entry_type(target.parent_path()));
      if (container && *container != fs::file_type::directory) {
        return Err(blank_path_text(target.parent_path()) + " is not a folder");
      }
    }
    return ok;
  }();
  if (taken) return std::nullopt;
  return std::move(taken).error();
}

Result<std::string, std::string> create_blank_unity_project(const fs::path& folder) {
  using namespace detail_blank_project;
  if (!folder.has_filename() || !folder.has_parent_path()) {
    return Err(blank_path_text(folder) + " is no project folder");
  }
  KIV_TRY(auto parent_type, entry_type(folder.parent_path()));
  if (parent_type != fs::file_type::directory) {
    return Err(blank_path_text(folder.parent_path()) + " is not an existing folder");
  }

  if (auto taken = blank_project_target_taken(folder)) return Err(std::move(*taken));

  MadeEntries made;
  KIV_TRY_VOID(ensure_folder(folder, made));
  KIV_TRY_VOID(ensure_folder(folder / "Assets", made));
  for (const LayoutFile& file : kLayoutFiles) {
    const fs::path target = folder / common::path_from_utf8(file.relative);
    KIV_TRY_VOID(ensure_folder(target.parent_path(), made));
    auto written = common::write_file_once(target, common::temp_sibling_path(target, ".partial"), file.bytes);
    if (!written) return Err(std::move(written.error().message));
    made.add(target);
  }
  auto identity = compute_project_identity(folder);
  if (!identity) return Err(identity.error().to_string());
  made.keep();
  return std::move(identity).value();
}

}  // namespace kiv::project_manager
