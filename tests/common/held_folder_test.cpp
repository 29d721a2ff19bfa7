// The calls through an open folder once its path leads elsewhere: the
// folder renamed, or swapped for a link to another folder that holds
// entries of the same names. What is opened, listed, made and renamed is
// the held folder's; what is deleted is the held folder's entry or nothing,
// and never one of the other folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kiv::common {
namespace held_folder_test {
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

#ifdef _WIN32
// The Unix path of a path, from Wine; empty elsewhere.
std::string unix_path_of(const fs::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  static const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(path.c_str());
  if (name == nullptr) return {};
  std::string text(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}
#endif

// Makes `link` a link to the folder `target` as another program would: a
// POSIX symbolic link under Wine (by the Unix ln, which Wine starts but does
// not wait for: the link is waited for), which Wine's programs see as a plain
// folder; elsewhere the system's own link. False where none can be made.
bool link_folder(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  if (!test_support::running_under_wine()) return test_support::make_symlink(target, link);
  const std::string from = unix_path_of(target);
  const std::string to = unix_path_of(link);
  if (from.empty() || to.empty()) return false;
  std::wstring command = L"Z:\\bin\\ln -s \"" + path_from_utf8(from).native() + L"\" \"" +
                         path_from_utf8(to).native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::exists(link / "only-outside", ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
#else
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  return !ec;
#endif
}

TEST(HeldFolder, CallsReachTheHeldFolderAfterItsPathLeadsElsewhere) {
  struct Case {
    const char* label;
    bool swap_for_link;
  };
  const Case cases[] = {{"renamed", false}, {"swapped for a link", true}};
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("kiv-held-folder");
    const fs::path library = dir.path() / "library";
    const fs::path moved = dir.path() / "library.moved";
    const fs::path outside = dir.path() / "outside";
    for (const fs::path& folder : {library, outside}) {
      fs::create_directory(folder);
      const std::string owner = folder == library ? "library" : "outside";
      for (const char* name : {"a", "b"}) write_text(folder / name, owner + " " + name);
    }
    write_text(library / "only-here", "");
    write_text(outside / "only-outside", "");
    auto held = Directory::open(library);
    ASSERT_TRUE(held) << held.error().message();
    auto a = held->open_child_file("a");
    ASSERT_TRUE(a);
    auto a_info = a->info();
    auto a_identity = handle_identity(a->native_handle());
    ASSERT_TRUE(a_info && a_identity);
    const ExpectedFile expected{*a_identity, a_info->size, a_info->changed_ns};
    a = File();

    fs::rename(library, moved);
    if (c.swap_for_link && !link_folder(outside, library)) {
      skipped = "no link to a folder can be made here";
      continue;
    }

    auto opened = held->open_child_file("a");
    ASSERT_TRUE(opened) << opened.error().message();
    std::string content(32, '\0');
    auto read = opened->read(content.data(), content.size());
    ASSERT_TRUE(read) << read.error().message();
    content.resize(*read);
    EXPECT_EQ(content, "library a");
    opened = File();
    auto info = held->child_info("only-here");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->kind, FileKind::Regular);
    auto listed = held->list(16);
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : *listed) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "only-here"}));
    auto made = held->create_child_file("new");
    ASSERT_TRUE(made) << made.error().message();
    made = File();
    EXPECT_TRUE(fs::exists(moved / "new"));
    ASSERT_TRUE(held->make_child("sub"));
    EXPECT_TRUE(fs::is_directory(moved / "sub"));
    auto child = held->open_child("sub");
    ASSERT_TRUE(child) << child.error().message();

    // Renamed and removed in the held folder, or refused and left there
    // (Wine renames and deletes by the path the folder was opened with, and
    // refuses or leaves what it cannot reach so).
    auto renamed = held->rename_child_no_replace("b", "c");
    auto removed = held->remove_child_file("a", expected);
    EXPECT_EQ(read_text(outside / "a"), "outside a");
    EXPECT_EQ(read_text(outside / "b"), "outside b");
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_FALSE(fs::exists(outside / "sub"));
    EXPECT_EQ(read_text(moved / (renamed ? "c" : "b")), "library b");
    EXPECT_NE(fs::exists(moved / "b"), static_cast<bool>(renamed));
    if (removed && removed->removed) {
      EXPECT_FALSE(fs::exists(moved / "a"));
    } else {
      EXPECT_EQ(read_text(moved / "a"), "library a");
    }
    if (c.swap_for_link) {
      std::error_code ec;
      fs::remove(library, ec);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace held_folder_test
}  // namespace kiv::common
