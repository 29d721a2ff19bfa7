/*
 * Turns a local package input into a plain Unity package file on disk. A plain input passes
 * straight through; for an embedded one the archive is hashed, a cache name is built from that
 * digest, and the member is copied into a pending file that is renamed onto the cache name at the
 * end. One process-wide mutex covers everything after the hashing, because the pending name is the
 * same for repeated calls with the same input. Failures come back as production errors, and a
 * failed extraction takes its pending file with it.
 */
#include "provider-host/yox_production_adapter/package_cache.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "common/checked_lock.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/zip/zip_reader.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::provider_host {

using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;

namespace detail_package_cache {

// One mutex for the whole process, created on first use, so that callers with different data
// folders also take turns.
std::mutex& package_cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Extracts the member into `pending`; the caller removes `pending` on failure.
Result<void, AppErrorV1> extract_to_pending(const common::zip::ZipReader& reader, std::uint64_t index,
                                            const std::filesystem::path& pending,
                                            const std::filesystem::path& target, std::uint64_t limit) {
  // Truncating matters when an interrupted run left a pending file behind: its old bytes must not
  // remain after a shorter new copy.
  auto fd = common::File::open(pending, {.access = common::FileAccess::Write,
                                         .creation = common::FileCreation::CreateOrTruncate});
  if (!fd) {
    return Err(new_yox_production_error("source_unreadable", "Create extracted package: " + common::error_text(fd.error())));
  }
  // A failed write only makes the sink answer false, which stops the copy; the file's own message
  // is kept here so that the reported error names the real cause.
  std::string write_failure;
  auto copied = reader.copy_member(index, limit, [&](std::string_view chunk) {
    auto written = fd->write_all(chunk);
    if (!written) write_failure = written.error().message();
    return static_cast<bool>(written);
  });
  if (!copied) {
    if (copied.error().kind == common::zip::ZipError::Kind::LimitReached) {
      return Err(new_yox_production_error("source_too_large", "Embedded package exceeds the intake limit."));
    }
    const std::string& text = write_failure.empty() ? copied.error().message : write_failure;
    return Err(new_yox_production_error("source_invalid", text));
  }
  // The flush comes before the rename. Otherwise a crash could leave the final name pointing at a
  // copy whose bytes had not reached the disk.
  if (auto synced = fd->sync(); !synced) {
    return Err(new_yox_production_error("source_unreadable", "Flush extracted package: " + common::error_text(synced.error())));
  }
  // The file is closed before it is renamed, and a failed close prevents the rename, so an earlier
  // copy under the target name stays as it was.
  auto published = fd->close();
  if (published) published = common::replace_file(pending, target);
  if (!published) {
    return Err(new_yox_production_error("source_unreadable",
                                        "Publish extracted package: " + common::error_text(published.error())));
  }
  return {};
}

}  // namespace detail_package_cache

// The digest text is hashed once more, so the 24 digits are not the first 24 digits of the
// archive's own digest and cannot be compared with it.
std::string cached_package_name(std::string_view source_id, std::string_view archive_digest_hex) {
  return fmt::format("{}-{}.unitypackage", common::sha256_hex(source_id),
                     common::sha256_hex(archive_digest_hex).substr(0, 24));
}

Result<CachedPackage, AppErrorV1> cache_embedded_unity_package(const std::filesystem::path& data_folder,
                                                              const orchestrator::ProductionSource& input, std::uint64_t limit) {
  if (!input.entry) return CachedPackage{common::path_from_utf8(input.path)};
  // The archive is the user's file, not ours: it is hashed before the lock so
  // that one large archive does not hold up other extractions' turns longer.
  auto digest = common::sha256_file(common::path_from_utf8(input.path));
  if (!digest) {
    return Err(new_yox_production_error("source_unreadable", "Read selected ZIP: " + digest.error().message));
  }
  const std::string digest_hex = common::to_hex_lower(std::span<const std::uint8_t>(*digest));

  // Held until the function returns, so no other call can truncate or rename this pending file
  // during the copy.
  common::CheckedLock lock(detail_package_cache::package_cache_mutex(), "Yox package cache poisoned");
  const std::filesystem::path folder = data_folder / kPackageCacheFolder;
  if (auto made = common::create_private_directories(folder); !made) {
    return Err(new_yox_production_error("source_unreadable", "Create private package cache: " + made.error().message));
  }
  const std::filesystem::path target = folder / cached_package_name(input.source_id, digest_hex);
  std::filesystem::path pending = target;
  pending.replace_extension("pending");

  auto reader = common::zip::ZipReader::open(common::path_from_utf8(input.path));
  if (!reader) {
    const char* code = reader.error().kind == common::zip::ZipError::Kind::Open ? "source_unreadable" : "source_invalid";
    return Err(new_yox_production_error(code, reader.error().message));
  }
  auto member = reader->find(*input.entry);
  if (!member) return Err(orchestrator::yox_production_error_from_zip_error(member.error().message));
  // Checks the size the member declares before anything is written. With the default limit a
  // member of 8589934592 bytes passes and one of 8589934593 is refused; the copy below applies the
  // limit again to the actual bytes.
  if (member->size > limit) {
    return Err(new_yox_production_error(
        "source_too_large",
        "One embedded UnityPackage exceeds the 8 GiB intake limit. Extract it and import it separately."));
  }
  auto extracted = detail_package_cache::extract_to_pending(*reader, member->index, pending, target, limit);
  if (!extracted) {
    // A failed removal is ignored so that the caller still receives the extraction's own error.
    std::error_code ignored;
    std::filesystem::remove(pending, ignored);
    return Err(std::move(extracted.error()));
  }
  return CachedPackage{target};
}

}  // namespace kiv::provider_host
