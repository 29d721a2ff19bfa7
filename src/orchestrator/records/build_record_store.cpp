#include "orchestrator/records/build_record_store.hpp"

#include <cerrno>
#include <cstring>

#include <string>
#include <utility>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "common/winpath.hpp"

namespace kiv::orchestrator {
namespace fs = std::filesystem;

namespace {

// Generous bound: a record embeds the whole source inspection.
constexpr std::uint64_t kMaxBuildRecordBytes = 64ull << 20;

common::FsError build_record_store_error(common::FsErrorKind kind, std::string message) {
  return common::FsError{kind, 0, std::move(message)};
}

}  // namespace

bool is_valid_build_record_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  // A record is a file named after its id: a device name would open the
  // device on Windows.
  return !winpath::is_reserved_device_name(id);
}

Result<BuildRecordV01, common::FsError> read_build_record(const fs::path& folder, std::string_view id) {
  if (!is_valid_build_record_id(id)) {
    return Err(build_record_store_error(common::FsErrorKind::InvalidPath, "invalid build record id"));
  }
  auto text = common::read_file_bounded(folder / (std::string(id) + ".json"), kMaxBuildRecordBytes);
  if (!text) return Err(std::move(text.error()));
  auto record = parse_build_record(*text);
  if (!record) {
    return Err(build_record_store_error(common::FsErrorKind::Io, "invalid build record: " + record.error()));
  }
  return std::move(*record);
}

Result<void, common::FsError> write_build_record(const fs::path& folder, const BuildRecordV01& record) {
  if (record.schema_version != "0.1") {
    return Err(build_record_store_error(common::FsErrorKind::Io, "unsupported build record version"));
  }
  if (!is_valid_build_record_id(record.record_id)) {
    return Err(build_record_store_error(common::FsErrorKind::InvalidPath, "invalid build record id"));
  }
  std::string text = json::to_pretty(record);
  text.push_back('\n');
  // A temporary file left by an interrupted write of this id is another
  // writer's: the id stays blocked until someone removes it.
  const fs::path temp = folder / ("." + record.record_id + ".tmp");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(temp, ec))) {
    return Err(common::FsError{common::FsErrorKind::AlreadyExists, EEXIST,
                               "cannot create " + common::path_to_utf8(temp) + ": " + std::strerror(EEXIST)});
  }
  return common::write_file_once(folder / (record.record_id + ".json"), temp, text,
                                 /*create_parent_directories=*/true);
}

}  // namespace kiv::orchestrator
