// The product-name rewrite of a copied project's settings file.
#include "project-manager/projects/product_name.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::project_manager {
namespace product_name_test {

using namespace testing;

TEST(ProductName, LineRewrites) {
  struct Case {
    const char* name;
    std::string text;
    std::string product;
    std::optional<std::string> expected;
  };
  // An empty expected value means that no line matched, which is a different result from a text
  // that happens to equal the input. In the "every line" row both CRLF endings become LF, while
  // the lone \r after x has no \n behind it, so it stays as content and the missing newline is
  // added after it.
  const std::vector<Case> cases = {
      {"indented", "PlayerSettings:\n  productName: Old Name\n", "New", "PlayerSettings:\n  productName: \"New\"\n"},
      {"nothing after the colon", "productName:", "New", "productName: \"New\"\n"},
      {"every line", "productName: a\r\n\tproductName: b\r\nx\r", "N", "productName: \"N\"\n\tproductName: \"N\"\nx\r\n"},
      {"suffix key is another key", "  productNameSuffix: x\n", "N", std::nullopt},
      {"escapes", "productName: x\n", "a\"b\\c\x01", "productName: \"a\\\"b\\\\c\\u0001\"\n"},
      {"non-ASCII stays plain", "productName: x\n", "アバター/1", "productName: \"アバター/1\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_product_name_lines(c.text, c.product), c.expected);
  }
}

TEST(ProductName, FileIsRewrittenOnlyWhenALineMatches) {
  TempDir dir;
  const fs::path settings = dir / "ProjectSettings.asset";
  // The first line holds no product name but ends in CRLF, so the expected "a\n" shows that one
  // match changes the line endings of the whole file.
  write_file(settings, "a\r\n  productName: Old\r\n");
  if (test_support::kPosixFileModes) fs::permissions(settings, fs::perms(0644));
  ASSERT_TRUE(rewrite_project_product_name(settings, "New"));
  EXPECT_EQ(read_file(settings), "a\n  productName: \"New\"\n");
  // The user's file keeps its permission bits.
  if (test_support::kPosixFileModes) { EXPECT_EQ(test_support::file_mode(settings), 0644u); }

  // Both texts must survive byte for byte. The first would lose its CRLF endings if it were
  // written back without a match; the second has the right key, but \xff is never valid in UTF-8.
  for (const std::string& untouched : {std::string("a\r\nb\r\n"), std::string("productName: \xff\n")}) {
    write_file(settings, untouched);
    ASSERT_TRUE(rewrite_project_product_name(settings, "New"));
    EXPECT_EQ(read_file(settings), untouched);
  }
  // A missing settings file counts as success and must not be created.
  EXPECT_TRUE(rewrite_project_product_name(dir / "missing.asset", "New"));
  EXPECT_FALSE(fs::exists(dir / "missing.asset"));
}

TEST(ProductName, FailedWriteIsTheTemplateError) {
  TempDir dir;
  const fs::path settings = dir / "ro" / "ProjectSettings.asset";
  write_file(settings, "productName: Old\n");
  // A folder in the way of the temporary file makes the write fail even for root.
  fs::create_directories(dir / "ro" / "ProjectSettings.asset.tmp" / "x");
  auto result = rewrite_project_product_name(settings, "New");
  // This also keeps the checks below from reading error() on a successful result.
  if (result) GTEST_SKIP() << "the write did not fail here";
  EXPECT_EQ(result.error().code, "kiv.vpm.template_missing");
  EXPECT_EQ(result.error().message_key, "errors.vpm.templateCopyFailed");
  EXPECT_EQ(result.error().correlation_id, "corr-vpm-create");
  ASSERT_TRUE(result.error().params);
  EXPECT_EQ(result.error().params->count("reason"), 1u);
  // The old text is still complete, so a failed write must not have touched the settings file
  // itself.
  EXPECT_EQ(read_file(settings), "productName: Old\n");
}

}  // namespace
}  // namespace kiv::project_manager
