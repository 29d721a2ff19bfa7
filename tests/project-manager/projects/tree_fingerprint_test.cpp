#include "project-manager/projects/tree_fingerprint.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "project_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::project_manager {
namespace tree_fingerprint_test {

namespace fs = std::filesystem;
using testing::read_file;
using testing::set_mtime;
using testing::TempDir;
using testing::write_file;

const std::vector<std::string> kScopes{"Assets", "Packages", "ProjectSettings"};
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using Files = std::vector<std::pair<std::string, std::string>>;  // path text, content

void feed_u64(common::Sha256Hasher& h, std::uint64_t v) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
  h.update(bytes);
}

// Both fingerprints computed from their definitions, over files in the order given.
std::string reference_v1(const Files& files) {
  common::Sha256Hasher h;
  h.update(std::string_view("kiv-project-tree-v1\0", 20));
  for (const auto& [path, content] : files) {
    feed_u64(h, path.size());
    h.update(path);
    feed_u64(h, content.size());
    h.update(content);
  }
  return common::digest_text(h.finish());
}

std::string reference_v2(const Files& files) {
  common::Sha256Hasher h;
  h.update(std::string_view("kiv-project-tree-v2\0", 20));
  for (const auto& [path, content] : files) {
    feed_u64(h, path.size());
    h.update(path);
    feed_u64(h, content.size());
    const auto digest = common::sha256(content);
    h.update(std::span<const std::uint8_t>(digest));
  }
  return "kiv-project-tree-v2:" + common::to_hex_lower(h.finish());
}

std::string v1(const fs::path& root, FingerprintStats* stats = nullptr) {
  auto r = hash_project_tree_v1(root, kScopes, stats);
  if (!r) return "error: " + r.error().to_string();
  return r->value_or("absent");
}

std::string v2(const fs::path& root, FingerprintStats* stats = nullptr) {
  auto r = compute_project_tree_fingerprint_cached(root, kScopes, stats);
  if (!r) return "error: " + r.error().to_string();
  return r->value_or("absent");
}

FingerprintCacheDocument read_cache(const fs::path& root) {
  auto doc = orchestrator::parse_fingerprint_cache(read_file(fingerprint_cache_path(root)));
  EXPECT_TRUE(doc) << (doc ? "" : doc.error());
  return doc ? *doc : FingerprintCacheDocument{};
}

TEST(TreeFingerprint, WorkedExamples) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  fs::create_directory(root);
  EXPECT_EQ(v1(root), "sha256:0fe6465d2c027563e010d780d743b44e273c2da4dc68d2d4ef23f6e8849c366e");
  EXPECT_EQ(v2(root),
            "kiv-project-tree-v2:1db2fdf070844d6d05a5f64dfb1cc2f16c4c1c50dabefad469e2c3089ab016be");
  EXPECT_EQ(read_file(fingerprint_cache_path(root)), "{\n  \"version\": 2,\n  \"files\": {}\n}");

  write_file(root / "Assets" / "a.txt", "abc");
  set_mtime(root / "Assets" / "a.txt", 1700000000, 500000000);
  EXPECT_EQ(v1(root), "sha256:8cf2f3c27f0f8e379be2d217ea00da86bd25178c260e34a9c73f87e377a65975");
  EXPECT_EQ(v2(root),
            "kiv-project-tree-v2:76fedcbee2b897530531b63c89edb9c734f87dde205b8f5e075e1538e629289f");
  EXPECT_EQ(read_file(fingerprint_cache_path(root)),
            "{\n  \"version\": 2,\n  \"files\": {\n    \"Assets/a.txt\": {\n      \"size\": 3,\n"
            "      \"modifiedSecs\": 1700000000,\n      \"modifiedNanos\": 500000000,\n"
            "      \"sha256\": \"" + std::string(kAbcDigest) + "\"\n    }\n  }\n}");
  EXPECT_FALSE(fs::exists(root / ".kiv" / "fingerprint-cache.pending"));
}

TEST(TreeFingerprint, MissingRootIsAbsentAndWritesNothing) {
  TempDir dir;
  EXPECT_EQ(v1(dir / "missing"), "absent");
  EXPECT_EQ(v2(dir / "missing"), "absent");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  auto refused = compute_project_tree_fingerprint_cached(dir.path(), {"Assets", "../x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid snapshot scope");
  EXPECT_FALSE(fs::exists(dir / ".kiv"));
}

TEST(TreeFingerprint, OrderOfFilesAndWhatCounts) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  write_file(root / "Assets" / "a.txt", "one");
  write_file(root / "Assets" / "a" / "b.txt", "two");
  write_file(root / "Assets" / "a b", "three");
  write_file(root / "Packages" / "manifest.json", "{}");
  write_file(root / "ProjectSettings" / ".hidden.meta", "meta");

  // The tree hash goes component by component ("a" before "a b" before
  // "a.txt"); the cached fingerprint by the bytes of the whole text.
  const std::pair<std::string, std::string> ab{"Assets/a/b.txt", "two"}, a_b{"Assets/a b", "three"},
      a{"Assets/a.txt", "one"}, pm{"Packages/manifest.json", "{}"},
      meta{"ProjectSettings/.hidden.meta", "meta"};
  const std::string tree = v1(root), cached = v2(root);
  EXPECT_EQ(tree, reference_v1({ab, a_b, a, pm, meta}));
  EXPECT_EQ(cached, reference_v2({a_b, a, ab, pm, meta}));

  // Nothing outside the scopes counts.
  write_file(root / "Library" / "x", "x");
  write_file(root / "Temp" / "y", "y");
  write_file(root / ".kiv" / "z", "z");
  write_file(root / "root.txt", "r");
  EXPECT_EQ(v1(root), tree);
  EXPECT_EQ(v2(root), cached);

  // Adding, renaming or resizing a file changes both.
  fs::rename(root / "Assets" / "a b", root / "Assets" / "c");
  EXPECT_NE(v1(root), tree);
  EXPECT_NE(v2(root), cached);
}

TEST(TreeFingerprint, LinksAreRefused) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  write_file(root / "Assets" / "a.txt", "abc");
  write_file(dir / "elsewhere" / "x.txt", "x");
  if (!kiv::test_support::make_symlink(root / "Assets" / "a.txt", root / "Assets" / "link.txt")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  const std::string refused = "error: project fingerprint refuses symbolic links";
  EXPECT_EQ(v1(root), refused);
  EXPECT_EQ(v2(root), refused);
  EXPECT_FALSE(fs::exists(fingerprint_cache_path(root)));

  fs::remove(root / "Assets" / "link.txt");
  if (!kiv::test_support::make_symlink(dir / "elsewhere", root / "Packages")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_EQ(v1(root), refused);
  EXPECT_EQ(v2(root), refused);
}

TEST(TreeFingerprint, CacheReuseBySizeAndModificationTime) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  write_file(root / "Assets" / "a.txt", "aaa");
  write_file(root / "Assets" / "b.txt", "bbb");
  write_file(root / "Packages" / "c.txt", "ccc");
  for (const char* f : {"Assets/a.txt", "Assets/b.txt", "Packages/c.txt"}) set_mtime(root / f, 1600000000);

  FingerprintStats first;
  const std::string cached = v2(root, &first);
  EXPECT_EQ(first.files_hashed, 3u);

  // Unchanged: metadata only, the same text, the cache rewritten.
  FingerprintStats warm;
  EXPECT_EQ(v2(root, &warm), cached);
  EXPECT_EQ(warm.files_hashed, 0u);
  EXPECT_EQ(warm.files_listed, 3u);

  // A new modification time alone: read again, same fingerprints.
  set_mtime(root / "Assets" / "b.txt", 1600000100);
  FingerprintStats touched;
  EXPECT_EQ(v2(root, &touched), cached);
  EXPECT_EQ(touched.files_hashed, 1u);
  EXPECT_EQ(read_cache(root).files.at("Assets/b.txt").modified_secs, 1600000100u);

  // Content changed with the size and time kept: the cached digest stays, so
  // only the tree hash sees it.
  const std::string tree = v1(root);
  write_file(root / "Assets" / "a.txt", "AAA");
  set_mtime(root / "Assets" / "a.txt", 1600000000);
  EXPECT_EQ(v2(root), cached);
  EXPECT_NE(v1(root), tree);

  // Content and time changed: only that file is read.
  write_file(root / "Packages" / "c.txt", "cc");
  FingerprintStats changed;
  EXPECT_NE(v2(root, &changed), cached);
  EXPECT_EQ(changed.files_hashed, 1u);
  EXPECT_EQ(changed.bytes_hashed, 2u);

  // Entries of files that are gone are dropped.
  fs::remove(root / "Packages" / "c.txt");
  (void)v2(root);
  EXPECT_EQ(read_cache(root).files.count("Packages/c.txt"), 0u);
}

TEST(TreeFingerprint, UnusableCacheEntriesAndDocuments) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  write_file(root / "Assets" / "a.txt", "abc");
  set_mtime(root / "Assets" / "a.txt", 1600000000, 200);
  const std::string truth = reference_v2({{"Assets/a.txt", "abc"}});
  const std::string other = std::string(64, '0');  // a digest the file does not have

  auto cache_with = [&](const std::string& version, const std::string& sha, const std::string& extra) {
    return "{\"version\": " + version + ", \"unknown\": 1, \"files\": {\"Assets/a.txt\": {\"size\": 3, "
           "\"modifiedSecs\": 1600000000, \"modifiedNanos\": 200, \"sha256\": \"" + sha + "\"" +
           extra + "}}}";
  };
  struct Case {
    std::string cache;
    bool reused;
  };
  std::string upper(kAbcDigest);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {cache_with("2", other, ", \"note\": true"), true},  // unknown members are skipped
      {cache_with("2", upper, ""), false},
      {cache_with("2", other.substr(1), ""), false},
      {cache_with("1", other, ""), false},
      {"{\"version\": 2}", false},
      {"not json", false},
      {cache_with("2", other, "") + std::string(16 * 1024 * 1024, ' '), false},  // above 16 MiB
  };
  for (const auto& c : cases) {
    write_file(fingerprint_cache_path(root), c.cache);
    FingerprintStats stats;
    const std::string result = v2(root, &stats);
    EXPECT_EQ(stats.files_hashed, c.reused ? 0u : 1u) << c.cache.substr(0, 120);
    EXPECT_EQ(result == truth, !c.reused) << c.cache.substr(0, 120);
    // Whatever was there, the cache now holds this run's record.
    const auto entry = read_cache(root).files.at("Assets/a.txt");
    EXPECT_EQ(entry.sha256, c.reused ? other : kAbcDigest);
  }
}

TEST(TreeFingerprint, TimesBefore1970AndNamesThatAreNotUnicode) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  write_file(root / "Assets" / "old.txt", "old");
  set_mtime(root / "Assets" / "old.txt", -86400, 500);
  ASSERT_EQ(v2(root), reference_v2({{"Assets/old.txt", "old"}}));
  const auto entry = read_cache(root).files.at("Assets/old.txt");
  EXPECT_EQ(entry.modified_secs, 0u);
  EXPECT_EQ(entry.modified_nanos, 0u);

  // The cached fingerprint opens files under their text form, which a name
  // that is not valid UTF-8 does not survive; the tree hash reads it.
  if (!kiv::test_support::kByteNames) GTEST_SKIP() << kiv::test_support::kNoByteNames;
  write_file(root / "Assets" / "bad\xff.txt", "x");
  EXPECT_EQ(v2(root).rfind("error: ", 0), 0u);
  EXPECT_EQ(v1(root).rfind("sha256:", 0), 0u);
}

TEST(TreeFingerprint, CacheTimesAndStamps) {
  EXPECT_EQ(cache_time_of(last_write_time_of(0, 0)), (CacheTime{0, 0}));
  EXPECT_EQ(cache_time_of(last_write_time_of(1700000000, 123456789)), (CacheTime{1700000000, 123456700}));
  EXPECT_EQ(cache_time_of(last_write_time_of(-1, 999999999)), (CacheTime{0, 0}));
  EXPECT_EQ(last_write_time_of(0, 0), 116444736000000000);

  TempDir dir;
  write_file(dir / "Assets" / "a\\b.txt", "12345");
  if (!kiv::test_support::make_symlink("a\\b.txt", dir / "Assets" / "link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  set_mtime(dir / "Assets" / "a\\b.txt", 1600000000, 100);
  auto stamps = stamp_listed_files(dir.path(), {"Assets/a\\b.txt", "Assets/link"});
  ASSERT_TRUE(stamps);
  ASSERT_EQ(stamps->size(), 2u);
  EXPECT_EQ((*stamps)[0], (FileStamp{"Assets/a/b.txt", 5, last_write_time_of(1600000000, 100)}));
  EXPECT_EQ((*stamps)[1].path, "Assets/link");
  EXPECT_EQ((*stamps)[1].size, 7u);  // the link's own size: its target text
  auto failed = stamp_listed_files(dir.path(), {"Assets/a\\b.txt", "Assets/gone"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, IoErrorKind::NotFound);
}

}  // namespace
}  // namespace kiv::project_manager

// The cached fingerprint hashes files on several threads: nothing about its
// result, its cache or its errors may depend on how many.
// The helpers above (kScopes, reference_v2, the fixture) serve here too.
namespace kiv::project_manager::tree_fingerprint_test::pool {

struct Outcome {
  std::string fingerprint;  // or "error: " + the error's text
  std::string cache;        // the cache file afterwards ("" when there is none)
  FingerprintStats stats;
};

Outcome fingerprint_with(const fs::path& root, unsigned threads, std::function<bool()> cancelled = {}) {
  Outcome out;
  FingerprintOptions options;
  options.threads = threads;
  options.cancelled = std::move(cancelled);
  auto r = compute_project_tree_fingerprint_cached(root, kScopes, &out.stats, options);
  out.fingerprint = r ? r->value_or("absent") : "error: " + r.error().to_string();
  const fs::path cache = fingerprint_cache_path(root);
  if (fs::exists(cache)) out.cache = read_file(cache);
  return out;
}

// A project of `count` files of assorted sizes (empty, one byte, around the
// 64 KiB read block, a few hundred KiB) in nested folders of every scope.
std::vector<std::pair<std::string, std::string>> generate(const fs::path& root, int count) {
  const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 300000, 17, 4096};
  std::vector<std::pair<std::string, std::string>> files;
  std::uint32_t state = 12345;
  for (int i = 0; i < count; ++i) {
    const char* scope = i % 9 == 0 ? "Packages" : i % 13 == 0 ? "ProjectSettings" : "Assets";
    const std::string path = std::string(scope) + "/g" + std::to_string(i % 5) + "/s " + std::to_string(i % 3) +
                             "/file" + std::to_string(i) + ".bin";
    std::string content(sizes[i % std::size(sizes)], '\0');
    for (char& c : content) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 16);
    }
    write_file(root / path, content);
    set_mtime(root / path, 1600000000 + i);
    files.emplace_back(path, std::move(content));
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(TreeFingerprintPool, SameFingerprintAndCacheOnOneAndManyThreads) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  const auto files = generate(root, 120);

  const Outcome one = fingerprint_with(root, 1);
  ASSERT_EQ(one.fingerprint, reference_v2(files));
  EXPECT_EQ(one.stats.files_hashed, files.size());
  for (unsigned threads : {2u, 8u, 0u}) {
    SCOPED_TRACE(threads);
    fs::remove(fingerprint_cache_path(root));
    const Outcome many = fingerprint_with(root, threads, [] { return false; });
    EXPECT_EQ(many.fingerprint, one.fingerprint);
    EXPECT_EQ(many.cache, one.cache);
    EXPECT_EQ(many.stats.files_hashed, one.stats.files_hashed);
    EXPECT_EQ(many.stats.bytes_hashed, one.stats.bytes_hashed);
  }

  // Partly warm: some files touched, some changed; the same cache to start from.
  const std::string warm_cache = one.cache;
  for (std::size_t i = 0; i < files.size(); i += 7) set_mtime(root / files[i].first, 1700000000);
  for (std::size_t i = 3; i < files.size(); i += 11) {
    write_file(root / files[i].first, files[i].second + "x");
    set_mtime(root / files[i].first, 1700000000);
  }
  write_file(fingerprint_cache_path(root), warm_cache);
  const Outcome sequential = fingerprint_with(root, 1);
  EXPECT_NE(sequential.fingerprint, one.fingerprint);
  EXPECT_LT(sequential.stats.files_hashed, files.size());
  write_file(fingerprint_cache_path(root), warm_cache);
  const Outcome pooled = fingerprint_with(root, 8);
  EXPECT_EQ(pooled.fingerprint, sequential.fingerprint);
  EXPECT_EQ(pooled.cache, sequential.cache);
  EXPECT_EQ(pooled.stats.files_hashed, sequential.stats.files_hashed);

  // A link deep in the tree still fails it, and the cache stays.
  if (!kiv::test_support::make_symlink(root / files[0].first, root / "Assets" / "g4" / "s 2" / "link.bin")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  for (unsigned threads : {1u, 8u}) {
    const Outcome linked = fingerprint_with(root, threads);
    EXPECT_EQ(linked.fingerprint, "error: project fingerprint refuses symbolic links");
    EXPECT_EQ(linked.cache, pooled.cache);
  }
}

TEST(TreeFingerprintPool, TheFirstFailingFileInPathOrderIsReported) {
  const std::string special = "error: project fingerprint refuses special files";
  // A pipe, and a name the fingerprint cannot open again (not UTF-8), each
  // first in path order once, among files that keep every thread busy.
  for (const bool pipe_first : {true, false}) {
    SCOPED_TRACE(pipe_first ? "pipe first" : "pipe last");
    TempDir dir;
    const fs::path root = dir / "Avatar";
    generate(root, 64);
    if (!kiv::test_support::make_fifo(root / "Assets" / (pipe_first ? "g0/m.fifo" : "g4/z.fifo"))) {
      GTEST_SKIP() << kiv::test_support::kNoFifos;
    }
    write_file(root / "Assets" / (pipe_first ? "g4/n\xff.bin" : "g0/b\xff.bin"), "x");
    const Outcome one = fingerprint_with(root, 1);
    EXPECT_EQ(one.fingerprint == special, pipe_first) << one.fingerprint;
    EXPECT_EQ(one.fingerprint.rfind("error: ", 0), 0u);
    for (int attempt = 0; attempt < 5; ++attempt) {
      const Outcome many = fingerprint_with(root, 8);
      EXPECT_EQ(many.fingerprint, one.fingerprint);
      EXPECT_EQ(many.cache, "");
    }
  }
}

TEST(TreeFingerprintPool, CancellationMidwayLeavesTheCacheAsItWas) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  const auto files = generate(root, 80);
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    for (const bool had_cache : {false, true}) {
      const std::string before = "{\"version\": 2, \"files\": {}}";
      fs::remove(fingerprint_cache_path(root));
      if (had_cache) write_file(fingerprint_cache_path(root), before);
      int asked = 0;
      const Outcome cancelled = fingerprint_with(root, threads, [&] { return ++asked >= 3; });
      EXPECT_EQ(cancelled.fingerprint, "error: project fingerprint cancelled");
      EXPECT_EQ(cancelled.cache, had_cache ? before : "");
      EXPECT_FALSE(fs::exists(root / ".kiv" / "fingerprint-cache.pending"));
    }
  }
  // Left alone, the same tree gives its fingerprint.
  EXPECT_EQ(fingerprint_with(root, 8, [] { return false; }).fingerprint, reference_v2(files));
}

#ifdef _WIN32
TEST(TreeFingerprintPool, ListingFailuresComeBeforeStampFailures) {
  GTEST_SKIP() << "the too-deep tree is made with openat and mkdirat, which Windows lacks";
}
#else
// A chain of folders under `parent` whose full path comes close to the
// longest path the system opens, made one folder at a time relative to the
// one before, so that files and folders can be put where their full path is
// too long to stat or open while the folder holding them can still be listed.
// Taken down the same way.
class DeepFolder {
 public:
  DeepFolder(const fs::path& parent, std::size_t length) {
    fs::create_directories(parent);
    fds_.push_back(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t reached = parent.native().size();
    while (reached + 1 < length) {
      const std::string name(std::min<std::size_t>(200, length - reached - 1), 'd');
      EXPECT_EQ(::mkdirat(fds_.back(), name.c_str(), 0700), 0);
      names_.push_back(name);
      fds_.push_back(::openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      reached += 1 + name.size();
    }
  }
  ~DeepFolder() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      ::unlinkat(fds_.back(), it->first.c_str(), it->second ? AT_REMOVEDIR : 0);
    }
    for (std::size_t i = names_.size(); i-- > 0;) {
      ::close(fds_[i + 1]);
      ::unlinkat(fds_[i], names_[i].c_str(), AT_REMOVEDIR);
    }
    ::close(fds_.front());
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  void add_file(const std::string& name) {
    const int fd = ::openat(fds_.back(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    made_.emplace_back(name, false);
  }
  void add_folder(const std::string& name) {
    EXPECT_EQ(::mkdirat(fds_.back(), name.c_str(), 0700), 0);
    made_.emplace_back(name, true);
  }

 private:
  std::vector<int> fds_;
  std::vector<std::string> names_;
  std::vector<std::pair<std::string, bool>> made_;  // name, is a folder
};

// The files and folders are listed on the pool and each file is stamped
// there too; the failure reported is still the one a single thread meets
// first: the listing is walked first, so a failed listing (a link, a folder
// that cannot be read) outranks a file that cannot be stamped, even one met
// earlier.
TEST(TreeFingerprintPool, ListingFailuresComeBeforeStampFailures) {
  const std::string link = "error: project fingerprint refuses symbolic links";
  struct Case {
    const char* name;
    bool unstampable_file, unreadable_folder, link_in_packages;
    bool link_wins;
  };
  const Case cases[] = {
      {"a file whose path is too long to stat", true, false, false, false},
      {"that file, then a link", true, false, true, true},
      {"a folder too deep to read, then a link", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "Avatar";
    generate(root, 40);
    {
      DeepFolder deep(root / "Assets" / "deep", 3950);
      if (c.unstampable_file) deep.add_file(std::string(200, 'f'));
      if (c.unreadable_folder) {
        deep.add_folder(std::string(200, 'u'));
        // Folders before and beside it keep the pool busy.
        write_file(root / "Assets" / "deep" / "side" / "x.bin", "x");
      }
      if ((c.link_in_packages) && !kiv::test_support::make_symlink(root / "Assets", root / "Packages" / "g0" / "link")) {
        GTEST_SKIP() << kiv::test_support::kNoSymlinks;
      }
      const Outcome one = fingerprint_with(root, 1);
      EXPECT_EQ(one.fingerprint.rfind("error: ", 0), 0u) << one.fingerprint;
      EXPECT_EQ(one.fingerprint == link, c.link_wins) << one.fingerprint;
      for (int attempt = 0; attempt < 5; ++attempt) {
        const Outcome many = fingerprint_with(root, 8);
        EXPECT_EQ(many.fingerprint, one.fingerprint);
        EXPECT_EQ(many.cache, "");
      }
    }
  }
}
#endif

}  // namespace kiv::project_manager::tree_fingerprint_test::pool
