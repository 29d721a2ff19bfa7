// Writes ZIP archives byte by byte for tests that need what an archiving
// library will not produce: names stored as arbitrary bytes with or without
// the UTF-8 flag, ZIP64 end records and extra fields on a small archive,
// many thousands of entries, and damaged local headers. Every member is
// stored (method 0) with its CRC, so that extraction reads it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::test_support {

struct RawZipEntry {
  std::string name;     // stored bytes
  std::string content;  // stored bytes (method 0)
  bool utf8_flag = false;
  bool break_local_header = false;  // writes a wrong local signature
};

struct RawZipOptions {
  // ZIP64 end records and ZIP64 extra fields for every entry, even when the
  // sizes would fit the classic fields. Forced above 65,535 entries.
  bool zip64 = false;
};

namespace raw_zip_writer_detail {

inline std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace raw_zip_writer_detail

inline std::string write_raw_zip(const std::vector<RawZipEntry>& entries, RawZipOptions options = {}) {
  using namespace raw_zip_writer_detail;
  const bool zip64 = options.zip64 || entries.size() > 0xFFFF;
  std::string out;
  std::string directory;
  for (const RawZipEntry& e : entries) {
    const std::uint64_t offset = out.size();
    const std::uint16_t flags = e.utf8_flag ? 0x0800 : 0;
    const std::uint32_t crc = crc32_of(e.content);
    std::string local_extra;
    if (zip64) {
      put16(local_extra, 0x0001);
      put16(local_extra, 16);
      put64(local_extra, e.content.size());
      put64(local_extra, e.content.size());
    }
    put32(out, e.break_local_header ? 0x04034b51 : 0x04034b50);
    put16(out, zip64 ? 45 : 20);
    put16(out, flags);
    put16(out, 0);  // stored
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.content.size()));
    put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.content.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(local_extra.size()));
    out += e.name;
    out += local_extra;
    out += e.content;

    std::string central_extra;
    if (zip64) {
      put16(central_extra, 0x0001);
      put16(central_extra, 24);
      put64(central_extra, e.content.size());
      put64(central_extra, e.content.size());
      put64(central_extra, offset);
    }
    put32(directory, 0x02014b50);
    put16(directory, zip64 ? 45 : 20);
    put16(directory, zip64 ? 45 : 20);
    put16(directory, flags);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.content.size()));
    put32(directory, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.content.size()));
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(central_extra.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
    directory += e.name;
    directory += central_extra;
  }
  const std::uint64_t directory_offset = out.size();
  out += directory;
  if (zip64) {
    const std::uint64_t end64_offset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, directory.size());
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size()));
  put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_offset));
  put16(out, 0);
  return out;
}

}  // namespace kiv::test_support
