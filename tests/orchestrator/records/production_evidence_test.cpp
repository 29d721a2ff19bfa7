// Production evidence: the record's text forms and reader rules, and the
// loader over a real evidence folder.
#include "orchestrator/records/production_evidence.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/codec_io.hpp"
#include "support/temp_dir.hpp"
#include "reader_cases.hpp"
#include "support/file_system_traits.hpp"

namespace production_evidence_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// A record as the evidence store writes it for the local resolution.
constexpr std::string_view kStored = R"({
  "schemaVersion": "0.1",
  "evidenceId": "ev-1",
  "kind": "missing_asset",
  "subject": {
    "ref": "warehouse:item-1"
  },
  "observedAt": "2026-01-02T03:04:05Z",
  "detail": "no clean artefact",
  "sourceRef": {
    "localResolutionId": "res-1"
  },
  "resolution": null
})";

// Uses the stored text in both directions: its members are checked after reading, then the record
// must be written back as exactly the same text. Afterwards a fuller record covers the members
// that the stored one leaves out.
TEST(ProductionEvidence, StoredFormReadsAndRoundTrips) {
  auto r = read_production_evidence(kStored);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, ProductionEvidenceKind::MissingAsset);
  // The label is left out of the stored text, not null, and still reads as absent.
  EXPECT_FALSE(r->subject.label);
  EXPECT_EQ(r->source_ref.local_resolution_id, std::optional<std::string>("res-1"));
  EXPECT_FALSE(r->source_ref.task_correlation);
  EXPECT_FALSE(r->resolution);
  // The indented form has no final line feed; the store adds that when it writes the file.
  EXPECT_EQ(kiv::json::to_pretty(*r), kStored);

  ProductionEvidenceV01 full = *r;
  full.kind = ProductionEvidenceKind::GuardDenied;
  // An empty label is a value of its own. It is written as "label":"", where an absent one leaves
  // the key out.
  full.subject.label = "";
  // Clears both members, which gives {} in the text instead of null.
  full.source_ref = EvidenceSourceRef{};
  full.resolution = EvidenceResolution{"2026-02-01T00:00:00Z", "revision:3"};
  const std::string compact = kiv::json::to_compact(full);
  EXPECT_EQ(compact,
            R"({"schemaVersion":"0.1","evidenceId":"ev-1","kind":"guard_denied","subject":{"ref":"warehouse:item-1","label":""},)"
            R"("observedAt":"2026-01-02T03:04:05Z","detail":"no clean artefact","sourceRef":{},)"
            R"("resolution":{"resolvedAt":"2026-02-01T00:00:00Z","resolutionRef":"revision:3"}})");
  // Layout must not matter: the compact and the indented text have to read to equal records, and
  // the compact text must come out the same again.
  for (const std::string& text : {compact, kiv::json::to_pretty(full)}) {
    auto back = read_production_evidence(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, full);
    EXPECT_EQ(kiv::json::to_compact(*back), compact);
  }
}

// The indented document: a subject without a label holds "ref" alone, a
// source reference with neither member is "{}" on one line, and the
// resolution holds both members.
TEST(ProductionEvidence, IndentedFormOfTheNestedObjects) {
  // Built from an empty record and not from text, so nothing can be carried over from a document
  // that was read.
  ProductionEvidenceV01 record;
  record.schema_version = "0.1";
  record.evidence_id = "ev-2";
  record.kind = ProductionEvidenceKind::VersionMismatch;
  record.subject = EvidenceSubject{"package:com.example.base", std::nullopt};
  record.observed_at = "2026-03-04T05:06:07Z";
  record.detail = "needs 1.2";
  record.resolution = EvidenceResolution{"2026-03-05T00:00:00Z", "plan:7"};
  constexpr std::string_view expected = R"({
  "schemaVersion": "0.1",
  "evidenceId": "ev-2",
  "kind": "version_mismatch",
  "subject": {
    "ref": "package:com.example.base"
  },
  "observedAt": "2026-03-04T05:06:07Z",
  "detail": "needs 1.2",
  "sourceRef": {},
  "resolution": {
    "resolvedAt": "2026-03-05T00:00:00Z",
    "resolutionRef": "plan:7"
  }
})";
  EXPECT_EQ(kiv::json::to_pretty(record), expected);
  // With one member set, the object opens over several lines and the other member stays out.
  // Searching for a part of the text is enough, as the whole layout was compared just above.
  record.source_ref.task_correlation = "corr-9";
  EXPECT_NE(kiv::json::to_pretty(record).find("\"sourceRef\": {\n    \"taskCorrelation\": \"corr-9\"\n  },"),
            std::string::npos);
}

// Absent and null are not the same for the reader. A missing sourceRef gives an empty reference,
// but a null one is refused; inside it, null members count as absent. A missing resolution or a
// null label simply leaves the member empty.
TEST(ProductionEvidence, ReaderRules) {
  const Value base = Value::parse(kStored);
  // Edited copies of the stored record; an empty message means acceptance. When detail and
  // observedAt are both missing, observedAt is reported, as it comes first in the record. Repeated
  // keys are refused in the nested objects as well as at the top. The check of guard_denied
  // against 3 pins the numeric order of the kinds, so a new kind placed before it would fail here.
  const std::vector<Case<ProductionEvidenceV01>> cases = {
      {"without sourceRef", erase(base, "/sourceRef").dump(), "",
       [](const auto& e) { EXPECT_EQ(e.source_ref, EvidenceSourceRef{}); }},
      {"sourceRef null", set(base, "/sourceRef", nullptr).dump(),
       "invalid type: null, expected struct EvidenceSourceRef"},
      {"sourceRef members null", set(base, "/sourceRef", Value::parse(R"({"localResolutionId":null,"taskCorrelation":null})")).dump(),
       "", [](const auto& e) { EXPECT_EQ(e.source_ref, EvidenceSourceRef{}); }},
      {"without resolution", erase(base, "/resolution").dump(), "",
       [](const auto& e) { EXPECT_FALSE(e.resolution); }},
      {"resolution without resolutionRef", set(base, "/resolution", Value::parse(R"({"resolvedAt":"t"})")).dump(),
       "missing field `resolutionRef`"},
      {"label null", set(base, "/subject/label", nullptr).dump(), "",
       [](const auto& e) { EXPECT_FALSE(e.subject.label); }},
      {"label a number", set(base, "/subject/label", 1).dump(), "invalid type: integer `1`, expected a string"},
      {"subject without ref", erase(base, "/subject/ref").dump(), "missing field `ref`"},
      {"subject null", set(base, "/subject", nullptr).dump(), "invalid type: null, expected struct EvidenceSubject"},
      {"detail null", set(base, "/detail", nullptr).dump(), "invalid type: null, expected a string"},
      {"extra key", set(base, "/note", Value::parse(R"({"x":[true]})")).dump(), ""},
      {"other version", set(base, "/schemaVersion", "9.9").dump(), "",
       [](const auto& e) { EXPECT_EQ(e.schema_version, "9.9"); }},
      {"kind capitalised", set(base, "/kind", "Missing_Asset").dump(),
       "unknown variant `Missing_Asset`, expected one of `missing_asset`, `missing_package`, "
       "`version_mismatch`, `guard_denied`"},
      {"kind guard_denied", set(base, "/kind", "guard_denied").dump(), "",
       [](const auto& e) { EXPECT_EQ(static_cast<int>(e.kind), 3); }},
      {"without observedAt and detail", erase(erase(base, "/detail"), "/observedAt").dump(),
       "missing field `observedAt`"},
      {"evidenceId twice", repeat_in(base, "", R"("evidenceId":"ev-1")"), "duplicate field `evidenceId`"},
      {"ref twice", repeat_in(base, "/subject", R"("ref":"x")"), "duplicate field `ref`"},
      {"localResolutionId twice", repeat_in(base, "/sourceRef", R"("localResolutionId":"res-1")"),
       "duplicate field `localResolutionId`"},
      {"trailing comment", base.dump() + " // note", "trailing characters"},
      {"second object", base.dump() + "\n{}", "trailing characters"},
      {"top value a string", "\"x\"", "invalid type: string \"x\", expected struct ProductionEvidenceV01"},
  };
  reader_cases::run<ProductionEvidenceV01>(read_production_evidence, cases);
}

// A temporary evidence folder, removed with its content at the end.
class EvidenceFolder : public ::testing::Test {
 protected:
  // The evidence folder is a child of the private root, which leaves room beside it for files and
  // folders that a test must keep outside the evidence.
  void SetUp() override {
    root_ = kiv::test_support::make_private_temp_dir("kiv-evidence");
    folder_ = root_ / "evidence";
    fs::create_directory(folder_);
  }
  // The error code overload reports a failed removal through ec and does not throw, so cleaning up
  // cannot hide the result of the test.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Binary mode keeps line feeds as they are on every platform. The stream is a temporary, closed
  // at the end of the statement, so the content is on disk before the loader runs.
  void write(const std::string& name, std::string_view content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }
  // A record naming `resolution` (none: no local resolution id).
  void store(const std::string& id, std::optional<std::string> resolution) {
    // The kind keeps its default, as the folder tests select by resolution id. The file name is
    // made from the same id as the record, which one test later breaks by renaming the file.
    ProductionEvidenceV01 e;
    e.schema_version = "0.1";
    e.evidence_id = id;
    e.subject.ref = "warehouse:" + id;
    e.observed_at = "2026-01-01T00:00:00Z";
    e.detail = "missing";
    e.source_ref.local_resolution_id = std::move(resolution);
    write(id + ".json", kiv::json::to_pretty(e) + "\n");
  }
  // For loads that must succeed. A failure is recorded with its message and an empty list is
  // returned, so the test goes on without reading a missing value.
  std::vector<std::string> load(std::string_view resolution) {
    auto r = load_production_evidence(folder_, resolution);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<std::string>{};
  }
  // The counterpart for loads that must fail: an unexpected success is recorded and a default
  // error is returned, so r.error() is not called on a success.
  EvidenceStoreError load_error(std::string_view resolution) {
    auto r = load_production_evidence(folder_, resolution);
    EXPECT_FALSE(r);
    return r ? EvidenceStoreError{} : r.error();
  }

  fs::path root_;
  fs::path folder_;
};

using Ids = std::vector<std::string>;

// A folder that does not exist means no evidence yet and is no error, unlike a path that exists
// but is not a folder.
TEST_F(EvidenceFolder, MissingFolderGivesNothing) {
  auto r = load_production_evidence(root_ / "nowhere", "res-1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

// Only names ending in .json count as evidence, and hidden files are skipped without being parsed:
// .hidden.json holds no JSON and the load still succeeds. A subfolder without that ending is
// passed over too.
TEST_F(EvidenceFolder, KeepsMatchingIdsInByteOrder) {
  store("c", "res-1");
  store("b", "res-2");
  store("a", "res-1");
  store("B0", "RES-1");   // differs in case only
  // No id at all, in contrast to the empty id of the next record. The two must be kept apart when
  // the empty text is looked up.
  store("a1", std::nullopt);
  store("b2", "");
  write("notes.txt", "not evidence");
  write(".hidden.json", "not even JSON");
  fs::create_directory(folder_ / "sub");
  // The comparison is exact, so res-1 does not find the record stored under RES-1.
  EXPECT_EQ(load("res-1"), (Ids{"a", "c"}));
  EXPECT_EQ(load("RES-1"), (Ids{"B0"}));
  // The empty text matches an empty id, never a record without one.
  EXPECT_EQ(load(""), (Ids{"b2"}));
  EXPECT_EQ(load("res-3"), Ids{});

  // The listing ignores resolutions and gives all six ids. Byte order puts "B0" first, since B is
  // 0x42 and a is 0x61, and a shorter name before its extension: "a", then "a1".
  auto listed = list_production_evidence_files(folder_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (Ids{"B0", "a", "a1", "b", "b2", "c"}));
}

// The record inside still says "a", but the load returns the name without .json. Callers can
// therefore use a returned id to find the file again.
TEST_F(EvidenceFolder, ListsUnderTheFileNameWhateverTheRecordSays) {
  store("a", "res-1");
  fs::rename(folder_ / "a.json", folder_ / "renamed.json");
  EXPECT_EQ(load("res-1"), (Ids{"renamed"}));
}

// The missing sourceRef is legal, so x.json must not fail the load; it just has no resolution id
// to compare.
TEST_F(EvidenceFolder, RecordsWithoutSourceRefAreReadAndNeverMatch) {
  write("x.json", erase(Value::parse(kStored), "/sourceRef").dump());
  store("y", "res-1");
  EXPECT_EQ(load("res-1"), (Ids{"y"}));
}

// One bad file makes the whole load fail, even though a.json next to it is good and matches. A
// caller never gets a partial list that looks complete.
TEST_F(EvidenceFolder, DamagedFilesFailTheWholeLoad) {
  const Value good = Value::parse(kStored);
  struct Damage {
    std::string name;
    std::string content;
    EvidenceStoreError::Kind kind;
    std::string message;  // before the position, for reader refusals
  };
  // The first six rows have content the reader refuses, which is InvalidData. The last two hold a
  // good record under a name that gives no valid id, which is InvalidInput: "with space" contains
  // a space, and ".json" leaves an empty id. An empty message means that only the kind and the
  // position are checked.
  const std::vector<Damage> damages = {
      {"n.json", set(good, "/sourceRef", nullptr).dump(), EvidenceStoreError::Kind::InvalidData,
       "invalid type: null, expected struct EvidenceSourceRef"},
      {"n.json", set(good, "/resolution", Value::parse(R"({"resolvedAt":"t"})")).dump(),
       EvidenceStoreError::Kind::InvalidData, "missing field `resolutionRef`"},
      {"n.json", erase(good, "/subject/ref").dump(), EvidenceStoreError::Kind::InvalidData, "missing field `ref`"},
      {"n.json", set(good, "/kind", "Missing_Asset").dump(), EvidenceStoreError::Kind::InvalidData,
       "unknown variant `Missing_Asset`, expected one of `missing_asset`, `missing_package`, "
       "`version_mismatch`, `guard_denied`"},
      {"n.json", good.dump() + good.dump(), EvidenceStoreError::Kind::InvalidData, ""},
      {"n.json", "", EvidenceStoreError::Kind::InvalidData, ""},
      {"with space.json", good.dump(), EvidenceStoreError::Kind::InvalidInput, "invalid production evidence id"},
      {".json", good.dump(), EvidenceStoreError::Kind::InvalidInput, "invalid production evidence id"},
  };
  // Several rows use the same file name, so each pass has to remove its file before the next one
  // starts.
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name + ": " + d.content);
    store("a", "res-1");
    write(d.name, d.content);
    const auto error = load_error("res-1");
    EXPECT_EQ(error.kind, d.kind);
    if (!d.message.empty()) {
      // The position is cut off first, because it depends on the length of the document and not on
      // the rule being tested.
      EXPECT_EQ(reader_cases::without_position(error.message), d.message);
    }
    // A refused content must say where in the file the problem is. A refused name has no such
    // position.
    if (d.kind == EvidenceStoreError::Kind::InvalidData) {
      EXPECT_NE(error.message.find(" at line "), std::string::npos) << error.message;
    }
    // With the damaged file gone the same load succeeds, which shows that this file alone caused
    // the failure.
    fs::remove(folder_ / d.name);
    EXPECT_EQ(load("res-1"), (Ids{"a"}));
  }
}

// The link, the pipe and the folder are tried one at a time and removed before the next, so each
// error has a single cause. A skip ends the test, so a platform without links does not reach the
// later steps.
TEST_F(EvidenceFolder, OnlyRegularFilesAreRead) {
  store("a", "res-1");
  store("target", "res-1");
  // The link leads to a good, matching record in the same folder, so it can only be refused for
  // being a link.
  if (!kiv::test_support::make_symlink(folder_ / "target.json", folder_ / "link.json")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  auto linked = load_production_evidence(folder_, "res-1");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, EvidenceStoreError::Kind::Io);
  fs::remove(folder_ / "link.json");

  // A FIFO is refused without blocking on it; a folder is not a file either.
  if (!kiv::test_support::make_fifo((folder_ / "pipe.json"))) GTEST_SKIP() << kiv::test_support::kNoFifos;
  EXPECT_EQ(load_error("res-1").kind, EvidenceStoreError::Kind::Io);
  fs::remove(folder_ / "pipe.json");
  fs::create_directory(folder_ / "dir.json");
  // The .json ending makes this folder count as evidence, unlike the plainly named "sub" of the
  // earlier test, which is ignored.
  EXPECT_EQ(load_error("res-1").kind, EvidenceStoreError::Kind::Io);
  fs::remove(folder_ / "dir.json");

  // After the clean-up the two regular files load normally, the link's target among them.
  EXPECT_EQ(load("res-1"), (Ids{"a", "target"}));
}

// There are three outcomes: an error, success without a record, and success with a record. A
// missing file is the second.
TEST_F(EvidenceFolder, ReadByIdSeesMissingFilesAsNone) {
  auto none = read_production_evidence_by_id(folder_, "gone");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  store("here", "res-1");
  auto here = read_production_evidence_by_id(folder_, "here");
  ASSERT_TRUE(here);
  // The first assertion checks the result and this one the optional inside it; both must hold
  // before the record is reached below.
  ASSERT_TRUE(*here);
  EXPECT_EQ((*here)->evidence_id, "here");
  // Ids become file names, so an id with a separator, a dot or a character outside ASCII is
  // refused, and so is a Windows device name in either letter case. These are InvalidInput, not a
  // missing file.
  for (std::string_view bad : {"", "a/b", "../x", "a.b", "é", "CON", "lpt9"}) {
    auto r = read_production_evidence_by_id(folder_, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, EvidenceStoreError::Kind::InvalidInput);
  }
  // The length limit is inclusive: 128 characters pass and 129 do not.
  EXPECT_TRUE(is_valid_production_evidence_id(std::string(128, 'a')));
  EXPECT_FALSE(is_valid_production_evidence_id(std::string(129, 'a')));
}

// One byte over the limit. The content is only spaces, which the reader would refuse as
// InvalidData, so the Io kind shows that the size was what stopped it.
TEST_F(EvidenceFolder, OversizedFilesAreRefused) {
  std::string big(kMaxProductionEvidenceFileBytes + 1, ' ');
  write("big.json", big);
  auto r = read_production_evidence_by_id(folder_, "big");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EvidenceStoreError::Kind::Io);
}

// A regular file takes the folder's place. Treating it like a missing folder would hide the
// problem behind an empty result.
TEST_F(EvidenceFolder, UnreadableFolderIsAFailure) {
  fs::remove_all(folder_);
  std::ofstream(folder_) << "a file, not a folder";
  auto r = load_production_evidence(folder_, "res-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EvidenceStoreError::Kind::Io);
}

// A record the store is asked to write: unresolved, without a source.
ProductionEvidenceV01 unresolved_record(const std::string& id) {
  ProductionEvidenceV01 e;
  e.schema_version = "0.1";
  e.evidence_id = id;
  e.kind = ProductionEvidenceKind::MissingPackage;
  e.subject = EvidenceSubject{"package:com.example.base", "Base"};
  e.observed_at = "2026-01-01T00:00:00.000Z";
  e.detail = "no clean copy";
  return e;
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
// Everything in the folder is listed, so a leftover temporary file would show up too.
Ids folder_names(const fs::path& folder) {
  Ids names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Follows one id through its life: the first write creates the folders and returns the path,
// reading by id gives an equal record, and a second write is refused.
TEST_F(EvidenceFolder, StoreWritesTheRecordOnceWithOneLineFeed) {
  const fs::path folder = root_ / "new" / "evidence";  // parents are created
  const ProductionEvidenceV01 record = unresolved_record("ev-1");
  auto stored = store_production_evidence(folder, record);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, folder / "ev-1.json");
  const std::string text = kiv::test_support::read_text(*stored);
  // The file is the indented text plus one line feed, which the reader accepts as trailing white
  // space when the record is read back below.
  EXPECT_EQ(text, kiv::json::to_pretty(record) + "\n");
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n")) << text;
  EXPECT_NE(text.find("\n  \"sourceRef\": {},\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"resolution\": null\n}"), std::string::npos) << text;
  auto back = read_production_evidence_by_id(folder, "ev-1");
  // The result is tested before the optional it holds, so a failed read stops here without being
  // dereferenced.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, record);

  // A second write of the id is refused and changes nothing.
  ProductionEvidenceV01 other = record;
  // The detail differs from the first record, so an overwrite would be seen in the file's text.
  other.detail = "another text";
  auto again = store_production_evidence(folder, other);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, EvidenceStoreError::Kind::Io);
  // The code tells an id already in use from other Io failures, which share the same kind.
  EXPECT_EQ(again.error().code, std::errc::file_exists) << again.error().message;
  EXPECT_EQ(kiv::test_support::read_text(*stored), text);
  // Neither the completed write nor the refused one leaves a temporary file behind.
  EXPECT_EQ(folder_names(folder), (Ids{"ev-1.json"}));

  // 128 characters is the longest id.
  const std::string longest(128, 'z');
  // The longest id has to work as a real file name too: with .json it comes to 133 characters.
  ASSERT_TRUE(store_production_evidence(folder, unresolved_record(longest)));
  EXPECT_TRUE(fs::is_regular_file(folder / (longest + ".json")));
}

// Version and id are checked before any folder is made. The target folder does not exist at the
// start, so its mere presence would show that the disk was touched too early.
TEST_F(EvidenceFolder, StoreRefusesBadVersionsAndIdsBeforeTouchingTheDisk) {
  struct Refusal {
    std::string version;
    std::string id;
    std::string message;
  };
  // Version 0.2 is refused here although the reader takes any version: reading is lenient, and
  // writing is limited to 0.1.
  const std::vector<Refusal> refusals = {
      {"0.2", "ev-1", "unsupported production evidence version"},
      {"", "ev-1", "unsupported production evidence version"},
      {"0.2", "bad id", "unsupported production evidence version"},  // the version is checked first
      {"0.1", std::string(129, 'a'), "invalid production evidence id"},
      {"0.1", "", "invalid production evidence id"},
      {"0.1", "a.b", "invalid production evidence id"},
      {"0.1", "a b", "invalid production evidence id"},
      {"0.1", "../a", "invalid production evidence id"},
  };
  const fs::path folder = root_ / "untouched";
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.version + " / " + r.id);
    ProductionEvidenceV01 record = unresolved_record(r.id);
    record.schema_version = r.version;
    auto stored = store_production_evidence(folder, record);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, EvidenceStoreError::Kind::InvalidInput);
    EXPECT_EQ(stored.error().message, r.message);
    // Checked in each pass and not once at the end, so the trace names the row that created the
    // folder.
    EXPECT_FALSE(fs::exists(folder));
  }
}

// A temporary file left by a write that was cut short, or a link put in its
// place, keeps the id refused; nothing is written through the link.
TEST_F(EvidenceFolder, LeftoverTemporaryNameKeepsTheIdRefused) {
  // The temporary name is the id with a dot in front and .tmp behind, so this file stands in the
  // way of the id "left", and the link below in the way of "linked".
  write(".left.tmp", "half a rec");
  const fs::path outside = root_ / "outside.txt";
  std::ofstream(outside) << "keep";
  if (!kiv::test_support::make_symlink(outside, folder_ / ".linked.tmp")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  for (const std::string id : {"left", "linked"}) {
    auto stored = store_production_evidence(folder_, unresolved_record(id));
    ASSERT_FALSE(stored) << id;
    // The same code as for a finished record, although no .json file exists under the id.
    EXPECT_EQ(stored.error().code, std::errc::file_exists) << stored.error().message;
    EXPECT_FALSE(fs::exists(folder_ / (id + ".json")));
  }
  // The leftover is neither completed, replaced nor deleted by the refused write.
  EXPECT_EQ(kiv::test_support::read_text(folder_ / ".left.tmp"), "half a rec");
  // Had the store opened the link for writing, this file outside the evidence folder would have
  // lost its content.
  EXPECT_EQ(kiv::test_support::read_text(outside), "keep");
  // Other ids are not affected.
  EXPECT_TRUE(store_production_evidence(folder_, unresolved_record("fresh")));
}

}  // namespace
