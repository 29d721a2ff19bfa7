// A library database that knows product booth:7 with downloadable 11, and a
// finished browser download ("dl-1") of it, as the download methods and the
// adoption of downloads find them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zov-store/download_events.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kiv::test {

// Creates the library database `library`; the downloadable's anchor text is
// `anchor`, and the download ends with the file `stored_path` (the text the
// browser gives) of `size` bytes, suggested as `file_name`.
inline void plant_finished_download(const std::filesystem::path& library, const std::string& anchor,
                                    const std::string& stored_path, std::uint64_t size,
                                    const std::string& file_name) {
  namespace zs = kiv::zov_store;
  zs::library_db_fixture::create_library_database(library, zs::library_db_fixture::Flavour::Typed);
  auto raw = zs::library_db_fixture::raw_connection(library);
  const std::string rows = zs::library_db_fixture::product_insert("booth:7") +
                           "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,"
                           "last_seen_at) VALUES (11,'booth:7','" + anchor + "','t','t');";
  EXPECT_TRUE(raw.execute_batch(rows.c_str()));
  auto store = zs::open_library_store(library);
  ASSERT_TRUE(store);
  zs::DownloadEventV01 e;
  e.schema_version = "0.1";
  e.download_id = "dl-1";
  e.attempt = 1;
  e.source_url = "https://cdn.example/file";
  e.url_chain = std::vector<std::string>{"https://booth.pm/downloadables/11", "https://cdn.example/file"};
  e.occurred_at = "2026-01-01T00:00:00.000Z";
  EXPECT_TRUE(zs::ingest_download_event(**store, e));
  e.kind = zs::DownloadEventKind::Completed;
  e.stored_path = stored_path;
  e.received_bytes = size;
  e.suggested_file_name = file_name;
  e.occurred_at = "2026-01-01T00:00:01.000Z";
  EXPECT_TRUE(zs::ingest_download_event(**store, e));
}

// Records in the library database `library` (made by
// `plant_finished_download`) one more finished download of downloadable 11,
// `download_id`, ending with the file `stored_path` of `size` bytes.
inline void add_finished_download(const std::filesystem::path& library, const std::string& download_id,
                                  const std::string& stored_path, std::uint64_t size, const std::string& file_name) {
  namespace zs = kiv::zov_store;
  auto store = zs::open_library_store(library);
  ASSERT_TRUE(store);
  zs::DownloadEventV01 e;
  e.schema_version = "0.1";
  e.download_id = download_id;
  e.attempt = 1;
  e.source_url = "https://cdn.example/" + download_id;
  e.url_chain = std::vector<std::string>{"https://booth.pm/downloadables/11", e.source_url};
  e.occurred_at = "2026-01-02T00:00:00.000Z";
  EXPECT_TRUE(zs::ingest_download_event(**store, e));
  e.kind = zs::DownloadEventKind::Completed;
  e.stored_path = stored_path;
  e.received_bytes = size;
  e.suggested_file_name = file_name;
  e.occurred_at = "2026-01-02T00:00:01.000Z";
  EXPECT_TRUE(zs::ingest_download_event(**store, e));
}

}  // namespace kiv::test
