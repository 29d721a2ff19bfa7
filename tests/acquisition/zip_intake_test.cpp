/*
 * Drives the warehouse's ZIP handling from stored member names up to complete expansions of
 * archives on disk. Hand-made archives are written into an item folder and registered in a fixture
 * library database, and each expansion is then judged by three things together: the returned
 * report, the state row in the database and the exact tree left below "expanded". Poll counts, a
 * cancellation threshold and a steps object that can fail chosen renames or the final recording
 * steer an expansion into its failure paths. The poll counter and progress list live in the
 * fixture and keep growing over several expansions, so a test that reads them after an earlier
 * expansion resets them first.
 */
#include "acquisition/warehouse/zip_intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/archive_members.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/warehouse_items.hpp"

namespace zip_intake_test {

namespace fs = std::filesystem;
namespace wh = kiv::acquisition::warehouse;
namespace zs = kiv::zov_store;
namespace ts = kiv::test_support;
using ts::RawZipEntry;

// --- member names -------------------------------------------------------------

struct NameCase {
  // Bytes as the archive holds them, not yet text: the same row type carries UTF-8, code page 932
  // and code page 437 names.
  std::string raw;
  std::string expected;  // "" = zip_unsafe_path
};

// The rows pin the order in which encodings are tried: UTF-8, then code page 932, then code page
// 437. For example "caf\x82/x" is not UTF-8, and 0x82 followed by "/" is no code page 932 pair, so
// 0x82 is read in code page 437 as "é" and the slash stays a separator.
TEST(ZipMemberNames, StoredNamesBecomeSafeMemberPaths) {
  // One trailing slash marks a directory and is dropped; in "dir//" an empty component remains
  // after that, which refuses the name. Device names are compared with what stands before the
  // first dot, a space at its end aside, so "Nul.txt.old" and "CON .txt" are refused while "COM10"
  // and "con_1" pass. Literals such as "\x81" "A" are split because a hex escape would otherwise
  // swallow the following hex digit.
  const std::vector<NameCase> cases = {
      {"", ""},
      {"/", ""},
      {"folder/", "folder"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"dir//", ""},
      {"../x", ""},
      {"a/./b", ""},
      {"a//b", ""},
      {"/etc/x", ""},
      {"C:/x", ""},
      {"\\\\server\\share\\x", ""},
      {"notes.", ""},
      {"notes ", ""},
      {"a./b", ""},
      {"a /b", ""},
      {"a.b/c", "a.b/c"},
      {"a?b", ""},
      {"a|b", ""},
      {"a\tb", ""},
      {"a\xC2\x85" "b", ""},
      {"\xC3\xA4/\xC3\xB6.txt", "\xC3\xA4/\xC3\xB6.txt"},
      {"CON.txt", ""},
      {"con", ""},
      {"Nul.txt.old", ""},
      {"com1.dat", ""},
      {"LPT\xC2\xB9", ""},
      {"com\xC2\xB3.txt", ""},
      {"CONSOLE", "CONSOLE"},
      {"COM0", ""},
      {"lpt0.txt", ""},
      {"CON .txt", ""},
      {"COM10", "COM10"},
      {".con", ".con"},
      {"con_1", "con_1"},
      {"aux-x", "aux-x"},
      {"LPT4x", "LPT4x"},
      {"CONIN$", ""},
      {"conout$.log", ""},
      // Not UTF-8 but valid code page 932: read there, a 0x5C or 0x7C
      // second byte being part of its character; the rules hold unchanged.
      {"\x81" "A", "、"},
      {"\x83\x5C.txt", "ソ.txt"},
      {"dir/\x95\x5C.png", "dir/表.png"},
      {"\x94\x5C\x97\xCD", "能力"},
      {"\x8F\x5C", "十"},
      {"\x83\x7C\x81\x5B\x83\x59", "ポーズ"},
      {"\x82\xA0.txt", "あ.txt"},
      {"\x81" "A\\b", "、/b"},  // a backslash after a whole character is a separator
      {"\x95\x5C/../x", ""},
      {"\x83\x5C.", ""},
      {"\x81\x46" "C" "\x81\x46", "：C："},  // full-width colons
      {"CON\x81\x41/x", "CON、/x"},
      {"\x8A\xE7/con.txt", ""},
      // Neither: code page 437, and a Shift-JIS pair with a 0x5C second byte
      // refuses the name, which may mean one file.
      {"\x9A.txt", "\xC3\x9C.txt"},
      {"caf\x82/x", "caf\xC3\xA9/x"},
      {"\x95\x5C\xFF", ""},
      {"\x83\x5C" "a\x80", ""},
  };
  for (const NameCase& c : cases) {
    auto path = wh::member_path_from_stored_name(c.raw);
    if (c.expected.empty()) {
      EXPECT_FALSE(path) << "accepted: " << c.raw;
      // The error may be read only when there is no value; a wrongly accepted name has already
      // failed the expectation above.
      if (!path) {
        EXPECT_EQ(path.error(), "zip_unsafe_path");
      }
    } else {
      EXPECT_TRUE(path) << "refused: " << c.raw;
      if (path) {
        EXPECT_EQ(*path, c.expected) << c.raw;
      }
    }
  }
}

TEST(ZipMemberNames, LengthLimitAndZipExtension) {
  const std::string part(255, 'a');
  // Each round adds 256 bytes while the sum stays below 2048. Seven rounds give 1792 bytes, and
  // the loop stops there because 1792 + 256 is no longer less than 2048.
  std::string name;
  while (name.size() + 256 < 2048) name += part + "/";
  // The rest in two components: a single one would pass the longest file
  // name a folder can hold (255 bytes).
  const std::size_t rest = 2048 - name.size();
  // With 256 bytes left this adds 127 + 1 + 128, which lands exactly on the limit.
  name += std::string(rest / 2 - 1, 'b') + "/" + std::string(rest - rest / 2, 'b');
  ASSERT_EQ(name.size(), 2048u);
  EXPECT_TRUE(wh::sanitize_zip_member_path(name));
  // The raw name is now 2049 bytes and still passes, so the limit counts the path after its
  // directory slash is dropped.
  EXPECT_TRUE(wh::sanitize_zip_member_path(name + "/"));
  // The last component grows only to 129 bytes, far below 255, so it is the total of 2049 that
  // refuses the name.
  EXPECT_FALSE(wh::sanitize_zip_member_path(name + "c"));

  // Case does not matter, but the suffix must end the name and have something before its dot:
  // ".zip" alone is a name without an extension.
  EXPECT_TRUE(wh::has_zip_extension("dir/Pack.ZIP"));
  EXPECT_TRUE(wh::has_zip_extension("a.zip"));
  EXPECT_FALSE(wh::has_zip_extension("pack.zip.part"));
  EXPECT_FALSE(wh::has_zip_extension("zip"));
  EXPECT_FALSE(wh::has_zip_extension(".zip"));
  EXPECT_FALSE(wh::has_zip_extension("a.zipx"));
}

// --- expansion ------------------------------------------------------------------

RawZipEntry file_entry(std::string name, std::string data, bool deflate = true) {
  RawZipEntry e;
  e.name = std::move(name);
  e.content = std::move(data);
  e.deflate = deflate;
  return e;
}

// The entry is a directory only through the slash that callers put at the end of the name; it
// carries no content.
RawZipEntry dir_entry(std::string name) {
  RawZipEntry e;
  e.name = std::move(name);
  return e;
}

// Every path below `folder`, relative, sorted ("/" after folders).
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  // With an error code, a folder that does not exist gives the end iterator instead of an
  // exception, so it lists as empty just like an existing empty folder.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = kiv::common::generic_path_to_utf8(it->path().lexically_relative(folder));
    // A link to a directory gets no slash, and the iterator does not descend into it by default,
    // so it shows up as a single plain entry.
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  // Directory iteration has no defined order; without sorting, comparisons with literal lists
  // would depend on the file system.
  std::sort(out.begin(), out.end());
  return out;
}

// Fails the k-th rename (counted from 1) or the recording, on demand.
class FaultySteps final : public wh::ExpansionSteps {
 public:
  // Failing calls are counted too, and they return before the real rename, so the disk stays
  // exactly as it was before that step.
  int rename_child(kiv::common::NativeFileHandle dir_fd, const std::string& from, const std::string& to) override {
    ++renames;
    if (std::find(fail_renames.begin(), fail_renames.end(), renames) != fail_renames.end()) return EIO;
    return ExpansionSteps::rename_child(dir_fd, from, to);
  }
  // An injected rejection returns before the base call, so the database gets no member rows, while
  // the renames made before it are real and have to be undone by the expansion.
  zs::ZovResult<void> record_expansion(zs::ZovStore& store, const zs::ArtifactCopy& archive,
                                       const std::vector<zs::ExpandedArchiveMember>& members,
                                       std::string_view at) override {
    if (fail_record) return kiv::Err(zs::ZovStoreError::rejected("injected"));
    return ExpansionSteps::record_expansion(store, archive, members, at);
  }
  zs::ZovResult<void> record_failure(zs::ZovStore& store, const zs::ArtifactCopy& archive, std::string_view state,
                                     std::string_view error_code, std::string_view at) override {
    // Kept before the store is asked, so a test can read the intended code even when the archive
    // has no row and the store cannot record it.
    recorded_code = error_code;
    return ExpansionSteps::record_failure(store, archive, state, error_code, at);
  }

  // Positions are counted over the object's whole life and the counter is never reset, so a new
  // object is needed for each expansion whose renames are to be numbered from 1.
  std::vector<int> fail_renames;
  bool fail_record = false;
  int renames = 0;
  std::string recorded_code;
};

// Gives each test its own database, warehouse root and one item, whose folder is where archives
// are stored and expanded.
class ZipExpansionTest : public ::testing::Test {
 protected:
  ZipExpansionTest() {
    auto item = zs::create_warehouse_item(*db, "Item", "imported_material", kAt);
    EXPECT_TRUE(item);
    item_folder = root / item->folder_name;
    item_id = item->warehouse_item_id;
    fs::create_directories(item_folder);
  }

  // Stores `bytes` as an original copy of the item and answers the copy.
  zs::ArtifactCopy store_archive(const std::string& bytes, const std::string& relative = "pack.zip") {
    const fs::path path = item_folder / relative;
    ts::write_text(path, bytes);
    const std::string digest = kiv::common::sha256_digest_text(bytes);
    // The digest is registered first, since the copy added next refers to it. Both are computed
    // from the same bytes that were written to disk, so a test that wants a mismatch overwrites
    // the file afterwards.
    EXPECT_TRUE(zs::register_local_artifact(*db, {digest, bytes.size(), relative, std::nullopt, kAt}));
    auto copy = zs::add_artifact_copy(*db, item_id, digest, relative, path.string(), zs::CopyRole::Original, kAt);
    EXPECT_TRUE(copy) << (copy ? "" : copy.error().to_string());
    // A helper that returns a value cannot use a fatal assertion, so a failed insert is reported
    // above and an empty copy lets the test run on.
    return copy ? *copy : zs::ArtifactCopy{};
  }

  // Without steps the overload that takes none is called, so ordinary tests run the real renames
  // and recording; passing a FaultySteps object swaps in the injected failures.
  wh::ExpansionReport expand(const zs::ArtifactCopy& copy, wh::ExpansionSteps* steps = nullptr) {
    // The archive's digest polls on a thread of its own beside the other
    // steps: the count is atomic, so no poll is lost.
    wh::CancellationProbe probe = [this] {
      // The incremented value is held locally, so each caller compares its own poll number even
      // when two threads poll at once. Using >= keeps the answer at "cancelled" for every later
      // poll: with a threshold of 3, polls 3, 4 and 5 all say so.
      const int count = ++polls;
      return cancel_at_poll != 0 && count >= cancel_at_poll;
    };
    wh::ProgressSink sink = [this](std::uint64_t files, std::uint64_t bytes) { progress.emplace_back(files, bytes); };
    if (steps) return wh::expand_stored_zip_archive(*db, root, copy, kAt, probe, sink, *steps);
    return wh::expand_stored_zip_archive(*db, root, copy, kAt, probe, sink);
  }

  // Joins state and code into one text for a single comparison. A null code becomes empty, so
  // success reads "expanded:" and a failure "failed:kiv.library.zip_invalid".
  std::optional<std::string> stored_state(const zs::ArtifactCopy& copy) {
    return db.text("SELECT state || ':' || IFNULL(error_code,'') FROM archive_expansions WHERE parent_copy_id='" +
                   copy.copy_id + "'");
  }

  // Holds one folder per archive copy, named by its copy id, and beside them the ".kiv-expand"
  // folders used during a swap. It belongs to the item, so several archives of one item share it.
  fs::path expanded() const { return item_folder / "expanded"; }

  static constexpr const char* kAt = "2026-01-01T00:00:00.000Z";
  zs::library_db_fixture::LibraryDb db;
  // Built from the database's temp folder, so it must stay declared after db: members are
  // initialised in declaration order.
  fs::path root = db.dir.path() / "warehouse";
  fs::path item_folder;
  std::string item_id;
  std::atomic<int> polls{0};
  // Zero means never cancel; otherwise the 1-based number of the first poll that answers yes.
  int cancel_at_poll = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

// Nine entries go in and eight files come out, because "tex/" is a directory. Only names that end
// in ".unitypackage" with something before that dot count as candidates, in either case, which
// leaves out "pack.unitypackage.zip" and "x/.unitypackage".
TEST_F(ZipExpansionTest, ExtractsRegistersAndCountsMembersOfRealShapes) {
  RawZipEntry macos = file_entry("__MACOSX/._Avatar.unitypackage", "AppleDouble");
  RawZipEntry cp932 = file_entry("\x83\x41\x83\x6f\x83\x5e\x81\x5b.unitypackage", "cp932 package");  // no bit 11
  RawZipEntry utf8_flag = file_entry("\xE8\xA1\xA3\xE8\xA3\x85/Pack.UnityPackage", "flagged");
  // Bit 11 of the general purpose flags declares the name to be UTF-8; the entry after this one
  // has UTF-8 bytes without the flag and must decode to the same kind of name.
  utf8_flag.flags = 0x0800;
  RawZipEntry utf8_plain = file_entry("\xC3\xA4/notes.txt", "unflagged utf-8", false);
  RawZipEntry dos = file_entry("Docs\\readme.txt", "dos path");
  dos.host = 0;
  dos.external_attributes = 0x20;
  RawZipEntry unix_file = file_entry("tex/skin.png", std::string(3000, 'p'));
  unix_file.host = 3;
  // The octal mode says regular file, the type that passes; the refusal test below sets link and
  // FIFO types in the same field.
  unix_file.external_attributes = ts::unix_attributes(0100644);
  const zs::ArtifactCopy copy = store_archive(ts::write_raw_zip(
      {dir_entry("tex/"), unix_file, macos, cp932, utf8_flag, utf8_plain, dos, file_entry("pack.unitypackage.zip", "z"),
       file_entry("x/.unitypackage", "dot")}));

  const wh::ExpansionReport report = expand(copy);
  EXPECT_EQ(report.state, "expanded");
  EXPECT_EQ(report.error_code, std::nullopt);
  EXPECT_EQ(report.files, 8u);
  EXPECT_EQ(report.unitypackage_candidates, 3u);  // __MACOSX/._Avatar, the CP932 one, Pack.UnityPackage
  const fs::path members = expanded() / copy.copy_id;
  EXPECT_EQ(ts::read_text(members / kiv::common::path_from_utf8("アバター.unitypackage")), "cp932 package");
  EXPECT_EQ(ts::read_text(members / "Docs" / "readme.txt"), "dos path");
  EXPECT_EQ(ts::read_text(members / kiv::common::path_from_utf8("\xC3\xA4") / "notes.txt"), "unflagged utf-8");
  EXPECT_EQ(stored_state(copy), "expanded:");

  auto recorded = zs::list_archive_members(*db, copy.copy_id);
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded->size(), 8u);
  for (const auto& m : *recorded) {
    EXPECT_EQ(m.parent_sha256, copy.artifact_sha256);
    // Spelled as the archive's stored path is, not as the system resolves it.
    EXPECT_EQ(m.stored_path, kiv::common::path_to_utf8(item_folder / "expanded" / copy.copy_id /
                                                       kiv::common::path_from_utf8(m.member_path)));
    // The digest is recomputed from the file on disk, so the record is checked against what was
    // really extracted and not against what the archive declared.
    EXPECT_EQ(m.artifact_sha256,
              kiv::common::sha256_digest_text(ts::read_text(kiv::common::path_from_utf8(m.stored_path))));
  }
  // The member's own copy row is relative to the item folder, with forward slashes, while the
  // stored path compared above is the full one.
  EXPECT_EQ(db.text("SELECT relative_path FROM artifact_copies WHERE copy_id='" + (*recorded)[0].copy_id + "'"),
            "expanded/" + copy.copy_id + "/" + (*recorded)[0].member_path);
  const std::vector<std::string> left = tree(expanded());
  EXPECT_EQ(left.front(), copy.copy_id + "/");  // nothing but the expansion remains
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string& p) { return p.find(".kiv-expand") != std::string::npos; }),
            0);
}

// Each archive must fail with its own code and leave no member behind, whether it is refused by
// its names and flags or only after members have begun to be extracted.
TEST_F(ZipExpansionTest, ScanRefusalsLeaveNothingExtracted) {
  struct Case {
    std::string label;
    std::vector<RawZipEntry> entries;
    std::string code;
  };
  RawZipEntry link = file_entry("link", "/etc/passwd", false);
  link.host = 3;
  // These bits are the Unix link type with permissions 0777, and the content is the link's target.
  // The entry must be refused from its attributes, before any link is created.
  link.external_attributes = ts::unix_attributes(0xA1FF);
  RawZipEntry dos_link = link;  // the same bits from MS-DOS are a plain file
  // Host 0 with attributes 0x20 carries no Unix file type, so the entry is an ordinary file that
  // merely contains a path as text. It is expected to expand after the table.
  dos_link.host = 0;
  dos_link.external_attributes = 0x20;
  RawZipEntry fifo = file_entry("fifo", "", false);
  fifo.host = 3;
  fifo.external_attributes = ts::unix_attributes(0010644);
  RawZipEntry encrypted = file_entry("z-last.bin", "ciphertext", false);
  // Bit 0 marks the member as encrypted. It comes last in its archive, so the two readable members
  // before it show that nothing of them is left behind either.
  encrypted.flags = 0x0001;
  RawZipEntry longer = file_entry("long.bin", "12345");
  // Five bytes of content against a declared four: the mismatch shows only while the member is
  // read, so this row and its counterpart declaring six also exercise the clean-up after
  // extraction has started.
  longer.declared_size = 4;
  RawZipEntry shorter = file_entry("short.bin", "12345");
  shorter.declared_size = 6;
  // A failure inside a folder, with that folder still open for its members:
  // the handle is closed before the clean-up (Windows removes no folder a
  // handle holds).
  RawZipEntry deep_longer = longer;
  // In its row "sub/deep/ok.txt" comes first, so the nested folder already exists and holds a
  // finished file when this member fails.
  deep_longer.name = "sub/deep/long.bin";
  const std::vector<Case> cases = {
      {"case collision", {file_entry("Readme.txt", "a"), file_entry("README.TXT", "b")}, "zip_path_collision"},
      {"file below a file", {file_entry("a", "a"), file_entry("a/b", "b")}, "zip_path_collision"},
      {"file below a file, case", {file_entry("a", "a"), file_entry("A/b", "b")}, "zip_path_collision"},
      {"directory and file", {dir_entry("a/"), file_entry("a", "b")}, "zip_path_collision"},
      {"unix link", {file_entry("ok.txt", "x"), link}, "zip_unsafe_path"},
      {"unix fifo", {fifo}, "zip_unsafe_path"},
      {"parent step", {file_entry("../evil.txt", "x")}, "zip_unsafe_path"},
      {"absolute", {file_entry("/tmp/evil.txt", "x")}, "zip_unsafe_path"},
      {"drive", {file_entry("C:\\evil.txt", "x")}, "zip_unsafe_path"},
      {"backslash parent", {file_entry("a\\..\\..\\evil.txt", "x")}, "zip_unsafe_path"},
      {"device", {file_entry("aux.txt", "x")}, "zip_unsafe_path"},
      // Not code page 932 (0x80 has no character there): read as code page
      // 437, where the pair ソ's second byte would be a separator.
      {"shift-jis backslash trail", {file_entry("\x83\x5C\x83\x74\x83\x67\x80.txt", "x")}, "zip_unsafe_path"},
      {"encrypted last", {file_entry("a.txt", "a"), file_entry("b.txt", "b"), encrypted}, "zip_encrypted"},
      {"member longer than declared", {longer}, "zip_invalid"},
      {"member shorter than declared", {shorter}, "zip_invalid"},
      {"member in a folder fails", {file_entry("sub/deep/ok.txt", "ok"), deep_longer}, "zip_invalid"},
      {"device with a superscript", {file_entry("sub/LPT\u00B2.txt", "x")}, "zip_unsafe_path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every row reuses the name "case.zip", which keeps the expected tree the same but obliges the
    // row to delete both the file and its copy at the end.
    const zs::ArtifactCopy copy = store_archive(ts::write_raw_zip(c.entries), "case.zip");
    const wh::ExpansionReport report = expand(copy);
    EXPECT_EQ(report.state, "failed");
    EXPECT_EQ(report.error_code, "kiv.library." + c.code);
    EXPECT_EQ(report.files, 0u);
    EXPECT_EQ(stored_state(copy), "failed:kiv.library." + c.code);
    // The "expanded" folder itself remains, as the next check shows; only its contents must be
    // gone.
    EXPECT_EQ(tree(expanded()), std::vector<std::string>{});
    // Nothing anywhere outside the item folder, nor beside the archive.
    EXPECT_EQ(tree(root), (std::vector<std::string>{item_folder.filename().string() + "/",
                                                    item_folder.filename().string() + "/case.zip",
                                                    item_folder.filename().string() + "/expanded/"}));
    EXPECT_TRUE(fs::remove(item_folder / "case.zip"));
    EXPECT_TRUE(zs::delete_artifact_copy(*db, copy.copy_id));
  }
  const zs::ArtifactCopy dos = store_archive(ts::write_raw_zip({dos_link}), "dos.zip");
  EXPECT_EQ(expand(dos).state, "expanded");
}

// A file below a listed directory is no collision, unlike a file and a directory of the same name.
// "c/" and "c/d/" have no entries of their own and are created as parents; directories are not
// counted, so the report says 2 files.
TEST_F(ZipExpansionTest, DirectoryEntriesAndParentsPass) {
  const zs::ArtifactCopy copy =
      store_archive(ts::write_raw_zip({dir_entry("a/"), file_entry("a/b", "b"), file_entry("c/d/e.txt", "e")}));
  const wh::ExpansionReport report = expand(copy);
  EXPECT_EQ(report.state, "expanded");
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(tree(expanded() / copy.copy_id), (std::vector<std::string>{"a/", "a/b", "c/", "c/d/", "c/d/e.txt"}));
}

TEST_F(ZipExpansionTest, PreconditionsAndLimits) {
  // Copy ids: a bad one fails before anything is touched; 128 allowed characters pass.
  zs::ArtifactCopy plain = store_archive(ts::write_raw_zip({file_entry("a.txt", "a")}));
  zs::ArtifactCopy renamed = plain;
  // (No row has these ids, so the outcome cannot be recorded either.)
  for (const std::string& id : {std::string(129, 'c'), std::string("cpy.1")}) {
    // One id is a single character too long and the other contains a dot, which is not allowed.
    // The id becomes a folder name below "expanded", so it is checked before any path is built
    // from it.
    renamed.copy_id = id;
    FaultySteps steps;
    const wh::ExpansionReport report = expand(renamed, &steps);
    EXPECT_EQ(report.state, "failed");
    // Read from the steps and not from the report: no row exists for this id, so recording the
    // failure fails as well and the report's own code would tell of that instead.
    EXPECT_EQ(steps.recorded_code, "kiv.library.zip_unsafe_path");
    // No poll means that not even the hashing of the archive had begun.
    EXPECT_EQ(polls.load(), 0);
    EXPECT_FALSE(fs::exists(expanded()));
  }
  renamed.copy_id = std::string(128, 'c');
  FaultySteps passing;
  expand(renamed, &passing);
  EXPECT_EQ(passing.recorded_code, "kiv.library.expansion_store_failed");  // extracted, then refused by the store

  // The archive changed since it was recorded: into one that is no zip, or
  // into another zip (expanded beside the digest's check, and never swapped
  // in, nor left behind).
  zs::ArtifactCopy changed = store_archive(ts::write_raw_zip({file_entry("a.txt", "a")}), "changed.zip");
  ts::write_text(item_folder / "changed.zip", "other bytes");
  // The digest mismatch takes precedence over the broken format; otherwise these bytes would be
  // reported as an invalid ZIP.
  EXPECT_EQ(expand(changed).error_code, "kiv.library.expansion_content_changed");
  ts::write_text(item_folder / "changed.zip", ts::write_raw_zip({file_entry("b.txt", "b")}));
  // Earlier expansions in this test may have left entries here, so the check compares before and
  // after instead of expecting an empty folder.
  const auto before_changed = tree(expanded());
  EXPECT_EQ(expand(changed).error_code, "kiv.library.expansion_content_changed");
  EXPECT_EQ(tree(expanded()), before_changed);
  EXPECT_FALSE(fs::exists(expanded() / changed.copy_id));

  // An archive directly in the warehouse root has no item folder.
  zs::ArtifactCopy in_root = plain;
  fs::copy_file(plain.stored_path, root / "root.zip");
  in_root.stored_path = (root / "root.zip").string();
  in_root.relative_path = "root.zip";
  // The file's bytes still match the recorded digest, so the refusal comes from its location
  // alone.
  EXPECT_EQ(expand(in_root).error_code, "kiv.library.zip_unsafe_path");

  // 10,000 entries pass, 10,001 fail before any entry is examined.
  std::vector<RawZipEntry> many;
  // "d0/" to "d9999/" are distinct directories, so neither collisions nor sizes interfere and the
  // number of entries is the only limit reached.
  for (int i = 0; i < 10000; ++i) many.push_back(dir_entry("d" + std::to_string(i) + "/"));
  zs::ArtifactCopy ten_thousand = store_archive(ts::write_raw_zip(many), "many.zip");
  EXPECT_EQ(expand(ten_thousand).state, "expanded");
  many.push_back(dir_entry("last/"));
  zs::ArtifactCopy too_many = store_archive(ts::write_raw_zip(many), "toomany.zip");
  // Earlier expansions have added to the counter; from zero, the two polls below belong to this
  // archive alone.
  polls = 0;
  EXPECT_EQ(expand(too_many).error_code, "kiv.library.zip_limit_exceeded");
  EXPECT_EQ(polls.load(), 2);  // only the two reads of the archive's hash

  // Declared sizes: exactly 8 GiB pass the scan (the lie is found while
  // extracting), one byte more does not.
  auto declared = [](std::uint64_t a, std::uint64_t b) {
    // Each member really holds one byte. Sizes from 4294967296 up do not fit the 32-bit header
    // field, so the Zip64 form has to carry them.
    RawZipEntry x = file_entry("x", "x", false);
    x.declared_size = a;
    x.zip64 = true;
    RawZipEntry y = file_entry("y", "y", false);
    y.declared_size = b;
    y.zip64 = true;
    return ts::write_raw_zip({x, y});
  };
  zs::ArtifactCopy exact = store_archive(declared(4294967296ULL, 4294967296ULL), "exact.zip");
  // Two times 4 GiB is exactly 8 GiB. The code zip_invalid proves that the scan let the sum
  // through, because a refusal there would read zip_limit_exceeded, as it does for one byte more.
  EXPECT_EQ(expand(exact).error_code, "kiv.library.zip_invalid");
  zs::ArtifactCopy over = store_archive(declared(4294967296ULL, 4294967297ULL), "over.zip");
  EXPECT_EQ(expand(over).error_code, "kiv.library.zip_limit_exceeded");

  // An empty archive expands into an empty folder.
  zs::ArtifactCopy empty = store_archive(ts::write_raw_zip({}), "empty.zip");
  const wh::ExpansionReport none = expand(empty);
  EXPECT_EQ(none.state, "expanded");
  EXPECT_EQ(none.files, 0u);
  // The folder is created even without members, so an expanded archive has its folder on disk
  // whether or not it held anything.
  EXPECT_TRUE(fs::is_directory(expanded() / empty.copy_id));
  EXPECT_EQ(stored_state(empty), "expanded:");
}

// Expanding again first compares the files on disk with those recorded: a missing one is tolerated
// and written anew, while an extra or altered one stops the call with the folder untouched.
TEST_F(ZipExpansionTest, SecondCallReplacesAnIntactExpansionAndRefusesAChangedOne) {
  const zs::ArtifactCopy copy = store_archive(ts::write_raw_zip({file_entry("a.txt", "a"), file_entry("b/c.txt", "c")}));
  ASSERT_EQ(expand(copy).state, "expanded");
  auto first = zs::list_archive_members(*db, copy.copy_id);
  ASSERT_TRUE(first);

  // A deleted member does not stop the call; ids stay, nothing old remains.
  fs::remove(expanded() / copy.copy_id / "a.txt");
  ASSERT_EQ(expand(copy).state, "expanded");
  auto second = zs::list_archive_members(*db, copy.copy_id);
  ASSERT_TRUE(second);
  // Whole member records are compared, so copy ids that other rows may refer to survive the
  // replacement.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(tree(expanded()), (std::vector<std::string>{copy.copy_id + "/", copy.copy_id + "/a.txt",
                                                        copy.copy_id + "/b/", copy.copy_id + "/b/c.txt"}));

  // An added file, or a changed one, is someone else's work: refused, left as it is.
  ts::write_text(expanded() / copy.copy_id / "b" / "extra.txt", "mine");
  const auto before = tree(expanded());
  EXPECT_EQ(expand(copy).error_code, "kiv.library.expansion_content_changed");
  EXPECT_EQ(tree(expanded()), before);
  // Removes the first difference, so the next refusal can only come from the edited file.
  fs::remove(expanded() / copy.copy_id / "b" / "extra.txt");
  ts::write_text(expanded() / copy.copy_id / "a.txt", "edited");
  EXPECT_EQ(expand(copy).error_code, "kiv.library.expansion_content_changed");
  EXPECT_EQ(ts::read_text(expanded() / copy.copy_id / "a.txt"), "edited");
}

TEST_F(ZipExpansionTest, CancellationAtEveryPollLeavesTheEarlierExpansion) {
  const zs::ArtifactCopy copy =
      store_archive(ts::write_raw_zip({file_entry("a.txt", "a"), dir_entry("d/"), file_entry("d/b.txt", "bb")}));
  ASSERT_EQ(expand(copy).state, "expanded");
  const auto earlier = tree(expanded());
  // The polls are measured on a second run, since checking the earlier expansion's files adds
  // polls that a first run does not have. Every run in the loop below starts from that same
  // situation.
  polls = 0;
  ASSERT_EQ(expand(copy).state, "expanded");
  const int total_polls = polls;
  // archive hash (2 reads), two earlier files (2 each), 3 scan, 3 entries, 2 file reads each, the final one
  EXPECT_GE(total_polls, 12);
  for (int k = 1; k <= total_polls; ++k) {
    SCOPED_TRACE(k);
    polls = 0;
    cancel_at_poll = k;
    const wh::ExpansionReport report = expand(copy);
    EXPECT_EQ(report.state, "cancelled");
    EXPECT_EQ(report.error_code, "kiv.library.cancelled");
    EXPECT_EQ(tree(expanded()), earlier);
    // The row now tells of the last attempt, although the earlier expansion's files are still in
    // place.
    EXPECT_EQ(stored_state(copy), "cancelled:kiv.library.cancelled");
  }
  // One past the last poll is never reached, so the run completes. This shows that the loop
  // covered every poll and that the repeated cancellations left nothing that blocks a later
  // expansion.
  cancel_at_poll = total_polls + 1;
  polls = 0;
  EXPECT_EQ(expand(copy).state, "expanded");
}

// Walks the swap of a new expansion for an earlier one and fails it at each rename and at the
// recording, checking both what is left on disk and which code is stored.
TEST_F(ZipExpansionTest, EachFailureOfTheSwapEndsAsDocumented) {
  struct Case {
    std::string label;
    bool earlier;
    std::vector<int> fail_renames;
    bool fail_record;
    std::string code;
    // The last row kind, "new+old-folder", matches none of the named branches below and falls to
    // the final one, which expects both folders.
    std::string on_disk;  // "earlier", "new", "none", "old-folder"
  };
  // With an earlier expansion, rename 1 moves it aside and rename 2 moves the new one in. If 2
  // fails, rename 3 restores the earlier one. If the recording fails instead, 3 moves the new one
  // back out and 4 restores the earlier one. Without an earlier expansion, moving in is rename 1.
  // So {2, 3} means that both moving in and restoring fail, and the earlier files stay under their
  // set-aside name.
  const std::vector<Case> cases = {
      {"moving the earlier aside", true, {1}, false, "expansion_io_failed", "earlier"},
      {"moving in, restored", true, {2}, false, "expansion_io_failed", "earlier"},
      {"moving in, restore failed", true, {2, 3}, false, "expansion_recovery_required", "old-folder"},
      {"moving in, no earlier", false, {1}, false, "expansion_io_failed", "none"},
      {"recording, both undone", true, {}, true, "expansion_store_failed", "earlier"},
      {"recording, no earlier", false, {}, true, "expansion_store_failed", "none"},
      {"recording, moving back failed", true, {3}, true, "expansion_recovery_required", "new+old-folder"},
      {"recording, restoring failed", true, {4}, true, "expansion_recovery_required", "old-folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "swap" + std::to_string(n++) + ".zip";
    const zs::ArtifactCopy copy = store_archive(ts::write_raw_zip({file_entry("m.txt", "new")}), name);
    if (c.earlier) {
      // Uses the default steps, so the renames of this preparation do not count towards the
      // numbers in the row.
      ASSERT_EQ(expand(copy).state, "expanded");
    }
    FaultySteps steps;
    steps.fail_renames = c.fail_renames;
    steps.fail_record = c.fail_record;
    const wh::ExpansionReport report = expand(copy, &steps);
    EXPECT_EQ(report.error_code, "kiv.library." + c.code);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(expanded())) {
      const std::string f = entry.path().filename().string();
      // The search at position 0 is a prefix test. Any temporary folder left behind lands in the
      // list as well and breaks the expected size.
      if (f == copy.copy_id || f.rfind(".kiv-expand", 0) == 0) names.push_back(f);
    }
    // The dot sorts before the copy id, so with two names the set-aside folder is first; the last
    // branch relies on that.
    std::sort(names.begin(), names.end());
    if (c.on_disk == "earlier" || c.on_disk == "new") {
      EXPECT_EQ(names, std::vector<std::string>{copy.copy_id});
    } else if (c.on_disk == "none") {
      EXPECT_EQ(names, std::vector<std::string>{});
    } else if (c.on_disk == "old-folder") {
      // Fatal, because the next lines index into the list.
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0].rfind(".kiv-expand-old-", 0), 0u);
      // Both expansions come from the same archive, so "new" is also the earlier one's text; the
      // check shows that the set-aside files are still complete and readable.
      EXPECT_EQ(ts::read_text(expanded() / names[0] / "m.txt"), "new");
    } else {
      ASSERT_EQ(names.size(), 2u);
      EXPECT_EQ(names[0].rfind(".kiv-expand-old-", 0), 0u);
      EXPECT_EQ(names[1], copy.copy_id);
    }
    // The injected recording fault affects only successful expansions, so the failure itself still
    // reaches the database, even when recovery is required.
    EXPECT_EQ(stored_state(copy), "failed:kiv.library." + c.code);
    // Clean up for the next row.
    std::error_code ec;
    // A leftover set-aside folder would match the prefix test in the next row, whatever copy it
    // belonged to.
    for (const std::string& f : names) fs::remove_all(expanded() / f, ec);
  }
}

TEST_F(ZipExpansionTest, UnrecordableFailureAndProgressSteps) {
  // The failure cannot be recorded when the archive's row is gone.
  const zs::ArtifactCopy gone = store_archive(ts::write_raw_zip({file_entry("a", "a"), file_entry("A", "b")}), "gone.zip");
  ASSERT_TRUE(zs::delete_artifact_copy(*db, gone.copy_id));
  const wh::ExpansionReport unconfirmed = expand(gone);
  EXPECT_EQ(unconfirmed.state, "failed");
  // The archive's real fault is the collision of "a" and "A", but the caller is told that the
  // stored state could not be confirmed, since the database holds nothing about this failure.
  EXPECT_EQ(unconfirmed.error_code, "kiv.library.expansion_state_unconfirmed");

  // 40 MiB of members: reports at 16 and 32 MiB and after each member.
  const std::string twenty(20u << 20, 'q');
  const zs::ArtifactCopy big = store_archive(ts::write_raw_zip({file_entry("one.bin", twenty), file_entry("two.bin", twenty)}),
                                             "big.zip");
  // Drops any progress collected so far, so the comparison below sees this expansion alone.
  progress.clear();
  ASSERT_EQ(expand(big).state, "expanded");
  // The first number counts finished members, the second the bytes so far over all members. At 16
  // MiB the first is still open; it ends at 20 MiB. The next step falls at 32 MiB, 12 MiB into the
  // second member, because the 16 MiB steps run over the total and do not restart with a member.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0, 16u << 20}, {1, 20u << 20}, {1, 32u << 20}, {2, 40u << 20}};
  EXPECT_EQ(progress, expected);
}

}  // namespace zip_intake_test
