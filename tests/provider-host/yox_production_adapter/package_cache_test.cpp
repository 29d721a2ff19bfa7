/*
 * Checks how a UnityPackage inside a ZIP archive is copied out to the package-cache folder, and
 * when that is refused. A source without an entry is returned by its own path; one with an entry
 * is extracted to a file whose name depends on both source id and archive. The size limit is
 * applied twice, first to the size the archive declares and then to the bytes that really come
 * out. The limit is a parameter, so small archives are enough to reach it.
 */
#include "provider-host/yox_production_adapter/package_cache.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/path_text.hpp"
#include "support/production_sources.hpp"
#include "support/temp_dir.hpp"

namespace package_cache_test {

namespace fs = std::filesystem;

void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* z = zip_open(kiv::common::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);  // UTF-8 names
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : members) {
    // The buffer is not copied and is read only in zip_close, so `members` must outlive that call.
    // Once added, the source belongs to the archive.
    zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_RAW), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Rewrites the declared uncompressed size of every member (local and central
// headers) to `size`, as a lying archive would.
void patch_declared_size(const fs::path& path, std::uint32_t size) {
  std::string bytes = kiv::test_support::read_text(path);
  auto patch = [&](const char* signature, std::size_t offset) {
    // Moves past each match by the signature's four bytes, so that the search goes on to the next
    // header.
    for (std::size_t at = bytes.find(signature, 0, 4); at != std::string::npos; at = bytes.find(signature, at + 4, 4)) {
      std::memcpy(bytes.data() + at + offset, &size, 4);
    }
  };
  // The uncompressed size lies 22 bytes into a local header and 24 into a central one. Both are
  // changed so that they agree, while the compressed data still expands to its full length.
  patch("PK\x03\x04", 22);
  patch("PK\x01\x02", 24);
  // The temporary stream is closed at the end of this statement, so the archive is complete on
  // disk when it is next opened.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string detail_of(const kiv::orchestrator::AppErrorV1& error) {
  return std::get<std::string>(error.params->at("detail"));
}

TEST(PackageCache, PlainInputIsUsedAsItIs) {
  kiv::test_support::TempDir dir;
  kiv::orchestrator::ProductionSource input = kiv::test_support::source_input("s1", (dir.path() / "a.unitypackage").string(), std::nullopt);
  auto r = kiv::provider_host::cache_embedded_unity_package(dir.path() / "data", input);
  ASSERT_TRUE(r);
  // The file was never created: a plain source is passed through without being opened.
  EXPECT_EQ(r->path, dir.path() / "a.unitypackage");
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST(PackageCache, CopiesAreNamedBySourceAndArchive) {
  kiv::test_support::TempDir dir;
  write_zip(dir.path() / "one.zip", {{"readme.txt", "hi"}, {"pkg/A.unitypackage", "package one"}});
  write_zip(dir.path() / "two.zip", {{"pkg/A.unitypackage", "package two"}});
  const fs::path data = dir.path() / "data";
  auto one = kiv::provider_host::cache_embedded_unity_package(
      data, kiv::test_support::source_input("s1", (dir.path() / "one.zip").string(), "pkg/A.unitypackage"));
  auto two = kiv::provider_host::cache_embedded_unity_package(
      data, kiv::test_support::source_input("s1", (dir.path() / "two.zip").string(), "pkg/A.unitypackage"));
  // The same archive and entry under another source id get a copy of their own.
  auto other_id = kiv::provider_host::cache_embedded_unity_package(
      data, kiv::test_support::source_input("s2", (dir.path() / "one.zip").string(), "pkg/A.unitypackage"));
  ASSERT_TRUE(one && two && other_id);
  // The source ids and entry names are equal here, so only the archive can tell the copies apart;
  // with one shared name the second would overwrite the first.
  EXPECT_NE(one->path, two->path);
  EXPECT_NE(one->path, other_id->path);
  EXPECT_EQ(one->path.parent_path(), data / "package-cache");
  EXPECT_EQ(kiv::test_support::read_text(one->path), "package one");
  EXPECT_EQ(kiv::test_support::read_text(two->path), "package two");
  // The length is fixed at 64 + 1 + 24 + 13 = 102 characters, where 13 is ".unitypackage". Long
  // source ids or entry names therefore cannot stretch it.
  EXPECT_EQ(one->path.filename().string().size(), 64u + 1 + 24 + 13);
}

TEST(PackageCache, Refusals) {
  kiv::test_support::TempDir dir;
  const fs::path data = dir.path() / "data";
  write_zip(dir.path() / "a.zip", {{"A.unitypackage", std::string(5000, 'x')}});
  const std::string archive = (dir.path() / "a.zip").string();

  // The archive itself opens, so an absent member is an invalid source and not an unreadable one.
  auto missing = kiv::provider_host::cache_embedded_unity_package(data, kiv::test_support::source_input("s", archive, "B.unitypackage"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.source_invalid");

  auto exact = kiv::provider_host::cache_embedded_unity_package(data, kiv::test_support::source_input("s", archive, "A.unitypackage"), 5000);
  ASSERT_TRUE(exact);  // exactly at the limit

  // One byte below the declared 5000. The call before already extracted this source, and the limit
  // still applies. The detail names 8 GiB whatever limit was passed.
  auto declared = kiv::provider_host::cache_embedded_unity_package(data, kiv::test_support::source_input("s", archive, "A.unitypackage"), 4999);
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().code, "kiv.yox_production.source_too_large");
  EXPECT_EQ(detail_of(declared.error()),
            "One embedded UnityPackage exceeds the 8 GiB intake limit. Extract it and import it separately.");

  // A member that declares little but inflates past the limit.
  patch_declared_size(dir.path() / "a.zip", 100);
  // The declared 100 bytes pass the first check against 1000, and the 5000 real ones are caught
  // while unpacking, hence the other detail text. The new source id "t" keeps the copy made for
  // "s" out of play.
  auto lying = kiv::provider_host::cache_embedded_unity_package(data, kiv::test_support::source_input("t", archive, "A.unitypackage"), 1000);
  ASSERT_FALSE(lying);
  EXPECT_EQ(lying.error().code, "kiv.yox_production.source_too_large");
  EXPECT_EQ(detail_of(lying.error()), "Embedded package exceeds the intake limit.");
  // The stopped extraction must take its partly written file with it.
  for (const auto& entry : fs::directory_iterator(data / "package-cache")) {
    EXPECT_NE(entry.path().extension(), ".pending") << entry.path();
  }

  auto unreadable = kiv::provider_host::cache_embedded_unity_package(
      data, kiv::test_support::source_input("s", (dir.path() / "none.zip").string(), "A.unitypackage"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "kiv.yox_production.source_unreadable");
  // Only the start is compared, because the rest describes the cause of the failed open.
  EXPECT_TRUE(detail_of(unreadable.error()).starts_with("Read selected ZIP: "));
}

}  // namespace package_cache_test
