#include "orchestrator/plan_stores/record_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace detail_record_files {

RecordStoreError::Kind kind_of_errno(int errno_value) {
  if (errno_value == ENOENT) return RecordStoreError::Kind::NotFound;
  if (errno_value == EEXIST) return RecordStoreError::Kind::AlreadyExists;
  return RecordStoreError::Kind::Other;
}

RecordStoreError from_fs_error(const common::FsError& error) {
  RecordStoreError out;
  if (error.os_error != 0) {
    out.kind = kind_of_errno(error.os_error);
    out.text = error.message + " (os error " + std::to_string(error.system_error().value()) + ")";
  } else {
    out.kind = error.kind == common::FsErrorKind::NotFound ? RecordStoreError::Kind::NotFound
                                                          : RecordStoreError::Kind::Other;
    out.text = error.message;
  }
  return out;
}

struct TempFile {
  fs::path final_path;
  fs::path temp_path;
};

// The temporary files this process is writing now. A ".<id>.tmp" found on
// disk that is not among them was left by a write that failed or by a
// process that ended mid-write, and is replaced; one that is among them
// belongs to a concurrent writer of the same id, which keeps it.
std::mutex& in_flight_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<fs::path>& in_flight_temps() {
  static std::set<fs::path> paths;
  return paths;
}

// Holds a temporary path in the in-flight set until the write ends.
class InFlightTemp {
 public:
  InFlightTemp() = default;
  InFlightTemp(const InFlightTemp&) = delete;
  InFlightTemp& operator=(const InFlightTemp&) = delete;
  ~InFlightTemp() {
    if (path_.empty()) return;
    std::lock_guard lock(in_flight_mutex());
    in_flight_temps().erase(path_);
  }
  // False when another write of this process holds `path`.
  bool claim(const fs::path& path) {
    std::lock_guard lock(in_flight_mutex());
    if (!in_flight_temps().insert(path).second) return false;
    path_ = path;
    return true;
  }

 private:
  fs::path path_;
};

// Creates the root, then writes and flushes the temporary file. A failure
// after the file was created removes it again.
Result<TempFile, RecordStoreError> write_temp(const fs::path& root, std::string_view id,
                                              std::string_view bytes, InFlightTemp& claim) {
  if (auto made = common::create_private_directories(root); !made) {
    return Err(from_fs_error(made.error()));
  }
  TempFile files{root / common::path_from_utf8(std::string(id) + ".json"),
                 root / common::path_from_utf8("." + std::string(id) + ".tmp")};
  if (!claim.claim(files.temp_path)) {
    return Err(record_system_error("cannot create " + common::path_to_utf8(files.temp_path),
                                   std::make_error_code(std::errc::file_exists)));
  }
  const auto open_temp = [&] {
    return common::File::open(files.temp_path,
                              {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateNew});
  };
  auto opened = open_temp();
  if (!opened && opened.error() == std::errc::file_exists) {
    // Left by an earlier write that never finished: no writer holds it.
    (void)common::remove_file(files.temp_path);
    opened = open_temp();
  }
  if (!opened) {
    return Err(record_system_error("cannot create " + common::path_to_utf8(files.temp_path),
                                   opened.error()));
  }
  std::error_code failure;
  if (auto written = opened->write_all(bytes); !written) failure = written.error();
  if (!failure) {
    if (auto synced = opened->sync(); !synced) failure = synced.error();
  }
  if (auto closed = opened->close(); !closed && !failure) failure = closed.error();
  if (failure) {
    (void)common::remove_file(files.temp_path);
    return Err(record_system_error("cannot write " + common::path_to_utf8(files.temp_path),
                                   failure));
  }
  return files;
}

}  // namespace detail_record_files

bool is_valid_record_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  const bool plain = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  // "<id>.json" is a device on Windows when the id is a device name ("CON").
  return plain && !winpath::portable_file_name_fault(id);
}

RecordStoreError record_system_error(std::string_view what, const std::error_code& error) {
  return RecordStoreError{detail_record_files::kind_of_errno(common::portable_errno(error)),
                          std::string(what) + ": " + common::os_error_text(error)};
}

Result<fs::path, RecordStoreError> write_record_once(const fs::path& root, std::string_view id,
                                                     std::string_view bytes) {
  detail_record_files::InFlightTemp claim;
  KIV_TRY(auto files, detail_record_files::write_temp(root, id, bytes, claim));
  // The temporary file takes the final name only when that name is free.
  if (auto published = common::publish_no_replace(files.temp_path, files.final_path); !published) {
    (void)common::remove_file(files.temp_path);
    return Err(record_system_error("cannot link " + common::path_to_utf8(files.final_path),
                                   published.error()));
  }
  return files.final_path;
}

Result<fs::path, RecordStoreError> write_record_replacing(const fs::path& root, std::string_view id,
                                                          std::string_view bytes) {
  detail_record_files::InFlightTemp claim;
  KIV_TRY(auto files, detail_record_files::write_temp(root, id, bytes, claim));
  if (auto replaced = common::replace_file(files.temp_path, files.final_path); !replaced) {
    (void)common::remove_file(files.temp_path);
    return Err(record_system_error("cannot rename " + common::path_to_utf8(files.temp_path),
                                   replaced.error()));
  }
  return files.final_path;
}

std::vector<fs::path> remove_stale_record_temps(const fs::path& root) {
  std::vector<fs::path> removed;
  auto listed = common::list_directory(root);
  if (!listed) return removed;
  for (const common::DirectoryEntry& entry : *listed) {
    const std::string& name = entry.name;
    if (entry.kind != common::FileKind::Regular || name.size() < 6 || name.front() != '.' || !name.ends_with(".tmp")) {
      continue;
    }
    if (!is_valid_record_id(std::string_view(name).substr(1, name.size() - 5))) continue;
    const fs::path path = root / common::path_from_utf8(name);
    detail_record_files::InFlightTemp claim;
    if (!claim.claim(path)) continue;  // a write of this process is under way
    if (common::remove_file(path)) removed.push_back(path);
  }
  return removed;
}

Result<std::optional<std::string>, RecordStoreError> read_record_file(const fs::path& root,
                                                                      std::string_view id) {
  auto bytes = common::read_file_bounded(root / common::path_from_utf8(std::string(id) + ".json"), kMaxRecordFileBytes);
  if (!bytes) {
    if (bytes.error().kind == common::FsErrorKind::NotFound) return std::optional<std::string>();
    return Err(detail_record_files::from_fs_error(bytes.error()));
  }
  return std::optional<std::string>(std::move(bytes).value());
}

Result<std::vector<std::string>, RecordStoreError> list_record_ids(const fs::path& root) {
  std::error_code ec;
  (void)fs::status(root, ec);
  if (ec) return std::vector<std::string>{};
  auto listed = common::list_directory(root);
  if (!listed) {
    return Err(record_system_error("cannot list " + common::path_to_utf8(root), listed.error()));
  }
  std::vector<std::string> ids;
  for (const common::DirectoryEntry& entry : *listed) {
    // Names that are not UTF-8 get U+FFFD, which no id allows.
    const std::string name = common::to_utf8_lossy(entry.name);
    if (name.size() >= 5 && name.ends_with(".json")) {
      std::string id = name.substr(0, name.size() - 5);
      if (!id.starts_with('.')) ids.push_back(std::move(id));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace kiv::orchestrator
