// The version texts of an executable's version resource ("ProductVersion"
// and "FileVersion" of each of its string tables), as Windows answers them
// through its version-information services.
//
// On Windows the system reader asks GetFileVersionInfoSizeW,
// GetFileVersionInfoW and VerQueryValueW. Where those services are absent it
// parses the Portable Executable file itself: the resource directory, the
// RT_VERSION entry and the VS_VERSIONINFO block with its StringFileInfo
// tables, reading the file through bounded reads only. Both give the same
// list and the same messages. Tests substitute a fake.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kiv::platform {

class FileVersionReader {
 public:
  virtual ~FileVersionReader() = default;
  // The non-empty, distinct version texts of `executable`, "ProductVersion"
  // before "FileVersion" and, for each name, the string tables in the order
  // of "\VarFileInfo\Translation" (0409/04B0 without one); or a message.
  virtual Result<std::vector<std::string>, std::string> read_version_strings(
      const std::filesystem::path& executable) const = 0;
};

// The reader of this system: the version services on Windows, the
// Portable Executable parser elsewhere.
std::shared_ptr<const FileVersionReader> system_file_version_reader();

// The Portable Executable parser, on every system.
std::shared_ptr<const FileVersionReader> pe_file_version_reader();

// The reader's work on a file's bytes, for tests: the same list, or the
// message the file would get, naming it as `name`.
Result<std::vector<std::string>, std::string> read_pe_version_strings(std::string_view bytes,
                                                                      std::string_view name);

}  // namespace kiv::platform
