// Writes Unity packages for tests and benches: gzip-compressed tar streams
// of GUID folders holding "pathname", "asset" and "asset.meta", in any of
// the tar dialects exporters produce (ustar, GNU long names, pax), with raw
// entry names (backslashes, "./", Japanese), link entries and extra lines in
// pathname records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kiv::test {

enum class TarDialect { Ustar, Gnu, Pax };

struct PackageEntry {
  enum class Type { File, Directory, Symlink, Hardlink };
  std::string path;  // raw name bytes, written as given
  std::string data;
  Type type = Type::File;
  std::string link_target;
};

struct PackageOptions {
  TarDialect dialect = TarDialect::Pax;
  bool gzip = true;  // false writes a plain tar
};

// The three entries of one asset: guid/pathname (holding `pathname_text`
// exactly), guid/asset and guid/asset.meta.
std::vector<PackageEntry> asset_entries(const std::string& guid, const std::string& pathname_text,
                                        const std::string& asset_data = "data");

void write_unity_package(const std::filesystem::path& out, const std::vector<PackageEntry>& entries,
                         const PackageOptions& options = {});

// Streams a large package without holding its entries: `produce` is called
// with a callback that adds one file entry; the data is generated in place.
void write_unity_package_streamed(
    const std::filesystem::path& out,
    const std::function<void(const std::function<void(const std::string& path, const std::string& data)>&)>&
        produce,
    const PackageOptions& options = {});

}  // namespace kiv::test
