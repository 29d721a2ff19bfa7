#include "platform/file_version_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::platform {
namespace detail_file_version_reader {

// Version resources are a few KiB; anything larger is not read.
constexpr std::uint32_t kMaxVersionResourceBytes = 1u << 20;
constexpr std::uint16_t kMaxSections = 96;
constexpr std::uint32_t kMaxDirectoryEntries = 4096;
constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION
constexpr std::uint32_t kSubdirectoryBit = 0x8000'0000u;

// Reads exactly `length` bytes at `offset` into `out`, or answers false.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t length, std::string& out)>;

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) | (static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16);
}

std::size_t align4(std::size_t at) { return (at + 3) & ~static_cast<std::size_t>(3); }

enum class Missing { NoResource, Unreadable };

struct Section {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
};

std::optional<std::uint64_t> file_offset_of(const std::vector<Section>& sections, std::uint32_t rva) {
  for (const Section& s : sections) {
    const std::uint32_t span = std::max(s.virtual_size, s.raw_size);
    if (rva >= s.virtual_address && rva - s.virtual_address < span) {
      const std::uint32_t into = rva - s.virtual_address;
      if (into >= s.raw_size) return std::nullopt;  // not backed by the file
      return static_cast<std::uint64_t>(s.raw_offset) + into;
    }
  }
  return std::nullopt;
}

// One entry of a resource directory at `directory` (relative to the
// resource section): the first entry with `id`, or the first of all.
std::optional<std::uint32_t> directory_entry(const ReadAt& read, std::uint64_t base, std::uint32_t directory,
                                             std::optional<std::uint32_t> id) {
  std::string head;
  if (!read(base + directory, 16, head)) return std::nullopt;
  const std::uint32_t count =
      std::min<std::uint32_t>(static_cast<std::uint32_t>(u16_at(head, 12)) + u16_at(head, 14),
                              kMaxDirectoryEntries);
  if (count == 0) return std::nullopt;
  std::string entries;
  if (!read(base + directory + 16, static_cast<std::size_t>(count) * 8, entries)) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t name = u32_at(entries, i * 8);
    if (!id || ((name & kSubdirectoryBit) == 0 && name == *id)) return u32_at(entries, i * 8 + 4);
  }
  return std::nullopt;
}

// The bytes of the version resource: type RT_VERSION, its first name and
// first language.
Result<std::string, Missing> version_resource(const ReadAt& read) {
  const auto none = Err(Missing::NoResource);
  std::string dos;
  if (!read(0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') return none;
  const std::uint32_t pe = u32_at(dos, 0x3c);
  std::string coff;
  if (!read(pe, 24, coff) || coff.compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return none;
  const std::uint16_t section_count = u16_at(coff, 6);
  const std::uint16_t optional_size = u16_at(coff, 20);
  if (section_count == 0 || section_count > kMaxSections || optional_size < 2) return none;
  std::string optional;
  if (!read(static_cast<std::uint64_t>(pe) + 24, optional_size, optional)) return none;
  std::size_t directories = 0;
  switch (u16_at(optional, 0)) {
    case 0x10b: directories = 96; break;   // PE32
    case 0x20b: directories = 112; break;  // PE32+
    default: return none;
  }
  if (optional.size() < directories + 24 || u32_at(optional, directories - 4) < 3) return none;
  const std::uint32_t resource_rva = u32_at(optional, directories + 16);
  if (resource_rva == 0 || u32_at(optional, directories + 20) == 0) return none;

  std::string table;
  if (!read(static_cast<std::uint64_t>(pe) + 24 + optional_size, static_cast<std::size_t>(section_count) * 40,
            table)) {
    return none;
  }
  std::vector<Section> sections;
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t at = i * 40;
    sections.push_back({u32_at(table, at + 12), u32_at(table, at + 8), u32_at(table, at + 16),
                        u32_at(table, at + 20)});
  }
  const auto base = file_offset_of(sections, resource_rva);
  if (!base) return none;

  auto type = directory_entry(read, *base, 0, kVersionResourceType);
  if (!type || (*type & kSubdirectoryBit) == 0) return none;
  auto name = directory_entry(read, *base, *type & ~kSubdirectoryBit, std::nullopt);
  if (!name || (*name & kSubdirectoryBit) == 0) return none;
  auto language = directory_entry(read, *base, *name & ~kSubdirectoryBit, std::nullopt);
  if (!language || (*language & kSubdirectoryBit) != 0) return none;

  std::string entry;
  if (!read(*base + *language, 16, entry)) return none;
  const std::uint32_t data_rva = u32_at(entry, 0);
  const std::uint32_t data_size = u32_at(entry, 4);
  if (data_size == 0) return none;
  const auto data = file_offset_of(sections, data_rva);
  if (!data || data_size > kMaxVersionResourceBytes) return Err(Missing::Unreadable);
  std::string bytes;
  if (!read(*data, data_size, bytes)) return Err(Missing::Unreadable);
  return bytes;
}

// One block of VS_VERSIONINFO: length, value length, type, key, value and
// children, every offset bounded by the block's end.
struct VersionBlock {
  std::u16string key;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  std::size_t children_begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;  // where the next sibling starts
};

std::optional<VersionBlock> version_block(std::string_view data, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  const std::uint16_t length = u16_at(data, at);
  const std::uint16_t value_length = u16_at(data, at + 2);
  const std::uint16_t type = u16_at(data, at + 4);
  if (length < 6) return std::nullopt;
  VersionBlock block;
  block.end = std::min(at + length, limit);
  block.next = align4(at + length);
  std::size_t pos = at + 6;
  for (;; pos += 2) {
    if (pos + 2 > block.end) return std::nullopt;
    const char16_t unit = u16_at(data, pos);
    if (unit == 0) break;
    block.key.push_back(unit);
  }
  block.value_begin = std::min(align4(pos + 2), block.end);
  const std::size_t value_bytes = type == 1 ? static_cast<std::size_t>(value_length) * 2 : value_length;
  block.value_end = std::min(block.value_begin + value_bytes, block.end);
  block.children_begin = std::min(align4(block.value_begin + value_bytes), block.end);
  return block;
}

// The children of `parent`, in order.
std::vector<VersionBlock> children_of(std::string_view data, const VersionBlock& parent) {
  std::vector<VersionBlock> out;
  for (std::size_t at = parent.children_begin; at < parent.end;) {
    auto child = version_block(data, at, parent.end);
    if (!child) break;
    at = child->next;
    out.push_back(std::move(*child));
  }
  return out;
}

bool same_key(const std::u16string& key, std::string_view ascii) {
  if (key.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char b = ascii[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != static_cast<unsigned char>(b)) return false;
  }
  return true;
}

std::vector<std::string> version_strings(std::string_view data) {
  auto root = version_block(data, 0, data.size());
  if (!root) return {};
  std::vector<VersionBlock> tables;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  bool translation_found = false;
  for (const VersionBlock& child : children_of(data, *root)) {
    if (same_key(child.key, "StringFileInfo")) {
      for (VersionBlock& table : children_of(data, child)) tables.push_back(std::move(table));
    } else if (same_key(child.key, "VarFileInfo") && !translation_found) {
      for (const VersionBlock& var : children_of(data, child)) {
        if (!same_key(var.key, "Translation")) continue;
        translation_found = true;
        // Complete four-byte pairs only; an incomplete last pair is ignored.
        for (std::size_t at = var.value_begin; at + 4 <= var.value_end; at += 4) {
          translations.emplace_back(u16_at(data, at), u16_at(data, at + 2));
        }
        break;
      }
    }
  }
  if (translations.empty()) translations.emplace_back(0x0409, 0x04B0);

  std::vector<std::string> out;
  for (std::string_view name : {std::string_view("ProductVersion"), std::string_view("FileVersion")}) {
    for (const auto& [language, code_page] : translations) {
      char key[9];
      std::snprintf(key, sizeof key, "%04x%04x", language, code_page);
      const auto table = std::find_if(tables.begin(), tables.end(),
                                      [&](const VersionBlock& t) { return same_key(t.key, key); });
      if (table == tables.end()) continue;
      for (const VersionBlock& entry : children_of(data, *table)) {
        if (!same_key(entry.key, name)) continue;
        std::u16string units;
        for (std::size_t at = entry.value_begin; at + 2 <= entry.value_end; at += 2) {
          units.push_back(u16_at(data, at));
        }
        while (!units.empty() && units.back() == u'\0') units.pop_back();
        const std::string text(common::trim_white_space(common::utf16_to_utf8_lossy(units)));
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
        break;
      }
    }
  }
  return out;
}

Result<std::vector<std::string>, std::string> read_with(const ReadAt& read, std::string_view name) {
  auto resource = version_resource(read);
  if (!resource) {
    if (resource.error() == Missing::Unreadable) {
      return Err("GetFileVersionInfoW failed for " + std::string(name));
    }
    return Err("no version resource on " + std::string(name) + " (GetLastError via size=0)");
  }
  std::vector<std::string> strings = version_strings(*resource);
  if (strings.empty()) {
    return Err("version resource present but no ProductVersion/FileVersion string on " + std::string(name));
  }
  return strings;
}

class PeFileVersionReader final : public FileVersionReader {
 public:
  Result<std::vector<std::string>, std::string> read_version_strings(
      const std::filesystem::path& executable) const override {
    auto opened = common::File::open(executable, {.follow_links = true});
    common::File file = opened ? std::move(opened).value() : common::File();
    auto info = file.valid() ? file.info() : Result<common::FileInfo, std::error_code>(Err(std::error_code()));
    const bool readable = info && info->kind == common::FileKind::Regular;
    const std::uint64_t size = readable ? info->size : 0;
    const ReadAt read = [&file, size](std::uint64_t offset, std::size_t length, std::string& out) {
      if (offset > size || length > size - offset) return false;
      out.assign(length, '\0');
      return static_cast<bool>(file.read_exact_at(offset, out.data(), length));
    };
    return read_with(read, common::path_to_utf8(executable));
  }
};

}  // namespace detail_file_version_reader

std::shared_ptr<const FileVersionReader> pe_file_version_reader() {
  return std::make_shared<const detail_file_version_reader::PeFileVersionReader>();
}

Result<std::vector<std::string>, std::string> read_pe_version_strings(std::string_view bytes,
                                                                      std::string_view name) {
  const detail_file_version_reader::ReadAt read = [bytes](std::uint64_t offset, std::size_t length,
                                                          std::string& out) {
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    out.assign(bytes.substr(static_cast<std::size_t>(offset), length));
    return true;
  };
  return detail_file_version_reader::read_with(read, name);
}

}  // namespace kiv::platform
