#include "support/unitypackage_builder.hpp"

#ifdef _WIN32
struct archive;
#else
#include <archive.h>
#include <archive_entry.h>
#endif

#include <cstdlib>
#include <stdexcept>

namespace kiv::test {

namespace unitypackage_builder_detail {

#ifdef _WIN32
// The Windows build's libarchive holds its readers only (the sources
// scripts/windows-deps.sh compiles), so packages cannot be written there:
// a test that writes one fails with this reason.
struct PackageWriterMissing : std::runtime_error {
  PackageWriterMissing()
      : std::runtime_error("no Unity package writer in the Windows build: its libarchive has no writer") {}
};
archive* open_writer(const std::filesystem::path&, const PackageOptions&) { throw PackageWriterMissing(); }
void add_entry(archive*, const PackageEntry&) { throw PackageWriterMissing(); }
void close_writer(archive*) { throw PackageWriterMissing(); }
#else

void check(archive* a, int r, const char* what) {
  if (r < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
  }
}

archive* open_writer(const std::filesystem::path& out, const PackageOptions& options) {
  archive* a = archive_write_new();
  switch (options.dialect) {
    case TarDialect::Ustar: archive_write_set_format_ustar(a); break;
    case TarDialect::Gnu: archive_write_set_format_gnutar(a); break;
    case TarDialect::Pax: archive_write_set_format_pax_restricted(a); break;
  }
  if (options.gzip) {
    archive_write_add_filter_gzip(a);
    // No modification time in the gzip header: the same entries give the
    // same bytes on every run (the fuzz seeds are committed).
    check(a, archive_write_set_filter_option(a, "gzip", "timestamp", nullptr), "gzip option");
  } else {
    archive_write_add_filter_none(a);
  }
  check(a, archive_write_open_filename(a, out.c_str()), "open");
  return a;
}

void add_entry(archive* a, const PackageEntry& e) {
  archive_entry* entry = archive_entry_new();
  // The plain setter keeps the bytes as given (the _utf8 one needs a locale).
  archive_entry_copy_pathname(entry, e.path.c_str());
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_mtime(entry, 1700000000, 0);
  switch (e.type) {
    case PackageEntry::Type::File:
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
      break;
    case PackageEntry::Type::Directory:
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
      break;
    case PackageEntry::Type::Symlink:
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_copy_symlink(entry, e.link_target.c_str());
      break;
    case PackageEntry::Type::Hardlink:
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_copy_hardlink(entry, e.link_target.c_str());
      archive_entry_set_size(entry, 0);
      break;
  }
  check(a, archive_write_header(a, entry), "header");
  if (e.type == PackageEntry::Type::File && !e.data.empty()) {
    if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(a, ARCHIVE_FATAL, "data");
  }
  archive_entry_free(entry);
}

void close_writer(archive* a) {
  check(a, archive_write_close(a), "close");
  archive_write_free(a);
}
#endif

}  // namespace unitypackage_builder_detail

std::vector<PackageEntry> asset_entries(const std::string& guid, const std::string& pathname_text,
                                        const std::string& asset_data) {
  return {
      PackageEntry{guid + "/pathname", pathname_text},
      PackageEntry{guid + "/asset", asset_data},
      PackageEntry{guid + "/asset.meta", "fileFormatVersion: 2\nguid: " + guid + "\n"},
  };
}

void write_unity_package(const std::filesystem::path& out, const std::vector<PackageEntry>& entries,
                         const PackageOptions& options) {
  namespace d = unitypackage_builder_detail;
  archive* a = d::open_writer(out, options);
  for (const auto& e : entries) d::add_entry(a, e);
  d::close_writer(a);
}

void write_unity_package_streamed(
    const std::filesystem::path& out,
    const std::function<void(const std::function<void(const std::string&, const std::string&)>&)>& produce,
    const PackageOptions& options) {
  namespace d = unitypackage_builder_detail;
  archive* a = d::open_writer(out, options);
  produce([&](const std::string& path, const std::string& data) {
    d::add_entry(a, PackageEntry{path, data});
  });
  d::close_writer(a);
}

}  // namespace kiv::test
