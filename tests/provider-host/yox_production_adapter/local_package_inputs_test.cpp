// The local package inputs: which stored files and archive entries become
// inputs, their ids and names, the "expanded/" de-duplication, the sort, the
// limits, the failures, and the identity cache that spares the archives.
#include "provider-host/yox_production_adapter/local_package_inputs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "common/zip/zip_reader.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/yox_production_adapter/material_digests.hpp"
#include "support/fake_library_reads.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace local_package_inputs_test {

namespace fs = std::filesystem;
using kiv::orchestrator::ProductionSource;
using kiv::test_support::FakeLibraryReads;
using kiv::test_support::RawZipEntry;

// Has the length of a SHA-256 in bare hex, so a listed digest can be compared with it directly
// once its prefixes are gone.
const std::string kHex(64, 'a');

// Holds everything one listing works on. Calls to list() on the same Library share its cache and
// hash table, which the cache tests rely on, while a new Library starts with both empty. The
// temporary directory is declared first, so it is built before the constructor body uses it and is
// destroyed last.
struct Library {
  Library() { data = dir.path() / "data"; }

  kiv::Result<std::vector<ProductionSource>, kiv::orchestrator::AppErrorV1> list() {
    return kiv::provider_host::list_local_package_inputs({library, cache, hashes, data});
  }
  // Writes a stored file and returns its path text.
  std::string file(const std::string& name, const std::string& bytes = "package") {
    // Stored files live under "store", apart from "data". Writing the same name twice replaces the
    // earlier file.
    const fs::path path = dir.path() / "store" / name;
    kiv::test_support::write_text(path, bytes);
    return path.string();
  }
  std::string archive(const std::string& name, const std::vector<RawZipEntry>& entries,
                      kiv::test_support::RawZipOptions options = {}) {
    return file(name, kiv::test_support::write_raw_zip(entries, options));
  }

  kiv::test_support::TempDir dir;
  fs::path data;
  FakeLibraryReads library;
  kiv::provider_host::LocalInputCache cache;
  kiv::provider_host::MaterialHashCache hashes;
};

std::string code_of(const kiv::orchestrator::AppErrorV1& error) { return error.code; }
std::string detail_of(const kiv::orchestrator::AppErrorV1& error) {
  // Works only on an error that carries a string "detail"; with another shape, at() or std::get
  // throws and the test fails.
  return std::get<std::string>(error.params->at("detail"));
}

// Replaces a file's bytes with garbage of the same size and puts its write
// time back, so that only an inspection of its content can tell.
// (The time goes through link_info and set_file_times, not
// fs::last_write_time, which keeps whole seconds only on Windows.)
void spoil_keeping_stamp(const std::string& path) {
  // The size and time must be taken before the write below changes them. A failed ASSERT leaves
  // only this helper, not the calling test.
  const auto info = kiv::common::link_info(path);
  ASSERT_TRUE(info) << path;
  kiv::test_support::write_text(path, std::string(info->size, 'z'));
  const std::int64_t ns = info->modified_ns;
  // Integer division rounds toward zero, so a time before 1970 needs one second less to keep the
  // nanoseconds from going negative. For ns = -1500000000 the quotient is -1 and the remainder is
  // negative, giving secs = -2 and a rest of 500000000.
  const std::int64_t secs = ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
  ASSERT_TRUE(kiv::test_support::set_file_times(path, secs, static_cast<long>(ns - secs * 1000000000), true)) << path;
}

TEST(LocalPackageInputs, StoredFilesAndArchiveEntries) {
  Library l;
  auto& lib = l.library;
  // The byte 0x83 cannot start a UTF-8 sequence, so this name reaches the list only in its decoded
  // form.
  const std::string cp932 = "\x83\x41\x83\x6f.unitypackage";
  // Four of these twelve entries become inputs. Directories (with either slash), absolute paths,
  // "..", "." and empty segments, a drive prefix and other extensions are each passed over without
  // failing the archive.
  const std::string zip = l.archive(
      "c9.zip", {{"dir/", ""},
                 {"Assets\\Pkg.UNITYPACKAGE", "p"},
                 {"/abs.unitypackage", ""},
                 {"a/../b.unitypackage", ""},
                 {"a//b.unitypackage", ""},
                 {"./b.unitypackage", ""},
                 {"C:b.unitypackage", ""},
                 {"dir2\\", ""},
                 {".unitypackage", ""},
                 {"readme.txt", ""},
                 {cp932, ""},
                 {"x/p.unitypackage", ""}});
  lib.add_item("i1", "Alpha");
  // The extension counts in any letter case, and the digest carries its prefix twice to show that
  // stripping does not stop after one.
  lib.add_copy("i1", "c1", "Pack.UnityPackage", l.file("c1.UnityPackage"), "sha256:sha256:" + kHex);
  // Left out for its role alone: the name and the file would both qualify.
  lib.add_copy("i1", "c2", "gen.unitypackage", l.file("c2.unitypackage"), kHex, kiv::zov_store::CopyRole::GeneratedVpm);
  lib.add_copy("i1", "c3", "pack.unitypackage.bak", l.file("c3.unitypackage.bak"), kHex);
  lib.add_copy("i1", "c4", "noext", l.file("noext"), kHex);
  // A stored file with this bare name is left out, although the archive entry of the same name
  // above is listed.
  lib.add_copy("i1", "c5", ".unitypackage", l.file(".unitypackage"), kHex);
  lib.add_copy("i1", "c6", "missing.unitypackage", (l.dir.path() / "store/missing.unitypackage").string(), kHex);
  // A link, left out (where this system makes no links the path is missing, left out alike).
  static_cast<void>(
      kiv::test_support::make_symlink(l.file("target.unitypackage"), l.dir.path() / "store/link.unitypackage"));
  lib.add_copy("i1", "c7", "link.unitypackage", (l.dir.path() / "store/link.unitypackage").string(), kHex);
  // Bytes that are no ZIP archive drop this copy only; the rest of the library is still listed.
  lib.add_copy("i1", "c8", "bad.zip", l.file("bad.zip", "not an archive"), kHex);
  lib.add_copy("i1", "c9", "c9.ZIP", zip, kHex);
  // Names the same package as the entry "x/p.unitypackage" of copy c9, so only the archive entry
  // stays and c10 vanishes. The next copy has the same form, but no copy is called "other", so it
  // stays.
  lib.add_copy("i1", "c10", "expanded/c9/x/p.unitypackage", l.file("c10.unitypackage"), kHex);
  lib.add_copy("i1", "c11", "expanded/other/p.unitypackage", l.file("c11.unitypackage"), kHex);
  lib.add_item("i2", "Removed");
  lib.add_copy("i2", "r1", "r.unitypackage", l.file("r1.unitypackage"), kHex);
  // The item and its copy are still in the library; being in this set is enough to keep r1 off the
  // list.
  lib.removed = {"i2"};
  lib.add_item("i3", "Imported", "imported_material");
  lib.add_copy("i3", "m1", "m.unitypackage", l.file("m1.unitypackage"), kHex);
  // The item's own products and the one from its entry are merged, and come out sorted as booth:5,
  // booth:9.
  lib.item_products["i3"] = {"booth:9"};
  lib.entry_products["i3"] = "booth:5";
  lib.add_item("i4", "Blank product", "imported_material");
  lib.add_copy("i4", "b1", "b.unitypackage", l.file("b1.unitypackage"), kHex);
  // A product of blanks only counts as none, not as an id made of whitespace.
  lib.entry_products["i4"] = " \t";

  auto listed = l.list();
  ASSERT_TRUE(listed) << detail_of(listed.error());
  // An entry's id is its copy's id, a hyphen and the first 24 hex digits of the name's SHA-256.
  // The hash takes the name with its own backslashes, though the displayed name has forward
  // slashes.
  auto entry_id = [](const std::string& name) { return "c9-" + kiv::common::sha256_hex(name).substr(0, 24); };
  struct Expect {
    std::string source_id;
    std::string name;
    std::optional<std::string> entry;
  };
  // The order is by item name, then by input name: "Blank product" (i4) comes before "Imported"
  // (i3), so item ids do not decide. Names compare by bytes: "." before capitals, capitals before
  // small letters, and the decoded non-ASCII name last within Alpha.
  const std::vector<Expect> expected = {
      {entry_id(".unitypackage"), ".unitypackage", ".unitypackage"},
      {entry_id("Assets\\Pkg.UNITYPACKAGE"), "Assets/Pkg.UNITYPACKAGE", "Assets\\Pkg.UNITYPACKAGE"},
      {"c1", "Pack.UnityPackage", std::nullopt},
      {"c11", "expanded/other/p.unitypackage", std::nullopt},
      {entry_id("x/p.unitypackage"), "x/p.unitypackage", "x/p.unitypackage"},
      {entry_id(kiv::common::zip::decode_zip_entry_name(cp932)), kiv::common::zip::decode_zip_entry_name(cp932),
       kiv::common::zip::decode_zip_entry_name(cp932)},
      {"b1", "b.unitypackage", std::nullopt},
      {"m1", "m.unitypackage", std::nullopt},
  };
  // Has to stop the test on a mismatch, because the loop and the fixed indexes below would read
  // past the end of a shorter list.
  ASSERT_EQ(listed->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const ProductionSource& r = (*listed)[i];
    EXPECT_EQ(r.source_id, expected[i].source_id);
    EXPECT_EQ(r.name, expected[i].name);
    EXPECT_EQ(r.entry, expected[i].entry);
  }
  const ProductionSource& package = (*listed)[2];
  EXPECT_EQ(package.sha256, kHex);  // every "sha256:" prefix removed
  EXPECT_EQ(package.item_name, "Alpha");
  const ProductionSource& entry = (*listed)[1];
  EXPECT_EQ(entry.path, zip);
  EXPECT_FALSE(entry.sha256);  // an entry's digest is not in the library
  EXPECT_EQ((*listed)[7].product_ids, (std::vector<std::string>{"booth:5", "booth:9"}));
  EXPECT_TRUE((*listed)[6].product_ids.empty());
  // The full text is compared, so a stored path that slipped into the JSON, or a changed key
  // order, would fail here.
  EXPECT_EQ(kiv::json::to_compact(package),
            R"({"sourceId":"c1","itemId":"i1","itemName":"Alpha","name":"Pack.UnityPackage","productIds":[],)"
            R"("sha256":")" + kHex + R"("})");
  // A missing digest leaves the key out altogether instead of writing null.
  EXPECT_EQ(kiv::json::to_compact(entry).find("sha256"), std::string::npos);
}

TEST(LocalPackageInputs, CacheSparesArchivesWhileTheIdentityHolds) {
  {
    // An empty warehouse: the key is the digest of "[]", and the list is cached.
    Library l;
    auto first = l.list();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    // A cached empty list is still a hit; otherwise an empty library would be inspected anew on
    // each call.
    EXPECT_TRUE(kiv::provider_host::read_local_input_cache(l.cache, kiv::common::sha256_hex("[]")));
  }
  Library l;
  const std::string zip = l.archive("a.zip", {{"p.unitypackage", "x"}});
  l.library.add_item("i1", "Item");
  l.library.add_copy("i1", "a", "a.zip", zip, kHex);
  ASSERT_EQ(l.list()->size(), 1u);
  // Size and time stay equal while the content is no longer an archive, so a listing that opened
  // the file would come back empty.
  spoil_keeping_stamp(zip);
  auto cached = l.list();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 1u) << "a cache hit opens no archive";

  // A changed library row changes the identity: the archive is read again
  // (and, no longer a ZIP archive, dropped).
  l.library.copies["i1"][0].relative_path = "renamed.zip";
  auto reread = l.list();
  ASSERT_TRUE(reread);
  EXPECT_TRUE(reread->empty());

  // A file stamped before 1970 disables the cache: every call inspects.
  Library old;
  const std::string old_zip = old.archive("a.zip", {{"p.unitypackage", "x"}});
  old.library.add_item("i1", "Item");
  old.library.add_copy("i1", "a", "a.zip", old_zip, kHex);
  // Goes back 24 * 365 * 70 hours, which is 25550 days, to get behind the 1970 epoch.
  fs::last_write_time(old_zip, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 70));
  ASSERT_EQ(old.list()->size(), 1u);
  // The listing itself succeeded, so the empty slot comes from the old time stamp and not from a
  // failure.
  EXPECT_FALSE(old.cache.slot);
  spoil_keeping_stamp(old_zip);
  // With the bytes spoiled, an empty result shows that the archive was opened again; a cached list
  // would still hold one input.
  EXPECT_TRUE(old.list()->empty());
}

TEST(LocalPackageInputs, DigestsComeFromTheMaterialHashCache) {
  Library l;
  const std::string zip = l.archive("a.zip", {{"p.unitypackage", "x"}});
  l.library.add_item("i1", "Item");
  l.library.add_copy("i1", "a", "a.zip", zip, kHex);
  // The copy has a digest in the library, but that one belongs to the whole ZIP and must not be
  // passed off as the entry's.
  ASSERT_FALSE(l.list()->front().sha256);
  const auto stamp = kiv::provider_host::stamp_file(zip);
  ASSERT_TRUE(stamp);
  {
    // The block ends before the next list(), so the lock is released before the same hash table is
    // handed over again.
    std::lock_guard lock(l.hashes.mutex);
    l.hashes.loaded = true;
    // The key joins the archive's path with the entry's name, and the value pairs the archive's
    // present stamp with the digest.
    l.hashes.entries[kiv::provider_host::sha256_hex_of_key_parts(zip, std::string("p.unitypackage"))] = {*stamp,
                                                                                                        kHex};
  }
  // The cached list gets the digest too: digests are filled on every return.
  EXPECT_EQ(l.list()->front().sha256, kHex);
}

TEST(LocalPackageInputs, Failures) {
  const std::vector<std::string> reads = {"items", "removed", "copies", "products", "metadata"};
  // Each read fails in a Library of its own, so no state from another round can hide the failure.
  for (const std::string& read : reads) {
    Library l;
    l.library.add_item("i1", "Item", "imported_material");
    l.library.fail = read;
    auto listed = l.list();
    ASSERT_FALSE(listed) << read;
    EXPECT_EQ(code_of(listed.error()), "kiv.yox_production.library_failed");
    // The cause reported by the library has to survive inside the detail, not just the general
    // error code.
    EXPECT_NE(detail_of(listed.error()).find("database is locked"), std::string::npos) << detail_of(listed.error());
  }
  Library l;
  l.library.add_item("i1", "Item");
  // This archive opens but holds an entry the listing refuses, and that fails the whole list,
  // unlike a file that is no ZIP at all, which is skipped.
  l.library.add_copy("i1", "a", "a.zip", l.archive("a.zip", {{"p.unitypackage", "x", false, true}}), kHex);
  auto broken = l.list();
  ASSERT_FALSE(broken);
  EXPECT_EQ(code_of(broken.error()), "kiv.yox_production.source_invalid");
  EXPECT_FALSE(l.cache.slot) << "a failure leaves the cache as it was";
}

TEST(LocalPackageInputs, EntryAndInputLimits) {
  // Gives `count` entries of which just the first is a package, so the number of inputs stays at
  // one and only the entry limit can refuse. The count must be at least 1, as out[0] is written
  // without a check.
  auto entries = [](std::size_t count) {
    std::vector<RawZipEntry> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i].name = "e" + std::to_string(i);
    out[0].name = "keep.unitypackage";
    return out;
  };
  // The limit is inclusive and counts every entry, packages or not. One entry more refuses the
  // whole list; it is not cut down to the first 100000.
  const struct {
    std::size_t count;
    bool accepted;
  } archive_cases[] = {{100000, true}, {100001, false}};
  for (const auto& c : archive_cases) {
    Library l;
    l.library.add_item("i1", "Item");
    l.library.add_copy("i1", "a", "a.zip", l.archive("a.zip", entries(c.count)), kHex);
    auto listed = l.list();
    ASSERT_EQ(listed.has_value(), c.accepted) << c.count;
    if (c.accepted) {
      EXPECT_EQ(listed->size(), 1u);
    } else {
      EXPECT_EQ(code_of(listed.error()), "kiv.yox_production.archive_too_large");
      EXPECT_EQ(detail_of(listed.error()), "Archive has too many entries to inspect.");
    }
  }
  // Again inclusive: 4096 inputs pass and 4097 fail the listing as a whole.
  const struct {
    std::size_t count;
    bool accepted;
  } input_cases[] = {{4096, true}, {4097, false}};
  for (const auto& c : input_cases) {
    Library l;
    l.library.add_item("i1", "Item");
    const std::string file = l.file("p.unitypackage");
    // All copies share one file and one name and differ only in id, so the expected count also
    // shows that equal paths are not merged.
    for (std::size_t i = 0; i < c.count; ++i) l.library.add_copy("i1", "c" + std::to_string(i), "p.unitypackage", file, kHex);
    auto listed = l.list();
    ASSERT_EQ(listed.has_value(), c.accepted) << c.count;
    if (c.accepted) {
      EXPECT_EQ(listed->size(), 4096u);
    } else {
      EXPECT_EQ(code_of(listed.error()), "kiv.yox_production.library_too_large");
      EXPECT_EQ(detail_of(listed.error()), "Too many local package inputs; narrow the library before selecting.");
    }
  }
}

TEST(LocalPackageInputs, HelperRules) {
  ProductionSource entry;
  // The copy id contains a hyphen itself, so it cannot be cut at the first one. Taking the hyphen
  // and 24 hex digits off the end leaves "copy-1".
  entry.source_id = "copy-1-0123456789abcdef01234567";
  entry.item_id = "i";
  entry.entry = "x\\y.unitypackage";
  // The second part has the form that follows "expanded/" in a stored copy's path, with forward
  // slashes, which lets an entry be matched with its expanded copy.
  EXPECT_EQ(kiv::provider_host::archive_entry_key(entry), std::make_pair(std::string("i"), std::string("copy-1/x/y.unitypackage")));
  entry.entry.reset();
  EXPECT_FALSE(kiv::provider_host::archive_entry_key(entry));

  std::vector<ProductionSource> twice(2, entry);
  twice[1].name = "later";
  // When two inputs share an id, the later one replaces the earlier.
  EXPECT_EQ(kiv::provider_host::index_sources_by_id(twice).at(entry.source_id).name, "later");
}

}  // namespace local_package_inputs_test
