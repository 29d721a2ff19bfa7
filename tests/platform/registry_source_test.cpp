/*
 * Checks how registry strings are read, through three kinds of source: one filled in memory, one
 * parsed from a JSON fixture and, on Windows, the registry itself. Text values decode to UTF-8,
 * while other types, values past the buffer limit and missing or denied keys read as nothing. The
 * in-memory and fixture parsing tests run on all platforms. How the process picks its source is
 * tested per platform: KIV_REGISTRY_FIXTURE decides it elsewhere, but has no effect on Windows.
 */
#include "platform/registry_source.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/unicode.hpp"
#include "platform/registry_fixture.hpp"
#include "support/env_var.hpp"

namespace kiv::platform {
namespace registry_source_test {

constexpr auto HKLM = RegistryHive::LocalMachine;
constexpr auto HKCU = RegistryHive::CurrentUser;

TEST(RegistrySource, StringValuesFollowTheWindowsReadRules) {
  InMemoryRegistrySource r;
  const char* key = R"(SOFTWARE\Khronos\OpenXR\1)";
  r.set_string(HKLM, key, "ActiveRuntime", R"(C:\steam\steamxr_win64.json)");
  r.set_string(HKLM, key, "", "default value");
  r.set_string(HKLM, key, "Empty", "");
  // The explicit length of 5 keeps both zero units; without it the string would end at the first.
  r.set_utf16(HKLM, key, "TwoTerminators", std::u16string(u"abc\0\0", 5));
  EXPECT_EQ(r.read_string_value(HKLM, key, "ActiveRuntime"), R"(C:\steam\steamxr_win64.json)");
  // Keys and value names ignore ASCII case, as the registry does.
  EXPECT_EQ(r.read_string_value(HKLM, R"(software\KHRONOS\openxr\1)", "activeruntime"),
            R"(C:\steam\steamxr_win64.json)");
  EXPECT_EQ(r.read_string_value(HKLM, key, ""), "default value");
  // A value that is there but empty must stay different from a missing one, which gives no value
  // at all.
  EXPECT_EQ(r.read_string_value(HKLM, key, "Empty"), std::optional<std::string>(""));
  EXPECT_EQ(r.read_string_value(HKLM, key, "TwoTerminators"), "abc");
  EXPECT_EQ(r.read_string_value(HKLM, key, "Missing"), std::nullopt);
  EXPECT_EQ(r.read_string_value(HKCU, key, "ActiveRuntime"), std::nullopt);
  EXPECT_EQ(r.read_string_value(HKLM, R"(SOFTWARE\Khronos\OpenXR\2)", "ActiveRuntime"), std::nullopt);
}

TEST(RegistrySource, ValuesThatAreNotStringsReadAsNothing) {
  InMemoryRegistrySource r;
  // The byte counts are given because the data holds zero bytes. The type alone decides: the
  // REG_MULTI_SZ data would decode to readable text if it were taken for a string.
  r.set_raw(HKLM, "K", "Dword", RegistryValueType::Dword, std::string("\x01\0\0\0", 4));
  r.set_raw(HKLM, "K", "Binary", RegistryValueType::Binary, "ab");
  r.set_raw(HKLM, "K", "Multi", RegistryValueType::MultiString, std::string("a\0\0\0\0\0", 6));
  for (const char* name : {"Dword", "Binary", "Multi"}) {
    EXPECT_EQ(r.read_string_value(HKLM, "K", name), std::nullopt) << name;
  }
}

TEST(RegistrySource, TextInsideTheTerminatorAndSurrogates) {
  InMemoryRegistrySource r;
  // Only zero units at the end are dropped as terminators; the one between the letters stays in
  // the text.
  const char16_t inner_nul[] = {u'a', 0, u'b', 0};
  r.set_utf16(HKLM, "K", "InnerNul", std::u16string(inner_nul, 4));
  // 0xDC00 is a low surrogate with no high surrogate before it, which UTF-8 cannot express, so it
  // becomes U+FFFD.
  const char16_t lone[] = {u'x', 0xDC00, u'y', 0};
  r.set_utf16(HKLM, "K", "Lone", std::u16string(lone, 4));
  r.set_utf16(HKLM, "K", "Unterminated", u"abc");
  EXPECT_EQ(r.read_string_value(HKLM, "K", "InnerNul"), std::string("a\0b", 3));
  EXPECT_EQ(r.read_string_value(HKLM, "K", "Lone"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(r.read_string_value(HKLM, "K", "Unterminated"), "abc");
}

TEST(RegistrySource, ValueBufferLimit) {
  InMemoryRegistrySource r;
  // 16,383 units and the terminator fill the 32,768-byte buffer exactly.
  r.set_string(HKLM, "K", "Fits", std::string(16383, 'a'));
  // One more unit makes 16,385 with the terminator, or 32,770 bytes. The value then reads as
  // nothing; it is not cut short.
  r.set_string(HKLM, "K", "TooLong", std::string(16384, 'a'));
  EXPECT_EQ(r.read_string_value(HKLM, "K", "Fits"), std::string(16383, 'a'));
  EXPECT_EQ(r.read_string_value(HKLM, "K", "TooLong"), std::nullopt);
}

TEST(RegistrySource, DecodingTakesAtMostTheBufferAndNothingOnFailure) {
  // Holds "hi" as little-endian UTF-16, then zeros. In the calls below, the first argument is the
  // status of the read and the last two are the size of the buffer and the byte count reported for
  // the value.
  std::string buffer(8, '\0');
  buffer[0] = 'h';
  buffer[2] = 'i';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
  EXPECT_EQ(decode_registry_string(0, bytes, buffer.size(), 6), "hi");
  EXPECT_EQ(decode_registry_string(0, bytes, buffer.size(), 100), "hi");  // count beyond the buffer
  // Three bytes are one whole unit and half of the next; the half is dropped.
  EXPECT_EQ(decode_registry_string(0, bytes, buffer.size(), 3), "h");     // halved count
  // A status other than 0 yields nothing, although the buffer holds the same text.
  EXPECT_EQ(decode_registry_string(234, bytes, buffer.size(), 6), std::nullopt);
  EXPECT_EQ(decode_registry_string(0, bytes, buffer.size(), 0), std::optional<std::string>(""));
}

TEST(RegistrySource, ExpandableStringsUseTheEnvironment) {
  test_support::set_env("KIV_REG_TEST_DIR", "/data");
  // Cleared first, since a value from the outer environment would be filled in and change the
  // result.
  test_support::unset_env("KIV_REG_TEST_UNKNOWN");
  InMemoryRegistrySource r;
  // Only a name that is set gets replaced. The unknown one keeps its percent signs, and the single
  // one after 100 opens no name.
  r.set_expand_string(HKLM, "K", "V", R"(%KIV_REG_TEST_DIR%\x %KIV_REG_TEST_UNKNOWN%\y 100%)");
  EXPECT_EQ(r.read_string_value(HKLM, "K", "V"), R"(/data\x %KIV_REG_TEST_UNKNOWN%\y 100%)");
}

TEST(RegistrySource, SubkeysInOrderAtMost4096) {
  InMemoryRegistrySource r;
  // Adds k4999 down to k0, an order that sorting would change. The list ends after 4096 names, so
  // the last is 4999 - 4095 = 904.
  for (int i = 0; i < 5000; ++i) r.add_key(HKLM, "Big\\k" + std::to_string(4999 - i));
  auto names = r.list_subkey_names(HKLM, "Big");
  ASSERT_EQ(names.size(), 4096u);
  EXPECT_EQ(names.front(), "k4999");
  EXPECT_EQ(names.back(), "k904");

  // Adding a deep key also makes its parents, and a listing gives only the direct children.
  r.add_key(HKCU, R"(SOFTWARE\WOW6432Node\Valve\Steam)");
  r.add_key(HKCU, R"(SOFTWARE\Valve)");
  EXPECT_EQ(r.list_subkey_names(HKCU, "software"), (std::vector<std::string>{"WOW6432Node", "Valve"}));
  EXPECT_TRUE(r.list_subkey_names(HKCU, "Nope").empty());
  EXPECT_TRUE(r.list_subkey_names(HKCU, R"(SOFTWARE\Valve)").empty());
}

TEST(RegistrySource, DeniedKeysReadAsAbsent) {
  InMemoryRegistrySource r;
  r.set_string(HKLM, R"(A\Locked)", "V", "x");
  // The subkey is there so that the empty listing below can only come from the denial. The parent
  // still names the key: denial hides its content, not its existence.
  r.add_key(HKLM, R"(A\Locked\Sub)");
  r.deny(HKLM, R"(A\Locked)");
  EXPECT_EQ(r.read_string_value(HKLM, R"(A\Locked)", "V"), std::nullopt);
  EXPECT_TRUE(r.list_subkey_names(HKLM, R"(A\Locked)").empty());
  EXPECT_EQ(r.list_subkey_names(HKLM, "A"), std::vector<std::string>{"Locked"});
}

TEST(RegistryFixture, BuildsKeysValuesAndOrder) {
  // JSON escapes the backslash, so two in this raw string are one in the key. In "Wide", 56320 is
  // 0xDC00, a lone low surrogate, and the two zeros are terminators, which gives "a" and U+FFFD.
  auto r = parse_registry_fixture(R"({
    "HKLM": {
      "SOFTWARE\\WOW6432Node\\Valve\\Steam": {"values": {"InstallPath": "/tmp/t/Steam"}},
      "SOFTWARE\\Typed": {"values": {
        "Count": {"type": "REG_DWORD", "data": 1},
        "Many": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
        "Bytes": {"type": "REG_BINARY", "data": [1, 2]},
        "Wide": {"type": "REG_SZ", "utf16": [97, 56320, 0, 0]},
        "Expand": {"type": "REG_EXPAND_SZ", "data": "plain"}}},
      "SOFTWARE\\Locked": {"denied": true, "values": {"V": "x"}}
    },
    "HKCU": {"Z": {}, "A": {}}
  })");
  ASSERT_TRUE(r) << r.error();
  const RegistrySource& source = **r;
  EXPECT_EQ(source.read_string_value(HKLM, R"(SOFTWARE\WOW6432Node\Valve\Steam)", "InstallPath"),
            "/tmp/t/Steam");
  EXPECT_EQ(source.read_string_value(HKLM, R"(SOFTWARE\Typed)", "Count"), std::nullopt);
  EXPECT_EQ(source.read_string_value(HKLM, R"(SOFTWARE\Typed)", "Many"), std::nullopt);
  EXPECT_EQ(source.read_string_value(HKLM, R"(SOFTWARE\Typed)", "Bytes"), std::nullopt);
  EXPECT_EQ(source.read_string_value(HKLM, R"(SOFTWARE\Typed)", "Wide"), "a\xEF\xBF\xBD");
  EXPECT_EQ(source.read_string_value(HKLM, R"(SOFTWARE\Typed)", "Expand"), "plain");
  EXPECT_EQ(source.read_string_value(HKLM, R"(SOFTWARE\Locked)", "V"), std::nullopt);
  // The order is that of the document, not of the alphabet, and the denied key is still listed.
  EXPECT_EQ(source.list_subkey_names(HKLM, "SOFTWARE"),
            (std::vector<std::string>{"WOW6432Node", "Typed", "Locked"}));
  EXPECT_EQ(source.list_subkey_names(HKCU, ""), (std::vector<std::string>{"Z", "A"}));
}

TEST(RegistryFixture, RefusesWhatItDoesNotUnderstand) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Below the hive level a message names the key and, where one is at fault, the value. 4294967296
  // is 2^32, one more than a REG_DWORD can hold.
  const Case cases[] = {
      {R"([])", "registry fixture: the document must be an object"},
      {R"({"HKCR": {}})", "registry fixture: unknown hive `HKCR` (expected HKLM or HKCU)"},
      {R"({"HKLM": {"K": {"value": {}}}})", "registry fixture: HKLM\\K: unknown member `value`"},
      {R"({"HKLM": {"K": {"values": {"V": 1}}}})",
       "registry fixture: HKLM\\K value `V`: must be a text or an object"},
      {R"({"HKLM": {"K": {"values": {"V": {"type": "REG_NONE", "data": 1}}}}})",
       "registry fixture: HKLM\\K value `V`: unknown type `REG_NONE`"},
      {R"({"HKLM": {"K": {"values": {"V": {"type": "REG_DWORD", "data": 4294967296}}}}})",
       "registry fixture: HKLM\\K value `V`: \"data\" must be an unsigned number that fits the type"},
      {R"({"HKLM": {"K": {"values": {"V": {"type": "REG_DWORD", "utf16": [1]}}}}})",
       "registry fixture: HKLM\\K value `V`: \"utf16\" is only for REG_SZ and REG_EXPAND_SZ"},
  };
  for (const auto& c : cases) {
    auto r = parse_registry_fixture(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
  auto broken = parse_registry_fixture("{");
  ASSERT_FALSE(broken);
  // rfind with position 0 matches only at the start, so just the prefix of a syntax error's
  // message is checked.
  EXPECT_EQ(broken.error().rfind("registry fixture: ", 0), 0u);
}

#ifndef _WIN32
TEST(RegistryFixture, TheProcessSourceComesFromTheVariable) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-registry-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "registry.json";
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the source is loaded.
  std::ofstream(file) << R"({"HKCU": {"K": {"values": {"V": "from fixture"}}}})";

  ::unsetenv("KIV_REGISTRY_FIXTURE");
  auto empty = registry_source_from_environment();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)->debug_text(), "EmptyRegistrySource");

  ::setenv("KIV_REGISTRY_FIXTURE", file.c_str(), 1);
  auto loaded = registry_source_from_environment();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->read_string_value(HKCU, "K", "V"), "from fixture");

  // A fixture that cannot be read is an error, not an empty registry; a
  // FIFO or a folder is refused without blocking.
  ::setenv("KIV_REGISTRY_FIXTURE", dir.c_str(), 1);
  EXPECT_FALSE(registry_source_from_environment());
  const auto fifo = dir / "fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("KIV_REGISTRY_FIXTURE", fifo.c_str(), 1);
  EXPECT_FALSE(registry_source_from_environment());
  ::unsetenv("KIV_REGISTRY_FIXTURE");
  std::filesystem::remove_all(dir);
}
#else
// The machine's registry, under a scratch key of HKEY_CURRENT_USER (or of
// HKEY_LOCAL_MACHINE's WOW6432Node branch) made for one test and deleted
// with its tree afterwards.
class ScratchKey {
 public:
  // Deletes the tree before creating the key, so values left by a run that was cut short cannot
  // reach the test. Failure to create is only noted; the test has to ask created() before it
  // stores anything.
  ScratchKey(HKEY root, std::string path) : root_(root), path_(std::move(path)) {
    ::RegDeleteTreeW(root_, wide(path_).c_str());
    HKEY key = nullptr;
    created_ = ::RegCreateKeyExW(root_, wide(path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                 nullptr) == ERROR_SUCCESS;
    if (created_) ::RegCloseKey(key);
  }
  ~ScratchKey() { ::RegDeleteTreeW(root_, wide(path_).c_str()); }
  // A copy would delete the same tree when it ends, perhaps while the other object still uses it.
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  bool created() const { return created_; }
  const std::string& path() const { return path_; }

  // Stores `bytes` as the value `name` of the subkey `sub` ("" for the key
  // itself), made when missing.
  void set(const std::string& sub, const std::string& name, DWORD type, const std::string& bytes) const {
    const std::string key = sub.empty() ? path_ : path_ + "\\" + sub;
    // RegSetKeyValueW makes a missing subkey itself. The bytes go in as they are, so terminators
    // must already be in them. ASSERT_EQ leaves only this function, so the test goes on after a
    // failure here.
    ASSERT_EQ(::RegSetKeyValueW(root_, wide(key).c_str(), wide(name).c_str(), type, bytes.data(),
                                static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS)
        << key;
  }
  void make_subkey(const std::string& sub) const {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root_, wide(path_ + "\\" + sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }

  static std::wstring wide(const std::string& text) { return test_support::env_wide(text); }

 private:
  HKEY root_;
  std::string path_;
  bool created_ = false;
};

// UTF-16 bytes of `units`, then `terminators` U+0000 units.
std::string utf16_bytes(const std::u16string& units, int terminators = 1) {
  // Copies the units in memory order, which on Windows is the little-endian form the registry
  // holds, and counts 2 bytes a unit.
  std::string out(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  out.append(static_cast<std::size_t>(terminators) * 2, '\0');
  return out;
}
std::string sz(const std::string& text, int terminators = 1) {
  return utf16_bytes(common::utf8_to_utf16(text), terminators);
}

TEST(WindowsRegistrySource, ReadsStringValuesOfTheRegistry) {
  const ScratchKey scratch(HKEY_CURRENT_USER, "Software\\KivTests\\Values");
  ASSERT_TRUE(scratch.created());
  test_support::set_env("KIV_REG_TEST_DIR", "C:\\data");
  const std::string dword("\x2a\0\0\0", 4);
  scratch.set("", "plain", REG_SZ, sz("Unity Hub"));
  scratch.set("", "", REG_SZ, sz("the default"));
  scratch.set("", "empty", REG_SZ, sz(""));
  scratch.set("", "twice", REG_SZ, sz("two", 2));
  scratch.set("", "expand", REG_EXPAND_SZ, sz("%KIV_REG_TEST_DIR%\\x"));
  // With the terminator this is 16,384 units or 32,768 bytes, the most that is read. The next
  // value is 2 bytes larger and already reads as nothing.
  scratch.set("", "fits", REG_SZ, utf16_bytes(std::u16string(16383, u'a')));
  scratch.set("", "too long", REG_SZ, utf16_bytes(std::u16string(16384, u'a')));
  scratch.set("", "far too long", REG_SZ, utf16_bytes(std::u16string(20000, u'a')));
  scratch.set("", "number", REG_DWORD, dword);
  scratch.set("", "bytes", REG_BINARY, "raw");
  scratch.set("", "list", REG_MULTI_SZ, sz("a") + sz("b"));
  // Text outside ASCII in the subkey, the value name and the data checks the conversion of all
  // three.
  scratch.set("Ünïcode 日本", "名前", REG_SZ, sz("値 ✓"));

  const auto registry = system_registry_source();
  EXPECT_EQ(registry->debug_text(), "WindowsRegistrySource");
  struct Case {
    std::string key;
    std::string name;
    std::optional<std::string> expected;
  };
  const std::string key = scratch.path();
  const Case cases[] = {
      {key, "plain", "Unity Hub"},
      {key, "", "the default"},
      {key, "empty", ""},
      {key, "twice", "two"},
      {key, "expand", "C:\\data\\x"},
      {key, "fits", std::string(16383, 'a')},
      {key, "too long", std::nullopt},
      {key, "far too long", std::nullopt},
      {key, "number", std::nullopt},
      {key, "bytes", std::nullopt},
      {key, "list", std::nullopt},
      {key, "missing", std::nullopt},
      {key + "\\missing", "plain", std::nullopt},
      {key + "\\Ünïcode 日本", "名前", "値 ✓"},
  };
  for (const auto& c : cases) EXPECT_EQ(registry->read_string_value(HKCU, c.key, c.name), c.expected) << c.name;
  EXPECT_EQ(registry->read_string_value(HKLM, key, "plain"), std::nullopt);
  test_support::unset_env("KIV_REG_TEST_DIR");
}

TEST(WindowsRegistrySource, ListsSubkeysInTheRegistrysOrder) {
  const ScratchKey scratch(HKEY_CURRENT_USER, "Software\\KivTests\\Subkeys");
  ASSERT_TRUE(scratch.created());
  // Made out of order, so the sorted list below cannot simply be the order of creation.
  for (const char* name : {"b", "C", "a", "Ä"}) scratch.make_subkey(name);
  // Gives "a" a value but no subkey; the value must not show up when the subkeys of "a" are
  // listed.
  scratch.set("a", "v", REG_SZ, sz("under a"));
  const auto registry = system_registry_source();
  // The registry keeps subkeys sorted by name, without regard to case.
  EXPECT_EQ(registry->list_subkey_names(HKCU, scratch.path()), (std::vector<std::string>{"a", "b", "C", "Ä"}));
  EXPECT_TRUE(registry->list_subkey_names(HKCU, scratch.path() + "\\none").empty());
  EXPECT_TRUE(registry->list_subkey_names(HKCU, scratch.path() + "\\a").empty());
}

TEST(WindowsRegistrySource, ThirtyTwoBitEntriesOnlyThroughTheWow6432NodeBranch) {
  const ScratchKey scratch(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\KivTests");
  // Writing under HKEY_LOCAL_MACHINE normally needs elevated rights, so an ordinary account skips
  // the test instead of failing it.
  if (!scratch.created()) GTEST_SKIP() << "HKEY_LOCAL_MACHINE cannot be written by this user";
  scratch.set("Valve\\Steam", "InstallPath", REG_SZ, sz("C:\\Program Files (x86)\\Steam"));
  const auto registry = system_registry_source();
  EXPECT_EQ(registry->read_string_value(HKLM, "SOFTWARE\\WOW6432Node\\KivTests\\Valve\\Steam", "InstallPath"),
            "C:\\Program Files (x86)\\Steam");
  // The process's own (64-bit) view does not hold the 32-bit entries.
  EXPECT_EQ(registry->read_string_value(HKLM, "SOFTWARE\\KivTests\\Valve\\Steam", "InstallPath"), std::nullopt);
  EXPECT_EQ(registry->list_subkey_names(HKLM, "SOFTWARE\\WOW6432Node\\KivTests"),
            std::vector<std::string>{"Valve"});
}

TEST(WindowsRegistrySource, TheProcessSourceIsTheRegistryWhateverTheVariableSays) {
  // Names a fixture that cannot be loaded, so success below shows that the variable was not
  // followed.
  test_support::set_env("KIV_REGISTRY_FIXTURE", "Z:\\no\\such\\fixture.json");
  auto source = registry_source_from_environment();
  // Cleared before the assertion, which can end the test early and would leave the variable set
  // for later tests.
  test_support::unset_env("KIV_REGISTRY_FIXTURE");
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->debug_text(), "WindowsRegistrySource");
}
#endif

}  // namespace registry_source_test
}  // namespace kiv::platform
