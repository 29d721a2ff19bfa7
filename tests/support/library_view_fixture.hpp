// A small library for the library views: products owned in three ways, one
// removed and two only in the catalog; warehouse items with copies on disk
// that are present, deleted, one byte longer, a link, outside the managed
// root, and an archive with an upper-case ".ZIP" never expanded; local
// entries with metadata, a removed entry, and an entry without files.
//
// `library_view_fixture_sql` gives the rows, `write_library_view_files` the
// files; the managed root is `root` and the stray file lies in `outside`.
#pragma once

#include <filesystem>
#include <string>

#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::test_support::library_view_fixture {

namespace fs = std::filesystem;

inline std::string fixture_sha(char digit) { return kiv::zov_store::library_db_fixture::sha(digit); }

// Copy, item, file name, content digit, recorded size, role, created_at.
struct FixtureCopy {
  const char* copy_id;
  const char* item;
  const char* relative_path;
  char digit;
  int recorded_size;
  const char* role;
  const char* created_at;
};

inline constexpr FixtureCopy kFixtureCopies[] = {
    {"cpy-a1", "whi-a", "alpha.zip", '1', 5, "original", "2023-06-01T00:00:00.000Z"},
    {"cpy-a2", "whi-a", "extra.ZIP", '2', 6, "original", "2024-03-01T00:00:00.000Z"},
    {"cpy-b1", "whi-b", "beta.unitypackage", '3', 4, "original", "2024-03-02T00:00:00.000Z"},
    {"cpy-b2", "whi-b", "gone.unitypackage", '4', 7, "original", "2024-03-03T00:00:00.000Z"},
    {"cpy-c1", "whi-c", "Imported Thing.unitypackage", '5', 3, "original", "2024-03-04T00:00:00.000Z"},
    {"cpy-c2", "whi-c", "link.unitypackage", '6', 5, "original", "2024-03-05T00:00:00.000Z"},
    {"cpy-c3", "whi-c", "expanded/cpy-a2/inner.txt", '7', 2, "original", "2024-03-06T00:00:00.000Z"},
    {"cpy-d1", "whi-d", "outside.bin", '8', 3, "original", "2024-03-07T00:00:00.000Z"},
    {"cpy-f1", "whi-f", "removed.zip", '9', 1, "original", "2024-03-08T00:00:00.000Z"},
    {"cpy-g1", "whi-g", "delta.zip", 'a', 1, "original", "2024-03-09T00:00:00.000Z"},
};

inline std::string stored_path_of(const fs::path& root, const fs::path& outside, const FixtureCopy& c) {
  if (std::string(c.copy_id) == "cpy-d1") return (outside / c.relative_path).string();
  return (root / c.item / c.relative_path).string();
}

inline std::string library_view_fixture_sql(const fs::path& root, const fs::path& outside) {
  using kiv::zov_store::library_db_fixture::product_insert;
  std::string sql;
  sql += product_insert("booth:100", "title, shop_name, price_amount, price_currency, source_category, source_published_at",
                        "'Avatar Alpha', 'Alpha Shop', '1500', 'JPY', '3D Avatar', '2025-06-01T00:00:00+09:00'");
  sql += product_insert("booth:200", "title, shop_name, source_category", "'Outfit Beta', 'Beta Works', '3D Clothing'");
  sql += product_insert("booth:300", "title", "'Shader Gamma'");
  sql += product_insert("booth:400", "title", "'Removed Delta'");
  sql += product_insert("booth:500", "title", "'Catalog Only'");
  sql += product_insert("booth:600", "title, source_category, subproducts",
                        "'Hoodie Epsilon', 'Hoodies', '[{\"name\":\"S\"},{\"name\":\"M\"}]'");
  sql += product_insert("booth:700", "title", "'Initial Only'");
  sql +=
      "INSERT INTO product_library_memberships(product_id, library_type, first_seen_at, last_seen_at) VALUES "
      "('booth:100','bought','2024-01-01T00:00:00.000Z','t'),"
      "('booth:700','bought','2024-01-01T00:00:30.000Z','t'),"
      "('booth:200','gifts','2024-01-01T00:02:30.000Z','t'),"
      "('booth:300','free_downloads','2024-01-01T00:04:30.001Z','t'),"
      "('booth:400','bought','2024-01-01T00:03:00.000Z','t');"
      "INSERT INTO zov_meta(key, value) VALUES ('library_ordered_at:booth:200','2024-05-05T05:05:05.000Z');"
      "INSERT INTO product_downloadables(downloadable_id, product_id, anchor_text, first_seen_at, last_seen_at) VALUES "
      "(11,'booth:100','alpha.zip','2024-01-01T00:00:00.000Z','t'),"
      "(12,'booth:100','alpha_extra.zip','2024-01-01T00:00:01.000Z','t'),"
      "(21,'booth:200','beta.zip','2024-01-01T00:00:00.000Z','t'),"
      "(31,'booth:300','gamma.zip','2024-01-01T00:00:00.000Z','t');"
      "INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) VALUES "
      "('whi-a','Alpha download','whi-a','downloaded_material','2024-03-01T00:00:00.000Z'),"
      "('whi-b','Beta download','whi-b','downloaded_material','2024-03-02T00:00:00.000Z'),"
      "('whi-c','My Imports','whi-c','imported_material','2024-03-04T00:00:00.000Z'),"
      "('whi-d','Odd Folder','whi-d','imported_material','2024-03-07T00:00:00.000Z'),"
      "('whi-e','hoodie   EPSILON ','whi-e','imported_material','2024-03-08T00:00:00.000Z'),"
      "('whi-f','Removed','whi-f','imported_material','2024-03-08T00:00:00.000Z'),"
      "('whi-g','Delta download','whi-g','downloaded_material','2024-03-09T00:00:00.000Z');";
  for (const auto& c : kFixtureCopies) {
    sql += "INSERT INTO local_artifacts(artifact_sha256, size_bytes, inspection_state, first_seen_at) VALUES ('" +
           fixture_sha(c.digit) + "'," + std::to_string(c.recorded_size) + ",'admitted','t');";
    sql += "INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, role, "
           "created_at) VALUES ('" + std::string(c.copy_id) + "','" + fixture_sha(c.digit) + "','" + c.item + "','" +
           c.relative_path + "','" + stored_path_of(root, outside, c) + "','" + c.role + "','" + c.created_at + "');";
  }
  sql +=
      "INSERT INTO managed_library_files(downloadable_id, copy_id, download_id, bound_at) VALUES "
      "(11,'cpy-a1','d1','t'),(12,'cpy-a2','d2','t'),(21,'cpy-b1','d3','t');"
      "INSERT INTO artifact_mappings(artifact_sha256, product_id, channel, mapped_at) VALUES "
      "('" + fixture_sha('1') + "','booth:100','download','t'),"
      "('" + fixture_sha('3') + "','booth:200','download','t'),"
      "('" + fixture_sha('4') + "','booth:200','download','t'),"
      "('" + fixture_sha('5') + "','booth:600','import','t'),"
      "('" + fixture_sha('a') + "','booth:400','download','t');"
      "INSERT INTO archive_members(copy_id, parent_copy_id, parent_sha256, member_path) VALUES "
      "('cpy-c3','cpy-a2','" + fixture_sha('2') + "','inner.txt');"
      "INSERT INTO library_entry_metadata(warehouse_item_id, revision, product_id, thumbnail_ref, updated_at) VALUES "
      "('whi-d', 3, 'booth:200', NULL, 't');"
      "INSERT INTO removed_local_entries(warehouse_item_id, removed_at) VALUES ('whi-f','t');"
      "INSERT INTO removed_library_cards(kind, target_id, removed_at) VALUES ('product','booth:400','t');";
  return sql;
}

// The files: each copy with its recorded size, except cpy-b1 (one byte
// more), cpy-b2 (deleted) and cpy-c2 (a link to a good file, or a folder
// where this system makes no links).
inline void write_library_view_files(const fs::path& root, const fs::path& outside) {
  fs::create_directories(outside);
  for (const auto& c : kFixtureCopies) {
    const fs::path path = stored_path_of(root, outside, c);
    fs::create_directories(path.parent_path());
    const std::string id = c.copy_id;
    if (id == "cpy-b2") continue;
    if (id == "cpy-c2") {
      kiv::test_support::write_text(root / "target.bin", std::string(static_cast<std::size_t>(c.recorded_size), 'x'));
      // Where no link can be made, a folder stands in its place: neither is
      // a regular file, and the views read both as unreadable.
      if (!kiv::test_support::make_symlink(root / "target.bin", path)) fs::create_directories(path);
      continue;
    }
    const std::size_t size = static_cast<std::size_t>(c.recorded_size) + (id == "cpy-b1" ? 1 : 0);
    kiv::test_support::write_text(path, std::string(size, 'x'));
  }
}

}  // namespace kiv::test_support::library_view_fixture
