#include "platform/registry_source.hpp"

#include <cstdlib>

#include "common/environment.hpp"
#include "common/unicode.hpp"

namespace kiv::platform {
namespace {

// Windows status codes the in-memory reads give.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorUnsupportedType = 1630;

std::string source_utf16_bytes(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
  }
  return bytes;
}

std::u16string units_of(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                          (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return units;
}

// %NAME% references replaced by the process environment, as the system's
// expansion does: an unknown or empty name is kept as written.
std::string expand_environment_references(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('%', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string name(text.substr(open + 1, close - open - 1));
    const std::optional<std::string> value = name.empty() ? std::nullopt : common::environment_variable(name);
    if (value) {
      out.append(*value);
      pos = close + 1;
    } else {
      // The closing "%" may open the next reference.
      out.append(text.substr(open, close - open));
      pos = close;
    }
  }
  return out;
}

std::vector<std::string_view> split_key_path(std::string_view key_path) {
  std::vector<std::string_view> parts;
  if (key_path.empty()) return parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t sep = key_path.find('\\', pos);
    parts.push_back(key_path.substr(pos, sep == std::string_view::npos ? sep : sep - pos));
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  return parts;
}

}  // namespace

std::string_view hive_short_name(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? "HKLM" : "HKCU";
}

std::optional<std::string> decode_registry_string(std::uint32_t status, const std::uint8_t* buffer,
                                                  std::size_t buffer_bytes, std::uint32_t returned_bytes) {
  if (status != 0) return std::nullopt;
  std::size_t units = returned_bytes / 2;
  if (units > kRegistryValueBufferUnits) units = kRegistryValueBufferUnits;
  if (units > buffer_bytes / 2) units = buffer_bytes / 2;
  std::u16string text;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    text.push_back(static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8)));
  }
  while (!text.empty() && text.back() == 0) text.pop_back();
  return common::utf16_to_utf8_lossy(text);
}

std::string EmptyRegistrySource::debug_text() const { return "EmptyRegistrySource"; }

std::string InMemoryRegistrySource::debug_text() const { return "InMemoryRegistrySource"; }

InMemoryRegistrySource::Key* InMemoryRegistrySource::find_or_add(RegistryHive hive,
                                                                 std::string_view key_path) {
  Key* key = &roots_[static_cast<std::size_t>(hive)];
  for (std::string_view part : split_key_path(key_path)) {
    Key* next = nullptr;
    for (auto& sub : key->subkeys) {
      if (common::equals_ignore_ascii_case(sub->name, part)) {
        next = sub.get();
        break;
      }
    }
    if (next == nullptr) {
      key->subkeys.push_back(std::make_unique<Key>());
      next = key->subkeys.back().get();
      next->name = std::string(part);
    }
    key = next;
  }
  return key;
}

const InMemoryRegistrySource::Key* InMemoryRegistrySource::find(RegistryHive hive,
                                                                std::string_view key_path) const {
  const Key* key = &roots_[static_cast<std::size_t>(hive)];
  for (std::string_view part : split_key_path(key_path)) {
    const Key* next = nullptr;
    if (!part.empty()) {
      for (const auto& sub : key->subkeys) {
        if (common::equals_ignore_ascii_case(sub->name, part)) {
          next = sub.get();
          break;
        }
      }
    }
    if (next == nullptr) return nullptr;
    key = next;
  }
  return key;
}

void InMemoryRegistrySource::add_key(RegistryHive hive, std::string_view key_path) {
  find_or_add(hive, key_path);
}

void InMemoryRegistrySource::set_value(RegistryHive hive, std::string_view key_path,
                                       std::string_view value_name, Value value) {
  Key* key = find_or_add(hive, key_path);
  for (auto& [name, existing] : key->values) {
    if (common::equals_ignore_ascii_case(name, value_name)) {
      existing = std::move(value);
      return;
    }
  }
  key->values.emplace_back(std::string(value_name), std::move(value));
}

void InMemoryRegistrySource::set_string(RegistryHive hive, std::string_view key_path,
                                        std::string_view value_name, std::string_view text) {
  std::u16string units = common::utf8_to_utf16(text);
  units.push_back(0);
  set_utf16(hive, key_path, value_name, std::move(units), RegistryValueType::String);
}

void InMemoryRegistrySource::set_expand_string(RegistryHive hive, std::string_view key_path,
                                               std::string_view value_name, std::string_view text) {
  std::u16string units = common::utf8_to_utf16(text);
  units.push_back(0);
  set_utf16(hive, key_path, value_name, std::move(units), RegistryValueType::ExpandString);
}

void InMemoryRegistrySource::set_utf16(RegistryHive hive, std::string_view key_path,
                                       std::string_view value_name, std::u16string units,
                                       RegistryValueType type) {
  set_value(hive, key_path, value_name, Value{type, source_utf16_bytes(units)});
}

void InMemoryRegistrySource::set_raw(RegistryHive hive, std::string_view key_path,
                                     std::string_view value_name, RegistryValueType type,
                                     std::string bytes) {
  set_value(hive, key_path, value_name, Value{type, std::move(bytes)});
}

void InMemoryRegistrySource::deny(RegistryHive hive, std::string_view key_path) {
  find_or_add(hive, key_path)->denied = true;
}

std::optional<std::string> InMemoryRegistrySource::read_string_value(
    RegistryHive hive, std::string_view key_path, std::string_view value_name) const {
  // What the registry call would return into a buffer of the reader's size.
  std::uint32_t status = 0;
  std::string data;
  const Key* key = find(hive, key_path);
  const Value* value = nullptr;
  if (key == nullptr) {
    status = kErrorFileNotFound;
  } else if (key->denied) {
    status = kErrorAccessDenied;
  } else {
    for (const auto& [name, v] : key->values) {
      if (common::equals_ignore_ascii_case(name, value_name)) value = &v;
    }
    if (value == nullptr) {
      status = kErrorFileNotFound;
    } else if (value->type == RegistryValueType::String) {
      data = value->bytes;
    } else if (value->type == RegistryValueType::ExpandString) {
      // The stored text up to its first terminator, expanded, terminated.
      std::u16string units = units_of(value->bytes);
      if (auto nul = units.find(char16_t{0}); nul != std::u16string::npos) units.resize(nul);
      std::u16string expanded =
          common::utf8_to_utf16(expand_environment_references(common::utf16_to_utf8_lossy(units)));
      expanded.push_back(0);
      data = source_utf16_bytes(expanded);
    } else {
      status = kErrorUnsupportedType;
    }
  }
  if (status == 0) {
    // The call guarantees a terminated string: a value stored without one
    // needs room for it.
    const bool terminated = data.size() % 2 == 0 && data.size() >= 2 && data[data.size() - 1] == 0 &&
                            data[data.size() - 2] == 0;
    if (!terminated) {
      if (data.size() % 2 != 0) data.push_back(0);
      data.append(2, '\0');
    }
    if (data.size() > kRegistryValueBufferBytes) status = kErrorMoreData;
  }
  std::string buffer(kRegistryValueBufferBytes, '\0');
  std::uint32_t returned = 0;
  if (status == 0) {
    buffer.replace(0, data.size(), data);
    returned = static_cast<std::uint32_t>(data.size());
  }
  return decode_registry_string(status, reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                buffer.size(), returned);
}

std::vector<std::string> InMemoryRegistrySource::list_subkey_names(RegistryHive hive,
                                                                   std::string_view key_path) const {
  std::vector<std::string> names;
  const Key* key = find(hive, key_path);
  if (key == nullptr || key->denied) return names;
  for (const auto& sub : key->subkeys) {
    if (names.size() == kMaxSubkeyNames) break;
    // A name that does not fit the name buffer ends the enumeration.
    const std::u16string units = common::utf8_to_utf16(sub->name);
    if (units.size() >= kRegistrySubkeyNameUnits) break;
    names.push_back(common::utf16_to_utf8_lossy(units));
  }
  return names;
}

}  // namespace kiv::platform
