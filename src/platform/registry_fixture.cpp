#include "platform/registry_fixture.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/environment.hpp"
#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::platform {
namespace {

using json::Value;

struct TypeName {
  std::string_view name;
  RegistryValueType type;
};
constexpr TypeName kTypes[] = {
    {"REG_SZ", RegistryValueType::String},       {"REG_EXPAND_SZ", RegistryValueType::ExpandString},
    {"REG_BINARY", RegistryValueType::Binary},   {"REG_DWORD", RegistryValueType::Dword},
    {"REG_MULTI_SZ", RegistryValueType::MultiString}, {"REG_QWORD", RegistryValueType::Qword},
};

std::string little_endian(std::uint64_t n, std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out;
}

std::string utf16_bytes(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) out += little_endian(u, 2);
  return out;
}

// Adds one value; returns an error text (empty on success).
std::string add_value(InMemoryRegistrySource& registry, RegistryHive hive, const std::string& key,
                      const std::string& name, const Value& value_spec) {
  if (value_spec.is_string()) {
    registry.set_string(hive, key, name, value_spec.get_ref<const std::string&>());
    return {};
  }
  if (!value_spec.is_object()) return "must be a text or an object";
  for (const auto& [member, ignored] : value_spec.items()) {
    (void)ignored;
    if (member != "type" && member != "data" && member != "utf16") {
      return "unknown member `" + member + "`";
    }
  }
  auto type_it = value_spec.find("type");
  if (type_it == value_spec.end() || !type_it->is_string()) return "needs a text \"type\"";
  const std::string& type_name = type_it->get_ref<const std::string&>();
  const TypeName* type = nullptr;
  for (const auto& t : kTypes) {
    if (t.name == type_name) type = &t;
  }
  if (type == nullptr) return "unknown type `" + type_name + "`";
  const bool is_text = type->type == RegistryValueType::String ||
                       type->type == RegistryValueType::ExpandString;

  auto utf16 = value_spec.find("utf16");
  auto data = value_spec.find("data");
  if ((utf16 == value_spec.end()) == (data == value_spec.end())) return "needs exactly one of \"data\" and \"utf16\"";
  if (utf16 != value_spec.end()) {
    if (!is_text) return "\"utf16\" is only for REG_SZ and REG_EXPAND_SZ";
    if (!utf16->is_array()) return "\"utf16\" must be an array of code units";
    std::u16string units;
    for (const Value& u : *utf16) {
      if (!u.is_number_unsigned() || u.get<std::uint64_t>() > 0xFFFF) {
        return "\"utf16\" must be an array of code units";
      }
      units.push_back(static_cast<char16_t>(u.get<std::uint64_t>()));
    }
    registry.set_utf16(hive, key, name, std::move(units), type->type);
    return {};
  }

  switch (type->type) {
    case RegistryValueType::String:
    case RegistryValueType::ExpandString:
      if (!data->is_string()) return "\"data\" must be a text";
      if (type->type == RegistryValueType::String) {
        registry.set_string(hive, key, name, data->get_ref<const std::string&>());
      } else {
        registry.set_expand_string(hive, key, name, data->get_ref<const std::string&>());
      }
      return {};
    case RegistryValueType::Dword:
    case RegistryValueType::Qword: {
      const std::size_t size = type->type == RegistryValueType::Dword ? 4 : 8;
      if (!data->is_number_unsigned() ||
          (size == 4 && data->get<std::uint64_t>() > 0xFFFFFFFFull)) {
        return "\"data\" must be an unsigned number that fits the type";
      }
      registry.set_raw(hive, key, name, type->type, little_endian(data->get<std::uint64_t>(), size));
      return {};
    }
    case RegistryValueType::Binary: {
      if (!data->is_array()) return "\"data\" must be an array of bytes";
      std::string bytes;
      for (const Value& b : *data) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return "\"data\" must be an array of bytes";
        bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
      }
      registry.set_raw(hive, key, name, type->type, std::move(bytes));
      return {};
    }
    case RegistryValueType::MultiString: {
      if (!data->is_array()) return "\"data\" must be an array of texts";
      std::u16string units;
      for (const Value& s : *data) {
        if (!s.is_string()) return "\"data\" must be an array of texts";
        units += common::utf8_to_utf16(s.get_ref<const std::string&>());
        units.push_back(0);
      }
      units.push_back(0);
      registry.set_raw(hive, key, name, type->type, utf16_bytes(units));
      return {};
    }
  }
  return "unknown type";
}

}  // namespace

Result<std::shared_ptr<InMemoryRegistrySource>, std::string> parse_registry_fixture(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err("registry fixture: " + parsed.error().to_string());
  const Value& root = *parsed;
  if (!root.is_object()) return Err(std::string("registry fixture: the document must be an object"));
  auto registry = std::make_shared<InMemoryRegistrySource>();
  for (const auto& [hive_name, keys] : root.items()) {
    RegistryHive hive;
    if (hive_name == "HKLM") {
      hive = RegistryHive::LocalMachine;
    } else if (hive_name == "HKCU") {
      hive = RegistryHive::CurrentUser;
    } else {
      return Err("registry fixture: unknown hive `" + hive_name + "` (expected HKLM or HKCU)");
    }
    if (!keys.is_object()) return Err("registry fixture: " + hive_name + " must be an object");
    for (const auto& [key_path, value_spec] : keys.items()) {
      const std::string where = "registry fixture: " + hive_name + "\\" + key_path;
      if (!value_spec.is_object()) return Err(where + ": a key must be an object");
      registry->add_key(hive, key_path);
      for (const auto& [member, value] : value_spec.items()) {
        if (member == "denied") {
          if (!value.is_boolean()) return Err(where + ": \"denied\" must be true or false");
          if (value.get<bool>()) registry->deny(hive, key_path);
        } else if (member == "values") {
          if (!value.is_object()) return Err(where + ": \"values\" must be an object");
          for (const auto& [name, value_spec] : value.items()) {
            std::string error = add_value(*registry, hive, key_path, name, value_spec);
            if (!error.empty()) return Err(where + " value `" + name + "`: " + error);
          }
        } else {
          return Err(where + ": unknown member `" + member + "`");
        }
      }
    }
  }
  return registry;
}

Result<std::shared_ptr<InMemoryRegistrySource>, std::string> load_registry_fixture(
    const std::filesystem::path& file) {
  auto text = common::read_file_bounded(file, kRegistryFixtureMaxBytes);
  if (!text) return Err("registry fixture: " + text.error().message);
  return parse_registry_fixture(*text);
}

Result<std::shared_ptr<const RegistrySource>, std::string> registry_source_from_environment() {
  const std::optional<std::string> file = common::environment_variable(kRegistryFixtureVariable);
  if (!file || file->empty()) {
    return std::shared_ptr<const RegistrySource>(std::make_shared<EmptyRegistrySource>());
  }
  auto loaded = load_registry_fixture(common::path_from_utf8(*file));
  if (!loaded) return Err(std::move(loaded).error());
  return std::shared_ptr<const RegistrySource>(std::move(loaded).value());
}

}  // namespace kiv::platform
