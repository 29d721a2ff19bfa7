// Writes ZIP archives byte by byte for tests that need what an archiving
// library will not produce: names stored as arbitrary bytes with or without
// the UTF-8 flag, any general-purpose flags (the encryption bit), any host
// and external attributes, declared sizes that lie, ZIP64 end records and
// extra fields on a small archive, many thousands of entries, and damaged
// local headers. Members are stored (method 0) or deflated, each with its
// CRC. The archive goes to a string (`write_raw_zip`) or, member by member,
// to any sink (`RawZipWriter`). Header only; links zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::test_support {

struct RawZipEntry {
  std::string name;     // stored bytes
  std::string content;  // the uncompressed bytes
  bool utf8_flag = false;           // general-purpose bit 11
  bool break_local_header = false;  // writes a wrong local signature
  bool deflate = false;             // method 8 instead of 0
  std::uint16_t flags = 0;          // further general-purpose bits: 0x0001 encrypted
  std::uint8_t host = 0;            // high byte of "version made by": 0 MS-DOS, 3 Unix
  std::uint32_t external_attributes = 0;
  std::optional<std::uint64_t> declared_size;  // the uncompressed size written, when it should lie
  bool zip64 = false;                          // sizes and offset in ZIP64 extra fields
  int deflate_level = Z_DEFAULT_COMPRESSION;
};

struct RawZipOptions {
  // ZIP64 end records and ZIP64 extra fields for every entry, even when the
  // sizes would fit the classic fields. Forced above 65,535 entries.
  bool zip64 = false;
};

// Unix file-type and permission bits placed where host 3 keeps them.
constexpr std::uint32_t unix_attributes(std::uint32_t mode) { return mode << 16; }

class RawZipWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit RawZipWriter(Sink sink, RawZipOptions options = {}) : sink_(std::move(sink)), options_(options) {}

  void add(const RawZipEntry& entry) {
    std::string payload = entry.deflate ? deflate_raw(entry.content, entry.deflate_level) : entry.content;
    Central c;
    c.entry = entry;
    c.entry.content.clear();
    c.entry.zip64 = entry.zip64 || options_.zip64;
    c.crc = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(entry.content.data()),
                                             static_cast<uInt>(entry.content.size())));
    c.compressed = payload.size();
    c.uncompressed = entry.declared_size.value_or(entry.content.size());
    c.offset = offset_;
    const bool z64 = c.entry.zip64;
    std::string h;
    put32(h, entry.break_local_header ? 0x04034b51 : 0x04034b50);
    put16(h, z64 ? 45 : 20);
    put16(h, flags_of(entry));
    put16(h, entry.deflate ? 8 : 0);
    put16(h, 0);
    put16(h, 0x0021);
    put32(h, c.crc);
    put32(h, z64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.compressed));
    put32(h, z64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.uncompressed));
    put16(h, static_cast<std::uint16_t>(entry.name.size()));
    put16(h, z64 ? 20 : 0);
    h += entry.name;
    if (z64) {
      put16(h, 0x0001);
      put16(h, 16);
      put64(h, c.uncompressed);
      put64(h, c.compressed);
    }
    emit(h);
    emit(payload);
    central_.push_back(std::move(c));
  }

  void finish() {
    const std::uint64_t cd_start = offset_;
    bool any64 = options_.zip64 || central_.size() >= 0xFFFF;
    for (const Central& c : central_) {
      const bool z64 = c.entry.zip64;
      any64 = any64 || z64;
      std::string h;
      put32(h, 0x02014b50);
      put16(h, static_cast<std::uint16_t>((c.entry.host << 8) | (z64 ? 45 : 20)));
      put16(h, z64 ? 45 : 20);
      put16(h, flags_of(c.entry));
      put16(h, c.entry.deflate ? 8 : 0);
      put16(h, 0);
      put16(h, 0x0021);
      put32(h, c.crc);
      put32(h, z64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.compressed));
      put32(h, z64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.uncompressed));
      put16(h, static_cast<std::uint16_t>(c.entry.name.size()));
      put16(h, z64 ? 28 : 0);
      put16(h, 0);  // comment
      put16(h, 0);  // disk
      put16(h, 0);  // internal attributes
      put32(h, c.entry.external_attributes);
      put32(h, z64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.offset));
      h += c.entry.name;
      if (z64) {
        put16(h, 0x0001);
        put16(h, 24);
        put64(h, c.uncompressed);
        put64(h, c.compressed);
        put64(h, c.offset);
      }
      emit(h);
    }
    const std::uint64_t cd_size = offset_ - cd_start;
    std::string e;
    if (any64) {
      const std::uint64_t z64_end = offset_;
      put32(e, 0x06064b50);
      put64(e, 44);
      put16(e, 45);
      put16(e, 45);
      put32(e, 0);
      put32(e, 0);
      put64(e, central_.size());
      put64(e, central_.size());
      put64(e, cd_size);
      put64(e, cd_start);
      put32(e, 0x07064b50);
      put32(e, 0);
      put64(e, z64_end);
      put32(e, 1);
    }
    put32(e, 0x06054b50);
    put16(e, 0);
    put16(e, 0);
    const auto count16 = static_cast<std::uint16_t>(any64 ? 0xFFFF : central_.size());
    put16(e, count16);
    put16(e, count16);
    put32(e, any64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_size));
    put32(e, any64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_start));
    put16(e, 0);
    emit(e);
  }

  static std::string deflate_raw(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
  }

 private:
  struct Central {
    RawZipEntry entry;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t offset = 0;
  };

  static std::uint16_t flags_of(const RawZipEntry& entry) {
    return static_cast<std::uint16_t>(entry.flags | (entry.utf8_flag ? 0x0800 : 0));
  }
  static void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
  }
  static void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  static void put64(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void emit(std::string_view bytes) {
    sink_(bytes);
    offset_ += bytes.size();
  }

  Sink sink_;
  RawZipOptions options_;
  std::uint64_t offset_ = 0;
  std::vector<Central> central_;
};

inline std::string write_raw_zip(const std::vector<RawZipEntry>& entries, RawZipOptions options = {}) {
  if (entries.size() > 0xFFFF) options.zip64 = true;
  std::string out;
  RawZipWriter writer([&](std::string_view bytes) { out.append(bytes); }, options);
  for (const RawZipEntry& e : entries) writer.add(e);
  writer.finish();
  return out;
}

}  // namespace kiv::test_support
