// A data root whose library database starts empty and whose rows a test
// plants through a connection of its own: to the provider that connection is
// another program writing to its library. Stored files are written where
// the rows say; their digests are the files' own.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "orchestrator/sqlite/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::test {

struct PlantedLibrary {
  kiv::test_support::TempDir dir;
  std::filesystem::path data_root = dir.path() / "data";
  std::filesystem::path database = data_root / "library.sqlite3";

  PlantedLibrary() {
    std::filesystem::create_directories(data_root);
    zov_store::library_db_fixture::create_library_database(database, zov_store::library_db_fixture::Flavour::Typed);
  }

  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming", "PATH=/usr/bin:/bin",
            "KIV_DATA_ROOT=" + data_root.string()};
  }
  std::filesystem::path tasks() const { return dir.path() / "tasks.db"; }

  // A connection of the test's own, waiting up to 20 s for the provider's
  // writers.
  static orchestrator::sqlite::Connection connect(const std::filesystem::path& database) {
    auto raw = zov_store::library_db_fixture::raw_connection(database);
    EXPECT_TRUE(raw.set_busy_timeout(20000));
    return raw;
  }
  orchestrator::sqlite::Connection connect() const { return connect(database); }

  static void exec(orchestrator::sqlite::Connection& raw, const std::string& sql) {
    auto done = raw.execute_batch(sql.c_str());
    ASSERT_TRUE(done) << done.error().message << "\n" << sql;
  }

  // A warehouse item with its folder (`mode`: an artifact mode, or NULL).
  void item(orchestrator::sqlite::Connection& raw, const std::string& id, const std::string& folder,
            const std::string& mode = "NULL") const {
    std::filesystem::create_directories(data_root / folder);
    exec(raw, "INSERT INTO warehouse_items VALUES ('" + id + "','" + folder + "','" + folder +
                  "','imported_material','2026-01-01T00:00:00.000Z'," + mode + ");");
  }

  // Registers `digest` of `size` bytes (once) and adds a copy row naming
  // `stored`.
  static void copy_row(orchestrator::sqlite::Connection& raw, const std::string& copy_id, const std::string& item,
                       const std::string& relative, const std::filesystem::path& stored, const std::string& digest,
                       std::uint64_t size, const std::string& role = "original") {
    exec(raw, "INSERT OR IGNORE INTO local_artifacts VALUES ('" + digest + "'," + std::to_string(size) +
                  ",'f','admitted',NULL,'2026-01-01T00:00:00.000Z',NULL,NULL);"
                  "INSERT INTO artifact_copies VALUES ('" + copy_id + "','" + digest + "','" + item + "','" +
                  relative + "','" + stored.string() + "','" + role + "','2026-01-01T00:00:00.000Z');");
  }

  // Writes `content` at `relative` in the item folder `folder` and adds its
  // copy row; answers the stored path.
  std::filesystem::path stored_copy(orchestrator::sqlite::Connection& raw, const std::string& copy_id,
                                    const std::string& item, const std::string& folder, const std::string& relative,
                                    const std::string& content, const std::string& role = "original") const {
    const std::filesystem::path stored = data_root / folder / relative;
    std::filesystem::create_directories(stored.parent_path());
    std::ofstream(stored, std::ios::binary) << content;
    copy_row(raw, copy_id, item, relative, stored, common::sha256_digest_text(content), content.size(), role);
    return stored;
  }
};

// The text of a removal preview or command's parameters over the copies of
// one warehouse item.
inline std::string entry_removal(const std::string& kind, const std::string& item,
                                 const std::vector<std::string>& copies, const std::string& extra = "") {
  std::string ids;
  for (const std::string& copy : copies) ids += (ids.empty() ? "\"" : ",\"") + copy + "\"";
  return R"(,"kind":")" + kind + R"(","params":{"schemaVersion":"0.1","target":{"kind":"entry","id":")" + item +
         R"("},"copyIds":[)" + ids + "]" + extra + "}";
}

}  // namespace kiv::test
