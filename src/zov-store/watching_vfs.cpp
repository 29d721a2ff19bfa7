/*
 * Wraps the main database file and its log in an object of this layer's own, which passes SQLite's
 * calls on to the default layer's file and tells the watcher of chosen writes first. SQLite enters
 * through the function table that `make_layer` fills and registers; `layer_open` then decides per
 * file whether to wrap it, and the method table it picks leads later calls to the `watched_`
 * functions. All connections of a layer share one `Impl`, whose count of open logs marks a
 * database write as a checkpoint's. The size remembered for a log belongs to a single file handle.
 */
#include "zov-store/watching_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#include "zov-store/wal_format.hpp"

namespace kiv::zov_store {

namespace {

enum class Kind : int { Database, Log };

// A watched file: this header, then the default layer's own file object.
struct WatchedFile {
  // Must stay the first member: SQLite knows only this part, and `watched` casts its address
  // straight to the whole header.
  sqlite3_file base;  // pMethods: one of the tables below
  WatchingVfs::Impl* owner;
  Kind kind;
  // A log's size as this connection's own calls left it; -1: not known.
  sqlite3_int64 known_size;
};

// The header's size rounded up to a multiple of 16, so the inner object is aligned as well as the
// block itself: 32 bytes stay 32, while 40 would become (40 + 15) / 16 * 16 = 48.
constexpr std::size_t kRealOffset = (sizeof(WatchedFile) + 15) / 16 * 16;

// Only for a file that `layer_open` wrapped; in any other the default layer's object starts at
// `file` itself, and this address would lie inside or past it.
sqlite3_file* real_of(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(file) + kRealOffset);
}
WatchedFile* watched(sqlite3_file* file) { return reinterpret_cast<WatchedFile*>(file); }

}  // namespace

// Must keep its address while registered: `vfs.pAppData` and each open file's `owner` point to it,
// and `vfs.zName` points into `name`.
struct WatchingVfs::Impl {
  LogWatcher* watcher = nullptr;  // none for a layer of the file alone
  bool file_alone = false;
  // Set by `layer_open` and not cleared afterwards. Relaxed order is enough, as no other data is
  // published through it.
  std::atomic<bool> read_only{false};
  sqlite3_vfs* real = nullptr;
  std::string name;
  sqlite3_vfs vfs{};
  // Logs of the watched connections open now: a write to the database file
  // meanwhile is a checkpoint's.
  std::atomic<int> logs_open{0};
};

namespace {

// --- the watched files' methods -----------------------------------------

int watched_close(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  int rc = SQLITE_OK;
  if (real->pMethods != nullptr) rc = real->pMethods->xClose(real);
  // Counted off after the inner close and even when that failed: SQLite drops the handle either
  // way, and a count left too high would make later database writes look like a checkpoint's.
  if (watched(file)->kind == Kind::Log) watched(file)->owner->logs_open.fetch_sub(1, std::memory_order_acq_rel);
  return rc;
}

int watched_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xRead(real, buffer, amount, offset);
}

// The watcher is told before the inner write, so whatever it does in the callback comes ahead of
// the change on the file. Its methods return nothing, so no result of theirs holds the write back.
int watched_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  WatchedFile* self = watched(file);
  if (self->kind == Kind::Log) {
    // A log's header is written once per generation, at its start, before
    // the generation's first frame.
    if (offset == 0 && amount == static_cast<int>(wal::kHeaderSize) && self->owner->watcher != nullptr) {
      // Frames do not get here: the first one starts at offset 32, right behind the header.
      self->owner->watcher->before_log_header(static_cast<const unsigned char*>(buffer));
    }
  } else if (self->owner->watcher != nullptr && self->owner->logs_open.load(std::memory_order_acquire) > 0) {
    // Runs for each write, not once per checkpoint: one that copies 50 pages in 50 writes calls it
    // 50 times.
    self->owner->watcher->before_database_change();
  }
  sqlite3_file* real = real_of(file);
  const int rc = real->pMethods->xWrite(real, buffer, amount, offset);
  if (self->kind == Kind::Log) {
    if (rc != SQLITE_OK) {
      // A failed write may have put part of its bytes in the file, so the size stays unknown until
      // it is read or set again.
      self->known_size = -1;
    } else if (self->known_size >= 0) {
      // A write inside the log does not make it longer. With 4096-byte pages the first frame ends
      // at 32 + 24 + 4096 = 4152; rewriting it leaves 4152, and the next 24-byte frame header
      // makes it 4176. An unknown size stays unknown, as the end of one write does not tell what
      // lies beyond it.
      self->known_size = std::max(self->known_size, offset + amount);
    }
  }
  return rc;
}

int watched_truncate(sqlite3_file* file, sqlite3_int64 size) {
  WatchedFile* self = watched(file);
  if (self->kind == Kind::Database && self->owner->watcher != nullptr &&
      self->owner->logs_open.load(std::memory_order_acquire) > 0) {
    self->owner->watcher->before_database_change();
  }
  sqlite3_file* real = real_of(file);
  const int rc = real->pMethods->xTruncate(real, size);
  // A truncation fixes the size outright, so a log whose size was unknown becomes known here,
  // unlike after a write.
  if (self->kind == Kind::Log) self->known_size = rc == SQLITE_OK ? size : -1;
  return rc;
}

int watched_sync(sqlite3_file* file, int flags) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xSync(real, flags);
}

int watched_file_size(sqlite3_file* file, sqlite3_int64* size) {
  // SQLite's own reads of the size always go to the file: another
  // connection may have written to it.
  sqlite3_file* real = real_of(file);
  const int rc = real->pMethods->xFileSize(real, size);
  WatchedFile* self = watched(file);
  // Each query also refreshes the remembered size, which is how it recovers after a failed write.
  if (self->kind == Kind::Log) self->known_size = rc == SQLITE_OK ? *size : -1;
  return rc;
}

int watched_lock(sqlite3_file* file, int level) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xLock(real, level);
}

int watched_unlock(sqlite3_file* file, int level) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xUnlock(real, level);
}

int watched_check_reserved_lock(sqlite3_file* file, int* reserved) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xCheckReservedLock(real, reserved);
}

int watched_file_control(sqlite3_file* file, int op, void* argument) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xFileControl(real, op, argument);
}

int watched_sector_size(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xSectorSize(real);
}

int watched_device_characteristics(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  const int characteristics = real->pMethods->xDeviceCharacteristics(real);
  // SQLite asks this of the main database file as it opens it: a file that
  // never changes is read with no log, no index and no lock.
  if (watched(file)->owner->file_alone && watched(file)->kind == Kind::Database) {
    // Added to the default layer's own answer, so its other properties of the device still reach
    // SQLite.
    return characteristics | SQLITE_IOCAP_IMMUTABLE;
  }
  return characteristics;
}

int watched_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
  sqlite3_file* real = real_of(file);
  // `iVersion` is tested first, because a version 1 table need not contain the later members at
  // all.
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
  return real->pMethods->xShmMap(real, region, size, extend, mapped);
}

int watched_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmLock == nullptr) return SQLITE_IOERR_SHMLOCK;
  return real->pMethods->xShmLock(real, offset, count, flags);
}

void watched_shm_barrier(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion >= 2 && real->pMethods->xShmBarrier != nullptr) real->pMethods->xShmBarrier(real);
}

int watched_shm_unmap(sqlite3_file* file, int remove) {
  sqlite3_file* real = real_of(file);
  // With no shared memory there is nothing to release, so this succeeds where mapping and locking
  // report an error.
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmUnmap == nullptr) return SQLITE_OK;
  return real->pMethods->xShmUnmap(real, remove);
}

int watched_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion < 3 || real->pMethods->xFetch == nullptr) {
    *pages = nullptr;
    // Success with a null page means "not mapped", and SQLite then reads the page through `xRead`.
    return SQLITE_OK;
  }
  return real->pMethods->xFetch(real, offset, amount, pages);
}

int watched_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion < 3 || real->pMethods->xUnfetch == nullptr) return SQLITE_OK;
  return real->pMethods->xUnfetch(real, offset, pages);
}

// One table per version of the default layer's methods, so that SQLite
// asks a watched file for no more than its own file can do (a version 1
// file has no shared-memory index, and SQLite then uses none).
constexpr sqlite3_io_methods methods_of_version(int version) {
  return sqlite3_io_methods{version,
                            watched_close,
                            watched_read,
                            watched_write,
                            watched_truncate,
                            watched_sync,
                            watched_file_size,
                            watched_lock,
                            watched_unlock,
                            watched_check_reserved_lock,
                            watched_file_control,
                            watched_sector_size,
                            watched_device_characteristics,
                            version >= 2 ? watched_shm_map : nullptr,
                            version >= 2 ? watched_shm_lock : nullptr,
                            version >= 2 ? watched_shm_barrier : nullptr,
                            version >= 2 ? watched_shm_unmap : nullptr,
                            version >= 3 ? watched_fetch : nullptr,
                            version >= 3 ? watched_unfetch : nullptr};
}

// Entry i serves version i + 1. The addresses also identify watched files in `is_watched`, so
// every wrapped file must point to one of these three and not to a copy.
constexpr sqlite3_io_methods kMethods[3] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

// Goes by the method table alone: in an unwatched file the bytes behind it belong to the default
// layer and must not be read as a `WatchedFile`. The tables are shared, so files of every watching
// layer are recognised.
bool is_watched(const sqlite3_file* file) {
  return file != nullptr &&
         (file->pMethods == &kMethods[0] || file->pMethods == &kMethods[1] || file->pMethods == &kMethods[2]);
}

// --- the layer's own methods ---------------------------------------------

WatchingVfs::Impl* impl_of(sqlite3_vfs* vfs) { return static_cast<WatchingVfs::Impl*>(vfs->pAppData); }

// SQLite passes `file` as a block of `szOsFile` bytes. A watched file puts its header in front and
// the inner object at `kRealOffset`. A null `file->pMethods` on return tells SQLite that there is
// nothing to close.
int layer_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  WatchingVfs::Impl* impl = impl_of(vfs);
  sqlite3_vfs* real = impl->real;
  if ((flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) == 0) {
    // Not watched: the default layer's own file, in the space SQLite gave.
    return real->xOpen(real, name, file, flags, out_flags);
  }
  WatchedFile* self = watched(file);
  self->owner = impl;
  self->kind = (flags & SQLITE_OPEN_WAL) != 0 ? Kind::Log : Kind::Database;
  self->known_size = -1;
  sqlite3_file* inner = real_of(file);
  // Cleared so that a null after `xOpen` reliably means no open file, whatever the block held
  // before.
  inner->pMethods = nullptr;
  const int rc = real->xOpen(real, name, inner, flags, out_flags);
  // The test is the method table, not `rc`: a failed open that still set its methods has to be
  // closed, so it is wrapped like a good one and its error passed on.
  if (inner->pMethods == nullptr) {
    file->pMethods = nullptr;
    return rc;
  }
  // Looks at the flags handed back, not those asked for: a file requested for writing can come
  // back read-only.
  if (self->kind == Kind::Database && out_flags != nullptr && (*out_flags & SQLITE_OPEN_READONLY) != 0) {
    impl->read_only.store(true, std::memory_order_relaxed);
  }
  // Clamped to the three tables: a default file of version 4 gets the version 3 table, and one of
  // version 0 the first.
  const int version = inner->pMethods->iVersion < 1 ? 1 : (inner->pMethods->iVersion > 3 ? 3 : inner->pMethods->iVersion);
  file->pMethods = &kMethods[version - 1];
  // Counted from here on: the close that follows even a failed open
  // counts it off again.
  if (self->kind == Kind::Log) impl->logs_open.fetch_add(1, std::memory_order_acq_rel);
  return rc;
}

// This and the forwarders below pass `real`, not `vfs`: the default layer may look up its own data
// through that argument, and `vfs` carries this layer's `pAppData`.
int layer_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xDelete(real, name, sync_dir);
}

int layer_access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xAccess(real, name, flags, result);
}

int layer_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xFullPathname(real, name, size, out);
}

void* layer_dl_open(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xDlOpen(real, name);
}

void layer_dl_error(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  real->xDlError(real, size, out);
}

void (*layer_dl_sym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xDlSym(real, library, symbol);
}

void layer_dl_close(sqlite3_vfs* vfs, void* library) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  real->xDlClose(real, library);
}

int layer_randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xRandomness(real, size, out);
}

int layer_sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xSleep(real, microseconds);
}

int layer_current_time(sqlite3_vfs* vfs, double* now) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xCurrentTime(real, now);
}

int layer_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->xGetLastError != nullptr ? real->xGetLastError(real, size, out) : 0;
}

int layer_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  if (real->iVersion >= 2 && real->xCurrentTimeInt64 != nullptr) return real->xCurrentTimeInt64(real, now);
  // The older call gives days as a fraction, and 86400000 is the milliseconds in a day: 2440587.5
  // becomes 210866760000000.
  double days = 0;
  const int rc = real->xCurrentTime(real, &days);
  *now = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

int layer_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->iVersion >= 3 && real->xSetSystemCall != nullptr ? real->xSetSystemCall(real, name, call)
                                                                 : SQLITE_NOTFOUND;
}

sqlite3_syscall_ptr layer_get_system_call(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->iVersion >= 3 && real->xGetSystemCall != nullptr ? real->xGetSystemCall(real, name) : nullptr;
}

const char* layer_next_system_call(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* real = impl_of(vfs)->real;
  return real->iVersion >= 3 && real->xNextSystemCall != nullptr ? real->xNextSystemCall(real, name) : nullptr;
}

// SQLite finds a layer by its name, so each needs a number of its own, also when two threads
// create layers at once; the first is "kiv-watched-1".
std::atomic<unsigned> next_layer{1};

}  // namespace

WatchingVfs::WatchingVfs(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<WatchingVfs> WatchingVfs::create(LogWatcher& watcher) { return make_layer(&watcher); }

// The missing watcher is itself the sign: `make_layer` turns on `file_alone` for a null one.
std::unique_ptr<WatchingVfs> WatchingVfs::create_file_alone() { return make_layer(nullptr); }

std::unique_ptr<WatchingVfs> WatchingVfs::make_layer(LogWatcher* watcher) {
  if (sqlite3_initialize() != SQLITE_OK) return nullptr;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->watcher = watcher;
  impl->file_alone = watcher == nullptr;
  impl->real = real;
  impl->name = "kiv-watched-" + std::to_string(next_layer.fetch_add(1, std::memory_order_relaxed));
  sqlite3_vfs& vfs = impl->vfs;
  // Declared as version 3 whatever the default layer offers; the methods that came with versions 2
  // and 3 check the real layer at each call and fall back or report that there is none.
  vfs.iVersion = 3;
  // Room for the header and the inner object: a 32-byte header before a 120-byte default object
  // asks for 152 bytes. Unwatched files use only the front part.
  vfs.szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = impl->name.c_str();
  // Stays valid when `impl` is moved into the result below: the pointer moves, the `Impl` does
  // not.
  vfs.pAppData = impl.get();
  vfs.xOpen = layer_open;
  vfs.xDelete = layer_delete;
  vfs.xAccess = layer_access;
  vfs.xFullPathname = layer_full_pathname;
  vfs.xDlOpen = layer_dl_open;
  vfs.xDlError = layer_dl_error;
  vfs.xDlSym = layer_dl_sym;
  vfs.xDlClose = layer_dl_close;
  vfs.xRandomness = layer_randomness;
  vfs.xSleep = layer_sleep;
  vfs.xCurrentTime = layer_current_time;
  vfs.xGetLastError = layer_get_last_error;
  vfs.xCurrentTimeInt64 = layer_current_time_int64;
  vfs.xSetSystemCall = layer_set_system_call;
  vfs.xGetSystemCall = layer_get_system_call;
  vfs.xNextSystemCall = layer_next_system_call;
  // The 0 leaves the system's layer the default. Otherwise the next `sqlite3_vfs_find(nullptr)`
  // would return this layer, a new one would wrap it, and connections opened without a layer name
  // would be watched too.
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return std::unique_ptr<WatchingVfs>(new WatchingVfs(std::move(impl)));
}

WatchingVfs::~WatchingVfs() {
  // Runs before the member `impl_` is freed, so SQLite unlinks the struct while it still exists.
  if (impl_) sqlite3_vfs_unregister(&impl_->vfs);
}

const char* WatchingVfs::name() const { return impl_->name.c_str(); }

bool WatchingVfs::opened_read_only() const { return impl_->read_only.load(std::memory_order_relaxed); }

std::string sqlite_full_name(const std::string& path) {
  if (sqlite3_initialize() != SQLITE_OK) return path;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr) return path;
  std::vector<char> out(static_cast<std::size_t>(real->mxPathname) + 1, '\0');
  // Extended results keep the basic code in the low byte: SQLITE_OK_SYMLINK is 0x200, which the
  // mask below turns into 0, while an error such as SQLITE_CANTOPEN (14) stays 14.
  const int rc = real->xFullPathname(real, path.c_str(), static_cast<int>(out.size()), out.data());
  // SQLITE_OK_SYMLINK (links were resolved) is a success too.
  if ((rc & 0xff) != SQLITE_OK || out[0] == '\0') return path;
  return std::string(out.data());
}

// SQLite answers SQLITE_FCNTL_FILE_POINTER itself with the object it opened, which for a watched
// file is the wrapper.
sqlite3_file* unwatched_file(sqlite3_file* file) { return is_watched(file) ? real_of(file) : file; }

// `size` is left untouched when this returns false, as for a log that is not open.
bool log_file_size(sqlite3_file* log, bool reread, std::uint64_t& size) {
  if (log == nullptr || log->pMethods == nullptr) return false;
  if (is_watched(log) && watched(log)->kind == Kind::Log && !reread && watched(log)->known_size >= 0) {
    size = static_cast<std::uint64_t>(watched(log)->known_size);
    return true;
  }
  sqlite3_int64 bytes = 0;
  // For a watched log this goes through `watched_file_size`, which remembers the answer, so the
  // next call without `reread` needs no query.
  if (log->pMethods->xFileSize(log, &bytes) != SQLITE_OK || bytes < 0) return false;
  size = static_cast<std::uint64_t>(bytes);
  return true;
}

}  // namespace kiv::zov_store
