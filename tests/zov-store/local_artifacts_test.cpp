/*
 * Drives the local artifact functions against a fresh library database per test, or per table row
 * for the inspection states, and compares whole records and exact error texts. An artifact has to
 * be registered before it can change state, gain a copy or be mapped to a product, so the tests
 * set that up first and then leave out one requirement at a time. Row counts after refusals show
 * that nothing was written. Tests that look at generated ids replace the id clock before the first
 * id is taken, since warehouse items and copies draw from one sequence.
 */
#include "zov-store/local_artifacts.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::zov_store::local_artifacts_test {

using library_db_fixture::LibraryDb;
using library_db_fixture::sha;
using S = ArtifactInspectionState;

// The name and download id are fixed, so a test that needs a second sighting with other values
// builds its own NewLocalArtifact.
NewLocalArtifact new_artifact(char digit, std::uint64_t size, std::string first_seen = "t1") {
  return NewLocalArtifact{sha(digit), size, "Avatar.zip", "dl-1", std::move(first_seen)};
}

TEST(ZovLocalArtifacts, IdentityFormIsCheckedBeforeTheDatabase) {
  LibraryDb db;
  // The last element is spelled std::string("") because the braced list needs one element type: a
  // bare literal beside the std::string sums would not compile.
  for (const std::string& bad : {"sha256:" + std::string(64, 'A'), "sha256:" + std::string(63, 'a'),
                                "sha256:" + std::string(65, 'a'), "sha512:" + std::string(64, 'a'),
                                std::string("")}) {
    // The size is a valid 1, so the identity is what gets refused.
    auto registered = register_local_artifact(*db, NewLocalArtifact{bad, 1, {}, {}, "t"});
    ASSERT_FALSE(registered) << bad;
    EXPECT_EQ(registered.error().to_string(), "invalid persisted artifact identity: " + bad);
  }
  EXPECT_EQ(db.count("local_artifacts"), 0);
}

// Every text reads back unchanged, whether it is held as digest bytes or as
// it is: one byte changed at each digit position (all 256 values) covers a
// wrong decoding and a non-digit taken for one.
TEST(ZovArtifactDigest, EveryTextReadsBackUnchanged) {
  const std::string canonical = "sha256:0123456789abcdef9876543210fedcba00ff11ee22dd33cc44bb55aa66997788";
  // Guards the loop below: if this text were not in the canonical form, the loop would no longer
  // start from a text that can be held as digest bytes.
  ASSERT_TRUE(is_artifact_identity(canonical));
  // Index 7 is the first digit after "sha256:", so the loop covers 64 positions with 256 values
  // each, 16384 texts.
  for (std::size_t at = 7; at < canonical.size(); ++at) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = canonical;
      text[at] = static_cast<char>(byte);
      const ArtifactDigest digest(text);
      ASSERT_EQ(digest.text(), text) << at << " " << byte;
      ASSERT_TRUE(digest == text);
      // Equality must hold for exactly one byte value at each position. At index 17 the digit is
      // 'a' (97); 'A' (65) there has to compare unequal, which a decoder that ignores case would
      // get wrong.
      ASSERT_EQ(digest == canonical, text == canonical) << at << " " << byte;
    }
  }
  // Near misses of the canonical form: wrong prefix, upper case, a leading space, 65 digits, and
  // 63 digits (70 characters less the 7 of the prefix).
  const std::string others[] = {"",
                                "sha256:ab",
                                "SHA256:" + canonical.substr(7),
                                "sha256:" + std::string(64, 'A'),
                                canonical + "0",
                                canonical.substr(0, 70),
                                "sha512:" + canonical.substr(7),
                                " " + canonical};
  for (const std::string& text : others) {
    const ArtifactDigest digest(text);
    EXPECT_EQ(digest.text(), text);
    EXPECT_TRUE(digest == text);
    EXPECT_FALSE(digest == canonical) << text;
    // Compares two digests rather than a digest and a text, so equality also has to hold up
    // between a value in the canonical form and one that is not.
    EXPECT_FALSE(digest == ArtifactDigest(canonical)) << text;
    // In JSON a digest is the plain string, with nothing to show how it is held in memory.
    EXPECT_EQ(json::write_compact(json::to_value(digest)), json::write_compact(json::Value(text)));
    auto read = json::from_value<ArtifactDigest>(json::Value(text));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, digest);
  }
  EXPECT_EQ(ArtifactDigest().text(), "");
  EXPECT_EQ(ArtifactDigest(), ArtifactDigest(""));
}

TEST(ZovArtifactDigest, CopiesAndReassignmentsKeepTheirOwnText) {
  const std::string canonical = sha('c');
  ArtifactDigest odd("sha256:odd");
  ArtifactDigest copy = odd;
  // Moves odd from a non-canonical text to a canonical one while copy still has the old text;
  // storage shared between the two would show here.
  odd.assign(canonical);
  EXPECT_EQ(copy.text(), "sha256:odd");
  EXPECT_EQ(odd.text(), canonical);
  // The opposite change: copy held a non-canonical text and now takes a canonical one, which must
  // survive the next assignment to odd.
  copy = odd;
  EXPECT_EQ(copy, odd);
  odd.assign("other");
  EXPECT_EQ(copy.text(), canonical);
  EXPECT_EQ(odd.text(), "other");
  ArtifactDigest moved = std::move(odd);
  EXPECT_EQ(moved.text(), "other");
  moved.assign("");
  EXPECT_EQ(moved, ArtifactDigest());
  // A JSON number is an error and is not turned into text.
  EXPECT_FALSE(json::from_value<ArtifactDigest>(json::Value(12)));
}

TEST(ZovLocalArtifacts, RegistersOnceAndRefusesAnotherSize) {
  LibraryDb db;
  // 5 << 32 is 21474836480, whose low 32 bits are zero, so a size cut to 32 bits anywhere on the
  // way would come back as 0.
  auto first = register_local_artifact(*db, new_artifact('a', 5ull << 32));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->already_registered);
  EXPECT_EQ(first->artifact,
            (LocalArtifact{sha('a'), 5ull << 32, "Avatar.zip", S::Untrusted, std::nullopt,
                           std::nullopt, "dl-1", "t1"}));

  // Same identity and size, but another name, download id and time: the repeat succeeds and
  // returns the first record unchanged.
  NewLocalArtifact again{sha('a'), 5ull << 32, "Other.zip", "dl-2", "t2"};
  auto repeat = register_local_artifact(*db, again);
  ASSERT_TRUE(repeat);
  EXPECT_TRUE(repeat->already_registered);
  EXPECT_EQ(repeat->artifact, first->artifact);

  again.size_bytes = 7;
  auto resized = register_local_artifact(*db, again);
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().to_string(),
            "invalid persisted artifact size: sha256 " + sha('a') +
                " recorded 21474836480 bytes, sighting reports 7");

  // 1 << 63 is one more than the largest signed 64-bit integer, 9223372036854775807, and SQLite
  // integers are signed 64-bit, so the size is refused instead of being stored as a negative
  // number.
  auto huge = register_local_artifact(*db, new_artifact('b', 1ull << 63));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().to_string(), "invalid persisted artifact size: 9223372036854775808");
  EXPECT_EQ(db.count("local_artifacts"), 1);
}

TEST(ZovLocalArtifacts, InspectionStateMachine) {
  const struct {
    std::vector<S> before;  // transitions that succeed first
    S target;
    std::optional<std::string> reason;
    const char* error;  // nullptr: allowed
  } cases[] = {
      {{}, S::Inspected, std::nullopt, nullptr},
      {{}, S::Rejected, "", nullptr},  // an empty reason is a reason
      {{S::Inspected}, S::Admitted, std::nullopt, nullptr},
      {{S::Inspected}, S::Rejected, "malware", nullptr},
      {{}, S::Admitted, std::nullopt, "artifact {} cannot transition from untrusted to admitted"},
      {{S::Inspected}, S::Inspected, std::nullopt,
       "artifact {} cannot transition from inspected to inspected"},
      {{S::Inspected, S::Admitted}, S::Rejected, "late",
       "artifact {} cannot transition from admitted to rejected"},
      {{S::Rejected}, S::Untrusted, std::nullopt,
       "artifact {} cannot transition from rejected to untrusted"},
      {{}, S::Rejected, std::nullopt,
       "invalid download event: rejection without a reason is not an honest verdict"},
      {{}, S::Inspected, "why", "invalid download event: rejection reason only applies to rejections"},
  };
  // Each case gets its own database, so the state reached by one does not carry over to the next.
  for (const auto& c : cases) {
    LibraryDb db;
    ASSERT_TRUE(register_local_artifact(*db, new_artifact('a', 1)));
    for (S step : c.before) {
      // A rejection without a reason is refused, so the preparing steps have to supply one.
      const auto reason = step == S::Rejected ? std::optional<std::string>("r") : std::nullopt;
      ASSERT_TRUE(transition_artifact_inspection_state(*db, sha('a'), step, "t-before", reason));
    }
    auto moved = transition_artifact_inspection_state(*db, sha('a'), c.target, "t-now", c.reason);
    if (c.error == nullptr) {
      ASSERT_TRUE(moved) << moved.error().to_string();
      EXPECT_EQ(moved->inspection_state, c.target);
      // Compares optionals, so an empty reason must come back as present and not as nullopt.
      EXPECT_EQ(moved->rejection_reason, c.reason);
      // Admission keeps the time of the inspection.
      EXPECT_EQ(moved->inspected_at, c.target == S::Admitted ? "t-before" : "t-now");
    } else {
      ASSERT_FALSE(moved);
      std::string text = c.error;
      // The two refusals about the reason name no artifact and have no placeholder, hence the test
      // for npos.
      if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, sha('a'));
      EXPECT_EQ(moved.error().to_string(), text);
    }
  }
  LibraryDb db;
  auto unknown = transition_artifact_inspection_state(*db, sha('f'), S::Inspected, "t", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown local artifact " + sha('f'));
  // Refusals of the reason come before the lookup.
  auto no_reason = transition_artifact_inspection_state(*db, sha('f'), S::Rejected, "t", std::nullopt);
  ASSERT_FALSE(no_reason);
  // is_rejected takes the bare reason, without the "invalid download event: " prefix that
  // to_string puts before it.
  EXPECT_TRUE(no_reason.error().is_rejected("rejection without a reason is not an honest verdict"));
}

TEST(ZovArtifactCopies, RefusalsAndThePathConflict) {
  LibraryDb db;
  library_db_fixture::use_manual_id_clock(*db, 0x1234);
  ASSERT_TRUE(register_local_artifact(*db, new_artifact('a', 1)));
  auto item = create_warehouse_item(*db, "Item", "imported_material", "t0");
  ASSERT_TRUE(item);
  const std::string& id = item->warehouse_item_id;

  // Space, tab and the ideographic space U+3000 together still count as a blank path.
  auto blank = add_artifact_copy(*db, id, sha('a'), " \t\u3000", "/w/x", CopyRole::Original, "t");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().is_rejected("artifact copy path"));
  EXPECT_FALSE(add_artifact_copy(*db, id, sha('a'), "x", "", CopyRole::Original, "t"));

  // Item and artifact are both unknown here; the error names the item, so the item is looked up
  // first.
  auto no_item = add_artifact_copy(*db, "whi-none", sha('f'), "x", "/w/x", CopyRole::Original, "t");
  ASSERT_FALSE(no_item);
  EXPECT_EQ(no_item.error().to_string(), "unknown warehouse item whi-none");
  auto no_artifact = add_artifact_copy(*db, id, sha('f'), "x", "/w/x", CopyRole::Original, "t");
  ASSERT_FALSE(no_artifact);
  EXPECT_EQ(no_artifact.error().to_string(), "unknown local artifact " + sha('f'));

  // Outer spaces, backslashes and non-ASCII letters must be kept as given: the blank check may not
  // trim or normalise the path it stores.
  const std::string windows = " Assets\\a b\\アバター.unitypackage ";
  auto copy = add_artifact_copy(*db, id, sha('a'), windows, "C:\\Warehouse\\x y\\z.unitypackage",
                                CopyRole::GeneratedVpm, "t1");
  ASSERT_TRUE(copy) << copy.error().to_string();
  // The four refused calls above used up no id, or this one would be higher.
  EXPECT_EQ(copy->copy_id, "cpy-0000000000001235");  // the item took 0x1234
  auto copies = list_warehouse_item_copies(*db, id);
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 1u);
  EXPECT_EQ(copies->front(), *copy);

  // The stored path, role and time differ from the first copy, yet the same item, artifact and
  // path are enough for a conflict.
  auto taken = add_artifact_copy(*db, id, sha('a'), windows, "/other", CopyRole::Original, "t2");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "invalid persisted artifact copy: " + id + ":" + windows);
  EXPECT_EQ(db.count("artifact_copies"), 1);

  auto deleted = delete_artifact_copy(*db, copy->copy_id);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  // Deleting a copy that is gone succeeds with false; it is not an error.
  deleted = delete_artifact_copy(*db, copy->copy_id);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
  // Removing the last copy leaves the artifact's own record in place.
  EXPECT_EQ(db.count("local_artifacts"), 1);
}

TEST(ZovArtifactCopies, IdsComeFromAStrictlyIncreasingClock) {
  LibraryDb db;
  // The handle is kept so that the test can move the clock while the database is using it.
  auto clock = library_db_fixture::use_manual_id_clock(*db, 0x10);
  ASSERT_TRUE(register_local_artifact(*db, new_artifact('a', 1)));
  auto item = create_warehouse_item(*db, "Item", "downloaded_material", "t0");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->warehouse_item_id, "whi-0000000000000010");
  // The clock stands still, then steps back: every id is still new.
  std::vector<std::string> ids;
  for (int n = 0; n < 3; ++n) {
    if (n == 2) clock->set(0x5);
    // Each copy needs its own path, as a repeated one would be refused as a conflict before the
    // ids could be compared.
    auto copy = add_artifact_copy(*db, item->warehouse_item_id, sha('a'), "p" + std::to_string(n),
                                  "/s", CopyRole::Original, "t");
    ASSERT_TRUE(copy) << copy.error().to_string();
    ids.push_back(copy->copy_id);
  }
  // With the clock at 0x10 and then at 0x5, each id is the previous one plus one: the item has
  // 0x10, the copies 0x11, 0x12 and 0x13.
  EXPECT_EQ(ids, (std::vector<std::string>{"cpy-0000000000000011", "cpy-0000000000000012",
                                           "cpy-0000000000000013"}));

  // A step back to a positive time is absorbed, but a negative time is an error for copies and
  // items alike, even though earlier ids exist to count on from.
  clock->set(-1);
  auto before_epoch = add_artifact_copy(*db, item->warehouse_item_id, sha('a'), "q", "/s",
                                        CopyRole::Original, "t");
  ASSERT_FALSE(before_epoch);
  EXPECT_EQ(before_epoch.error().kind, ZovStoreError::Kind::Database);
  auto item_before_epoch = create_warehouse_item(*db, "Item", "downloaded_material", "t0");
  ASSERT_FALSE(item_before_epoch);
  EXPECT_EQ(item_before_epoch.error().kind, ZovStoreError::Kind::Database);
}

TEST(ZovArtifactMappings, FirstMappingStaysAndTargetsMustBeKnown) {
  LibraryDb db;
  db.exec(library_db_fixture::product_insert("booth:1"));
  ASSERT_TRUE(register_local_artifact(*db, new_artifact('a', 1)));

  auto unknown = map_artifact_to_product(*db, sha('f'), "booth:1", std::nullopt, std::nullopt, "t");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown local artifact " + sha('f'));
  auto unobserved = map_artifact_to_product(*db, sha('a'), "booth:9", std::nullopt, std::nullopt, "t");
  ASSERT_FALSE(unobserved);
  EXPECT_EQ(unobserved.error().to_string(),
            "artifact mapping target booth:9 was never observed by the pipeline");

  // The returned flag tells whether the mapping was already there: false for this call, true for
  // the repeat.
  auto first = map_artifact_to_product(*db, sha('a'), "booth:1", std::nullopt, "download_adoption", "t1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  auto second = map_artifact_to_product(*db, sha('a'), "booth:1", "sub", "manual", "t2");
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  // The repeat passed "manual" and "t2"; the row still has the channel and time of the first call.
  EXPECT_EQ(db.text("SELECT channel || '@' || mapped_at FROM artifact_mappings"), "download_adoption@t1");
}

TEST(ZovProductDownloadables, FirstSightingOrder) {
  LibraryDb db;
  // Rows go in neither by time nor by id, so the expected order cannot come from insertion. Ids 10
  // and 30 share a time to force a tie, and 40 belongs to another product.
  db.exec(
      "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,"
      "last_seen_at) VALUES (30,'booth:1','c.zip','2025-01-02','x'),(20,'booth:1','b.zip',"
      "'2025-01-01','x'),(10,'booth:1','a.zip','2025-01-02','x'),(40,'booth:2','d.zip','2025-01-01','x')");
  auto listed = list_product_downloadables(*db, "booth:1");
  ASSERT_TRUE(listed);
  // Earliest first_seen_at comes first, then the lower id: 20 (January 1), then 10 and 30 (both
  // January 2).
  EXPECT_EQ(*listed, (std::vector<std::pair<std::int64_t, std::string>>{
                         {20, "b.zip"}, {10, "a.zip"}, {30, "c.zip"}}));
  EXPECT_TRUE(list_product_downloadables(*db, "booth:9")->empty());
  EXPECT_EQ(*find_product_of_downloadable(*db, 40), "booth:2");
  // An unknown id is a successful result holding nullopt, which is why the outer result can be
  // dereferenced.
  EXPECT_EQ(*find_product_of_downloadable(*db, 41), std::nullopt);
}

}  // namespace kiv::zov_store::local_artifacts_test
