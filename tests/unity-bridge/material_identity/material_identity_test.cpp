// Local package identities: slugs, source keys, the identity document's
// strict reader and text form, and how identities are kept and numbered.
#include "unity-bridge/material_identity/material_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/hash.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "support/temp_dir.hpp"

namespace material_identity_test {

namespace fs = std::filesystem;
using kiv::project_manager::IoErrorKind;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

TEST(MaterialIdentity, SlugTable) {
  // The name is lower-cased first, then each run of characters other than a-z and 0-9 becomes one
  // hyphen. The result is cut to 32 characters and hyphens at the ends go: 31 letters, a space and
  // more text are cut to 31 letters plus a hyphen, which leaves 31. Three characters stand, as in
  // "foo", but two, as in "ab", or none give "asset".
  const struct {
    std::string name;
    std::string slug;
  } cases[] = {
      {"\xE3\x83\x89\xE3\x83\xAC\xE3\x82\xB9", "asset"},  // Japanese only
      {"Foo  Bar!!", "foo-bar"},
      {"--Foo--", "foo"},
      {std::string(40, 'A'), std::string(32, 'a')},
      {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb cccccccc", std::string(31, 'b')},
      {"ab", "asset"},
      {"Caf\xC3\xA9 Latte", "caf-latte"},
      {"\xC4\xB0stanbul", "i-stanbul"},            // U+0130 lower-cases to "i" and a combining dot
      {"\xE2\x84\xAA" "elvin 9", "kelvin-9"},     // U+212A lower-cases to "k"
      {"\xC3\x84rger", "rger"},
  };
  for (const auto& c : cases) EXPECT_EQ(kiv::unity_bridge::package_id_slug(c.name), c.slug) << c.name;
}

TEST(MaterialIdentity, SourceKeyAndProjectIdentityAreFunctionsOfTheText) {
  // The source key lower-cases ASCII only and keeps the prefix and separators.
  EXPECT_EQ(kiv::unity_bridge::material_source_key(R"(\\?\C:\Assets\Outfit)"),
            kiv::common::sha256_digest_text(R"(\\?\c:\assets\outfit)"));
  EXPECT_EQ(kiv::unity_bridge::material_source_key(R"(\\?\UNC\Server\Share\Hair)"),
            kiv::common::sha256_digest_text(R"(\\?\unc\server\share\hair)"));
  // The two bytes after the backslash are an upper-case letter outside ASCII and stay as they are,
  // unlike in the slug, where lower-casing covers such letters too.
  EXPECT_EQ(kiv::unity_bridge::material_source_key("\\\\?\\C:\\\xC3\x84"),
            kiv::common::sha256_digest_text("\\\\?\\c:\\\xC3\x84"));
  // The project identity keeps case and normalises the prefix.
  EXPECT_EQ(kiv::project_manager::project_identity_from_canonical_text(R"(\\?\C:\Projects\Avatar\)"),
            kiv::common::sha256_digest_text(R"(C:\Projects\Avatar)"));
  // The long form of a network path becomes the usual one with two leading backslashes. For a
  // drive path, as above, the prefix is dropped, and a trailing backslash goes too.
  EXPECT_EQ(kiv::project_manager::project_identity_from_canonical_text(R"(\\?\UNC\Server\Share\Avatar)"),
            kiv::common::sha256_digest_text(R"(\\Server\Share\Avatar)"));

  kiv::test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "Project");
  // The path ends in "." and must still resolve, as the identity is taken from an existing folder.
  // A path that does not exist is an error, as shown below.
  auto identity = kiv::unity_bridge::material_project_identity(tmp.path() / "Project" / ".");
  ASSERT_TRUE(identity);
  // "sha256:" has 7 characters and the hex digits 64, which makes 71.
  EXPECT_EQ(identity->size(), 71u);
  auto missing = kiv::unity_bridge::material_project_identity(tmp.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

TEST(MaterialIdentity, KeepsNumbersAndStoresIdentities) {
  kiv::test_support::TempDir tmp;
  // The "state" folder does not exist yet, so the first build has to create it along with the
  // document.
  const fs::path doc = tmp.path() / "state" / "identities.json";
  for (const char* f : {"One", "Two", "Three", "UPPER"}) fs::create_directories(tmp.path() / f);

  auto first = kiv::unity_bridge::build_local_identities(doc, tmp.path() / "One", "  Hair Ribbon ");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->display_name, "Hair Ribbon");
  // The id is a fixed prefix, the slug of the name and 12 hex digits of the source key. substr(7,
  // 12) steps over the 7 characters of "sha256:".
  EXPECT_EQ(first->package_id, "com.tu-m.kiv.local.hair-ribbon." + first->source_key.substr(7, 12));
  EXPECT_TRUE(fs::exists(doc));
  // The temporary file takes the document's name with .tmp in place of its extension, and must be
  // gone after a successful write.
  EXPECT_FALSE(fs::exists(tmp.path() / "state" / "identities.tmp"));

  // Same folder, another name: the stored identity, file untouched.
  const std::string text = read_text(doc);
  // Sets the file time an hour back. A rewrite would then show in the time stamp even on a file
  // system with coarse times or when the test runs quickly.
  fs::last_write_time(doc, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Read back from the file because the file system may round the time that was set.
  const auto stamp = fs::last_write_time(doc);
  // Folders are matched by source key, and "One/." resolves to the same folder as "One". The name
  // "Other" is therefore ignored and the stored identity is returned.
  auto again = kiv::unity_bridge::build_local_identities(doc, tmp.path() / "One" / ".", "Other");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(fs::last_write_time(doc), stamp);

  // Other folders with a name already in use. Display names are kept unique by a number that
  // starts at 2, as the first holder keeps the plain name.
  auto second = kiv::unity_bridge::build_local_identities(doc, tmp.path() / "Two", "Hair Ribbon");
  auto third = kiv::unity_bridge::build_local_identities(doc, tmp.path() / "Three", "Hair Ribbon");
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->display_name, "Hair Ribbon (2)");
  EXPECT_EQ(third->display_name, "Hair Ribbon (3)");
  // 31 characters reach up to and including the dot after the slug. The slug comes from the name
  // without its number, since "(3)" would have given "hair-ribbon-3". The ids still differ through
  // their part of the source key.
  EXPECT_EQ(third->package_id.substr(0, 31), "com.tu-m.kiv.local.hair-ribbon.");
  EXPECT_NE(third->package_id, second->package_id);

  auto doc_read = kiv::unity_bridge::read_identity_document(read_text(doc));
  ASSERT_TRUE(doc_read) << doc_read.error();
  ASSERT_EQ(doc_read->identities.size(), 3u);
  // The order follows the source keys, which are hashes, and not the order in which the identities
  // were added.
  EXPECT_TRUE(std::is_sorted(doc_read->identities.begin(), doc_read->identities.end(),
                             [](const auto& a, const auto& b) { return a.source_key < b.source_key; }));
  EXPECT_EQ(read_text(doc).back(), '\n');

  // This folder already has a stored identity, yet a blank name is refused, so the name is checked
  // before the lookup.
  auto blank = kiv::unity_bridge::build_local_identities(doc, tmp.path() / "Two", "   ");
  EXPECT_EQ(blank.error().message, "empty display name");
  write_text(tmp.path() / "file.txt", "x");
  EXPECT_EQ(kiv::unity_bridge::build_local_identities(doc, tmp.path() / "file.txt", "X").error().message,
            "source is not a directory");
  EXPECT_EQ(kiv::unity_bridge::build_local_identities(doc, tmp.path() / "absent", "X").error().kind,
            IoErrorKind::NotFound);
}

TEST(MaterialIdentity, DocumentTextAndReaderRules) {
  kiv::unity_bridge::IdentityDocument empty;
  kiv::test_support::TempDir tmp;
  // A new document carries version 0.1 by default. The exact text is pinned, including the
  // two-space indent, the empty list on one line and the final line feed.
  ASSERT_TRUE(kiv::unity_bridge::write_identity_document(tmp.path() / "ids", empty));
  EXPECT_EQ(read_text(tmp.path() / "ids"), "{\n  \"schemaVersion\": \"0.1\",\n  \"identities\": []\n}\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "ids.tmp"));

  // Both top-level fields may be missing: the version falls back to 0.1 and the list to empty.
  // White space around the object is allowed.
  auto bare = kiv::unity_bridge::read_identity_document(" {} \n");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->schema_version, "0.1");
  EXPECT_TRUE(bare->identities.empty());

  // Missing and repeated fields, wrong types, an identity written as an array and text after the
  // object all fail. The last row has an empty message start, which matches any message, so it
  // tests the refusal alone.
  const struct {
    std::string text;
    std::string message_start;
  } refused[] = {
      {R"({"identities":[{"sourceKey":"k","packageId":"p"}]})", "missing field `displayName`"},
      {R"({"schemaVersion":"0.1","schemaVersion":"0.1"})", "duplicate field `schemaVersion`"},
      {R"({"schemaVersion":1})", "invalid type"},
      {R"({"identities":[["k","p","d"]]})", "invalid type"},
      {R"([])", "invalid type"},
      {R"({} x)", ""},
  };
  for (const auto& c : refused) {
    auto r = kiv::unity_bridge::read_identity_document(c.text);
    ASSERT_FALSE(r) << c.text;
    // rfind with position 0 can match at the very start only, which makes this a starts-with test.
    EXPECT_EQ(r.error().rfind(c.message_start, 0), 0u) << r.error();
  }

  // A stored version other than 0.1 and a broken document stop a build; an
  // unsorted document comes back sorted once an identity is added.
  fs::create_directories(tmp.path() / "Src");
  write_text(tmp.path() / "v2.json", R"({"schemaVersion":"0.2"})");
  EXPECT_EQ(kiv::unity_bridge::build_local_identities(tmp.path() / "v2.json", tmp.path() / "Src", "X").error().message,
            "unknown identity version");
  write_text(tmp.path() / "bad.json", R"({"identities":[{"sourceKey":"k"}]})");
  auto bad = kiv::unity_bridge::build_local_identities(tmp.path() / "bad.json", tmp.path() / "Src", "X");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidData);
  // Holds an unknown field "extra" and already uses the display name "X", so the new folder below
  // is numbered "X (2)". Its keys stand in descending order.
  write_text(tmp.path() / "unsorted.json",
             R"({"identities":[{"sourceKey":"sha256:ff","packageId":"p2","displayName":"B","extra":1},)"
             R"({"sourceKey":"sha256:00","packageId":"p1","displayName":"X"}]})");
  auto added = kiv::unity_bridge::build_local_identities(tmp.path() / "unsorted.json", tmp.path() / "Src", "X");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->display_name, "X (2)");
  auto back = kiv::unity_bridge::read_identity_document(read_text(tmp.path() / "unsorted.json"));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->identities.size(), 3u);
  EXPECT_EQ(back->identities.front().source_key, "sha256:00");
  EXPECT_EQ(back->identities.back().source_key, "sha256:ff");
  // Unknown fields are accepted when reading but not kept, so they disappear once the document is
  // written again.
  EXPECT_EQ(read_text(tmp.path() / "unsorted.json").find("extra"), std::string::npos);
}

}  // namespace material_identity_test
