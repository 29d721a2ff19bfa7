#include "project-manager/projects/tree_fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <numeric>
#include <string_view>
#include <utility>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "platform/unique_fd.hpp"
#include "project-manager/projects/managed_folders.hpp"
#include "project-manager/projects/project_files.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

using common::Sha256Digest;
using common::Sha256Hasher;
using platform::UniqueFd;

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::uint64_t kCacheLimit = 16 * 1024 * 1024;
// 1970-01-01 in 100 ns intervals since 1601-01-01.
constexpr std::int64_t kUnixEpochIntervals = 116444736000000000;
constexpr std::int64_t kIntervalsPerSecond = 10000000;

void feed_u64(Sha256Hasher& hasher, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hasher.update(std::span<const std::uint8_t>(bytes));
}

void feed_tag(Sha256Hasher& hasher, std::string_view tag) {
  hasher.update(tag);
  hasher.update(std::string_view("\0", 1));
}

// One open project file, read in 64 KiB blocks.
class ProjectFileReader {
 public:
  ProjectFileReader() : buffer_(kReadBlock) {}

  struct Opened {
    UniqueFd fd;
    struct stat st;
  };

  // Opens a regular file for reading; a link in the last component is not
  // followed and a special file (pipe, device) is refused, since its content
  // is no project data and reading it could block.
  Result<Opened, IoError> open(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return Err(last_os_io_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err(last_os_io_error());
    if (!S_ISREG(st.st_mode)) {
      return Err(io_error(IoErrorKind::InvalidData, "project fingerprint refuses special files"));
    }
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return Opened{std::move(fd), st};
  }

  // Feeds the content to `hasher` until a read returns nothing.
  Result<std::uint64_t, IoError> feed(int fd, Sha256Hasher& hasher) {
    std::uint64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(last_os_io_error());
      }
      if (n == 0) return total;
      hasher.update(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
      total += static_cast<std::uint64_t>(n);
    }
  }

 private:
  std::vector<char> buffer_;
};

Result<void, IoError> collect_entry(const fs::path& root, const fs::path& path,
                                    const struct stat& st, std::vector<fs::path>& files) {
  if (is_link(st)) {
    return Err(io_error(IoErrorKind::InvalidData, "project fingerprint refuses symbolic links"));
  }
  if (is_directory(st)) {
    KIV_TRY(const auto listing, list_directory(path));
    for (const auto& entry : listing) {
      if (!entry.metadata) return Err(entry.metadata.error());
      KIV_TRY_VOID(collect_entry(root, path / entry.name, *entry.metadata, files));
    }
    return ok;
  }
  auto relative = relative_under(root, path);
  if (!relative) return Err(io_error(IoErrorKind::InvalidInput, "file outside project"));
  files.push_back(std::move(*relative));
  return ok;
}

// The files under the scopes, or none when the root cannot be examined.
Result<std::optional<std::vector<fs::path>>, IoError> gather_scope_files(
    const fs::path& root, const std::vector<std::string>& scopes) {
  if (!stat_path(root)) return std::optional<std::vector<fs::path>>();
  std::vector<fs::path> files;
  for (const auto& scope : scopes) {
    KIV_TRY_VOID(validate_snapshot_scope(scope));
    const fs::path path = root / scope;
    if (!stat_path(path)) continue;
    KIV_TRY_VOID(collect_project_files(root, path, files));
  }
  return std::optional<std::vector<fs::path>>(std::move(files));
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<Sha256Digest, IoError> decode_digest(std::string_view text) {
  Sha256Digest digest{};
  if (text.size() != digest.size() * 2) {
    return Err(io_error(IoErrorKind::InvalidData, "fingerprint cache hash is not hex"));
  }
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return Err(io_error(IoErrorKind::InvalidData, "fingerprint cache hash is not hex"));
    }
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

// The previous cache's files, or none when there is no usable cache.
std::optional<std::map<std::string, FingerprintCacheEntry>> load_cache(const fs::path& cache_path) {
  if (!stat_path(cache_path)) return std::nullopt;
  auto bytes = common::read_file_bounded(cache_path, kCacheLimit);
  if (!bytes) return std::nullopt;
  auto document = orchestrator::parse_fingerprint_cache(*bytes);
  if (!document || document->version != 2) return std::nullopt;
  return std::move(document->files);
}

}  // namespace

std::int64_t last_write_time_of(std::int64_t seconds_since_1970, std::int64_t nanoseconds) {
  const __int128 t = static_cast<__int128>(seconds_since_1970) * kIntervalsPerSecond +
                     nanoseconds / 100 + kUnixEpochIntervals;
  if (t > INT64_MAX) return INT64_MAX;
  if (t < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(t);
}

CacheTime cache_time_of(std::int64_t last_write_time) {
  if (last_write_time < kUnixEpochIntervals) return {};
  const std::int64_t d = last_write_time - kUnixEpochIntervals;
  return {static_cast<std::uint64_t>(d / kIntervalsPerSecond),
          static_cast<std::uint32_t>((d % kIntervalsPerSecond) * 100)};
}

Result<std::vector<FileStamp>, IoError> stamp_listed_files(
    const fs::path& root, const std::vector<fs::path>& relative_paths) {
  std::vector<FileStamp> stamps;
  stamps.reserve(relative_paths.size());
  for (const auto& relative : relative_paths) {
    KIV_TRY(const struct stat st, lstat_path(root / relative));
    stamps.push_back({path_text(relative), static_cast<std::uint64_t>(st.st_size),
                      last_write_time_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
  }
  return stamps;
}

Result<void, IoError> collect_project_files(const fs::path& root, const fs::path& path,
                                            std::vector<fs::path>& files) {
  KIV_TRY(const struct stat st, lstat_path(path));
  return collect_entry(root, path, st, files);
}

Result<std::optional<std::string>, IoError> hash_project_tree_v1(
    const fs::path& root, const std::vector<std::string>& scopes, FingerprintStats* stats) {
  KIV_TRY(auto gathered, gather_scope_files(root, scopes));
  if (!gathered) return std::optional<std::string>();
  const std::vector<fs::path>& files = *gathered;

  // Path order: component by component, each compared by its bytes.
  std::vector<std::vector<std::string>> components;
  components.reserve(files.size());
  for (const auto& file : files) components.push_back(path_components(file));
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return components[a] < components[b]; });

  Sha256Hasher tree;
  feed_tag(tree, "kiv-project-tree-v1");
  ProjectFileReader reader;
  for (const std::size_t i : order) {
    const std::string text = path_text(files[i]);
    KIV_TRY(auto opened, reader.open(root / files[i]));
    feed_u64(tree, text.size());
    tree.update(text);
    feed_u64(tree, static_cast<std::uint64_t>(opened.st.st_size));
    KIV_TRY(const std::uint64_t read, reader.feed(opened.fd.get(), tree));
    if (stats) {
      ++stats->files_hashed;
      stats->bytes_hashed += read;
    }
  }
  if (stats) stats->files_listed += files.size();
  return std::optional<std::string>(common::digest_text(tree.finish()));
}

Result<std::optional<std::string>, IoError> compute_project_tree_fingerprint_cached(
    const fs::path& root, const std::vector<std::string>& scopes, FingerprintStats* stats) {
  KIV_TRY(auto gathered, gather_scope_files(root, scopes));
  if (!gathered) return std::optional<std::string>();
  KIV_TRY(auto stamps, stamp_listed_files(root, *gathered));
  std::stable_sort(stamps.begin(), stamps.end(),
                   [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });

  const fs::path cache_path = fingerprint_cache_path(root);
  const auto previous = load_cache(cache_path);

  Sha256Hasher tree;
  feed_tag(tree, "kiv-project-tree-v2");
  std::map<std::string, FingerprintCacheEntry> next;
  ProjectFileReader reader;
  for (const auto& stamp : stamps) {
    const CacheTime time = cache_time_of(stamp.last_write_time);
    FingerprintCacheEntry record;
    const FingerprintCacheEntry* cached = nullptr;
    if (previous) {
      auto found = previous->find(stamp.path);
      if (found != previous->end()) cached = &found->second;
    }
    if (cached && is_lower_hex_digest(cached->sha256) && cached->size == stamp.size &&
        cached->modified_secs == time.secs && cached->modified_nanos == time.nanos) {
      record = *cached;
    } else {
      KIV_TRY(auto opened, reader.open(root / stamp.path));
      Sha256Hasher file;
      KIV_TRY(const std::uint64_t read, reader.feed(opened.fd.get(), file));
      const CacheTime opened_time = cache_time_of(
          last_write_time_of(opened.st.st_mtim.tv_sec, opened.st.st_mtim.tv_nsec));
      record = {static_cast<std::uint64_t>(opened.st.st_size), opened_time.secs, opened_time.nanos,
                common::to_hex_lower(file.finish())};
      if (stats) {
        ++stats->files_hashed;
        stats->bytes_hashed += read;
      }
    }
    KIV_TRY(const Sha256Digest digest, decode_digest(record.sha256));
    feed_u64(tree, stamp.path.size());
    tree.update(stamp.path);
    feed_u64(tree, record.size);
    tree.update(std::span<const std::uint8_t>(digest));
    next.insert_or_assign(stamp.path, std::move(record));
  }
  if (stats) stats->files_listed += stamps.size();
  (void)write_fingerprint_cache(cache_path, next);
  return std::optional<std::string>("kiv-project-tree-v2:" + common::to_hex_lower(tree.finish()));
}

fs::path fingerprint_cache_path(const fs::path& root) {
  return root / ".kiv" / "fingerprint-cache.json";
}

Result<void, IoError> write_fingerprint_cache(
    const fs::path& cache_path, const std::map<std::string, FingerprintCacheEntry>& files) {
  const std::string text = json::to_pretty(FingerprintCacheDocument{2, files});
  if (text.size() > kCacheLimit) return ok;
  if (cache_path.has_parent_path()) KIV_TRY_VOID(create_folders(cache_path.parent_path()));
  fs::path pending = cache_path;
  pending.replace_extension("pending");
  return write_file_through(pending, cache_path, text);
}

}  // namespace kiv::project_manager
