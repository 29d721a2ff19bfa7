// A small deterministic zip writer for local VPM archives: regular file
// entries only, raw deflate at level 6, fixed time stamp (1980-01-01 00:00,
// DOS date 0x0021, time 0), Unix mode 0100644 in the external attributes,
// "made by" Unix, no extra fields, no comment, no encryption and no Zip64.
//
// Entries are written in one pass: a local header whose CRC and sizes are
// filled in after the data (the header is rewritten in place), the deflated
// data, and at `finish` the central directory. An archive that would need
// Zip64 (an entry or an offset past 4 GiB, more than 65,535 entries) is
// refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

class ZipWriter {
 public:
  // Creates (or truncates) the archive file.
  static Result<ZipWriter, project_manager::IoError> create(const std::filesystem::path& path);
  ~ZipWriter();
  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&& other) noexcept;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry named `name` (UTF-8, "/" separated); the previous entry
  // must have been ended.
  Result<void, project_manager::IoError> begin_entry(std::string_view name);
  Result<void, project_manager::IoError> write(std::string_view bytes);
  Result<void, project_manager::IoError> end_entry();
  // Writes the central directory, flushes the file to disk and closes it.
  Result<void, project_manager::IoError> finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kiv::unity_bridge
