#include "project-manager/projects/tree_fingerprint.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <limits>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/channel.hpp"
#include "common/checked_lock.hpp"
#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/usable_processors.hpp"
#include "project-manager/projects/managed_folders.hpp"
#include "project-manager/projects/project_files.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

using common::Sha256Digest;
using common::Sha256Hasher;

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
// Files above the kernel's default read-ahead window are announced as read
// sequentially.
constexpr std::uint64_t kSequentialAdviceFrom = 128 * 1024;
constexpr unsigned kMaxHashThreads = 8;
// How often the thread that waits for the hashing threads asks whether the
// computation is cancelled.
constexpr std::chrono::milliseconds kCancelPoll{5};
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

IoError cancelled_error() { return io_error(IoErrorKind::Other, "project fingerprint cancelled"); }

// The file's modification time in 100 ns intervals since 1601-01-01.
std::int64_t last_write_time_of_file(const common::FileInfo& st) {
  std::int64_t seconds = st.modified_ns / 1'000'000'000;
  std::int64_t nanoseconds = st.modified_ns % 1'000'000'000;
  if (nanoseconds < 0) {
    nanoseconds += 1'000'000'000;
    seconds -= 1;
  }
  return last_write_time_of(seconds, nanoseconds);
}

// The project files under one root, each opened and read in 64 KiB blocks.
class ProjectFileReader {
 public:
  explicit ProjectFileReader(const fs::path& root)
      : root_(root), root_text_size_(common::path_to_utf8(root).size()), buffer_(kReadBlock) {}

  struct Opened {
    common::File fd;
    common::FileInfo st;
  };

  // Opens the regular file `relative` ("/"-separated UTF-8) under the root
  // for reading; a link in the last component is not followed and a special
  // file (pipe, device) is refused, since its content is no project data and
  // reading it could block. The file's folder is opened once for the files
  // that follow in it and each file by its name there, so that a file's path
  // is not looked up again from the root. A path the system could not name
  // whole is opened whole, so that it fails as it always has.
  Result<Opened, IoError> open(const std::string& relative) {
    if (root_text_size_ + 1 + relative.size() >= PATH_MAX) {
      return opened(common::File::open(root_ / common::path_from_utf8(relative)));
    }
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
    if (!folder_.valid() || folder != folder_text_) {
      folder_ = common::Directory();
      auto opened_folder = common::Directory::open(folder.empty() ? root_ : root_ / common::path_from_utf8(folder));
      if (!opened_folder) return Err(os_io_error(opened_folder.error()));
      folder_ = std::move(opened_folder).value();
      folder_text_.assign(folder);
    }
    const std::string_view name =
        std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1);
    return opened(folder_.open_child_file(name));
  }

  // Feeds the content to `hasher` until a read returns nothing; `stop` is
  // asked before every block.
  template <class Stop>
  Result<std::uint64_t, IoError> feed(common::File& fd, Sha256Hasher& hasher, Stop&& stop) {
    std::uint64_t total = 0;
    for (;;) {
      if (stop()) return Err(cancelled_error());
      auto n = fd.read(buffer_.data(), buffer_.size());
      if (!n) return Err(os_io_error(n.error()));
      if (*n == 0) return total;
      hasher.update(std::string_view(buffer_.data(), *n));
      total += *n;
    }
  }

  // A hasher for one file at a time (`finish` leaves it empty for the next):
  // a file's digest then costs no new digest context.
  Sha256Hasher& file_hasher() { return file_; }

 private:
  // The file just opened (or the error of its opening), checked.
  static Result<Opened, IoError> opened(Result<common::File, std::error_code> file) {
    if (!file) return Err(os_io_error(file.error()));
    auto st = file->info();
    if (!st) return Err(os_io_error(st.error()));
    if (st->kind != common::FileKind::Regular) {
      return Err(io_error(IoErrorKind::InvalidData, "project fingerprint refuses special files"));
    }
    // A small file is read whole by the read-ahead the system starts anyway;
    // the advice would only cost a system call per file.
    if (st->size > kSequentialAdviceFrom) file->advise_sequential_read();
    return Opened{std::move(file).value(), *st};
  }

  const fs::path& root_;
  std::size_t root_text_size_;
  common::Directory folder_;  // the folder `folder_text_` under the root
  std::string folder_text_;
  std::vector<char> buffer_;
  Sha256Hasher file_;
};

// Opens and hashes one file: its cache record, from the open file's size and
// modification time. `read` counts the bytes read.
template <class Stop>
Result<FingerprintCacheEntry, IoError> hash_file(ProjectFileReader& reader, const std::string& relative,
                                                 Stop&& stop, std::uint64_t& read) {
  KIV_TRY(auto opened, reader.open(relative));
  Sha256Hasher& file = reader.file_hasher();
  auto fed = reader.feed(opened.fd, file, stop);
  // Finished either way, so that a failed read leaves nothing for the next file.
  const Sha256Digest digest = file.finish();
  if (!fed) return Err(std::move(fed).error());
  read = *fed;
  const CacheTime time = cache_time_of(last_write_time_of_file(opened.st));
  return FingerprintCacheEntry{opened.st.size, time.secs, time.nanos, common::to_hex_lower(digest)};
}

// The files of a cached fingerprint that must be hashed, shared by the
// hashing threads. Files are handed out in path order; once one fails, no
// file after it is started and those running stop at their next block, while
// the files before it finish, so the error reported is the first in path
// order whatever the timing.
struct HashWork {
  HashWork(const fs::path& project_root, const std::vector<FileStamp>& listed,
           const std::vector<std::size_t>& hashed)
      : root(project_root), stamps(listed), to_hash(hashed) {}

  const fs::path& root;
  const std::vector<FileStamp>& stamps;
  const std::vector<std::size_t>& to_hash;  // indexes into `stamps`, in path order
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{std::numeric_limits<std::size_t>::max()};
  std::atomic<bool> cancelled{false};

  bool should_stop(std::size_t k) const {
    return cancelled.load(std::memory_order_relaxed) ||
           first_failure.load(std::memory_order_relaxed) < k;
  }
  void failed(std::size_t k) {
    std::size_t current = first_failure.load();
    while (k < current && !first_failure.compare_exchange_weak(current, k)) {
    }
  }
};

// What a hashing thread reports for the k-th file to hash.
struct Hashed {
  std::size_t k = 0;
  FingerprintCacheEntry entry;
  std::optional<IoError> error;
  std::uint64_t bytes = 0;
};

void hash_worker(HashWork& work, common::Sender<Hashed> done) {
  ProjectFileReader reader(work.root);
  for (;;) {
    const std::size_t k = work.next.fetch_add(1);
    if (k >= work.to_hash.size() || work.should_stop(k)) return;
    Hashed hashed;
    hashed.k = k;
    auto entry = hash_file(reader, work.stamps[work.to_hash[k]].path,
                           [&] { return work.should_stop(k); }, hashed.bytes);
    if (entry) {
      hashed.entry = std::move(entry).value();
    } else {
      work.failed(k);
      hashed.error = std::move(entry).error();
    }
    if (!done.send(std::move(hashed))) return;
  }
}

unsigned pool_threads(const FingerprintOptions& options) {
  unsigned pool = options.threads;
  if (pool == 0) pool = platform::pool_thread_count(kMaxHashThreads);
  return std::min(pool, kMaxHashThreads);
}

unsigned hash_threads(const FingerprintOptions& options, std::size_t files) {
  return static_cast<unsigned>(std::min<std::size_t>(pool_threads(options), files));
}

// Hashes the files `to_hash` (indexes into `stamps`, in path order) into
// `records`, on one thread or on a pool of threads that the calling thread
// waits for while it asks whether the computation is cancelled. The result
// is the total of bytes read, or the error of the first file in path order
// that failed, or the cancellation.
Result<std::uint64_t, IoError> hash_files(const fs::path& root, const std::vector<FileStamp>& stamps,
                                          const std::vector<std::size_t>& to_hash,
                                          std::vector<FingerprintCacheEntry>& records,
                                          const FingerprintOptions& options) {
  auto cancel_requested = [&] { return options.cancelled && options.cancelled(); };
  std::uint64_t total = 0;
  const unsigned threads = hash_threads(options, to_hash.size());
  HashWork work(root, stamps, to_hash);
  std::vector<std::thread> workers;
  std::optional<common::Receiver<Hashed>> done;
  if (threads > 1) {
    auto channel = common::make_channel<Hashed>();
    const common::Sender<Hashed>& sender = channel.first;
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers.emplace_back([&work, sender]() mutable { hash_worker(work, std::move(sender)); });
      } catch (const std::system_error&) {
        break;  // the threads that started share the files
      }
    }
    if (!workers.empty()) done.emplace(std::move(channel.second));
  }

  if (!done) {
    // One thread: the files in order, the first failure ends it.
    ProjectFileReader reader(root);
    for (const std::size_t i : to_hash) {
      if (cancel_requested()) return Err(cancelled_error());
      std::uint64_t read = 0;
      KIV_TRY(records[i], hash_file(reader, stamps[i].path, cancel_requested, read));
      total += read;
    }
    return total;
  }

  std::vector<std::optional<IoError>> errors(to_hash.size());
  bool cancelled = false;
  for (;;) {
    if (auto hashed = done->receive_for(kCancelPoll)) {
      if (hashed->error) {
        errors[hashed->k] = std::move(hashed->error);
      } else {
        records[to_hash[hashed->k]] = std::move(hashed->entry);
        total += hashed->bytes;
      }
    } else if (done->is_closed()) {
      break;
    }
    if (!cancelled && cancel_requested()) {
      cancelled = true;
      work.cancelled = true;
    }
  }
  for (auto& worker : workers) worker.join();
  if (cancelled) return Err(cancelled_error());
  for (auto& error : errors) {
    if (error) return Err(std::move(*error));
  }
  return total;
}

IoError link_refused() {
  return io_error(IoErrorKind::InvalidData, "project fingerprint refuses symbolic links");
}

IoError outside_project() { return io_error(IoErrorKind::InvalidInput, "file outside project"); }

// The walk of the listed scopes: each entry with its path and its path
// relative to the project root (none when it does not lie under the root,
// which a file then reports). The relative path is kept as the native text
// ("/"-separated) and grows with the walk, one text per entry: no path object
// is made or split per file, and a file's full path is never made.
using RelativeText = std::optional<std::string>;

RelativeText relative_text(const std::optional<fs::path>& relative) {
  if (!relative) return std::nullopt;
  return common::generic_path_to_utf8(*relative);
}

// `relative` / `name` as the path operator joins them.
std::string child_text(const std::string& relative, std::string_view name) {
  std::string child;
  child.reserve(relative.size() + 1 + name.size());
  child = relative;
  if (!child.empty() && child.back() != '/') child += '/';
  child += name;
  return child;
}

using Listing = DirectoryListing;

template <class OnFile>
Result<void, IoError> walk_entry(const fs::path& path, const RelativeText& relative, const common::FileInfo& st,
                                 OnFile&& on_file, Listing kind = Listing::Metadata);

template <class OnFile>
Result<void, IoError> walk_folder(const fs::path& path, const RelativeText& relative, OnFile&& on_file,
                                  Listing kind = Listing::Metadata) {
  KIV_TRY(const auto listing, list_directory(path, kind));
  for (const auto& entry : listing) {
    if (!entry.metadata) return Err(entry.metadata.error());
    const common::FileInfo& st = *entry.metadata;
    if (is_link(st)) return Err(link_refused());
    RelativeText child;
    if (relative) child = child_text(*relative, entry.name);
    if (is_directory(st)) {
      KIV_TRY_VOID(walk_folder(path / common::path_from_utf8(entry.name), child, on_file, kind));
      continue;
    }
    if (!child) return Err(outside_project());
    on_file(*child, st);
  }
  return ok;
}

template <class OnFile>
Result<void, IoError> walk_entry(const fs::path& path, const RelativeText& relative, const common::FileInfo& st,
                                 OnFile&& on_file, Listing kind) {
  if (is_link(st)) return Err(link_refused());
  if (is_directory(st)) return walk_folder(path, relative, on_file, kind);
  if (!relative) return Err(outside_project());
  on_file(*relative, st);
  return ok;
}

// Walks `path` (a file or a folder) under `root`.
template <class OnFile>
Result<void, IoError> walk_project_path(const fs::path& root, const fs::path& path, OnFile on_file,
                                        Listing kind = Listing::Metadata) {
  KIV_TRY(const common::FileInfo st, lstat_path(path));
  return walk_entry(path, relative_text(relative_under(root, path)), st, on_file, kind);
}

// Whether the relative path `a` ("/"-separated, no empty or "." component,
// as the walk builds it) comes before `b` when both are compared component
// by component, each by its bytes: the texts compared by their bytes with
// the separator below every other byte, without splitting them.
bool component_order_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// A file's stamp from metadata read without following a final link.
// `relative` is the native text of the relative path; the stamp keeps its
// text as `path_text` gives it.
// `path_text` of the relative path whose native text is `relative`.
std::string relative_path_text(std::string_view relative) {
  std::string text = common::to_utf8_lossy(relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

FileStamp stamp_of_text(std::string_view relative, const common::FileInfo& st) {
  return FileStamp{relative_path_text(relative), st.size, last_write_time_of_file(st)};
}
FileStamp stamp_of(const fs::path& relative, const common::FileInfo& st) { return stamp_of_text(common::generic_path_to_utf8(relative), st); }

Result<FileStamp, IoError> stamp_project_file(const fs::path& root, const fs::path& relative) {
  KIV_TRY(const common::FileInfo st, lstat_path(root / relative));
  return stamp_of(relative, st);
}

// Walks the files under the scopes, in listing order; false when the root
// cannot be examined.
template <class OnFile>
Result<bool, IoError> walk_scope_files(const fs::path& root, const std::vector<std::string>& scopes, OnFile on_file,
                                       Listing kind = Listing::Metadata) {
  if (!stat_path(root)) return false;
  for (const auto& scope : scopes) {
    KIV_TRY_VOID(validate_snapshot_scope(scope));
    const fs::path path = root / common::path_from_utf8(scope);
    if (!stat_path(path)) continue;
    KIV_TRY_VOID(walk_project_path(root, path, on_file, kind));
  }
  return true;
}

// The files under the scopes (the native texts of their relative paths), or
// none when the root cannot be examined. Only the kinds of the entries are
// read: the tree hash takes each file's size from the file it opens.
Result<std::optional<std::vector<std::string>>, IoError> gather_scope_files(
    const fs::path& root, const std::vector<std::string>& scopes) {
  std::vector<std::string> files;
  KIV_TRY(const bool walked, walk_scope_files(
                                 root, scopes, [&](const std::string& relative, const common::FileInfo&) { files.emplace_back(relative); },
                                 Listing::Kinds));
  if (!walked) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::move(files));
}

// The stamps of the files under the scopes, taken from the metadata the
// listing read, or none when the root cannot be examined.
Result<std::optional<std::vector<FileStamp>>, IoError> gather_scope_stamps(
    const fs::path& root, const std::vector<std::string>& scopes, Listing kind) {
  std::vector<FileStamp> stamps;
  KIV_TRY(const bool walked, walk_scope_files(
                                 root, scopes,
                                 [&](const std::string& relative, const common::FileInfo& st) {
                                   stamps.push_back(stamp_of_text(relative, st));
                                 },
                                 kind));
  if (!walked) return std::optional<std::vector<FileStamp>>();
  return std::optional<std::vector<FileStamp>>(std::move(stamps));
}

// The scopes listed on a pool of threads, each file stamped from the
// metadata its listing read. The folders are listed in any order, but what
// they hold is kept in listing order, and the result is read in the order
// one thread walks the tree: the same files in the same order and the same
// first failure (a folder that cannot be read, a link, an entry without
// metadata, a file outside the project).
struct ListedFolder {
  struct Entry {
    Entry(fs::path entry_path, std::optional<fs::path> entry_relative, Result<common::FileInfo, IoError> entry_metadata)
        : path(std::move(entry_path)), relative(std::move(entry_relative)), metadata(std::move(entry_metadata)) {}
    fs::path path;
    std::optional<fs::path> relative;  // none when not under the root
    Result<common::FileInfo, IoError> metadata;
    std::unique_ptr<ListedFolder> folder;  // a folder's entries
    // A file's stamp (from the listing's metadata), or none when it is not
    // under the root.
    std::optional<FileStamp> stamp;
  };

  ListedFolder(fs::path folder_path, std::optional<fs::path> folder_relative)
      : path(std::move(folder_path)), relative(std::move(folder_relative)) {}
  fs::path path;
  std::optional<fs::path> relative;
  bool listed = false;  // false when the listing stopped before this folder
  std::optional<IoError> error;
  std::vector<Entry> entries;
};

struct ListingWork {
  ListingWork(const fs::path& project_root, Listing listing) : root(project_root), kind(listing) {}

  const fs::path& root;
  const Listing kind;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ListedFolder*> pending;  // taken from the back
  std::size_t busy = 0;                // folders being listed
  bool stop = false;                   // a listing failure or a cancellation

  bool finished() const { return busy == 0 && (pending.empty() || stop); }
};

constexpr const char* kListingPoisoned = "project listing poisoned";

// Classifies one entry: a folder gets a node to list, a file its stamp.
// Returns false for an entry that fails the listing.
bool prepare_entry(ListedFolder::Entry& entry, std::vector<ListedFolder*>& folders) {
  if (!entry.metadata || is_link(*entry.metadata)) return false;
  if (is_directory(*entry.metadata)) {
    entry.folder = std::make_unique<ListedFolder>(entry.path, entry.relative);
    folders.push_back(entry.folder.get());
    return true;
  }
  if (!entry.relative) return false;
  entry.stamp = stamp_of(*entry.relative, *entry.metadata);
  return true;
}

// Lists one folder into its node; the folders found are added to `folders`.
// Returns false when the folder fails the listing.
bool list_folder(ListedFolder& folder, std::vector<ListedFolder*>& folders, Listing kind) {
  folder.listed = true;
  auto listing = list_directory(folder.path, kind);
  if (!listing) {
    folder.error = std::move(listing).error();
    return false;
  }
  folder.entries.reserve(listing->size());
  for (auto& item : *listing) {
    std::optional<fs::path> relative;
    const fs::path name = common::path_from_utf8(item.name);
    if (folder.relative) relative = *folder.relative / name;
    auto& entry = folder.entries.emplace_back(folder.path / name, std::move(relative), std::move(item.metadata));
    if (!prepare_entry(entry, folders)) return false;
  }
  return true;
}

// Lists folders until the listing is finished. The calling thread lists
// too, with `cancel_requested`: it asks it after each folder and while it
// waits, and stops the listing once it answers true; it then returns true.
bool listing_worker(ListingWork& work, const std::function<bool()>* cancel_requested = nullptr) {
  bool cancelled = false;
  std::vector<ListedFolder*> found;
  common::CheckedLock lock(work.mutex, kListingPoisoned);
  auto ask = [&] {
    if (cancelled || work.stop || !cancel_requested) return;
    lock.unlock();
    cancelled = (*cancel_requested)();
    lock.native().lock();
    if (cancelled) {
      work.stop = true;
      work.changed.notify_all();
    }
  };
  auto has_work = [&] { return work.finished() || (!work.stop && !work.pending.empty()); };
  for (;;) {
    if (cancel_requested) {
      while (!work.changed.wait_for(lock.native(), kCancelPoll, has_work)) ask();
    } else {
      work.changed.wait(lock.native(), has_work);
    }
    if (work.finished()) break;
    ListedFolder* folder = work.pending.back();
    work.pending.pop_back();
    ++work.busy;
    lock.unlock();
    found.clear();
    const bool listed = list_folder(*folder, found, work.kind);
    lock.native().lock();
    --work.busy;
    if (!listed) work.stop = true;
    // The first folder found is taken next, so the tree is listed roughly in
    // walking order.
    work.pending.insert(work.pending.end(), found.rbegin(), found.rend());
    if (work.finished()) break;
    if (found.size() > 1) work.changed.notify_all();
    ask();
  }
  work.changed.notify_all();
  return cancelled;
}

// The threads that list the scopes with the calling thread. On a busy
// machine a thread can still be waiting to run when the listing is done;
// it then only finds that out and ends, so it is joined when the pool goes,
// at the end of the computation, and the hashing does not wait for it.
struct ListingPool {
  ListingPool(const fs::path& root, Listing kind) : work(root, kind) {}
  ~ListingPool() {
    for (auto& thread : threads) thread.join();
  }
  ListingPool(const ListingPool&) = delete;
  ListingPool& operator=(const ListingPool&) = delete;

  ListingWork work;
  std::vector<std::thread> threads;
};

// Appends the stamps of the files under `folder` in walking order; returns
// the first listing failure. A folder the pool did not reach is listed here,
// as one thread would.
Result<void, IoError> walk_listed(ListedFolder& folder, std::vector<FileStamp>& stamps, Listing kind) {
  if (!folder.listed) {
    return walk_folder(
        folder.path, relative_text(folder.relative),
        [&](const std::string& relative, const common::FileInfo& st) { stamps.push_back(stamp_of_text(relative, st)); },
        kind);
  }
  if (folder.error) return Err(*folder.error);
  for (auto& entry : folder.entries) {
    if (!entry.metadata) return Err(entry.metadata.error());
    if (is_link(*entry.metadata)) return Err(link_refused());
    if (entry.folder) {
      KIV_TRY_VOID(walk_listed(*entry.folder, stamps, kind));
      continue;
    }
    if (!entry.stamp) return Err(outside_project());
    stamps.push_back(std::move(*entry.stamp));
  }
  return ok;
}

// The stamps of the files under the scopes in listing order (the order of
// `gather_scope_files`), listed and stamped on `threads` threads.
Result<std::vector<FileStamp>, IoError> stamp_scope_files_on_pool(
    const fs::path& root, const std::vector<std::string>& scopes, unsigned threads,
    const std::function<bool()>& cancel_requested, ListingPool& pool) {
  // The scopes are the entries of one folder, listed here: an invalid or
  // failing scope ends the list, since nothing after it is read.
  ListedFolder top(root, fs::path());
  top.listed = true;
  std::vector<ListedFolder*> folders;
  for (const auto& scope : scopes) {
    if (auto valid = validate_snapshot_scope(scope); !valid) {
      top.entries.emplace_back(root, std::nullopt, Err(std::move(valid).error()));
      break;
    }
    const fs::path path = root / common::path_from_utf8(scope);
    if (!stat_path(path)) continue;
    auto& entry = top.entries.emplace_back(path, relative_under(root, path), lstat_path(path));
    if (!prepare_entry(entry, folders)) break;
  }

  ListingWork& work = pool.work;
  work.pending.assign(folders.rbegin(), folders.rend());
  bool cancelled = false;
  if (!work.pending.empty()) {
    // The calling thread is one of the threads, so the listing goes on even
    // while the others wait to be scheduled.
    pool.threads.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        pool.threads.emplace_back([&work] { listing_worker(work); });
      } catch (const std::system_error&) {
        break;  // the threads that started share the folders
      }
    }
    cancelled = listing_worker(work, &cancel_requested);
  }
  if (cancelled) return Err(cancelled_error());

  std::vector<FileStamp> stamps;
  KIV_TRY_VOID(walk_listed(top, stamps, work.kind));
  return stamps;
}

// The stamps of the files under the scopes in listing order, none when the
// root cannot be examined. The listing threads, if any, go with `pool`.
Result<std::optional<std::vector<FileStamp>>, IoError> stamp_scope_files(
    const fs::path& root, const std::vector<std::string>& scopes, const FingerprintOptions& options, Listing kind,
    std::optional<ListingPool>& pool) {
  const unsigned threads = pool_threads(options);
  if (threads <= 1) return gather_scope_stamps(root, scopes, kind);
  if (!stat_path(root)) return std::optional<std::vector<FileStamp>>();
  auto cancel_requested = [&] { return options.cancelled && options.cancelled(); };
  KIV_TRY(auto stamps,
          stamp_scope_files_on_pool(root, scopes, threads, cancel_requested, pool.emplace(root, kind)));
  return std::optional<std::vector<FileStamp>>(std::move(stamps));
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
    KIV_TRY(FileStamp stamp, stamp_project_file(root, relative));
    stamps.push_back(std::move(stamp));
  }
  return stamps;
}

Result<void, IoError> collect_project_files(const fs::path& root, const fs::path& path,
                                            std::vector<fs::path>& files) {
  return walk_project_path(root, path,
                           [&](const std::string& relative, const common::FileInfo&) { files.emplace_back(relative); });
}

Result<std::optional<std::string>, IoError> hash_project_tree_v1(
    const fs::path& root, const std::vector<std::string>& scopes, FingerprintStats* stats) {
  KIV_TRY(auto gathered, gather_scope_files(root, scopes));
  if (!gathered) return std::optional<std::string>();
  const std::vector<std::string>& files = *gathered;

  // Path order: component by component, each compared by its bytes.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return component_order_less(files[a], files[b]);
  });

  Sha256Hasher tree;
  feed_tag(tree, "kiv-project-tree-v1");
  ProjectFileReader reader(root);
  for (const std::size_t i : order) {
    const std::string text = relative_path_text(files[i]);
    KIV_TRY(auto opened, reader.open(files[i]));
    feed_u64(tree, text.size());
    tree.update(text);
    feed_u64(tree, opened.st.size);
    KIV_TRY(const std::uint64_t read, reader.feed(opened.fd, tree, [] { return false; }));
    if (stats) {
      ++stats->files_hashed;
      stats->bytes_hashed += read;
    }
  }
  if (stats) stats->files_listed += files.size();
  return std::optional<std::string>(common::digest_text(tree.finish()));
}

Result<std::optional<std::string>, IoError> compute_project_tree_fingerprint_cached(
    const fs::path& root, const std::vector<std::string>& scopes, FingerprintStats* stats,
    const FingerprintOptions& options) {
  // Without a usable cache every file is hashed and its record made from the
  // file it opens, so the listing need only tell files from folders and
  // links; the stamps then hold no size or time.
  const fs::path cache_path = fingerprint_cache_path(root);
  const auto previous = load_cache(cache_path);
  std::optional<ListingPool> listing;
  KIV_TRY(auto stamped,
          stamp_scope_files(root, scopes, options, previous ? Listing::Metadata : Listing::Kinds, listing));
  if (!stamped) return std::optional<std::string>();
  std::vector<FileStamp>& stamps = *stamped;
  std::stable_sort(stamps.begin(), stamps.end(),
                   [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });

  // Records the cache still holds are taken as they are; the other files
  // are hashed, each independently, and only their combination below must
  // follow path order.
  std::vector<FingerprintCacheEntry> records(stamps.size());
  std::vector<std::size_t> to_hash;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const FileStamp& stamp = stamps[i];
    const CacheTime time = cache_time_of(stamp.last_write_time);
    const FingerprintCacheEntry* cached = nullptr;
    if (previous) {
      auto found = previous->find(stamp.path);
      if (found != previous->end()) cached = &found->second;
    }
    if (cached && is_lower_hex_digest(cached->sha256) && cached->size == stamp.size &&
        cached->modified_secs == time.secs && cached->modified_nanos == time.nanos) {
      records[i] = *cached;
    } else {
      to_hash.push_back(i);
    }
  }
  KIV_TRY(const std::uint64_t bytes_hashed, hash_files(root, stamps, to_hash, records, options));

  Sha256Hasher tree;
  feed_tag(tree, "kiv-project-tree-v2");
  FingerprintCacheDocument next{2, {}};
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    std::string& path = stamps[i].path;
    FingerprintCacheEntry& record = records[i];
    KIV_TRY(const Sha256Digest digest, decode_digest(record.sha256));
    feed_u64(tree, path.size());
    tree.update(path);
    feed_u64(tree, record.size);
    tree.update(std::span<const std::uint8_t>(digest));
    // The stamps are in the map's order: each path goes at the end.
    next.files.insert_or_assign(next.files.end(), std::move(path), std::move(record));
  }
  if (stats) {
    stats->files_listed += stamps.size();
    stats->files_hashed += to_hash.size();
    stats->bytes_hashed += bytes_hashed;
  }
  // A cancellation that came while the files were combined still leaves the
  // cache as it was.
  if (options.cancelled && options.cancelled()) return Err(cancelled_error());
  (void)write_fingerprint_cache_document(cache_path, next);
  return std::optional<std::string>("kiv-project-tree-v2:" + common::to_hex_lower(tree.finish()));
}

fs::path fingerprint_cache_path(const fs::path& root) {
  return root / ".kiv" / "fingerprint-cache.json";
}

Result<void, IoError> write_fingerprint_cache(
    const fs::path& cache_path, const std::map<std::string, FingerprintCacheEntry>& files) {
  return write_fingerprint_cache_document(cache_path, FingerprintCacheDocument{2, files});
}

Result<void, IoError> write_fingerprint_cache_document(const fs::path& cache_path,
                                                       const FingerprintCacheDocument& document) {
  const std::string text = json::to_pretty(document);
  if (text.size() > kCacheLimit) return ok;
  if (cache_path.has_parent_path()) KIV_TRY_VOID(create_folders(cache_path.parent_path()));
  fs::path pending = cache_path;
  pending.replace_extension("pending");
  return write_file_through(pending, cache_path, text);
}

}  // namespace kiv::project_manager
