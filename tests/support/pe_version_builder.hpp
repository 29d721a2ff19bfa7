// Builds small Portable Executable files for tests of version-resource
// reading: a 64-bit image with one ".rsrc" section holding an RT_VERSION
// resource (VS_VERSIONINFO with the given string tables and translations),
// or an image without resources.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/unicode.hpp"

namespace kiv::test_support {

struct PeVersionLayout {
  // The "\VarFileInfo\Translation" pairs (language, code page); none: no
  // VarFileInfo block at all.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  // String tables by key ("040904b0"), each with its (name, value) strings.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> tables;
  // Raw bytes appended to the Translation value (an incomplete pair).
  std::string translation_tail;
};

namespace pe_version_builder_detail {

inline void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void set16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xff);
  out[at + 1] = static_cast<char>(v >> 8);
}
inline void set32(std::string& out, std::size_t at, std::uint32_t v) {
  set16(out, at, static_cast<std::uint16_t>(v & 0xffff));
  set16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void pad4(std::string& out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}
inline std::string utf16z(const std::string& text) {
  std::string out;
  for (char16_t unit : common::utf8_to_utf16(text)) put16(out, unit);
  put16(out, 0);
  return out;
}

// One block: wLength, wValueLength, wType, key, padding, value, padding,
// children.
inline std::string block(const std::string& key, const std::string& value, std::uint16_t value_length,
                         std::uint16_t type, const std::vector<std::string>& children) {
  std::string out(6, '\0');
  out += utf16z(key);
  pad4(out);
  out += value;
  for (const std::string& child : children) {
    pad4(out);
    out += child;
  }
  set16(out, 0, static_cast<std::uint16_t>(out.size()));
  set16(out, 2, value_length);
  set16(out, 4, type);
  return out;
}

}  // namespace pe_version_builder_detail

inline std::string build_version_info(const PeVersionLayout& layout) {
  using namespace pe_version_builder_detail;
  std::string fixed(52, '\0');
  set32(fixed, 0, 0xFEEF04BDu);
  std::vector<std::string> children;
  if (!layout.tables.empty()) {
    std::vector<std::string> tables;
    for (const auto& [key, strings] : layout.tables) {
      std::vector<std::string> entries;
      for (const auto& [name, value] : strings) {
        const std::string text = utf16z(value);
        entries.push_back(block(name, text, static_cast<std::uint16_t>(text.size() / 2), 1, {}));
      }
      tables.push_back(block(key, "", 0, 1, entries));
    }
    children.push_back(block("StringFileInfo", "", 0, 1, tables));
  }
  if (!layout.translations.empty() || !layout.translation_tail.empty()) {
    std::string value;
    for (const auto& [language, code_page] : layout.translations) {
      put16(value, language);
      put16(value, code_page);
    }
    value += layout.translation_tail;
    children.push_back(
        block("VarFileInfo", "", 0, 1, {block("Translation", value, static_cast<std::uint16_t>(value.size()), 0, {})}));
  }
  return block("VS_VERSION_INFO", fixed, 52, 0, children);
}

// A PE32+ image; with `version_info` its resource section holds that
// RT_VERSION resource (ID 1, language 0x0409).
inline std::string build_pe_image(const std::string* version_info) {
  using namespace pe_version_builder_detail;
  constexpr std::uint32_t kRsrcRva = 0x1000;
  constexpr std::uint32_t kRawOffset = 0x200;
  std::string rsrc;
  if (version_info) {
    // Root (type 16) -> name (ID 1) -> language 0x0409 -> data entry.
    auto directory = [&](std::uint32_t id, std::uint32_t target) {
      std::string d(12, '\0');
      put16(d, 0);
      put16(d, 1);
      put32(d, id);
      put32(d, target);
      return d;
    };
    rsrc += directory(16, 0x8000'0000u | 0x18);
    rsrc += directory(1, 0x8000'0000u | 0x30);
    rsrc += directory(0x0409, 0x48);
    put32(rsrc, kRsrcRva + 0x58);
    put32(rsrc, static_cast<std::uint32_t>(version_info->size()));
    put32(rsrc, 0);
    put32(rsrc, 0);
    rsrc += *version_info;
    while (rsrc.size() % 0x200 != 0) rsrc.push_back('\0');
  }
  std::string image(kRawOffset, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  set32(image, 0x3c, 0x40);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  set16(image, 0x44, 0x8664);                       // machine
  set16(image, 0x46, version_info ? 1 : 0);         // sections
  set16(image, 0x54, 240);                          // optional header size
  set16(image, 0x56, 0x22);                         // characteristics
  const std::size_t opt = 0x58;
  set16(image, opt, 0x20b);                         // PE32+
  set32(image, opt + 108, 16);                      // data directories
  if (version_info) {
    set32(image, opt + 112 + 16, kRsrcRva);
    set32(image, opt + 112 + 20, static_cast<std::uint32_t>(rsrc.size()));
    const std::size_t section = opt + 240;
    image.replace(section, 5, ".rsrc");
    set32(image, section + 8, static_cast<std::uint32_t>(rsrc.size()));
    set32(image, section + 12, kRsrcRva);
    set32(image, section + 16, static_cast<std::uint32_t>(rsrc.size()));
    set32(image, section + 20, kRawOffset);
  }
  return image + rsrc;
}

// An image whose version resource has one 040904b0 table with these two
// strings (left out when empty).
inline std::string build_editor_executable(const std::string& product_version,
                                           const std::string& file_version = "") {
  PeVersionLayout layout;
  layout.translations = {{0x0409, 0x04b0}};
  std::vector<std::pair<std::string, std::string>> strings;
  if (!product_version.empty()) strings.emplace_back("ProductVersion", product_version);
  if (!file_version.empty()) strings.emplace_back("FileVersion", file_version);
  layout.tables = {{"040904b0", strings}};
  const std::string info = build_version_info(layout);
  return build_pe_image(&info);
}

}  // namespace kiv::test_support
