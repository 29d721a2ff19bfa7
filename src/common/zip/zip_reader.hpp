// The one reader of ZIP archives (over libzip): member names as stored,
// sizes from the central directory (ZIP64 included) and bounded streaming of
// a member's decompressed bytes.
//
// A member's name is its stored bytes when they are valid UTF-8, otherwise
// the bytes read as code page 932 when they are valid there (what archives
// made on a Japanese Windows system store, without the UTF-8 flag), and as
// code page 437 (the ZIP default) when not. The raw bytes stay available for
// callers that must compare them.
// The archive file itself is opened without following a link.
//
// Entries are numbered by their position in the central directory; every
// record of the directory counts, also two that point at one local header.
// Besides names and sizes an entry reports its encryption flag, the host of
// its version-made-by field and its external attributes, so that callers can
// refuse encrypted, link and special-file entries before reading any data.
//
// `list_zip_entries` is the reader's second road, for listings that must
// not inflate anything: it reads the end records and the central directory
// itself (ZIP64 included) and one local header per entry, checking every
// size and offset against the file's size before it allocates or reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"

namespace kiv::common::zip {

struct ZipError {
  enum class Kind : std::uint8_t {
    Open,        // the archive file cannot be opened (the system's error)
    Archive,     // not a readable ZIP archive, or a damaged member
    NotFound,    // no member of that name
    LimitReached,  // a copy ran past its byte limit
    Sink,        // the caller's sink refused the bytes
    TooManyEntries,  // a listing's directory declares more entries than allowed
    LocalHeader,     // a listed entry's local header is missing or damaged
    Unsupported,  // a member's data cannot be read for another reason: an
                  // unsupported method or encryption, a password, a read failure
  };
  Kind kind = Kind::Archive;
  std::string message;
  int os_error = 0;  // the errno value of an Open failure's portable condition, when known
  std::error_code code;  // an Open failure's error as the system reported it, when known
};

struct ZipMemberInfo {
  std::uint64_t index = 0;
  std::string name;      // UTF-8 (`decode_zip_entry_name` of the stored bytes)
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

// How the stored name bytes are read: as UTF-8 when they are valid UTF-8
// (the entry's UTF-8 flag is not consulted), else as code page 932 when they
// are valid there, else as code page 437, which reads every byte.
enum class ZipNameEncoding : std::uint8_t { Utf8, Cp932, Cp437 };
ZipNameEncoding zip_entry_name_encoding(std::string_view raw);

// The stored name bytes as text, read as `zip_entry_name_encoding` says. In
// code page 932 the second byte of a pair is part of its character, also
// when it is 0x5C (the backslash of ASCII): "表" is 0x95 0x5C.
std::string decode_zip_entry_name(std::string_view raw);

// The stored name bytes as text with code page 437 for every name that is
// not UTF-8: how names valid in code page 932 were read before they were
// read there, so that members recorded under such a name are still found.
std::string zip_entry_name_read_as_cp437(std::string_view raw);

// One entry of a central-directory listing.
struct ZipListedEntry {
  std::string raw_name;  // the stored bytes
  std::string name;      // `decode_zip_entry_name` of the stored bytes
  bool utf8_flag = false;       // general-purpose flag bit 11
  bool is_directory = false;    // the stored name ends with '/' or '\\'
  std::uint64_t size = 0;             // declared uncompressed size
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint64_t data_offset = 0;      // where the entry's data starts
};

// Every entry of the archive in central-directory order, directories
// included. Failures: Open (the file cannot be opened), Archive (not a ZIP
// archive, or its end records or directory are damaged), TooManyEntries
// (the directory declares more than `max_entries`; checked before the
// directory is read) and LocalHeader (an entry's local header is missing,
// damaged or its data lies past the end of the file).
Result<std::vector<ZipListedEntry>, ZipError> list_zip_entries(const std::filesystem::path& archive,
                                                               std::uint64_t max_entries);

class ZipReader {
 public:
  static Result<ZipReader, ZipError> open(const std::filesystem::path& archive);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // The number of central-directory records, known before any is read.
  std::uint64_t member_count() const;
  Result<ZipMemberInfo, ZipError> member(std::uint64_t index) const;
  // The first member whose decoded name equals `name`, else the first of
  // the names read as code page 932 whose code page 437 reading does.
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
