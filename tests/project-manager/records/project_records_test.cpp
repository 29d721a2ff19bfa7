// JSON forms of the import and inspection records.
#include "project-manager/records/project_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"

namespace kiv::project_manager {
namespace project_records_test {

TEST(ProjectRecords, ImportRecordsWriteTheirKeysInOrder) {
  // The caller passes only the guard and the detail; the code is derived from the guard, here
  // "target_exists" behind the prefix "kiv.project.".
  EXPECT_EQ(json::to_compact(make_import_rejection(ImportGuard::TargetExists, "/x: target already exists")),
            R"({"kind":"rejected","guard":"target_exists","code":"kiv.project.target_exists",)"
            R"("detail":"/x: target already exists"})");
  ImportReceiptV01 receipt;
  // This count is above the 32-bit limit of 4,294,967,295; cut to 32 bits it would be written as
  // 705032704.
  receipt.bytes_copied = 5'000'000'000ull;
  receipt.source_link.source_associations = {ProjectAssociation::VccRegistered, ProjectAssociation::AlcomRegistered};
  // Only fragments of the receipt are searched for, so its other keys are not pinned by this test.
  const std::string text = json::to_compact(receipt);
  EXPECT_NE(text.find(R"("bytesCopied":5000000000,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("sourceAssociations":["vcc_registered","alcom_registered"])"), std::string::npos);
  EXPECT_NE(text.find(R"("reInspection":{"unityVersion":null,"unityClassification":null,)"
                      R"("manifestPresent":false,"manifestSchemaOk":false})"),
            std::string::npos);
  // The round trip compares whole records, so a member lost in either direction fails here if it
  // differs from its default.
  auto back = json::from_value<ImportReceiptV01>(json::to_value(receipt));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, receipt);
}

TEST(ProjectRecords, IdentityFindingKeysDependOnItsStatus) {
  // The marker time and the note are given only for Present; the other two findings carry neither.
  const KivIdentityFinding present{KivIdentityFinding::Status::Present, "2024-01-01T00:00:00.000Z", "n"};
  for (const auto& finding : {KivIdentityFinding{}, KivIdentityFinding{KivIdentityFinding::Status::Unreadable, "", {}},
                              present}) {
    auto back = json::from_value<KivIdentityFinding>(json::to_value(finding));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, finding);
  }
  // Keys that do not apply are left out altogether rather than written as null.
  EXPECT_EQ(json::to_compact(KivIdentityFinding{}), R"({"status":"absent"})");
  EXPECT_EQ(json::to_compact(present), R"({"status":"present","markedAt":"2024-01-01T00:00:00.000Z","note":"n"})");
  // An unknown status must fail the read instead of falling back to the default, absent.
  EXPECT_FALSE(json::from_value<KivIdentityFinding>(json::parse(R"({"status":"gone"})").value()));
}

}  // namespace
}  // namespace kiv::project_manager
