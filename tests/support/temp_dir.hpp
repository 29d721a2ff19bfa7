// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "common/file_io.hpp"
#include "common/path_text.hpp"

namespace kiv::test_support {

// Creates a new private folder "<prefix>-" and six random characters under
// the system's temporary folder; ends the process when none can be made.
inline std::filesystem::path make_private_temp_dir(const std::string& prefix) {
  auto made = common::make_unique_directory(std::filesystem::temp_directory_path(), prefix + "-");
  if (!made) std::abort();
  return std::move(made).value();
}

// Removes `root` and everything below it, links as links. A file that
// cannot be removed (one still open without delete sharing, on Windows) is
// left at once, as std::filesystem::remove_all leaves it; one whose deletion
// is pending is retried for about a second, then left. remove_all of the
// Windows build never ends on such a file while another handle holds it: the
// folder keeps listing it, while removing it again reports no error, so the
// same entry is tried again and again.
inline void remove_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  bool failed = false;
  // Listed through the file layer: the standard library's folder iterator of
  // the Windows build lists the working folder for a folder past MAX_PATH.
  const auto remove_below = [&failed](const auto& self, const fs::path& folder) -> void {
    auto entries = common::list_directory(folder);
    if (!entries) return;
    for (const common::DirectoryEntry& entry : *entries) {
      const fs::path path = folder / common::path_from_utf8(entry.name);
      const bool is_folder = entry.kind == common::FileKind::Directory;
      if (is_folder) self(self, path);
      // A folder that is not empty yet is tried again on the next round.
      std::error_code removed_ec;
      fs::remove(path, removed_ec);
      failed = failed || (!is_folder && removed_ec);
    }
  };
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(root, ec);
    if (ec || status.type() == fs::file_type::not_found) return;
    if (status.type() == fs::file_type::directory) remove_below(remove_below, root);
    if (failed) return;
    if (fs::remove(root, ec) && !fs::exists(fs::symlink_status(root, ec))) return;
    if (status.type() != fs::file_type::directory) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class TempDir {
 public:
  TempDir() : TempDir("kiv-test") {}
  // A folder named "<prefix>-" and six random characters.
  explicit TempDir(const std::string& prefix) : path_(make_private_temp_dir(prefix)) {}
  ~TempDir() { remove_tree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kiv::test_support
