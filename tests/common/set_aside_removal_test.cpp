// A removal by identity in its two steps (the entry set aside, then what was
// set aside compared and removed), with other programs acting between them,
// and the start-up settling of entries a killed run left set aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "common/file_io.hpp"
#include "support/temp_dir.hpp"

namespace kiv::common {
namespace set_aside_removal_test {
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// What a deletion takes from the open file before it reads it.
std::optional<ExpectedFile> expected_of(const Directory& folder, const char* name) {
  auto file = folder.open_child_file(name);
  if (!file) return std::nullopt;
  auto info = file->info();
  auto identity = handle_identity(file->native_handle());
  if (!info || !identity) return std::nullopt;
  return ExpectedFile{*identity, info->size, info->changed_ns};
}

// Each case acts between the two steps; `held` is the entry's path then
// (its private name on POSIX, its own name on Windows, where it is held
// open). A case answers why it cannot act on this system, or nothing.
TEST(SetAsideRemoval, WhatHappensBetweenTheStepsDecidesWhatIsRemoved) {
  struct Case {
    const char* label;
    std::function<std::string(const fs::path& folder, const fs::path& held)> meanwhile;
    bool removed;
    // What the name holds afterwards ("" for nothing).
    std::string at_name;
    // Whether the set-aside entry stays under its private name, named by
    // the answer, holding `aside_text`.
    bool kept_aside = false;
    std::string aside_text;
    bool replaces_the_name = false;
  };
  // Through a handle that shares deletion, as the one holding the entry on
  // Windows does (there a program that shares none cannot open it then).
  const auto append = [](const fs::path& path) {
    auto file = File::open(path, {.access = FileAccess::Write, .append = true});
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write_all(" and more"));
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) { return std::string(); }, true, ""},
      {"another file renamed into the name",
       [](const fs::path& folder, const fs::path&) {
         write_text(folder / "other.txt", "another file");
         std::error_code ec;
         fs::rename(folder / "other.txt", folder / "f.txt", ec);
         return ec ? "this system does not rename a file onto one held open: " + ec.message()
                   : std::string();
       },
       true, "another file", false, "", true},
      {"the set-aside file written to",
       [&](const fs::path&, const fs::path& held) {
         append(held);
         return std::string();
       },
       false, "original and more"},
      {"written to while another file took its name",
       [&](const fs::path& folder, const fs::path& held) {
         if (kWindows)
           return std::string("Windows holds the entry under its name: no other file can take it");
         append(held);
         write_text(folder / "f.txt", "newcomer");
         return std::string();
       },
       false, "newcomer", true, "original and more"},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("kiv-set-aside");
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    write_text(folder / "f.txt", "original");
    auto opened = Directory::open(folder);
    ASSERT_TRUE(opened) << opened.error().message();
    const auto expected = expected_of(*opened, "f.txt");
    ASSERT_TRUE(expected);

    auto aside = opened->set_aside_child("f.txt", *expected);
    ASSERT_TRUE(aside) << aside.error().message();
    ASSERT_TRUE(*aside);
    const std::string held_under = (*aside)->held_under;
    EXPECT_EQ(held_under != "f.txt", !kWindows);
    if (const std::string why = c.meanwhile(folder, folder / held_under); !why.empty()) {
      (void)opened->remove_set_aside_child(std::move(**aside), *expected);
      skipped += std::string(c.label) + ": " + why + "; ";
      continue;
    }
    auto removal = opened->remove_set_aside_child(std::move(**aside), *expected);
    ASSERT_TRUE(removal) << removal.error().message();
    // On Windows a held file that another replaced under its name is gone
    // whatever the answer: the system may count its loss of that name as a
    // change of it.
    if (!(kWindows && c.replaces_the_name)) { EXPECT_EQ(removal->removed, c.removed); }
    if (c.at_name.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "f.txt")));
    } else {
      EXPECT_EQ(read_text(folder / "f.txt"), c.at_name);
    }
    if (c.kept_aside) {
      ASSERT_TRUE(removal->kept_under);
      EXPECT_EQ(*removal->kept_under, held_under);
      EXPECT_EQ(read_text(folder / held_under), c.aside_text);
    } else {
      EXPECT_FALSE(removal->kept_under);
      if (!kWindows) { EXPECT_FALSE(fs::exists(fs::symlink_status(folder / held_under))); }
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// What a killed run leaves: entries under the private names of a removal
// between its steps. Each goes back under its name when that is free and
// stays (saying why) when it is taken; other names, and those of removals of
// this very process (which may be running), are left alone.
TEST(SetAsideRemoval, AnEntryAnEarlierRunLeftSetAsideGoesBackUnderItsName) {
  TempDir dir("kiv-set-aside");
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  const std::string free_aside = ".kiv-aside-AAAAAAbbbbbb-free.txt";
  const std::string taken_aside = ".kiv-aside-AAAAAAcccccc-taken.txt";
  write_text(folder / free_aside, "left");
  write_text(folder / taken_aside, "left too");
  write_text(folder / "taken.txt", "newer");
  for (const char* other :
       {".kiv-aside-short-x.txt", ".kiv-aside-AAAAAAbbbbbb-", ".kiv-import-0123", "plain.txt"}) {
    write_text(folder / other, "other");
  }
  auto opened = Directory::open(folder);
  ASSERT_TRUE(opened) << opened.error().message();

  std::optional<SetAsideChild> own;
  if (!kWindows) {
    write_text(folder / "busy.txt", "being removed");
    auto expected = expected_of(*opened, "busy.txt");
    ASSERT_TRUE(expected);
    auto aside = opened->set_aside_child("busy.txt", *expected);
    ASSERT_TRUE(aside && *aside);
    own = std::move(**aside);
    EXPECT_FALSE(name_before_set_aside(own->held_under));
  }

  auto entries = opened->list(64);
  ASSERT_TRUE(entries) << entries.error().message();
  int settled = 0;
  for (const DirectoryEntry& entry : *entries) {
    SCOPED_TRACE(entry.name);
    const auto done = settle_set_aside_child(*opened, entry.name);
    if (entry.name != free_aside && entry.name != taken_aside) {
      EXPECT_FALSE(done);
      continue;
    }
    ASSERT_TRUE(done);
    ++settled;
    if (entry.name == free_aside) {
      EXPECT_EQ(done->name, "free.txt");
      EXPECT_TRUE(done->put_back);
    } else {
      EXPECT_EQ(done->name, "taken.txt");
      EXPECT_FALSE(done->put_back);
      EXPECT_EQ(done->error, std::errc::file_exists);
    }
  }
  EXPECT_EQ(settled, 2);
  EXPECT_EQ(read_text(folder / "free.txt"), "left");
  EXPECT_FALSE(fs::exists(folder / free_aside));
  EXPECT_EQ(read_text(folder / "taken.txt"), "newer");
  EXPECT_EQ(read_text(folder / taken_aside), "left too");
  if (own) {
    EXPECT_EQ(read_text(folder / own->held_under), "being removed");
    auto identity = entry_identity(folder / own->held_under);
    ASSERT_TRUE(identity);
    auto removal =
        opened->remove_set_aside_child(std::move(*own), ExpectedFile{identity->identity, {}, {}});
    ASSERT_TRUE(removal && removal->removed);
  }
}

}  // namespace set_aside_removal_test
}  // namespace kiv::common
