// What the warehouse items' folders of a data root hold beyond what the
// library records, for the tests that cut an import short.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kiv::test {

// The files in the warehouse items' folders (".kiv-" temporaries aside)
// that no copy row of their item records.
inline std::vector<std::filesystem::path> files_without_rows(const std::filesystem::path& data_root) {
  std::vector<std::filesystem::path> found;
  auto store = kiv::zov_store::open_library_store(data_root / "library.sqlite3");
  EXPECT_TRUE(store);
  if (!store) return found;
  for (const auto& item : std::filesystem::directory_iterator(data_root)) {
    const std::string name = item.path().filename().string();
    if (!name.starts_with("whi-") || !item.is_directory()) continue;
    auto copies = kiv::zov_store::list_warehouse_item_copies(**store, name);
    EXPECT_TRUE(copies);
    std::set<std::string> recorded;
    if (copies) {
      for (const auto& copy : *copies) recorded.insert(copy.stored_path);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(item.path())) {
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".kiv-") &&
          !recorded.contains(entry.path().string())) {
        found.push_back(entry.path());
      }
    }
  }
  return found;
}

}  // namespace kiv::test
