// A fixture machine for the import families through the built binary (on
// Linux, or the .exe under Wine in the Windows stage): a data root holding
// an empty library database, and the environment that names it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::test {

struct ImportMachine {
  kiv::test_support::TempDir dir;
  std::filesystem::path data_root = dir.path() / "data";

  ImportMachine() {
    std::filesystem::create_directories(data_root);
    kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                                kiv::zov_store::library_db_fixture::Flavour::Typed);
  }
  // HOME and LOCALAPPDATA stay Unix paths (scripts/wine-run.sh hands them
  // over in Wine's form); the others are in the provider's form. Wine maps
  // Unix file names and the variables in the locale's character set: UTF-8,
  // as the tests' own texts are.
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + provider_path(dir.path() / "roaming"),
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + provider_path(data_root), "LC_ALL=C.UTF-8"};
  }
  std::filesystem::path tasks() const { return dir.path() / "tasks.db"; }
  std::filesystem::path library() const { return data_root / "library.sqlite3"; }

  // A folder "sources/Pack<n>" of `files` packages of their own.
  std::filesystem::path package_folder(int n, int files = 1) const {
    const std::filesystem::path folder = dir.path() / "sources" / ("Pack" + std::to_string(n));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < files; ++i) {
      std::ofstream(folder / ("Part" + std::to_string(i) + ".unitypackage"))
          << "package " << n << "." << i;
    }
    return folder;
  }
};

// Starts "library.importFolders" of `folder` with `command_id`; answers the
// task id (empty, with a test failure, when it is refused).
inline std::string start_folder_import(EnvironmentProvider& provider, const std::filesystem::path& folder,
                                       const std::string& command_id) {
  const json::Value accepted = provider.call(
      "i-" + command_id, "library.importFolders",
      R"(,"kind":"command","commandId":")" + command_id + R"(","params":{"schemaVersion":"0.1","sourceFolders":[)" +
          json::Value(provider_path(folder)).dump() + "]}");
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  return accepted["value"].value("taskId", "");
}

// The size of the write-ahead log beside `database`: 0 when there is none.
inline std::uintmax_t log_size(const std::filesystem::path& database) {
  std::error_code error;
  const auto size = std::filesystem::file_size(std::filesystem::path(database.string() + "-wal"), error);
  return error ? 0 : size;
}

}  // namespace kiv::test
