/*
 * Checks which products a stored copy is attributed to, and when a saved proof about its file
 * still counts. The fixture holds the state that evaluate() passes on: row() writes a real file
 * and marks it present, and proof_of() stamps that file as it is at that moment. A test therefore
 * makes its rows, then the proofs, then changes files or presence, and evaluates last. Evaluation
 * can also change the presence map, so a second call in the same test starts from what the first
 * one left.
 */
#include "acquisition/library_download/copy_proofs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/hash.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace copy_proofs_test {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace lv = kiv::acquisition::library_view;
using lv::CopyPresence;
using Products = std::set<std::string>;

class CopyProofsTest : public ::testing::Test {
 protected:
  // The digest is one letter repeated 64 times, not the hash of "data", so rows given the same
  // letter count as the same content. A test that wants another presence must set it after this
  // call, which stores Present.
  lv::CopyEvidenceRow row(const std::string& id, const std::string& item, char digest, bool generated = false) {
    lv::CopyEvidenceRow r;
    r.copy.copy_id = id;
    r.copy.warehouse_item_id = item;
    r.copy.artifact_sha256 = "sha256:" + std::string(64, digest);
    r.copy.relative_path = id + ".zip";
    r.copy.stored_path = (tmp.path() / item / (id + ".zip")).string();
    r.copy.role = generated ? kiv::zov_store::CopyRole::GeneratedVpm : kiv::zov_store::CopyRole::Original;
    r.size_bytes = 4;
    kiv::test_support::write_text(r.copy.stored_path, "data");
    presence[id] = CopyPresence::Present;
    return r;
  }

  dl::CopyEvaluation evaluate(const std::vector<lv::CopyEvidenceRow>& rows, Products keys = {"booth:1", "booth:2"}) {
    return dl::evaluate_copy_presence(items, keys, rows, downloadables, presence, proofs, entry_products);
  }

  // Must run before the test touches the file, since the stamp describes the file as it is now. If
  // no stamp can be taken, the expectation fails and an empty one lets the test go on.
  dl::Proof proof_of(const lv::CopyEvidenceRow& r, const std::string& outcome) {
    auto stamp = dl::take_copy_stamp(r);
    EXPECT_TRUE(stamp);
    return dl::Proof{r.copy.copy_id, stamp.value_or(dl::Stamp{}), outcome};
  }

  kiv::test_support::TempDir tmp;
  std::vector<dl::WarehouseItemKind> items = {{"whi-dl", "downloaded_material"}, {"whi-imp", "imported_material"}};
  // 11 leads to booth:1, one of the default keys of evaluate(); 12 leads to booth:9, which is not.
  std::unordered_map<std::int64_t, std::string> downloadables = {{11, "booth:1"}, {12, "booth:9"}};
  lv::PresenceMap presence;
  std::map<std::string, dl::Proof> proofs;
  std::map<std::string, std::string> entry_products;
};

TEST_F(CopyProofsTest, Stamps) {
  auto r = row("c", "whi-imp", 'a');
  auto stamp = dl::take_copy_stamp(r);
  ASSERT_TRUE(stamp);
  // The stamp holds a hash of the path, not the path itself, and the recorded digest, not one
  // computed from the file. The length is that of "data".
  EXPECT_EQ(stamp->location, kiv::common::sha256_hex(r.copy.stored_path));
  EXPECT_EQ(stamp->expected, r.copy.artifact_sha256);
  EXPECT_EQ(stamp->length, 4u);
  EXPECT_EQ(dl::serialize_proof({"c", {"L", "E", 1, {2, 3}, std::nullopt}, "present"}).dump(),
            R"({"copyId":"c","stamp":{"location":"L","expected":"E","length":1,)"
            R"("modified":{"secs_since_epoch":2,"nanos_since_epoch":3},"created":null},"outcome":"present"})");

  // Only a regular file of a time a stamp can hold gets one.
  fs::rename(r.copy.stored_path, r.copy.stored_path + ".real");
  // (A link only where this system can make one.)
  if (kiv::test_support::make_symlink(r.copy.stored_path + ".real", r.copy.stored_path)) {
    // A link is refused even though it leads to a regular file that could be stamped directly.
    EXPECT_FALSE(dl::take_copy_stamp(r));
    fs::remove(r.copy.stored_path);
  }
  fs::create_directory(r.copy.stored_path);
  EXPECT_FALSE(dl::take_copy_stamp(r));
  fs::remove(r.copy.stored_path);
  fs::rename(r.copy.stored_path + ".real", r.copy.stored_path);
  // The original file is back in place, so its negative time is all that can now deny it a stamp.
  ASSERT_TRUE(kiv::test_support::set_file_times(r.copy.stored_path, -100));
  EXPECT_FALSE(dl::take_copy_stamp(r));
}

TEST_F(CopyProofsTest, ManagedAndDownloadedCopies) {
  auto managed = row("m", "whi-dl", 'a');
  managed.managed_downloadable_id = 11;
  auto foreign = row("f", "whi-dl", 'b');  // its downloadable's product is no key
  foreign.managed_downloadable_id = 12;
  foreign.product_ids = {"booth:2", "booth:3"};
  auto generated = row("g", "whi-dl", 'c', true);
  generated.managed_downloadable_id = 11;
  auto evaluation = evaluate({managed, foreign, generated});
  EXPECT_EQ(evaluation.attribution.at("m"), Products{"booth:1"});
  // With booth:9 not a key, the row's own products decide: of booth:2 and booth:3, only booth:2 is
  // among the keys.
  EXPECT_EQ(evaluation.attribution.at("f"), Products{"booth:2"});
  EXPECT_EQ(evaluation.attribution.at("g"), Products{"booth:1"});
  // The generated copy is attributed to booth:1 as well, yet its digest is not listed among the
  // managed ones.
  EXPECT_EQ(evaluation.managed_digests, (dl::ProductManagedDigests{{"booth:1", {managed.copy.artifact_sha256}}}));
  EXPECT_TRUE(evaluate({managed, foreign}, {}).attribution.empty());
}

TEST_F(CopyProofsTest, SourceCopiesCountByTheirProofs) {
  // This copy ties digest 'a' to booth:1. The four imported copies have the same digest and can
  // count for booth:1 through it.
  auto managed = row("m", "whi-dl", 'a');
  managed.managed_downloadable_id = 11;
  auto proven = row("s1", "whi-imp", 'a');
  auto rewritten = row("s2", "whi-imp", 'a');
  auto judged_changed = row("s3", "whi-imp", 'a');
  auto vanished = row("s4", "whi-imp", 'a');
  proofs["s1"] = proof_of(proven, "present");
  proofs["s2"] = proof_of(rewritten, "present");
  proofs["s3"] = proof_of(judged_changed, "changed");
  proofs["s4"] = proof_of(vanished, "present");
  kiv::test_support::write_text(rewritten.copy.stored_path, "DATA");
  // "DATA" is as long as "data", so the length in the stamp still fits. Setting the time outright
  // makes the stamp differ even where the clock is too coarse to show the write.
  kiv::test_support::set_file_times(rewritten.copy.stored_path, 2000000000, 0, true);
  // The file itself stays on disk; only the map says it is missing.
  presence["s4"] = CopyPresence::Missing;

  auto evaluation = evaluate({managed, proven, rewritten, judged_changed, vanished});
  EXPECT_EQ(evaluation.attribution.at("s1"), Products{"booth:1"});
  EXPECT_FALSE(evaluation.attribution.contains("s2"));
  // A proof that no longer fits its file costs the copy its attribution but leaves its presence
  // alone.
  EXPECT_EQ(presence["s2"], CopyPresence::Present);
  EXPECT_FALSE(evaluation.attribution.contains("s3"));
  // Here the stamp still fits, so the proof's outcome is believed and evaluation writes Changed
  // over the Present that row() stored.
  EXPECT_EQ(presence["s3"], CopyPresence::Changed);
  // A missing copy keeps its attribution, and its proof does not turn it back to Present.
  EXPECT_EQ(evaluation.attribution.at("s4"), Products{"booth:1"});
  EXPECT_EQ(presence["s4"], CopyPresence::Missing);

  // An entry bound to another product counts for nothing.
  entry_products["whi-imp"] = "booth:2";
  // booth:2 is a key too, but the shared digest belongs to booth:1, so even the proven copy is
  // left out.
  EXPECT_FALSE(evaluate({managed, proven}).attribution.contains("s1"));
}

TEST_F(CopyProofsTest, GeneratedCopiesShareWhatAllOriginalsCountFor) {
  auto managed = row("m", "whi-dl", 'a');
  managed.managed_downloadable_id = 11;
  auto first = row("o1", "whi-imp", 'a');
  auto second = row("o2", "whi-imp", 'a');
  // No managed copy has digest 'c' and there is no proof for this one, so its products can come
  // only from the originals in the same item.
  auto generated = row("gen", "whi-imp", 'c', true);
  proofs["o1"] = proof_of(first, "present");
  proofs["o2"] = proof_of(second, "present");
  EXPECT_EQ(evaluate({managed, first, second, generated}).attribution.at("gen"), Products{"booth:1"});
  // Without its proof o2 no longer counts for booth:1. o1 still does, but one original is not
  // enough for the generated copy.
  proofs.erase("o2");
  EXPECT_FALSE(evaluate({managed, first, second, generated}).attribution.contains("gen"));
}

}  // namespace copy_proofs_test
