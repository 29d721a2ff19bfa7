// The one reader of ZIP archives (over libzip): member names as stored,
// sizes from the central directory (ZIP64 included) and bounded streaming of
// a member's decompressed bytes.
//
// A member's name is its stored bytes when they are valid UTF-8, otherwise
// the bytes decoded as code page 437 (the ZIP default when the UTF-8 flag is
// not set). The raw bytes stay available for callers that must compare them.
// The archive file itself is opened without following a link.
//
// Entries are numbered by their position in the central directory; every
// record of the directory counts, also two that point at one local header.
// Besides names and sizes an entry reports its encryption flag, the host of
// its version-made-by field and its external attributes, so that callers can
// refuse encrypted, link and special-file entries before reading any data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kiv::common::zip {

struct ZipError {
  enum class Kind : std::uint8_t {
    Open,        // the archive file cannot be opened (the system's error)
    Archive,     // not a readable ZIP archive, or a damaged member
    NotFound,    // no member of that name
    LimitReached,  // a copy ran past its byte limit
    Sink,        // the caller's sink refused the bytes
    Unsupported,  // a member's data cannot be read for another reason: an
                  // unsupported method or encryption, a password, a read failure
  };
  Kind kind = Kind::Archive;
  std::string message;
};

struct ZipMemberInfo {
  std::uint64_t index = 0;
  std::string name;      // UTF-8 (stored bytes, or CP437 decoded)
  std::string raw_name;  // the stored bytes
  std::uint64_t size = 0;             // declared uncompressed size
  std::uint64_t compressed_size = 0;
  bool is_directory = false;          // name ends with '/'
  bool encrypted = false;             // general-purpose flag bit 0
  std::uint8_t host = 0;              // high byte of "version made by"
  std::uint32_t external_attributes = 0;
  std::uint16_t compression_method = 0;
};

// The Unix mode an entry carries, as the expansion reads it: none when the
// external attributes are 0; the high 16 bits for host 3 (Unix); a plain
// directory or file mode for host 0 (MS-DOS); for other hosts the high 16
// bits when the attributes exceed 0xFFFF, else none.
std::optional<std::uint32_t> zip_entry_unix_mode(const ZipMemberInfo& info);

// An open member: its decompressed bytes, read piece by piece.
class ZipMemberStream {
 public:
  ZipMemberStream(ZipMemberStream&&) noexcept;
  ZipMemberStream& operator=(ZipMemberStream&&) noexcept;
  ~ZipMemberStream();

  // Up to `size` bytes into `buffer`; 0 at the end of the data. A damaged
  // stream or a checksum failure is an Archive error.
  Result<std::size_t, ZipError> read(char* buffer, std::size_t size);

 private:
  friend class ZipReader;
  struct Impl;
  explicit ZipMemberStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The stored name bytes as text: themselves when valid UTF-8, else CP437.
std::string decode_zip_entry_name(std::string_view raw);

class ZipReader {
 public:
  static Result<ZipReader, ZipError> open(const std::filesystem::path& archive);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // The number of central-directory records, known before any is read.
  std::uint64_t member_count() const;
  Result<ZipMemberInfo, ZipError> member(std::uint64_t index) const;
  // The first member whose decoded name equals `name`.
  Result<ZipMemberInfo, ZipError> find(std::string_view name) const;

  // Opens the member's data for reading: Archive when the archive is
  // malformed there, Unsupported for any other refusal.
  Result<ZipMemberStream, ZipError> open_member(std::uint64_t index) const;

  // Streams the member's decompressed bytes to `sink` in pieces; reads at
  // most `limit` + 1 bytes and fails with LimitReached when there are more
  // than `limit`. Returns the number of bytes handed to the sink.
  Result<std::uint64_t, ZipError> copy_member(std::uint64_t index, std::uint64_t limit,
                                              const std::function<bool(std::string_view)>& sink) const;

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::common::zip
