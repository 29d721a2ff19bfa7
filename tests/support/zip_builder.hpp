// Builds zip archives in memory for tests (header only, over the raw ZIP
// writer: the test binary must link zlib).
#pragma once

#include "support/raw_zip_writer.hpp"

#include <string>
#include <vector>

namespace kiv::test_support {

struct ZipMember {
  enum class Type { File, Directory, Symlink };
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  Type type = Type::File;
};

inline std::string make_zip(const std::vector<ZipMember>& members) {
  // As an archiver on Unix writes them: Unix attributes, names as raw bytes
  // without the UTF-8 flag, files deflated, directories and links stored.
  std::vector<RawZipEntry> entries;
  for (const ZipMember& m : members) {
    RawZipEntry e;
    e.name = m.name;
    e.host = 3;
    switch (m.type) {
      case ZipMember::Type::File:
        e.content = m.content;
        e.deflate = true;
        e.external_attributes = unix_attributes(0100644);
        break;
      case ZipMember::Type::Directory:
        if (e.name.empty() || e.name.back() != '/') e.name += '/';
        e.external_attributes = unix_attributes(040755);
        break;
      case ZipMember::Type::Symlink:
        e.content = m.content;
        e.external_attributes = unix_attributes(0120777);
        break;
    }
    entries.push_back(std::move(e));
  }
  return write_raw_zip(entries);
}

}  // namespace kiv::test_support
