// The layout of SQLite's write-ahead log file, as far as the library store
// reads it: a 32-byte header (magic, version, page size, checkpoint
// sequence, two salts, two checksums), then frames of a 24-byte header
// (page number, database size after a commit, the two salts, two
// checksums) and one page. Its numbers are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct sqlite3_file;

namespace kiv::zov_store::wal {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kPageSizeAt = 8;
// Salt-1 and salt-2, in the log header and in each frame header.
inline constexpr std::size_t kSaltsAt = 16;
inline constexpr std::size_t kFrameHeaderSize = 24;
// The database's size in pages after the commit a frame ends; 0 in a frame
// that ends no commit.
inline constexpr std::size_t kFrameCommitSizeAt = 4;
inline constexpr std::size_t kFrameSaltsAt = 8;
inline constexpr std::size_t kSaltsSize = 8;
// The magic's lowest bit gives the checksums' byte order.
inline constexpr std::uint32_t kMagic = 0x377f0682;

using Header = std::array<unsigned char, kHeaderSize>;

inline std::uint32_t big_endian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// Whether `header` begins as a log header (SQLite takes a log without its
// magic for an empty one).
inline bool has_magic(const unsigned char* header) { return (big_endian(header) & ~1u) == kMagic; }

// The header of the log `log` (a connection's, as SQLITE_FCNTL_JOURNAL_POINTER
// gives it) read through SQLite's own handle; false when the log is not open
// or is shorter than a header. Reads no size (see `log_file_size` for why
// none is read between commits).
bool read_header(sqlite3_file* log, Header& header);

}  // namespace kiv::zov_store::wal
