/*
 * Checks how a downloaded file is judged before it enters the library. An inspection ends in one
 * of three ways: an artifact with its digest and state, a refusal by the size and name policy, or
 * a failure that says what was wrong with the file or its record. The tests stage a file, record
 * the download and then disturb one thing at a time. The policy, the digest and the error mapping
 * are also called on their own.
 */
#include "acquisition/library_download/artifact_inspection.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "library_download_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace artifact_inspection_test {

using library_download_fixture::LibraryDownloadTest;
namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace zs = kiv::zov_store;
using Kind = dl::InspectionFailureKind;

TEST(IntakePolicy, Rules) {
  // Store and clock may be null here, because the name and size rules are checked without either.
  const auto policy = dl::default_intake_policy(nullptr, nullptr);
  struct Case {
    std::optional<std::string> suggested;
    std::string path;
    std::uint64_t size;
    std::optional<std::string> reason;
  };
  // The limit is inclusive: 8 x 1073741824 = 8589934592 bytes pass and one more does not. A
  // suggested name, when present, replaces the path even if it has no usable extension, so
  // "noperiod" fails beside "/s/a.zip". A leading dot alone makes no extension, case is folded
  // before the comparison, and a dot in a folder name is ignored.
  const Case cases[] = {
      {std::nullopt, "/s/a.zip", 8589934592ULL, std::nullopt},
      {std::nullopt, "/s/a.zip", 8589934593ULL, std::string("size 8589934593 exceeds the allowed maximum 8589934592")},
      {std::string("Pack.UnityPackage"), "/s/x", 1, std::nullopt},
      {std::string("noperiod"), "/s/a.zip", 1, std::string("file name carries no extension to allow-list")},
      {std::string(".zip"), "/s/a.zip", 1, std::string("file name carries no extension to allow-list")},
      {std::string("a.RAR"), "/s/a.zip", 1, std::string("extension \".rar\" is not in the allowed list")},
      {std::nullopt, "/s/dir.zip/file.unitypackage", 1, std::nullopt},
      {std::nullopt, "/s/file", 1, std::string("file name carries no extension to allow-list")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dl::check_artifact_file_policy(policy, c.suggested, c.path, c.size), c.reason);
  }
  const std::uint8_t bytes[] = {0, 255, 16};
  EXPECT_EQ(dl::encode_lower_hex(bytes), "00ff10");
  EXPECT_EQ(dl::encode_lower_hex({}), "");
}

TEST_F(LibraryDownloadTest, InspectsStagedFiles) {
  // The clock belongs to the fixture, so the shared pointer gets a deleter that does nothing; the
  // default one would delete an object it does not own.
  auto policy = dl::default_intake_policy(db.store, std::shared_ptr<const kiv::orchestrator::Clock>(&clock, [](auto*) {}));
  // Takes the staging key from the completed record, as a correct caller would. Without such a
  // record the key stays empty and the expectation reports it.
  auto inspect = [&](const std::string& id, bool enforce = false) {
    auto completed = zs::read_completed_download(*db, id);
    EXPECT_TRUE(completed && *completed);
    const std::string key = completed && *completed ? (*completed)->staging_key : "";
    return dl::inspect_delivered_download(policy, {key, id, staging}, enforce);
  };
  // A result that is no failure is mapped to Io, a kind none of the checks below expects from this
  // helper, so an unexpected success still fails them.
  auto failure = [](const dl::InspectionResult& r) {
    return std::holds_alternative<dl::InspectionFailure>(r) ? std::get<dl::InspectionFailure>(r).kind : Kind::Io;
  };

  stage("ok", "content");
  auto good = inspect("ok");
  ASSERT_TRUE(std::holds_alternative<zs::LocalArtifact>(good));
  EXPECT_EQ(std::get<zs::LocalArtifact>(good).inspection_state, zs::ArtifactInspectionState::Inspected);
  EXPECT_EQ(std::get<zs::LocalArtifact>(good).artifact_sha256, kiv::common::sha256_digest_text("content"));

  // 8 GiB exactly passes the size check; one byte more is refused, before
  // any byte is read (sparse files).
  const fs::path big = staging / "big.zip";
  ASSERT_TRUE(kiv::test_support::make_sparse_file(big, 8589934593ULL));
  // The recorded size equals the real one, so the policy is what refuses the file and not a size
  // mismatch.
  record_download("big", big.string(), 8589934593ULL);
  auto refused = inspect("big");
  ASSERT_TRUE(std::holds_alternative<dl::InspectionRefusal>(refused));
  EXPECT_EQ(std::get<dl::InspectionRefusal>(refused).reason, "size 8589934593 exceeds the allowed maximum 8589934592");
  fs::remove(big);

  // With extensions enforced the suggested name decides.
  stage("rar", "content", "a.rar");
  EXPECT_EQ(std::get<dl::InspectionRefusal>(inspect("rar", true)).reason, "extension \".rar\" is not in the allowed list");

  // A link, a file outside the staging folder, a changed size, a missing file.
  const fs::path elsewhere = db.dir.path() / "elsewhere.zip";
  kiv::test_support::write_text(elsewhere, "content");
  if (kiv::test_support::make_symlink(elsewhere, staging / "link.zip")) {  // where links can be made
    // The recorded 7 is the length of "content". With the size correct, being a link is the one
    // thing left to fail on; the same holds for the file outside the staging folder.
    record_download("link", (staging / "link.zip").string(), 7);
    EXPECT_EQ(failure(inspect("link")), Kind::Link);
  }
  record_download("outside", elsewhere.string(), 7);
  EXPECT_EQ(failure(inspect("outside")), Kind::OutsideStaging);
  stage("resized", "content");
  kiv::test_support::write_text(staging / "resized.part", "content+");
  auto resized = inspect("resized");
  ASSERT_EQ(failure(resized), Kind::SizeMismatch);
  EXPECT_EQ(std::get<dl::InspectionFailure>(resized).expected_size, 7u);
  EXPECT_EQ(std::get<dl::InspectionFailure>(resized).actual_size, 8u);
  record_download("missing", (staging / "missing.zip").string(), 7);
  EXPECT_EQ(failure(inspect("missing")), Kind::Missing);
  // The download "ok" exists but was recorded under another key, which differs from an id with no
  // completed record at all.
  EXPECT_EQ(failure(dl::inspect_delivered_download(policy, {"stg1:other", "ok", staging}, false)),
            Kind::StagingKeyChanged);
  EXPECT_EQ(failure(dl::inspect_delivered_download(policy, {"k", "never", staging}, false)), Kind::NotCompleted);

  // A content admitted earlier keeps its state.
  ASSERT_TRUE(zs::transition_artifact_inspection_state(*db, kiv::common::sha256_digest_text("content"),
                                                        zs::ArtifactInspectionState::Admitted, "t", std::nullopt));
  stage("again", "content");
  // State belongs to the content's digest, not to the download. A second download of the same
  // bytes finds the admitted artifact and must not set it back to Inspected.
  EXPECT_EQ(std::get<zs::LocalArtifact>(inspect("again")).inspection_state, zs::ArtifactInspectionState::Admitted);
}

TEST(FileDigest, HashesInPiecesAndRefusesLinks) {
  kiv::test_support::TempDir tmp;
  // Three full mebibytes and 5 bytes more: a reader that lost the short last piece, or hashed
  // stale buffer bytes after it, would give another digest.
  const std::string content(3 * 1048576 + 5, 'q');
  kiv::test_support::write_text(tmp.path() / "f", content);
  auto digest = dl::hash_file_sha256(tmp.path() / "f");
  ASSERT_TRUE(digest);
  EXPECT_EQ(kiv::common::digest_text(*digest), kiv::common::sha256_digest_text(content));
  if (!kiv::test_support::make_symlink(tmp.path() / "f", tmp.path() / "l")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_FALSE(dl::hash_file_sha256(tmp.path() / "l"));
  EXPECT_EQ(dl::hash_file_sha256(tmp.path() / "none").error().kind, kiv::common::FsErrorKind::NotFound);
}

TEST(DeliveredFileErrors, MissingFileApartFromOtherFailures) {
  kiv::test_support::TempDir tmp;
  const std::string gone = (tmp.path() / "gone.zip").string();
  // For a missing file the detail is the bare path; for other errors it is the message of the
  // underlying error, passed on unchanged.
  const auto missing = dl::map_missing_file_io_error(gone, dl::hash_file_sha256(gone).error());
  EXPECT_EQ(missing.kind, Kind::Missing);
  EXPECT_EQ(missing.detail, gone);
  // Built by hand, so the result does not depend on the rights the test runs with.
  const kiv::common::FsError denied{kiv::common::FsErrorKind::Io, EACCES, "cannot open " + gone + ": Permission denied"};
  const auto io = dl::map_missing_file_io_error(gone, denied);
  EXPECT_EQ(io.kind, Kind::Io);
  EXPECT_EQ(io.detail, denied.message);
}

}  // namespace artifact_inspection_test
