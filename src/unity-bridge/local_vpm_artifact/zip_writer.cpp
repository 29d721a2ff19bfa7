/*
 * Writes a zip archive in one forward pass, reusing one deflate stream for all entries. An entry
 * goes through `begin_entry`, any number of `write` calls and `end_entry`; `finish` comes last,
 * once the final entry has ended. The shared `State` counts the bytes written, so that an entry
 * remembers where its local header starts, and lists the entries for the central directory. A
 * failed write to the file marks the state as failed, and later calls then report misuse.
 */
#include "unity-bridge/local_vpm_artifact/zip_writer.hpp"

#include <zlib.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "common/file_io.hpp"

namespace kiv::unity_bridge {

using project_manager::IoError;
using project_manager::IoErrorKind;

namespace detail_zip_writer {

// Largest value a 32-bit size or offset field can hold; the limit checks test 64-bit sums against
// it before they are cast down.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
// Day 1 in bits 0 to 4 and month 1 in bits 5 to 8 (1 + 32 = 0x21); the year bits count from 1980
// and are 0.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 20u;  // Unix, 2.0
constexpr std::uint16_t kFlagUtf8Names = 0x0800;
constexpr std::uint16_t kMethodDeflate = 8;
// The upper 16 bits hold the Unix mode: 0100644 is 0x81A4, so the field is 0x81A40000.
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;
constexpr std::size_t kLocalHeaderSize = 30;

// Zip fields are little-endian whatever the machine's own order: 0x0800 goes out as 00 08.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

IoError zip_error(std::string message) { return project_manager::io_error(IoErrorKind::Other, std::move(message)); }

// Sizes and offset are 64 bits wide, so a sum past 4 GiB reaches the limit checks instead of
// wrapping.
struct Entry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t offset = 0;
};

// Called twice per entry: with zero CRC and sizes before the data, then with the real values. Both
// times it gives 30 bytes plus the name, so the second header covers the first exactly.
std::string local_header(const Entry& e) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, kVersionNeeded);
  put16(h, kFlagUtf8Names);
  put16(h, kMethodDeflate);
  put16(h, kDosTime);
  put16(h, kDosDate);
  put32(h, e.crc);
  put32(h, static_cast<std::uint32_t>(e.compressed));
  put32(h, static_cast<std::uint32_t>(e.uncompressed));
  put16(h, static_cast<std::uint16_t>(e.name.size()));
  put16(h, 0);
  h += e.name;
  return h;
}

}  // namespace detail_zip_writer

// Lives on the heap behind `state_`: zlib's internal state points back at its z_stream, so `z`
// must keep its address when a ZipWriter is moved.
struct ZipWriter::State {
  common::File fd;
  std::uint64_t offset = 0;  // bytes written so far
  std::vector<detail_zip_writer::Entry> entries;
  bool in_entry = false;
  bool failed = false;
  z_stream z{};
  bool z_ready = false;
  std::string out_buffer;

  ~State() {
    if (z_ready) deflateEnd(&z);
  }

  Result<void, IoError> write_raw(std::string_view bytes) {
    if (auto written = fd.write_all(bytes); !written) {
      failed = true;
      return Err(project_manager::os_io_error(written.error()));
    }
    // The header rewrite in `end_entry` goes around this method, because its bytes are already
    // counted here.
    offset += bytes.size();
    return ok;
  }

  // Runs deflate over `input` (with `flush`), writing what it produces.
  Result<void, IoError> deflate_bytes(std::string_view input, int flush) {
    auto& e = entries.back();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    // Without a flush the loop ends once deflate leaves room in the buffer, which means all input
    // is taken. With Z_FINISH it goes on until Z_STREAM_END.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out_buffer.data());
      z.avail_out = static_cast<uInt>(out_buffer.size());
      int rc = deflate(&z, flush);
      // Z_BUF_ERROR is let through: it only says that no progress was possible, as after a round
      // that filled the buffer exactly.
      if (rc == Z_STREAM_ERROR) {
        failed = true;
        return Err(detail_zip_writer::zip_error("zip compression failed"));
      }
      const std::size_t produced = out_buffer.size() - z.avail_out;
      e.compressed += produced;
      // Tested before the write, so nothing past the limit reaches the file.
      if (e.compressed > detail_zip_writer::kMax32 ||
          offset + produced > detail_zip_writer::kMax32) {
        failed = true;
        return Err(detail_zip_writer::zip_error("zip archive would exceed 4 GiB (Zip64 is not written)"));
      }
      KIV_TRY_VOID(write_raw(std::string_view(out_buffer.data(), produced)));
      if (flush == Z_FINISH && rc == Z_STREAM_END) break;
    } while (z.avail_out == 0 || (flush == Z_FINISH));
    return ok;
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&& other) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept = default;

Result<ZipWriter, IoError> ZipWriter::create(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  auto file = common::File::open(
      path, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateOrTruncate, .mode = 0644});
  if (!file) return Err(project_manager::os_io_error(file.error()));
  state->fd = std::move(file).value();
  state->out_buffer.resize(256 * 1024);
  return ZipWriter(std::move(state));
}

Result<void, IoError> ZipWriter::begin_entry(std::string_view name) {
  State& s = *state_;
  if (s.failed || s.in_entry) return Err(detail_zip_writer::zip_error("zip writer misuse"));
  if (name.empty() || name.size() > 0xffff) return Err(detail_zip_writer::zip_error("invalid zip entry name"));
  if (s.entries.size() >= 0xffff) {
    return Err(detail_zip_writer::zip_error("too many zip entries (Zip64 is not written)"));
  }
  if (s.offset > detail_zip_writer::kMax32) {
    return Err(detail_zip_writer::zip_error("zip archive would exceed 4 GiB (Zip64 is not written)"));
  }
  detail_zip_writer::Entry e;
  e.name = std::string(name);
  e.offset = s.offset;
  s.entries.push_back(e);
  KIV_TRY_VOID(s.write_raw(detail_zip_writer::local_header(s.entries.back())));
  // A reset keeps zlib's memory and settings for the next entry; only the first entry pays for the
  // set-up.
  if (s.z_ready) {
    if (deflateReset(&s.z) != Z_OK) return Err(detail_zip_writer::zip_error("zip compression failed"));
  } else {
    // Negative window bits select raw deflate, without zlib's own header and checksum, as zip
    // requires.
    if (deflateInit2(&s.z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Err(detail_zip_writer::zip_error("zip compression failed"));
    }
    s.z_ready = true;
  }
  s.in_entry = true;
  return ok;
}

Result<void, IoError> ZipWriter::write(std::string_view bytes) {
  State& s = *state_;
  if (s.failed || !s.in_entry) return Err(detail_zip_writer::zip_error("zip writer misuse"));
  auto& e = s.entries.back();
  e.uncompressed += bytes.size();
  if (e.uncompressed > detail_zip_writer::kMax32) {
    s.failed = true;
    return Err(detail_zip_writer::zip_error("zip entry larger than 4 GiB (Zip64 is not written)"));
  }
  // crc32 takes a 32-bit length; feed large pieces in slices.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t n = std::min<std::size_t>(rest.size(), 1u << 30);
    e.crc = static_cast<std::uint32_t>(
        crc32(e.crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(n)));
    KIV_TRY_VOID(s.deflate_bytes(rest.substr(0, n), Z_NO_FLUSH));
    rest.remove_prefix(n);
  }
  return ok;
}

Result<void, IoError> ZipWriter::end_entry() {
  State& s = *state_;
  if (s.failed || !s.in_entry) return Err(detail_zip_writer::zip_error("zip writer misuse"));
  // Empty input only drains what deflate still holds. An entry that got no data at all becomes the
  // 2-byte empty stream.
  KIV_TRY_VOID(s.deflate_bytes({}, Z_FINISH));
  s.in_entry = false;
  // The header now gets its CRC and sizes, in place.
  const auto& e = s.entries.back();
  const std::string header = detail_zip_writer::local_header(e);
  if (auto written = s.fd.write_all_at(e.offset, header); !written) {
    s.failed = true;
    return Err(project_manager::os_io_error(written.error()));
  }
  return ok;
}

Result<void, IoError> ZipWriter::finish() {
  State& s = *state_;
  if (s.failed || s.in_entry || !s.fd.valid()) return Err(detail_zip_writer::zip_error("zip writer misuse"));
  // Taken now, because `write_raw` moves the offset on when the directory goes out.
  const std::uint64_t directory_offset = s.offset;
  std::string dir;
  for (const auto& e : s.entries) {
    detail_zip_writer::put32(dir, 0x02014b50);
    detail_zip_writer::put16(dir, detail_zip_writer::kVersionMadeBy);
    detail_zip_writer::put16(dir, detail_zip_writer::kVersionNeeded);
    detail_zip_writer::put16(dir, detail_zip_writer::kFlagUtf8Names);
    detail_zip_writer::put16(dir, detail_zip_writer::kMethodDeflate);
    detail_zip_writer::put16(dir, detail_zip_writer::kDosTime);
    detail_zip_writer::put16(dir, detail_zip_writer::kDosDate);
    detail_zip_writer::put32(dir, e.crc);
    detail_zip_writer::put32(dir, static_cast<std::uint32_t>(e.compressed));
    detail_zip_writer::put32(dir, static_cast<std::uint32_t>(e.uncompressed));
    detail_zip_writer::put16(dir, static_cast<std::uint16_t>(e.name.size()));
    detail_zip_writer::put16(dir, 0);  // extra
    detail_zip_writer::put16(dir, 0);  // comment
    detail_zip_writer::put16(dir, 0);  // disk
    detail_zip_writer::put16(dir, 0);  // internal attributes
    detail_zip_writer::put32(dir, detail_zip_writer::kExternalAttributes);
    detail_zip_writer::put32(dir, static_cast<std::uint32_t>(e.offset));
    dir += e.name;
  }
  // Taken before the end record joins the same buffer; 22 is the length of that record. With no
  // entries both offset and size are 0 and the archive is those 22 bytes alone.
  const std::uint64_t directory_size = dir.size();
  if (directory_offset + directory_size + 22 > detail_zip_writer::kMax32) {
    s.failed = true;
    return Err(detail_zip_writer::zip_error("zip archive would exceed 4 GiB (Zip64 is not written)"));
  }
  const auto count = static_cast<std::uint16_t>(s.entries.size());
  detail_zip_writer::put32(dir, 0x06054b50);
  detail_zip_writer::put16(dir, 0);  // this disk
  detail_zip_writer::put16(dir, 0);  // disk of the directory
  detail_zip_writer::put16(dir, count);
  detail_zip_writer::put16(dir, count);
  detail_zip_writer::put32(dir, static_cast<std::uint32_t>(directory_size));
  detail_zip_writer::put32(dir, static_cast<std::uint32_t>(directory_offset));
  detail_zip_writer::put16(dir, 0);  // comment length
  KIV_TRY_VOID(s.write_raw(dir));
  // The sync precedes the close, so success is reported only after the flush to disk worked.
  if (auto synced = s.fd.sync(); !synced) {
    s.failed = true;
    return Err(project_manager::os_io_error(synced.error()));
  }
  if (auto closed = s.fd.close(); !closed) return Err(project_manager::os_io_error(closed.error()));
  return ok;
}

}  // namespace kiv::unity_bridge
