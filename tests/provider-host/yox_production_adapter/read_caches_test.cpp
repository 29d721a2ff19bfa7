/*
 * Covers the caches that spare repeated hashing and checking: file stamps, the material hash
 * document on disk, the one-slot list of local inputs and the editor check. A stamp is a file's
 * size and write time, and the hash entries and the editor cache both rest on it. The hash cache
 * works in a fixed order: take a snapshot, change its entries, note the changed keys as touched,
 * then save. The tests pin the limits at which a stamp, an entry or a whole document is refused.
 */
#include "provider-host/yox_production_adapter/read_caches.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "common/hash.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"
#include "support/production_sources.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace read_caches_test {

namespace fs = std::filesystem;
using kiv::provider_host::CacheFileStamp;
using kiv::provider_host::HashEntries;
using kiv::provider_host::HashEntry;

// Gives a well-formed digest for each number. The digests don't sort in number order, so a test
// that needs the smallest key must take it from the map. Negative numbers serve as file digests,
// apart from the keys, which start at 0.
std::string key_of(int i) { return kiv::common::sha256_hex(std::to_string(i)); }

// A failed ASSERT leaves only this helper, not the calling test, so later checks may fail as well
// once a time could not be set.
void set_mtime(const fs::path& path, long secs, long nanos) {
  ASSERT_TRUE(kiv::test_support::set_file_times(path, secs, nanos)) << path;
}

TEST(CacheStamp, FiletimeConversion) {
  struct Case {
    std::uint64_t filetime;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> unix_time;
  };
  // The first case is 1970 in 100 ns ticks, and one tick less gives no time at all. For the last
  // one, 133485408001234567 - 116444736000000000 = 17040672001234567 ticks: 1704067200 whole
  // seconds and 1234567 ticks over, which are 123456700 ns.
  const Case cases[] = {
      {116444736000000000ull, std::make_pair(0ull, 0u)},
      {116444736000000001ull, std::make_pair(0ull, 100u)},
      {116444735999999999ull, std::nullopt},
      {0, std::nullopt},
      {133485408001234567ull, std::make_pair(1704067200ull, 123456700u)},  // 2024-01-01T00:00:00.1234567Z
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv::provider_host::unix_time_from_filetime(c.filetime), c.unix_time) << c.filetime;
  }
}

TEST(CacheStamp, FilesLinksFoldersAndOldFiles) {
  kiv::test_support::TempDir dir;
  const fs::path file = dir.path() / "a.unitypackage";
  kiv::test_support::write_text(file, "12345");
  // 4200 ns: Windows keeps file times in 100 ns ticks.
  set_mtime(file, 1700000000, 4200);
  EXPECT_EQ(kiv::provider_host::stamp_file(file), (CacheFileStamp{5, 1700000000, 4200}));
  // Not every system or account may create symbolic links, so the check runs only where the link
  // was made. A link gets no stamp even though its target has one.
  if (kiv::test_support::make_symlink(file, dir.path() / "link")) {
    EXPECT_FALSE(kiv::provider_host::stamp_file(dir.path() / "link"));
  }
  EXPECT_FALSE(kiv::provider_host::stamp_file(dir.path()));
  EXPECT_FALSE(kiv::provider_host::stamp_file(dir.path() / "missing"));
  // Stamps hold no time before 1970, so a file dated ten seconds earlier is treated as having
  // none.
  set_mtime(file, -10, 0);
  EXPECT_FALSE(kiv::provider_host::stamp_file(file));
}

std::string document_with(std::size_t count, const std::string& extra = "") {
  HashEntries entries;
  for (std::size_t i = 0; i < count; ++i) entries[key_of(static_cast<int>(i))] = HashEntry{{1, 2, 3}, key_of(-1)};
  std::string text = kiv::provider_host::write_material_hash_document(entries);
  // The document ends in two braces, one for the entries and one for the whole. Inserting before
  // both puts the extra entry among the others; the leading comma needs at least one entry before
  // it, so count must not be 0 here.
  if (!extra.empty()) text.insert(text.size() - 2, "," + extra);
  return text;
}

TEST(MaterialHashDocument, LoadRules) {
  kiv::test_support::TempDir dir;
  const fs::path file = dir.path() / "material-hashes.json";
  const std::string good = document_with(1);
  EXPECT_EQ(good, R"({"version":1,"entries":{")" + key_of(0) + R"(":{"stamp":{"size":1,"modifiedSecs":2,"modifiedNanos":3},"sha256":")" + key_of(-1) + R"("}}})");

  struct Case {
    const char* name;
    std::string text;
    std::size_t entries;
  };
  std::string upper = key_of(-1);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string bad_entry = "\"" + key_of(7) + R"(":{"stamp":{"size":1,"modifiedSecs":2,"modifiedNanos":3},"sha256":")" + upper + "\"}";
  // One more than the largest valid nanosecond part, 999999999.
  const std::string bad_nanos = "\"" + key_of(8) + R"(":{"stamp":{"size":1,"modifiedSecs":2,"modifiedNanos":1000000000},"sha256":")" + key_of(1) + "\"}";
  std::string version2 = good;
  version2.replace(good.find("\"version\":1"), 11, "\"version\":2");
  // A bad entry costs only itself, while a wrong version, too many entries or broken JSON costs
  // the whole document: 8193 entries load as 0, not as the first 8192.
  const Case cases[] = {
      {"good", good, 1},
      {"upper-case digest loses only that entry", document_with(1, bad_entry), 1},
      {"nanos out of range", document_with(1, bad_nanos), 1},
      {"version 2", version2, 0},
      {"8192 entries", document_with(8192), 8192},
      {"8193 entries", document_with(8193), 0},
      {"not JSON", "{", 0},
  };
  for (const Case& c : cases) {
    kiv::test_support::write_text(file, c.text);
    EXPECT_EQ(kiv::provider_host::load_material_hash_document(dir.path()).size(), c.entries) << c.name;
  }

  // Exactly 4194304 bytes is read; one byte more is ignored.
  std::string padded = good;
  // Spaces before the last brace keep the JSON valid, so the size is all that changes.
  padded.insert(padded.size() - 1, std::string(4194304 - good.size(), ' '));
  ASSERT_EQ(padded.size(), 4194304u);
  kiv::test_support::write_text(file, padded);
  EXPECT_EQ(kiv::provider_host::load_material_hash_document(dir.path()).size(), 1u);
  // A trailing space is still valid JSON, so the empty result can come only from the size limit.
  kiv::test_support::write_text(file, padded + " ");
  EXPECT_EQ(kiv::provider_host::load_material_hash_document(dir.path()).size(), 0u);
}

TEST(MaterialHashCache, SnapshotMergeEvictAndSave) {
  kiv::test_support::TempDir dir;
  const fs::path data = dir.path() / "adapter";
  kiv::provider_host::MaterialHashCache cache;
  auto untouched = kiv::provider_host::snapshot_material_hashes(cache, data);
  EXPECT_TRUE(untouched.entries.empty());
  kiv::provider_host::save_material_hashes(cache, data, untouched);
  EXPECT_FALSE(fs::exists(data / "material-hashes.json"));  // nothing touched: nothing written

  // A cache of 8192 entries gains one more: the smallest key leaves.
  HashEntries full;
  for (int i = 0; i < 8192; ++i) full[key_of(i)] = HashEntry{{1, 2, 3}, key_of(-1)};
  kiv::test_support::write_text(data / "material-hashes.json", kiv::provider_host::write_material_hash_document(full));
  kiv::provider_host::MaterialHashCache fresh;
  auto snapshot = kiv::provider_host::snapshot_material_hashes(fresh, data);
  ASSERT_EQ(snapshot.entries.size(), 8192u);
  // Sorts after the other keys, so the new entry is not itself the smallest one that has to leave.
  const std::string added = std::string(64, 'f');
  snapshot.entries[added] = HashEntry{{9, 9, 9}, key_of(-2)};
  // Saving goes by the touched keys: as the untouched snapshot above shows, a snapshot without
  // them writes nothing.
  snapshot.touched.insert(added);
  kiv::provider_host::save_material_hashes(fresh, data, snapshot);
  auto reloaded = kiv::provider_host::load_material_hash_document(data);
  EXPECT_EQ(reloaded.size(), 8192u);
  EXPECT_EQ(reloaded.count(full.begin()->first), 0u);
  EXPECT_EQ(reloaded.at(added).sha256, key_of(-2));
  EXPECT_FALSE(fs::exists(data / "material-hashes.pending"));
}

TEST(LocalInputCache, OneSlotComparedByIdentity) {
  kiv::provider_host::LocalInputCache cache;
  EXPECT_FALSE(kiv::provider_host::read_local_input_cache(cache, "a"));
  kiv::provider_host::store_local_input_cache(
      cache, "a", {kiv::test_support::source_input("s1", "/x.unitypackage", std::nullopt)});
  ASSERT_TRUE(kiv::provider_host::read_local_input_cache(cache, "a"));
  EXPECT_EQ(kiv::provider_host::read_local_input_cache(cache, "a")->front().source_id, "s1");
  EXPECT_FALSE(kiv::provider_host::read_local_input_cache(cache, "b"));
  // Even an empty list takes the slot, so the inputs stored for "a" are gone.
  kiv::provider_host::store_local_input_cache(cache, "b", {});
  EXPECT_FALSE(kiv::provider_host::read_local_input_cache(cache, "a"));
}

// Accepts whatever path it is given and counts the calls, so a count that stands still proves the
// cache answered. The counter is mutable because the checking method is const.
class CountingVerifier final : public kiv::provider_host::EditorVerifier {
 public:
  kiv::Result<kiv::provider_host::VerifiedUnityEditor, kiv::provider_host::EditorVerifyFailure> verify_unity_editor(
      const fs::path& path) const override {
    ++calls;
    return kiv::provider_host::VerifiedUnityEditor{path.string(), "2022.3.22f1", "/e"};
  }
  mutable std::atomic<int> calls{0};
};

TEST(EditorCache, StampDecidesWhetherToCheckAgain) {
  kiv::test_support::TempDir dir;
  const fs::path editor = dir.path() / "Unity";
  kiv::test_support::write_text(editor, "editor-1");
  set_mtime(editor, 1700000000, 0);
  kiv::provider_host::EditorCache cache;
  CountingVerifier verifier;
  ASSERT_TRUE(kiv::provider_host::resolve_cached_production_editor(cache, editor, verifier));
  ASSERT_TRUE(kiv::provider_host::resolve_cached_production_editor(cache, editor, verifier));
  EXPECT_EQ(verifier.calls, 1);
  // The same size, another write time: checked again.
  kiv::test_support::write_text(editor, "editor-2");
  set_mtime(editor, 1700000001, 0);
  ASSERT_TRUE(kiv::provider_host::resolve_cached_production_editor(cache, editor, verifier));
  EXPECT_EQ(verifier.calls, 2);
  // No stamp (before 1970): checked every time, never cached.
  set_mtime(editor, -5, 0);
  kiv::provider_host::resolve_cached_production_editor(cache, editor, verifier);
  kiv::provider_host::resolve_cached_production_editor(cache, editor, verifier);
  EXPECT_EQ(verifier.calls, 4);
}

}  // namespace read_caches_test
