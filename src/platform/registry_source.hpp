// Reading the Windows registry: string values and subkey names.
//
// Every registry read of the system goes through a `RegistrySource`. The
// interface reports no errors: a key or value that cannot be read (missing,
// access refused, not a string, too long) is simply absent, and a key that
// cannot be opened lists no subkeys. Observers hold the source behind a
// shared pointer and never name its implementation.
//
// Implementations: `WindowsRegistrySource` (the system's registry, in the
// Windows build: RegGetValueW and RegEnumKeyExW), `EmptyRegistrySource` (the
// default where there is no registry, as on Linux) and
// `InMemoryRegistrySource` (a table of keys and typed values, for tests and
// for the fixture file of registry_fixture.hpp). Both the Windows reader and
// the in-memory table hand what the registry returned to
// `decode_registry_string`, so the Windows rules for buffer size, terminators
// and UTF-16 apply to every source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

// The registry root a read starts from.
enum class RegistryHive : std::uint8_t { LocalMachine = 0, CurrentUser = 1 };

// "HKLM" or "HKCU", as observers write a hive in their texts.
std::string_view hive_short_name(RegistryHive hive);

class RegistrySource {
 public:
  virtual ~RegistrySource() = default;
  // A one-line description for diagnostic printing.
  virtual std::string debug_text() const = 0;
  // The text of string value `value_name` (empty: the key's default value)
  // of key `key_path` ("SOFTWARE\Khronos\OpenXR\1": components separated by
  // "\", no leading "\"), or nothing.
  virtual std::optional<std::string> read_string_value(RegistryHive hive, std::string_view key_path,
                                                       std::string_view value_name) const = 0;
  // The names of the key's immediate subkeys in enumeration order, at most
  // `kMaxSubkeyNames`; empty when the key cannot be opened.
  virtual std::vector<std::string> list_subkey_names(RegistryHive hive,
                                                     std::string_view key_path) const = 0;
};

// The limits of one read, as the Windows reader sizes its buffers.
inline constexpr std::size_t kRegistryValueBufferBytes = 32768;                // one value read
inline constexpr std::size_t kRegistryValueBufferUnits = kRegistryValueBufferBytes / 2;
inline constexpr std::size_t kRegistrySubkeyNameUnits = 256;                   // one name, with terminator
inline constexpr std::size_t kMaxSubkeyNames = 4096;

// The text of a string-value read, from what the registry call returned:
// `status` (0 for success; anything else, "more data" included, gives
// nothing), the buffer and the byte count the call reported. At most
// `kRegistryValueBufferUnits` units of the buffer are taken (little-endian
// UTF-16); every trailing U+0000 is removed (one inside the text stays); the
// rest is converted with unpaired surrogates as U+FFFD. An empty text is a
// result, not nothing.
std::optional<std::string> decode_registry_string(std::uint32_t status, const std::uint8_t* buffer,
                                                  std::size_t buffer_bytes, std::uint32_t returned_bytes);

// The registry of this system: the Windows registry (debug text
// "WindowsRegistrySource") in the Windows build, an `EmptyRegistrySource`
// elsewhere.
std::shared_ptr<const RegistrySource> system_registry_source();

// The system's registry where there is none: nothing and empty lists.
class EmptyRegistrySource final : public RegistrySource {
 public:
  std::string debug_text() const override;
  std::optional<std::string> read_string_value(RegistryHive, std::string_view,
                                               std::string_view) const override {
    return std::nullopt;
  }
  std::vector<std::string> list_subkey_names(RegistryHive, std::string_view) const override {
    return {};
  }
};

// Registry value kinds (the Windows type numbers).
enum class RegistryValueType : std::uint32_t {
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,        // REG_BINARY
  Dword = 4,         // REG_DWORD
  MultiString = 7,   // REG_MULTI_SZ
  Qword = 11,        // REG_QWORD
};

// A registry held in memory. Keys and value names match ignoring ASCII case;
// a key's subkeys enumerate in the order they were added. A read behaves as
// the Windows reader's: only REG_SZ and REG_EXPAND_SZ (expanded with the
// process environment, unknown %NAMES% kept) give text, through the same
// buffer limit and `decode_registry_string`. "SOFTWARE\WOW6432Node" is a
// plain key path: there is no 32-bit view redirection.
//
// Fill it before sharing it; reads are const and may then run on any thread.
class InMemoryRegistrySource final : public RegistrySource {
 public:
  std::string debug_text() const override;
  std::optional<std::string> read_string_value(RegistryHive hive, std::string_view key_path,
                                               std::string_view value_name) const override;
  std::vector<std::string> list_subkey_names(RegistryHive hive,
                                             std::string_view key_path) const override;

  // Creates the key and its missing parents (no effect when it exists).
  void add_key(RegistryHive hive, std::string_view key_path);
  // A REG_SZ value holding `text` and one terminator.
  void set_string(RegistryHive hive, std::string_view key_path, std::string_view value_name,
                  std::string_view text);
  // A REG_EXPAND_SZ value holding `text` and one terminator.
  void set_expand_string(RegistryHive hive, std::string_view key_path, std::string_view value_name,
                         std::string_view text);
  // A REG_SZ (or REG_EXPAND_SZ) value holding exactly these UTF-16 units,
  // terminators included or not.
  void set_utf16(RegistryHive hive, std::string_view key_path, std::string_view value_name,
                 std::u16string units, RegistryValueType type = RegistryValueType::String);
  // A value of any type holding exactly these bytes.
  void set_raw(RegistryHive hive, std::string_view key_path, std::string_view value_name,
               RegistryValueType type, std::string bytes);
  // Refuses access to the key: its values do not read and it lists no
  // subkeys (it still shows in its parent's list).
  void deny(RegistryHive hive, std::string_view key_path);

 private:
  struct Value {
    RegistryValueType type;
    std::string bytes;
  };
  struct Key {
    std::string name;
    bool denied = false;
    std::vector<std::pair<std::string, Value>> values;
    std::vector<std::unique_ptr<Key>> subkeys;
  };
  Key* find_or_add(RegistryHive hive, std::string_view key_path);
  const Key* find(RegistryHive hive, std::string_view key_path) const;
  void set_value(RegistryHive hive, std::string_view key_path, std::string_view value_name,
                 Value value);

  Key roots_[2];
};

}  // namespace kiv::platform
