// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "common/file_io.hpp"

namespace kiv::test_support {

// Creates a new private folder "<prefix>-" and six random characters under
// the system's temporary folder; ends the process when none can be made.
inline std::filesystem::path make_private_temp_dir(const std::string& prefix) {
  auto made = common::make_unique_directory(std::filesystem::temp_directory_path(), prefix + "-");
  if (!made) std::abort();
  return std::move(made).value();
}

class TempDir {
 public:
  TempDir() : TempDir("kiv-test") {}
  // A folder named "<prefix>-" and six random characters.
  explicit TempDir(const std::string& prefix) : path_(make_private_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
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
