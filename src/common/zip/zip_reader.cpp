/*
 * Reads the members of a ZIP archive through libzip and turns their raw names into UTF-8.
 * ZipReader::open passes a C descriptor to libzip and keeps the resulting handle, on which the
 * other methods work by member index; find gets from a name to an index by scanning. Names are
 * tried as UTF-8, then code page 932, then code page 437, and both the decoder and find depend on
 * that order. Member data comes either as a stream the caller pulls from or as chunks pushed into
 * a sink under a size limit.
 */
#include "common/zip/zip_reader.hpp"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::common::zip {

namespace detail_zip_reader {

// Indexed by the byte minus 0x80, so 0x80 takes element 0 and 0xFF element 127. Bytes below 0x80
// do not come here.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// ICU's converter of code page 932 (Shift_JIS as Windows writes it), opened
// by its canonical name, which needs no alias table. A converter keeps state,
// so the one converter is used under its lock. It is opened on first use and
// never closed: a per-thread converter would be closed as its thread ends,
// and the Windows build's runtime runs such destructors after it has freed
// the thread's storage of them.
struct Cp932Converter {
  std::mutex mutex;
  UConverter* converter = nullptr;
};

Cp932Converter& cp932_converter() {
  // The initializer runs once, even when several threads arrive together. The object is published
  // only after both ICU calls have succeeded, so callers never see a null converter.
  static Cp932Converter* const shared = [] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* opened = ucnv_open("ibm-943_P15A-2003", &status);
    if (U_FAILURE(status)) fatal("ICU has no converter of code page 932");
    // By default ICU puts a substitute character in place of bytes it cannot map and reports
    // success. Stopping instead is what lets decode_cp932 return none, and so lets the name fall
    // through to code page 437.
    ucnv_setToUCallBack(opened, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) fatal("ICU converter of code page 932 refuses its callback");
    auto* made = new Cp932Converter;
    made->converter = opened;
    return made;
  }();
  return *shared;
}

// The bytes read as code page 932, or none when a byte or pair of them has
// no character there (a lone lead byte, an unassigned pair, 0x80, 0xA0,
// 0xFD-0xFF). A pair's second byte is part of its character, also when it
// is 0x5C, the backslash of ASCII.
std::optional<std::string> decode_cp932(std::string_view raw) {
  // Every character takes one or two bytes and one UTF-16 unit.
  std::vector<UChar> units(raw.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  {
    Cp932Converter& cp932 = cp932_converter();
    std::lock_guard lock(cp932.mutex);
    // An earlier name may have stopped in the middle of a pair; the reset drops what is left of
    // it.
    ucnv_resetToUnicode(cp932.converter);
    // The buffer has one unit more than raw has bytes, which leaves room for the terminating zero:
    // 3 bytes give at most 3 units in a buffer of 4.
    length = ucnv_toUChars(cp932.converter, units.data(), static_cast<int32_t>(units.size()), raw.data(),
                           static_cast<int32_t>(raw.size()), &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Moves i past the unit or surrogate pair it reads, which is why the loop header has no
    // increment.
    U16_NEXT(units.data(), i, length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

// Takes the error last recorded on the handle, so it must be called before any other libzip call
// on the same archive.
ZipError archive_error(zip_t* archive) {
  return ZipError{ZipError::Kind::Archive, zip_strerror(archive)};
}

// Whether libzip's error says the archive itself is malformed, as opposed
// to a method, feature or password it cannot handle or a failed read.
bool zip_error_is_malformed(int code) {
  switch (code) {
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_EOF:
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_COMPRESSED_DATA:
      return true;
    default:
      return false;
  }
}

// Codes outside the malformed list count as Unsupported: ZIP_ER_CRC gives Archive, a missing
// password gives Unsupported.
ZipError open_member_error(zip_t* archive) {
  const int code = zip_error_code_zip(zip_get_error(archive));
  return ZipError{zip_error_is_malformed(code) ? ZipError::Kind::Archive : ZipError::Kind::Unsupported,
                  zip_strerror(archive)};
}

}  // namespace detail_zip_reader

// Must test in the same order as decode_zip_entry_name, since find uses the answer to tell how
// that function read a name. Plain ASCII is valid UTF-8 and ends at the first test.
ZipNameEncoding zip_entry_name_encoding(std::string_view raw) {
  if (is_valid_utf8(raw)) return ZipNameEncoding::Utf8;
  return detail_zip_reader::decode_cp932(raw) ? ZipNameEncoding::Cp932 : ZipNameEncoding::Cp437;
}

// Cannot fail, as the last step has a character for every byte. The single byte 0x80 is neither
// valid UTF-8 nor code page 932, so it becomes U+00C7 through the table.
std::string decode_zip_entry_name(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  if (std::optional<std::string> cp932 = detail_zip_reader::decode_cp932(raw)) return std::move(*cp932);
  return zip_entry_name_read_as_cp437(raw);
}

// Valid UTF-8 comes back unchanged here too, so this differs from decode_zip_entry_name only for
// names that function reads as code page 932.
std::string zip_entry_name_read_as_cp437(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  for (unsigned char c : raw) {
    append_utf8(out, c < 0x80 ? static_cast<char32_t>(c) : static_cast<char32_t>(detail_zip_reader::kCp437High[c - 0x80]));
  }
  return out;
}

// Owns the libzip handle. zip_discard closes it without writing anything back, which suits an
// archive opened read-only.
struct ZipReader::Impl {
  zip_t* archive = nullptr;
  ~Impl() {
    if (archive) zip_discard(archive);
  }
};

// These members are defined after Impl because destroying a unique_ptr needs the complete type. A
// moved-from reader has no Impl, and the other methods use impl_ unchecked, so it may only be
// assigned to or destroyed.
ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader, ZipError> ZipReader::open(const std::filesystem::path& archive) {
  auto opened = File::open(archive);
  // Carries either the descriptor or the error of whichever step failed, so one check below covers
  // both the open and the release.
  Result<int, std::error_code> descriptor =
      opened ? release_to_c_descriptor(std::move(opened).value(), true) : Result<int, std::error_code>(Err(opened.error()));
  if (!descriptor) {
    return Err(ZipError{ZipError::Kind::Open, "cannot open " + path_to_utf8(archive) + ": " + error_text(descriptor.error()),
                        portable_errno(descriptor.error()), descriptor.error()});
  }
  const int fd = *descriptor;
  int code = 0;
  // On success libzip owns the descriptor and closes it with the archive. On failure it stays with
  // the caller, hence the close in the branch below and nowhere else.
  zip_t* handle = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!handle) {
    close_c_descriptor(fd);
    // There is no handle to ask for a message, so a temporary error object is built from the code
    // and freed once its text has been taken.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    ZipError out{ZipError::Kind::Archive, zip_error_strerror(&error)};
    zip_error_fini(&error);
    return Err(std::move(out));
  }
  auto impl = std::make_unique<Impl>();
  impl->archive = handle;
  return ZipReader(std::move(impl));
}

// A negative count from libzip is reported as 0, so loops up to this count simply do not run.
std::uint64_t ZipReader::member_count() const {
  zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<ZipMemberInfo, ZipError> ZipReader::member(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // ZIP_FL_ENC_RAW makes libzip return the name's bytes as stored; its own conversion would leave
  // decode_zip_entry_name nothing to judge the encoding by.
  if (zip_stat_index(impl_->archive, index, ZIP_FL_ENC_RAW, &st) != 0) {
    return Err(detail_zip_reader::archive_error(impl_->archive));
  }
  ZipMemberInfo info;
  info.index = index;
  info.raw_name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
  info.name = decode_zip_entry_name(info.raw_name);
  // libzip marks in st.valid which fields it filled. A size it does not know becomes 0 here, so 0
  // does not prove that the member is empty.
  info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  info.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  info.is_directory = !info.raw_name.empty() && info.raw_name.back() == '/';
  info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  info.compression_method = (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<std::uint16_t>(st.comp_method) : 0;
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(impl_->archive, index, 0, &host, &attributes) != 0) {
    return Err(detail_zip_reader::archive_error(impl_->archive));
  }
  info.host = host;
  info.external_attributes = attributes;
  return info;
}

// Scans in index order, and the first member whose decoded name matches wins, also among
// duplicates. A member that cannot be read ends the search with its error, even if a match might
// follow.
Result<ZipMemberInfo, ZipError> ZipReader::find(std::string_view name) const {
  const std::uint64_t count = member_count();
  std::optional<ZipMemberInfo> read_as_cp437;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto info = member(i);
    if (!info) return Err(std::move(info.error()));
    if (info->name == name) return info;
    // A name read as code page 932 may also be asked for by its code page 437 reading. The first
    // such member is only remembered: if member 3 matches this way and member 7 by its decoded
    // name, 7 is returned.
    if (!read_as_cp437 && zip_entry_name_encoding(info->raw_name) == ZipNameEncoding::Cp932 &&
        zip_entry_name_read_as_cp437(info->raw_name) == name) {
      read_as_cp437 = std::move(info).value();
    }
  }
  if (read_as_cp437) return std::move(*read_as_cp437);
  return Err(ZipError{ZipError::Kind::NotFound, "no member named " + std::string(name)});
}

// Gives the mode with its file type bits, or none when the attributes say nothing about it. Host 3
// keeps the mode in the upper 16 bits: 0x81A40000 gives 0x81A4, which is 0100644.
std::optional<std::uint32_t> zip_entry_unix_mode(const ZipMemberInfo& info) {
  constexpr std::uint32_t kDirectoryMode = 0040755;
  constexpr std::uint32_t kFileMode = 0100644;
  if (info.external_attributes == 0) return std::nullopt;
  switch (info.host) {
    case 3:
      return info.external_attributes >> 16;
    case 0:
      // MS-DOS attributes: bit 4 marks a directory; nothing else is a type.
      return (info.external_attributes & 0x10) ? kDirectoryMode : kFileMode;
    default:
      // For other hosts the upper half is taken as a mode only if it holds something; 0x20 alone
      // gives none.
      if (info.external_attributes > 0xFFFF) return info.external_attributes >> 16;
      return std::nullopt;
  }
}

// Owns the open member but holds nothing that keeps the archive open, so the ZipReader must live
// for as long as the stream is read.
struct ZipMemberStream::Impl {
  zip_file_t* file = nullptr;
  ~Impl() {
    if (file) zip_fclose(file);
  }
};

ZipMemberStream::ZipMemberStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipMemberStream::ZipMemberStream(ZipMemberStream&&) noexcept = default;
ZipMemberStream& ZipMemberStream::operator=(ZipMemberStream&&) noexcept = default;
ZipMemberStream::~ZipMemberStream() = default;

// Returns 0 at the end of the member and may return fewer bytes than asked for. libzip checks the
// checksum when the data ends, so an error can still follow bytes already handed out.
Result<std::size_t, ZipError> ZipMemberStream::read(char* buffer, std::size_t size) {
  zip_int64_t n = zip_fread(impl_->file, buffer, size);
  if (n < 0) return Err(ZipError{ZipError::Kind::Archive, zip_file_strerror(impl_->file)});
  return static_cast<std::size_t>(n);
}

Result<ZipMemberStream, ZipError> ZipReader::open_member(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (!file) return Err(detail_zip_reader::open_member_error(impl_->archive));
  auto impl = std::make_unique<ZipMemberStream::Impl>();
  impl->file = file;
  return ZipMemberStream(std::move(impl));
}

// Pushes the member into sink in chunks of at most 1 MiB and returns the byte count. After an
// error the sink may already hold part of the data, which the caller must drop.
Result<std::uint64_t, ZipError> ZipReader::copy_member(std::uint64_t index, std::uint64_t limit,
                                                       const std::function<bool(std::string_view)>& sink) const {
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (!file) return Err(detail_zip_reader::archive_error(impl_->archive));
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  Result<std::uint64_t, ZipError> outcome = std::uint64_t{0};
  while (true) {
    // Never more than one byte past the limit is read.
    const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), limit - total + 1);
    zip_int64_t n = zip_fread(file, buffer.data(), wanted);
    if (n < 0) {
      outcome = Err(ZipError{ZipError::Kind::Archive, zip_file_strerror(file)});
      break;
    }
    if (n == 0) {
      outcome = total;
      break;
    }
    auto got = static_cast<std::uint64_t>(n);
    // Tested before the sink is called, so the sink never gets a byte beyond the limit. It also
    // keeps total at or below limit, so limit - total cannot wrap.
    if (total + got > limit) {
      outcome = Err(ZipError{ZipError::Kind::LimitReached, "member exceeds the size limit"});
      break;
    }
    total += got;
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      outcome = Err(ZipError{ZipError::Kind::Sink, "the copy was refused"});
      break;
    }
  }
  // Every way out of the loop is a break, so the member is closed once here; the error text above
  // has to be fetched before this call frees the file.
  zip_fclose(file);
  return outcome;
}

}  // namespace kiv::common::zip
