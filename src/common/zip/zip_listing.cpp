// The central-directory listing of a ZIP archive, read without libzip: the
// end record (and the ZIP64 end record through its locator) gives the entry
// count before anything else is read, so an archive that declares too many
// entries is refused without reading its directory; then the directory is
// read in one piece and every entry's local header is read once to find
// where its data starts. Nothing is inflated.
//
// The archive is untrusted input: every count, size and offset is checked
// against the file's size before it is used to allocate or to read.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/zip/zip_reader.hpp"

namespace kiv::common::zip {

namespace detail_zip_listing {

// Signatures as le32 reads them: the file's bytes 50 4B 03 04 give 0x04034b50.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
// Sizes of the records' fixed parts; where a record has a name, extra field or comment, that
// follows with a length of its own. A comment's 16-bit length caps it at 65,535 bytes.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 65535;
// A directory larger than this is refused as damaged rather than allocated.
constexpr std::uint64_t kMaxDirectoryBytes = 512ull * 1024 * 1024;

// Little-endian reads, byte by byte, so neither alignment nor the host's byte order matters: bytes
// 34 12 give 0x1234. None of the three checks a bound; the caller must have 2, 4 or 8 bytes there.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since 0xFF shifted by 24 as an int would not fit.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Used for everything but opening, the entry count and local headers, which have kinds of their
// own.
ZipError damaged(std::string message) { return ZipError{ZipError::Kind::Archive, std::move(message)}; }

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool read_at(File& file, std::uint64_t offset, void* out, std::size_t size) {
  return static_cast<bool>(file.read_exact_at(offset, static_cast<char*>(out), size));
}

// What the end record declares, not yet compared with the file's size; list_zip_entries does that
// before it uses the values.
struct DirectoryLocation {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Finds the end record (the last one whose comment fits the file) and, when
// the archive is ZIP64, the ZIP64 end record it points to.
Result<DirectoryLocation, ZipError> locate_directory(File& fd, std::uint64_t file_size) {
  // Keeps tail.size() - kEndSize below from wrapping, as the tail is then at least 22 bytes long.
  if (file_size < kEndSize) return Err(damaged("not a zip archive"));
  // The record starts at most 22 + 65,535 = 65,557 bytes before the end, so one read of that much
  // covers every place it can start; a shorter file is read whole.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + kMaxComment);
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  if (!read_at(fd, tail_start, tail.data(), tail.size())) return Err(damaged("cannot read the end of the archive"));
  std::optional<std::size_t> end_at;
  // Backwards from the last place where a whole record fits: a tail of 100 bytes is tried from
  // index 78 down to 0. Testing before the decrement lets the unsigned index reach 0 without
  // wrapping inside the loop.
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (le32(&tail[i]) != kEndSignature) continue;
    // The signature can also turn up by chance in other bytes, so a hit counts only if its
    // declared comment ends within the tail. Bytes after that comment are allowed.
    if (i + kEndSize + le16(&tail[i + 20]) > tail.size()) continue;
    end_at = i;
    break;
  }
  if (!end_at) return Err(damaged("not a zip archive"));
  const unsigned char* end = &tail[*end_at];
  const std::uint64_t end_offset = tail_start + *end_at;
  DirectoryLocation location{le16(end + 10), le32(end + 12), le32(end + 16)};
  // Only noted here: a ZIP64 archive may hold all-ones markers in these fields, so they are judged
  // only when no locator is found.
  const bool multi_disk = le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10);

  unsigned char locator[kEnd64LocatorSize];
  // The locator, if there is one, stands directly before the end record. When it is absent or
  // cannot be read, the end record's own values stay in force.
  const bool has_locator = end_offset >= kEnd64LocatorSize &&
                           read_at(fd, end_offset - kEnd64LocatorSize, locator, sizeof locator) &&
                           le32(locator) == kEnd64LocatorSignature;
  if (!has_locator) {
    if (multi_disk) return Err(damaged("multi-disk archives are not supported"));
    return location;
  }
  if (le32(locator + 4) != 0 || le32(locator + 16) > 1) return Err(damaged("multi-disk archives are not supported"));
  const std::uint64_t end64_offset = le64(locator + 8);
  // Compared by subtraction, as end64_offset + 56 could wrap for an offset near 2^64; the first
  // test keeps the subtraction itself from wrapping.
  if (end64_offset > file_size || file_size - end64_offset < kEnd64Size) {
    return Err(damaged("ZIP64 end record lies outside the archive"));
  }
  unsigned char end64[kEnd64Size];
  if (!read_at(fd, end64_offset, end64, sizeof end64) || le32(end64) != kEnd64Signature) {
    return Err(damaged("ZIP64 end record is damaged"));
  }
  if (le32(end64 + 16) != 0 || le32(end64 + 20) != 0 || le64(end64 + 24) != le64(end64 + 32)) {
    return Err(damaged("multi-disk archives are not supported"));
  }
  // The 64-bit values replace all three, also where the short record held real values and no
  // markers.
  location.entries = le64(end64 + 32);
  location.size = le64(end64 + 40);
  location.offset = le64(end64 + 48);
  return location;
}

// The ZIP64 extra field's values, each present only when the fixed field
// holds its all-ones marker.
bool apply_zip64_extra(const unsigned char* extra, std::size_t extra_size, ZipListedEntry& entry,
                       bool need_size, bool need_compressed, bool need_offset) {
  // Walks the records of the extra field, each a 2-byte id, a 2-byte size and that many bytes.
  // False means that a record overruns the field or a needed value is missing; fewer than 4 bytes
  // left over at the end are ignored.
  std::size_t pos = 0;
  while (pos + 4 <= extra_size) {
    const std::uint16_t id = le16(extra + pos);
    const std::uint16_t size = le16(extra + pos + 2);
    if (pos + 4 + size > extra_size) return false;
    if (id == 0x0001) {
      const unsigned char* field = extra + pos + 4;
      std::size_t used = 0;
      // The values are packed without gaps in the order size, compressed size, offset. If only the
      // offset is needed it is the first 8 bytes; if size and offset are needed it is bytes 8 to
      // 15.
      auto take = [&](std::uint64_t& out) {
        if (used + 8 > size) return false;
        out = le64(field + used);
        used += 8;
        return true;
      };
      if (need_size && !take(entry.size)) return false;
      if (need_compressed && !take(entry.compressed_size)) return false;
      if (need_offset && !take(entry.local_header_offset)) return false;
      return true;
    }
    pos += 4 + size;
  }
  // Having no ZIP64 record is fine as long as no fixed field asked for one.
  return !need_size && !need_compressed && !need_offset;
}

}  // namespace detail_zip_listing

// Returns the entries in directory order, or the first error met: one bad entry fails the whole
// listing. An archive that declares no entries gives an empty list.
Result<std::vector<ZipListedEntry>, ZipError> list_zip_entries(const std::filesystem::path& archive,
                                                               std::uint64_t max_entries) {
  using namespace detail_zip_listing;
  // The open does not wait for a FIFO in the archive's place.
  auto opened = File::open(archive);
  auto open_failure = [&](const std::error_code& error) {
    return Err(ZipError{ZipError::Kind::Open, "cannot open " + path_to_utf8(archive) + ": " + error_text(error),
                        portable_errno(error), error});
  };
  if (!opened) return open_failure(opened.error());
  File fd = std::move(opened).value();
  auto info = fd.info();
  if (!info) return open_failure(info.error());
  // Every later bound rests on the file's size, so a folder, pipe or device stops here.
  if (info->kind != FileKind::Regular) return Err(damaged("not a zip archive"));
  const std::uint64_t file_size = info->size;

  KIV_TRY(const DirectoryLocation location, locate_directory(fd, file_size));
  if (location.entries > max_entries) {
    return Err(ZipError{ZipError::Kind::TooManyEntries,
                        "the archive declares " + std::to_string(location.entries) + " entries"});
  }
  // The size is tested against what is left after the offset, so their sum is never formed and
  // cannot wrap: in a 1,000-byte file with offset 900, a size of 101 fails.
  if (location.offset > file_size || location.size > file_size - location.offset) {
    return Err(damaged("central directory lies outside the archive"));
  }
  // An entry takes at least 46 bytes, so 100 bytes hold at most 2 and a claim of 3 is refused.
  // Dividing avoids an overflow of entries * 46, and the check also bounds the reserve below.
  if (location.size > kMaxDirectoryBytes || location.size / kCentralSize < location.entries) {
    return Err(damaged("central directory size does not fit its entries"));
  }
  std::vector<unsigned char> directory(static_cast<std::size_t>(location.size));
  if (!directory.empty() && !read_at(fd, location.offset, directory.data(), directory.size())) {
    return Err(damaged("cannot read the central directory"));
  }

  std::vector<ZipListedEntry> entries;
  entries.reserve(static_cast<std::size_t>(location.entries));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < location.entries; ++i) {
    // pos never passes the directory's size, because the length check below runs before pos moves
    // on; so this subtraction cannot wrap.
    if (directory.size() - pos < kCentralSize || le32(&directory[pos]) != kCentralSignature) {
      return Err(damaged("central directory entry " + std::to_string(i) + " is damaged"));
    }
    const unsigned char* h = &directory[pos];
    const std::size_t name_size = le16(h + 28);
    const std::size_t extra_size = le16(h + 30);
    const std::size_t comment_size = le16(h + 32);
    if (directory.size() - pos - kCentralSize < name_size + extra_size + comment_size) {
      return Err(damaged("central directory entry " + std::to_string(i) + " runs past the directory"));
    }
    ZipListedEntry entry;
    entry.utf8_flag = (le16(h + 8) & 0x0800) != 0;
    entry.compressed_size = le32(h + 20);
    entry.size = le32(h + 24);
    entry.local_header_offset = le32(h + 42);
    entry.raw_name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_size);
    // The three conditions are evaluated before the call, so they test the 32-bit values and not
    // what the function writes into entry.
    if (!apply_zip64_extra(h + kCentralSize + name_size, extra_size, entry, entry.size == 0xFFFFFFFFu,
                           entry.compressed_size == 0xFFFFFFFFu, entry.local_header_offset == 0xFFFFFFFFu)) {
      return Err(damaged("central directory entry " + std::to_string(i) + " has a damaged ZIP64 field"));
    }
    pos += kCentralSize + name_size + extra_size + comment_size;
    entry.name = decode_zip_entry_name(entry.raw_name);
    entry.is_directory = !entry.raw_name.empty() && (entry.raw_name.back() == '/' || entry.raw_name.back() == '\\');

    const std::string which = "entry " + std::to_string(i) + " (" + entry.name + ")";
    if (entry.local_header_offset > file_size || file_size - entry.local_header_offset < kLocalSize) {
      return Err(ZipError{ZipError::Kind::LocalHeader, which + ": local header lies outside the archive"});
    }
    unsigned char local[kLocalSize];
    if (!read_at(fd, entry.local_header_offset, local, sizeof local)) {
      return Err(ZipError{ZipError::Kind::LocalHeader, which + ": cannot read the local header"});
    }
    if (le32(local) != kLocalSignature) {
      return Err(ZipError{ZipError::Kind::LocalHeader, which + ": local header signature is wrong"});
    }
    // The local header carries its own name and extra lengths, which may differ from the
    // directory's, so the data start is computed from these. A header at 1,000 with lengths 8 and
    // 20 puts the data at 1,000 + 30 + 28 = 1,058.
    const std::uint64_t header_end = entry.local_header_offset + kLocalSize + le16(local + 26) + le16(local + 28);
    // The order matters: the first test keeps the subtraction in the second from wrapping.
    if (header_end > file_size || entry.compressed_size > file_size - header_end) {
      return Err(ZipError{ZipError::Kind::LocalHeader, which + ": data runs past the end of the archive"});
    }
    entry.data_offset = header_end;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kiv::common::zip
