/*
 * Turns a list of archive entries into a tar stream, gzip-compressed if asked, and writes it to
 * disk as it is made. The public functions create one writer, add the entries in the given order
 * and then close it. Each add emits any long-name or pax records first, then the 512-byte header,
 * then file data padded to a block. All these bytes pass through one routine that counts them
 * before compression and hands them to the file or to zlib. Closing uses that count to pad the
 * archive's end, so it has to come last.
 */
#include "support/unitypackage_builder.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kiv::test {

namespace unitypackage_builder_detail {

// The tar stream is made here (headers after POSIX ustar, GNU long-name
// records and pax extended headers, as exporters write them) and deflated
// with zlib into a gzip member, so the same writer serves every build.
constexpr std::size_t kBlock = 512;
// Tar output is padded to whole records of this size, as tar programs do.
constexpr std::size_t kRecord = 10240;

// Holds the output stream and the zlib state for one archive. The destructor frees the zlib state
// but does not finish the archive: without a call to `close` the end blocks and the gzip trailer
// are absent.
class PackageWriter {
 public:
  PackageWriter(const std::filesystem::path& out, const PackageOptions& options)
      : out_(out, std::ios::binary | std::ios::trunc), options_(options) {
    if (!out_) throw std::runtime_error("open: cannot write " + out.string());
    if (options_.gzip) {
      // windowBits 15 + 16: a gzip wrapper; its header carries no time, so
      // the same entries give the same bytes on every run (the fuzz seeds
      // are committed).
      if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip: deflateInit2 failed");
      }
      // Set after zlib's setup succeeds, so it guards `deflateEnd` and also selects the compressed
      // path in `put` and `close`.
      z_open_ = true;
    }
  }
  ~PackageWriter() {
    if (z_open_) deflateEnd(&z_);
  }
  // A copy would share zlib's internal state, and both destructors would then end it.
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  void add(const PackageEntry& e) {
    std::string name = e.path;
    if (e.type == PackageEntry::Type::Directory && (name.empty() || name.back() != '/')) name += '/';
    const bool is_file = e.type == PackageEntry::Type::File;
    // Links and directories get size 0 and their `data` is ignored. A reader skips ahead by this
    // size, so it has to match what is written after the header.
    const std::uint64_t size = is_file ? e.data.size() : 0;
    const char type = e.type == PackageEntry::Type::File        ? '0'
                      : e.type == PackageEntry::Type::Directory ? '5'
                      : e.type == PackageEntry::Type::Symlink   ? '2'
                                                                : '1';
    const unsigned mode = e.type == PackageEntry::Type::Directory ? 0755 : 0644;
    const std::string& link = e.link_target;
    switch (options_.dialect) {
      // Plain ustar has no extension records, so a name that cannot be split or a link over 100
      // bytes throws instead of being cut.
      case TarDialect::Ustar: {
        std::string prefix;
        std::string short_name;
        if (!split_ustar(name, prefix, short_name)) throw std::runtime_error("header: Pathname too long");
        if (link.size() > 100) throw std::runtime_error("header: Link contents too long");
        put(header(short_name, prefix, mode, size, type, link, false));
        break;
      }
      case TarDialect::Gnu:
        // The long records come before the header they describe, which itself carries just the
        // first 100 bytes. A name of exactly 100 bytes fills the field without a NUL and needs no
        // record.
        if (link.size() > 100) long_record("././@LongLink", 'K', link);
        if (name.size() > 100) long_record("././@LongLink", 'L', name);
        put(header(name.substr(0, 100), "", mode, size, type, link.substr(0, 100), true));
        break;
      case TarDialect::Pax: {
        std::string prefix;
        std::string short_name;
        std::string records;
        const bool name_fits = split_ustar(name, prefix, short_name);
        // Names go as raw bytes, marked so: what an archiver does when the
        // C locale cannot tell the names' character set.
        if (!ascii(name) || !ascii(link)) records += pax_record("hdrcharset", "BINARY");
        if (!name_fits || !ascii(name)) records += pax_record("path", name);
        if (link.size() > 100 || !ascii(link)) records += pax_record("linkpath", link);
        if (!name_fits || !ascii(name)) {
          // The ustar fields then hold a shortened stand-in; readers take the
          // name from the extended header.
          prefix.clear();
          short_name = ascii_tail(name);
        }
        // An 'x' header applies to the next entry, so it and its records go out before the real
        // header. An entry with a short ASCII name and link gets none.
        if (!records.empty()) {
          const std::string base = ascii_tail(name);
          put(header(("PaxHeader/" + base).substr(0, 100), "", 0644, records.size(), 'x', "", false));
          put_padded(records);
        }
        put(header(short_name, prefix, mode, size, type, link.size() <= 100 && ascii(link) ? link : ascii_tail(link),
                   false));
        break;
      }
    }
    if (is_file) put_padded(e.data);
  }

  void close() {
    std::string end(2 * kBlock, '\0');
    // Two zero blocks end a tar. With 2048 bytes written, 2048 + 1024 leaves 7168 bytes of padding
    // to reach 10240; the outer modulo adds nothing when the total is already a whole record.
    end.append((kRecord - (written_ + end.size()) % kRecord) % kRecord, '\0');
    put(end);
    if (z_open_) deflate_out(Z_FINISH);
    out_.flush();
    // Stream errors stick, so this one check after the flush also catches a write that failed
    // earlier.
    if (!out_) throw std::runtime_error("close: write failed");
  }

 private:
  static bool ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  // The last path component with non-ASCII bytes replaced, at most 100 bytes.
  static std::string ascii_tail(const std::string& s) {
    std::string trimmed = s;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    std::string tail = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    for (char& c : tail) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
    return tail.substr(0, 100);
  }
  // Splits `name` into the ustar prefix (<= 155 bytes) and name (<= 100).
  static bool split_ustar(const std::string& name, std::string& prefix, std::string& rest) {
    if (name.size() <= 100) {
      prefix.clear();
      rest = name;
      return true;
    }
    // Starts at the first slash position that leaves at most 100 bytes behind it, and stops at
    // 155, the prefix limit. A 150-byte name is searched from index 49, where the rest is exactly
    // 100 bytes. A trailing slash is no split point, as the name field would be empty.
    for (std::size_t i = name.size() > 101 ? name.size() - 101 : 0; i < name.size() && i <= 155; ++i) {
      if (name[i] == '/' && i + 1 < name.size() && name.size() - i - 1 <= 100) {
        prefix = name.substr(0, i);
        rest = name.substr(i + 1);
        return true;
      }
    }
    return false;
  }
  static void octal(char* field, std::size_t width, std::uint64_t value) {
    // width - 1 digits and a terminating NUL.
    std::string digits(width - 1, '0');
    // Fills digits from the right: 0644 in a field of 8 gives "0000644". Value left over after the
    // last digit means overflow; the 12-byte size field holds up to 8^11 - 1.
    for (std::size_t i = width - 1; i-- > 0 && value != 0; value >>= 3) digits[i] = static_cast<char>('0' + (value & 7));
    if (value != 0) throw std::runtime_error("header: number too large for its field");
    std::memcpy(field, digits.data(), width - 1);
    field[width - 1] = '\0';
  }
  static std::string header(const std::string& name, const std::string& prefix, unsigned mode, std::uint64_t size,
                            char type, const std::string& link, bool gnu) {
    std::string h(kBlock, '\0');
    std::memcpy(&h[0], name.data(), std::min<std::size_t>(name.size(), 100));
    octal(&h[100], 8, mode);
    octal(&h[108], 8, 0);
    octal(&h[116], 8, 0);
    octal(&h[124], 12, size);
    // A constant modification time, like the zero owner and group above, keeps the headers
    // identical between runs.
    octal(&h[136], 12, 1700000000);
    // The checksum is defined over the header with its own field as spaces, so they are set before
    // summing. The highest possible sum, 512 * 255, fits six octal digits.
    std::memset(&h[148], ' ', 8);
    h[156] = type;
    std::memcpy(&h[157], link.data(), std::min<std::size_t>(link.size(), 100));
    std::memcpy(&h[257], gnu ? "ustar  " : "ustar\0" "00", 8);
    // The GNU layout uses this area for other fields, so it stays zero there.
    if (!gnu) std::memcpy(&h[345], prefix.data(), std::min<std::size_t>(prefix.size(), 155));
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    char check[8];
    std::snprintf(check, sizeof check, "%06o", sum);
    std::memcpy(&h[148], check, 7);  // six digits and a NUL; the space stays
    return h;
  }
  // One "LEN key=value\n" record; LEN counts the whole record, itself too.
  static std::string pax_record(const std::string& key, const std::string& value) {
    const std::size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
    std::size_t len = body + 1;
    while (std::to_string(len).size() + body != len) len = std::to_string(len).size() + body;
    return std::to_string(len) + " " + key + "=" + value + "\n";
  }
  void long_record(const std::string& name, char type, const std::string& value) {
    // The size includes the terminating NUL that is appended to the value.
    put(header(name, "", 0644, value.size() + 1, type, "", true));
    put_padded(value + '\0');
  }
  void put_padded(const std::string& data) {
    put(data);
    // Data already a multiple of 512, or empty, gets no padding.
    put(std::string((kBlock - data.size() % kBlock) % kBlock, '\0'));
  }
  void put(const std::string& data) {
    written_ += data.size();
    if (!z_open_) {
      out_.write(data.data(), static_cast<std::streamsize>(data.size()));
      return;
    }
    // zlib's input pointer is not const, but deflate only reads from it. `deflate_out` consumes
    // all the input before returning, so no pointer to `data` is needed afterwards.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    deflate_out(Z_NO_FLUSH);
  }
  void deflate_out(int flush) {
    char buf[16384];
    int r = Z_OK;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      r = deflate(&z_, flush);
      // Other results pass: an empty `put` can return Z_BUF_ERROR, which just means there was
      // nothing to do.
      if (r == Z_STREAM_ERROR) throw std::runtime_error("gzip: deflate failed");
      out_.write(buf, static_cast<std::streamsize>(sizeof buf - z_.avail_out));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  }

  std::ofstream out_;
  PackageOptions options_;
  z_stream z_{};
  bool z_open_ = false;
  std::uint64_t written_ = 0;
};

}  // namespace unitypackage_builder_detail

// The GUID is used as given, both as the folder name and inside the meta text, so the two agree.
std::vector<PackageEntry> asset_entries(const std::string& guid, const std::string& pathname_text,
                                        const std::string& asset_data) {
  return {
      PackageEntry{guid + "/pathname", pathname_text},
      PackageEntry{guid + "/asset", asset_data},
      PackageEntry{guid + "/asset.meta", "fileFormatVersion: 2\nguid: " + guid + "\n"},
  };
}

// An existing file is overwritten. If an entry throws, what was written before it stays on disk as
// an incomplete archive.
void write_unity_package(const std::filesystem::path& out, const std::vector<PackageEntry>& entries,
                         const PackageOptions& options) {
  unitypackage_builder_detail::PackageWriter writer(out, options);
  for (const auto& e : entries) writer.add(e);
  writer.close();
}

void write_unity_package_streamed(
    const std::filesystem::path& out,
    const std::function<void(const std::function<void(const std::string&, const std::string&)>&)>& produce,
    const PackageOptions& options) {
  unitypackage_builder_detail::PackageWriter writer(out, options);
  // Each entry is written before the callback returns, so one at a time is in memory. The callback
  // refers to the local writer and must not be kept after `produce` returns; its entries are plain
  // files.
  produce([&](const std::string& path, const std::string& data) { writer.add(PackageEntry{path, data}); });
  writer.close();
}

}  // namespace kiv::test
