// A fixture machine for the import families through the built binary (on
// Linux, or the .exe under Wine in the Windows stage): a data root holding
// an empty library database, and the environment that names it.
#pragma once

#include <filesystem>
#include <string>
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
};

}  // namespace kiv::test
