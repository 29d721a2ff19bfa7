/*
 * Checks how a project path becomes a sha256 identity text, and how the identity file kept inside
 * a project is read and written. The digest tests start from fixed Windows path texts and then use
 * real folders, whose result must equal project_identity_from_canonical_text applied to the
 * resolved path. The file tests reach the document through identity_file_path: one feeds
 * hand-written texts to the reader, the other compares the writer's exact bytes and reads them
 * back. Tests that touch the disk each work in their own TempDir, so they share no state and can
 * run in any order.
 */
#include "project-manager/projects/project_identity.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/hash.hpp"
#include "project_fixture.hpp"
#include "support/file_system_traits.hpp"
#include "support/missing_file_text.hpp"

namespace kiv::project_manager {
namespace project_identity_test {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kAvatar =
    "sha256:e0075bf09eb81b875aa3a394c0a4b002a093e04693ce0ed12b0fb7908f77039a";

TEST(ProjectIdentity, CanonicalWindowsTextsDigestTheirNormalisedForm) {
  struct Case {
    const char* canonical;
    const char* identity;
  };
  const Case cases[] = {
      {R"(\\?\C:\Users\Me\Avatar)", kAvatar},
      {R"(C:/Users/Me/Avatar/)", kAvatar},
      {R"(C:\Users\Me\Avatar\)", kAvatar},
      {R"(\\?\UNC\server\share\Avatar)",
       "sha256:ecfb636eefd3dbb48ce7430658e69c7688e47c0f4264a5c806ebc28ee9092070"},
      // A drive root is digested as the 3 bytes C:\ .
      {R"(\\?\C:\)", "sha256:28f709d79730058e2a461518e34126da18ceda07729e792c92f7ca1251e730bf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_identity_from_canonical_text(c.canonical), c.identity) << c.canonical;
  }
  // Letter case comes from the disk: another spelling is another identity.
  EXPECT_NE(project_identity_from_canonical_text(R"(\\?\c:\users\me\avatar)"), kAvatar);
}

TEST(ProjectIdentity, SpellingsOfOneFolderGiveOneIdentity) {
  TempDir dir;
  const fs::path project = dir / "Avatar";
  fs::create_directories(project / "Assets");
  // The link is made before any check because the list of spellings below needs it, so the whole
  // test is skipped where links cannot be created.
  if (!kiv::test_support::make_symlink(project, dir / "link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }

  auto identity = compute_project_identity(project);
  ASSERT_TRUE(identity) << identity.error().to_string();
  const fs::path canonical = fs::canonical(project);
  // The operating system's final path, spelt as a Windows path text.
  EXPECT_EQ(*identity, project_identity_from_canonical_text(canonical.string()));
  // Rebuilds the digested text by hand: separators are backslashes on every platform, so
  // /tmp/x/Avatar is hashed as \tmp\x\Avatar.
  std::string backslashed = canonical.string();
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  EXPECT_EQ(*identity, common::sha256_digest_text(backslashed));
  // The prefix "sha256:" takes 7 characters and the digest 64 hex digits, which makes 71.
  EXPECT_EQ(identity->size(), 71u);
  // The cast is needed because std::isupper is undefined for negative values, which a plain char
  // can hold.
  for (char c : *identity) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));

  // The spelling through Assets/.. resolves only because that folder was created above. Both link
  // forms must lead to the target's identity, not to one of their own.
  for (const fs::path& other : {fs::path(project.string() + "/"), project / "Assets" / "..",
                                project / ".", dir.path() / "link", dir.path() / "link/"}) {
    // A failed computation turns into an empty text here, so it shows up as a mismatch with the
    // path printed, and the remaining spellings are still checked.
    EXPECT_EQ(compute_project_identity(other).value_or(""), *identity) << other;
  }
  // Any existing object has an identity, a file too.
  write_file(project / "file.txt", "x");
  EXPECT_TRUE(compute_project_identity(project / "file.txt"));
  EXPECT_NE(compute_project_identity(project / "file.txt").value(), *identity);
}

TEST(ProjectIdentity, UnresolvedAndNonUnicodePathsHaveNoIdentity) {
  TempDir dir;
  auto missing = compute_project_identity(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProjectIdentityError::Kind::PathUnresolved);
  EXPECT_EQ(missing.error().to_string(),
            "project path could not be resolved: " + test_support::missing_file_os_text());
  // The conversion fixes the kind to InvalidInput but carries the message over unchanged.
  const IoError io = identity_error_to_io_error(missing.error());
  EXPECT_EQ(io.kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(io.to_string(), missing.error().to_string());

  // This kind is built by hand, with an empty second member, to check its fixed message without
  // needing a path that leads to it.
  const ProjectIdentityError invalid{ProjectIdentityError::Kind::DigestInvalid, {}};
  EXPECT_EQ(invalid.to_string(), "project identity digest is invalid");

  // The skip comes this late so that the checks above still run on platforms without byte names.
  if (!kiv::test_support::kByteNames) GTEST_SKIP() << kiv::test_support::kNoByteNames;
  // The hyphen ends the hex escape, so the name holds the single byte \xff, which no valid UTF-8
  // text contains.
  const fs::path odd = dir / "bad\xff-name";
  fs::create_directory(odd);
  auto not_unicode = compute_project_identity(odd);
  ASSERT_FALSE(not_unicode);
  EXPECT_EQ(not_unicode.error().to_string(), "project path is not valid Unicode");
}

TEST(ProjectIdentityFile, ReadStates) {
  struct Case {
    const char* text;
    IdentityFileStatus status;
    std::optional<std::string> note;
  };
  using S = IdentityFileStatus;
  // The document may be an object or an array in field order. A missing note and a null note both
  // read as no value, and unknown keys are ignored. The version must be the integer 1: 2, -1 and
  // 1.0 are all refused, as are a missing or null markedAt, a repeated key and text after the
  // closing brace.
  const Case cases[] = {
      {R"({"identityVersion": 1, "markedAt": "2024-05-01T10:00:00.000Z", "note": "hi"})", S::Present, "hi"},
      {R"({"identityVersion": 1, "markedAt": "m"})", S::Present, std::nullopt},
      {R"({"identityVersion": 1, "markedAt": "m", "note": null, "extra": [1]})", S::Present, std::nullopt},
      {R"( [1, "m", "n"] )", S::Present, "n"},
      {R"([1, "m"])", S::Present, std::nullopt},
      {R"({"identityVersion": 2, "markedAt": "m"})", S::Unreadable, std::nullopt},
      {R"({"identityVersion": 1})", S::Unreadable, std::nullopt},
      {R"({"identityVersion": 1, "markedAt": null})", S::Unreadable, std::nullopt},
      {R"({"identityVersion": 1.0, "markedAt": "m"})", S::Unreadable, std::nullopt},
      {R"({"identityVersion": -1, "markedAt": "m"})", S::Unreadable, std::nullopt},
      {R"({"identityVersion": 1, "markedAt": "m", "markedAt": "n"})", S::Unreadable, std::nullopt},
      {R"({"identityVersion": 1, "markedAt": "m"} x)", S::Unreadable, std::nullopt},
      {R"({"id": "run-1", "root": "C:\\p"})", S::Unreadable, std::nullopt},  // the managed marker
      {"", S::Unreadable, std::nullopt},
  };
  TempDir dir;
  // This has to run before the loop, whose first write_file call creates the .kiv folder.
  EXPECT_EQ(read_project_identity_file(dir.path()).status, S::Absent);  // no .kiv folder
  for (const auto& c : cases) {
    // Each case overwrites the same file. write_file truncates it, so a short text never keeps the
    // tail of a longer one before it.
    write_file(identity_file_path(dir.path()), c.text);
    const IdentityFileState state = read_project_identity_file(dir.path());
    EXPECT_EQ(state.status, c.status) << c.text;
    // A document is returned exactly when the status is Present, so callers can rely on either
    // one.
    EXPECT_EQ(state.document.has_value(), c.status == S::Present) << c.text;
    if (state.document) {
      EXPECT_EQ(state.document->note, c.note) << c.text;
    }
  }
  // A folder in the file's place exists but cannot be read as a document, so it counts as
  // Unreadable and not as Absent. The file has to go first, because create_directory does not
  // replace it.
  fs::remove(identity_file_path(dir.path()));
  fs::create_directory(identity_file_path(dir.path()));
  EXPECT_EQ(read_project_identity_file(dir.path()).status, S::Unreadable);
  EXPECT_EQ(to_string(S::Absent), "absent");
  EXPECT_EQ(to_string(S::Present), "present");
  EXPECT_EQ(to_string(S::Unreadable), "unreadable");
}

TEST(ProjectIdentityFile, WrittenDocumentLayoutAndRoundTrip) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  fs::create_directory(root);
  const KivProjectIdentityV1 plain{1, "2024-05-01T10:00:00.000Z", std::nullopt};
  // Only the project folder exists at this point; the writer creates .kiv itself.
  ASSERT_TRUE(write_project_identity_file(root, plain));
  // The layout is fixed to the byte: two-space indent, a null note written out, and no newline
  // after the closing brace.
  EXPECT_EQ(read_file(identity_file_path(root)),
            "{\n  \"identityVersion\": 1,\n  \"markedAt\": \"2024-05-01T10:00:00.000Z\",\n"
            "  \"note\": null\n}");
  EXPECT_EQ(read_project_identity_file(root), (IdentityFileState{IdentityFileStatus::Present, plain}));

  // A rewrite replaces the file whole (no temporary left behind), with JSON
  // escapes only where JSON needs them.
  const KivProjectIdentityV1 noted{1, "m", "say \"hi\"\t→ ok"};
  ASSERT_TRUE(write_project_identity_file(root, noted));
  EXPECT_EQ(read_file(identity_file_path(root)),
            "{\n  \"identityVersion\": 1,\n  \"markedAt\": \"m\",\n"
            "  \"note\": \"say \\\"hi\\\"\\t→ ok\"\n}");
  EXPECT_EQ(read_project_identity_file(root).document, noted);
  const auto kiv_entries =
      std::distance(fs::directory_iterator(root / ".kiv"), fs::directory_iterator());
  // The one entry is the identity file, written twice by now.
  EXPECT_EQ(kiv_entries, 1);
  if (test_support::kPosixFileModes) { EXPECT_EQ(test_support::file_mode(identity_file_path(root)), 0600u); }

  // A project path that is a file cannot hold a .kiv folder.
  write_file(dir / "plain.txt", "x");
  // The failure must come back as a result and not as an exception.
  EXPECT_FALSE(write_project_identity_file(dir / "plain.txt", plain));
}

}  // namespace
}  // namespace kiv::project_manager
