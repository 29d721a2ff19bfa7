// Temp project trees for the project tests: a fresh folder removed with its
// contents, files written and read by relative path, and a picture of a
// whole tree (every path with its content) to compare before and after.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/file_system_traits.hpp"
#include "support/json_path.hpp"
#include "support/temp_dir.hpp"

namespace kiv::project_manager::testing {

namespace fs = std::filesystem;

using test_support::json_path;

class TempDir {
 public:
  TempDir() : path_(test_support::make_private_temp_dir("kiv-projects")) {}
  ~TempDir() {
    std::error_code ec;
    // Give write permission back so that read-only test trees can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets a file's modification time (seconds and nanoseconds since 1970).
inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  ASSERT_TRUE(test_support::set_file_times(path, seconds, nanoseconds)) << path;
}

// Every entry under `root` by relative path: files with their content,
// folders as "<dir>", links as "-> target". `skip` names a top-level entry
// left out (for example ".kiv").
inline std::map<std::string, std::string> tree_picture(const fs::path& root,
                                                       const std::string& skip = "") {
  std::map<std::string, std::string> picture;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (!skip.empty() && (relative == skip || relative.rfind(skip + "/", 0) == 0)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      picture[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      picture[relative] = "<dir>";
    } else {
      picture[relative] = read_file(it->path());
    }
  }
  return picture;
}

// A minimal Unity project: the version file and one file in each scope.
inline void make_unity_project(const fs::path& root) {
  write_file(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  write_file(root / "Assets" / "Avatar.prefab", "prefab");
  write_file(root / "Assets" / "Textures" / "skin.png", "png-bytes");
  write_file(root / "Packages" / "manifest.json", "{\"dependencies\":{}}");
}

}  // namespace kiv::project_manager::testing
