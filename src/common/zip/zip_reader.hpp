// The one reader of ZIP archives (over libzip): member names as stored,
// sizes from the central directory (ZIP64 included) and bounded streaming of
// a member's decompressed bytes.
//
// A member's name is its stored bytes when they are valid UTF-8, otherwise
// the bytes decoded as code page 437 (the ZIP default when the UTF-8 flag is
// not set). The raw bytes stay available for callers that must compare them.
// The archive file itself is opened without following a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
};

// The stored name bytes as text: themselves when valid UTF-8, else CP437.
std::string decode_zip_member_name(std::string_view raw);

class ZipReader {
 public:
  static Result<ZipReader, ZipError> open(const std::filesystem::path& archive);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t member_count() const;
  Result<ZipMemberInfo, ZipError> member(std::uint64_t index) const;
  // The first member whose decoded name equals `name`.
  Result<ZipMemberInfo, ZipError> find(std::string_view name) const;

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
