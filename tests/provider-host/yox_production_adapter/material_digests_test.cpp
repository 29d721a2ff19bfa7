/*
 * Checks how the digests of local materials are computed, remembered and found again. A digest is
 * first looked up in a snapshot under a key made of path and entry name, and the file is hashed
 * only when no entry answers. The snapshot can then be saved below the data folder and read back
 * by another cache, which fills in the digests of listed inputs. Entries depend on the file's time
 * stamp, so the tests set modification times by hand to cause a hit, a change during hashing or a
 * file without a stamp.
 */
#include "provider-host/yox_production_adapter/material_digests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/hash.hpp"
#include "support/production_sources.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace material_digests_test {

namespace fs = std::filesystem;

// A failed ASSERT returns from this helper only, and the calling test goes on.
void set_mtime(const fs::path& path, long secs) {
  ASSERT_TRUE(kiv::test_support::set_file_times(path, secs)) << path;
}

std::string detail_of(const kiv::orchestrator::AppErrorV1& error) {
  return std::get<std::string>(error.params->at("detail"));
}

TEST(MaterialDigests, SourceKeyParts) {
  // The length 7 is the six characters of "/a.zip" plus the NUL that separates path and entry.
  // Without it the string would end at the NUL and the separator would be lost.
  EXPECT_EQ(kiv::provider_host::sha256_hex_of_key_parts("/a.zip", std::nullopt), kiv::common::sha256_hex(std::string("/a.zip\0", 7)));
  // No entry and an empty entry name share one key.
  EXPECT_EQ(kiv::provider_host::sha256_hex_of_key_parts("/a.zip", std::string()),
            kiv::provider_host::sha256_hex_of_key_parts("/a.zip", std::nullopt));
  EXPECT_NE(kiv::provider_host::sha256_hex_of_key_parts("/a.zip", "x"),
            kiv::provider_host::sha256_hex_of_key_parts("/a.zip", "y"));
}

TEST(MaterialDigests, HashOnceThenHitWithoutReading) {
  kiv::test_support::TempDir dir;
  const fs::path package = dir.path() / "a.unitypackage";
  kiv::test_support::write_text(package, "package bytes");
  set_mtime(package, 1700000000);
  const kiv::orchestrator::ProductionSource input = kiv::test_support::source_input("s", package.string(), std::nullopt);
  kiv::provider_host::MaterialHashSnapshot snapshot;
  int hashed = 0;
  // Takes the place of the normal hash function and counts its calls, which makes a cache hit
  // visible.
  auto counting = [&](const fs::path& p) {
    ++hashed;
    return kiv::common::sha256_file(p);
  };
  auto first = kiv::provider_host::verify_material_source_hash(snapshot, dir.path() / "data", input, counting);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, kiv::common::sha256_hex("package bytes"));
  EXPECT_EQ(snapshot.touched.size(), 1u);
  auto second = kiv::provider_host::verify_material_source_hash(snapshot, dir.path() / "data", input, counting);
  ASSERT_TRUE(second);
  // Still 1 after two calls: the second answer came from the snapshot.
  EXPECT_EQ(hashed, 1);
  EXPECT_EQ(kiv::provider_host::lookup_cached_material_digest(snapshot, package.string(), std::nullopt), *first);

  // Saved and reloaded, the cache fills the listed inputs.
  kiv::provider_host::MaterialHashCache cache;
  kiv::provider_host::save_material_hashes(cache, dir.path() / "data", snapshot);
  // Starts empty and shares nothing with `cache` but the data folder, so the digest below must
  // have come from disk.
  kiv::provider_host::MaterialHashCache reloaded;
  auto filled = kiv::provider_host::fill_cached_material_digests(reloaded, dir.path() / "data", {input});
  EXPECT_EQ(filled.front().sha256, *first);
}

TEST(MaterialDigests, DriftAndUnstampedSources) {
  kiv::test_support::TempDir dir;
  const fs::path package = dir.path() / "a.unitypackage";
  kiv::test_support::write_text(package, "package bytes");
  set_mtime(package, 1700000000);
  const kiv::orchestrator::ProductionSource input = kiv::test_support::source_input("s", package.string(), std::nullopt);
  kiv::provider_host::MaterialHashSnapshot snapshot;
  // Moves the file's time five seconds on after reading it, as if another program had written it
  // meanwhile. The digest is correct, yet the stamps before and after hashing differ.
  auto touching = [&](const fs::path& p) {
    auto digest = kiv::common::sha256_file(p);
    set_mtime(package, 1700000005);
    return digest;
  };
  auto drift = kiv::provider_host::verify_material_source_hash(snapshot, dir.path() / "data", input, touching);
  ASSERT_FALSE(drift);
  EXPECT_EQ(drift.error().code, "kiv.yox_production.source_drift");
  EXPECT_EQ(detail_of(drift.error()), "Material changed during hashing; retry the read");
  // A digest obtained during a change must not be kept, or later calls would trust it.
  EXPECT_TRUE(snapshot.entries.empty());

  set_mtime(package, -100);  // no stamp: hashed every time, never cached
  auto unstamped = kiv::provider_host::verify_material_source_hash(snapshot, dir.path() / "data", input);
  ASSERT_TRUE(unstamped);
  EXPECT_TRUE(snapshot.touched.empty());
  EXPECT_FALSE(kiv::provider_host::lookup_cached_material_digest(snapshot, package.string(), std::nullopt));
}

TEST(MaterialDigests, EmbeddedMembersAndADeletedCopy) {
  kiv::test_support::TempDir dir;
  const fs::path archive = dir.path() / "a.zip";
  {
    int error = 0;
    zip_t* z = zip_open(archive.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // libzip does not copy these buffers and reads them only in zip_close, so they must live until
    // then; the final 0 tells it not to free them.
    static const std::string one = "first package", two = "second package";
    zip_file_add(z, "One.unitypackage", zip_source_buffer(z, one.data(), one.size(), 0), 0);
    zip_file_add(z, "Two.unitypackage", zip_source_buffer(z, two.data(), two.size(), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  const fs::path data = dir.path() / "data";
  kiv::provider_host::MaterialHashSnapshot snapshot;
  // Both members share one archive and one stamp, so only the entry name in the key keeps their
  // digests apart. Each digest covers the member's own bytes, not the ZIP.
  auto one = kiv::provider_host::verify_material_source_hash(snapshot, data, kiv::test_support::source_input("s1", archive.string(), "One.unitypackage"));
  auto two = kiv::provider_host::verify_material_source_hash(snapshot, data, kiv::test_support::source_input("s2", archive.string(), "Two.unitypackage"));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, kiv::common::sha256_hex("first package"));
  EXPECT_EQ(*two, kiv::common::sha256_hex("second package"));
  // Takes away the extracted copies while the archive stays unchanged.
  fs::remove_all(data / "package-cache");
  auto hit = kiv::provider_host::verify_material_source_hash(snapshot, data, kiv::test_support::source_input("s1", archive.string(), "One.unitypackage"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, *one);
  // The hit needed no extraction: the folder would have been made again otherwise.
  EXPECT_FALSE(fs::exists(data / "package-cache"));
}

}  // namespace material_digests_test
