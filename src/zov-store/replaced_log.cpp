#include "zov-store/replaced_log.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "zov-store/wal_format.hpp"
#include "zov-store/watching_vfs.hpp"

namespace kiv::zov_store {

namespace {

// The index file begins with two copies of a 48-byte header in the
// machine's byte order (a writer writes the second first, a reader reads the
// first first and compares), then the checkpoint information and the lock
// bytes. The first 32 KiB region holds them.
constexpr int kIndexRegionSize = 32768;
constexpr std::size_t kIndexHeaderSize = 48;
constexpr std::size_t kIndexIsInitAt = 12;
constexpr std::size_t kIndexFramesAt = 16;  // mxFrame: the frames of the last commit
constexpr std::size_t kIndexSaltsAt = 32;   // the log header's salts, as read from it

LogEmptying verdict(LogVerdict verdict, std::string detail = {}) { return LogEmptying{verdict, std::move(detail)}; }

// Every lock of the index taken exclusive while it lives: the write lock,
// the checkpoint and recovery locks and every read-mark lock. Taken through
// the connection's own file methods, so SQLite counts them as the
// connection's (a lock of another connection of this process is met as one
// of another process's), and never waits.
class IndexLocks {
 public:
  explicit IndexLocks(sqlite3_file* file) : file_(file) {
    rc_ = file_->pMethods->xShmLock(file_, 0, SQLITE_SHM_NLOCK, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE);
  }
  ~IndexLocks() { release(); }
  void release() {
    if (rc_ == SQLITE_OK) (void)file_->pMethods->xShmLock(file_, 0, SQLITE_SHM_NLOCK, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
    rc_ = SQLITE_NOTFOUND;
  }
  IndexLocks(const IndexLocks&) = delete;
  IndexLocks& operator=(const IndexLocks&) = delete;
  int rc() const { return rc_; }

 private:
  sqlite3_file* file_;
  int rc_;
};

}  // namespace

namespace wal {

bool read_header(sqlite3_file* log, Header& header) {
  if (log == nullptr || log->pMethods == nullptr) return false;
  // A log shorter than a header is a short read, not SQLITE_OK.
  return log->pMethods->xRead(log, header.data(), static_cast<int>(kHeaderSize), 0) == SQLITE_OK;
}

}  // namespace wal

OwnLogMark mark_after_commit(sqlite3* db, int frames, const OwnLogMark& previous) {
  OwnLogMark mark;
  mark.state = frames > 0 ? OwnLogMark::State::Frames : OwnLogMark::State::Empty;
  mark.frames = frames > 0 ? static_cast<std::uint32_t>(frames) : 0;
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) return mark;
  if (!wal::read_header(log, mark.header)) return mark;
  // Within the generation of the previous commit only this connection's
  // own writes have moved the log's end (another writer appends frames
  // before this commit's, a checkpoint that empties the log starts a new
  // generation); another generation's size, this connection's own new one
  // among them, is read from the file.
  const bool same_generation = previous.read && previous.header == mark.header;
  if (!log_file_size(log, !same_generation, mark.size)) return mark;
  mark.read = true;
  return mark;
}

LogEmptying empty_log_if_only_own(sqlite3* db, const std::filesystem::path& database_path, const OwnLogMark& mark) {
  if (mark.state == OwnLogMark::State::Frames && !mark.read) {
    return verdict(LogVerdict::Failed, "its header was not read after this provider's last write");
  }
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmLock == nullptr ||
      file->pMethods->xShmMap == nullptr) {
    return verdict(LogVerdict::Failed, "the connection has no log index");
  }
  IndexLocks locks(file);
  if ((locks.rc() & 0xff) == SQLITE_BUSY) {
    return verdict(LogVerdict::InUse, "another connection reads or writes through it");
  }
  if (locks.rc() != SQLITE_OK) {
    return verdict(LogVerdict::Failed, fmt::format("its index could not be locked ({})", sqlite3_errstr(locks.rc())));
  }
  void volatile* mapped = nullptr;
  if (const int rc = file->pMethods->xShmMap(file, 0, kIndexRegionSize, 0, &mapped); rc != SQLITE_OK || mapped == nullptr) {
    return verdict(LogVerdict::Failed, "its index is not mapped");
  }
  auto* index = static_cast<volatile unsigned char*>(mapped);
  const auto clear_index = [&] {
    // As a first opener's reset leaves it: a connection that still shares
    // the index rebuilds it from the log before its next read.
    for (std::size_t i = 0; i < 2 * kIndexHeaderSize; ++i) index[i] = 0;
    if (file->pMethods->xShmBarrier != nullptr) file->pMethods->xShmBarrier(file);
  };

  std::filesystem::path log_path = database_path;
  log_path += "-wal";
  common::FileOpenOptions options;
  options.access = common::FileAccess::ReadWrite;
  auto log = common::File::open(log_path, options);
  if (!log && log.error() == std::errc::no_such_file_or_directory) {
    // The log went with the old file (or was removed): whatever the index
    // still counts is in no log by that name.
    clear_index();
    return verdict(LogVerdict::NoneOfOurs, "no log is there");
  }
  if (!log) return verdict(LogVerdict::Failed, common::error_text(log.error()));
  auto info = log->info();
  if (!info) return verdict(LogVerdict::Failed, common::error_text(info.error()));
  if (info->kind != common::FileKind::Regular) return verdict(LogVerdict::Failed, "it is not a regular file");
  if (info->size < wal::kHeaderSize) {
    // Emptied since (another connection's checkpoint): it holds no frame.
    clear_index();
    return verdict(LogVerdict::NoneOfOurs, "it is empty");
  }

  std::array<unsigned char, 2 * kIndexHeaderSize> headers{};
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = index[i];
  // No one can write the header while every lock is held: two copies that
  // differ, or none at all, are an index this store did not leave.
  const bool index_whole = std::memcmp(headers.data(), headers.data() + kIndexHeaderSize, kIndexHeaderSize) == 0 &&
                           headers[kIndexIsInitAt] != 0;
  std::uint32_t index_frames = 0;
  std::memcpy(&index_frames, headers.data() + kIndexFramesAt, sizeof index_frames);
  if (mark.state != OwnLogMark::State::Frames) {
    // None of this store's frames is in the log. An index that counts no
    // frame still gives the old file's size in pages, which a new file with
    // more pages would be cut to by every connection that trusts it: reset,
    // the next reader builds it from the new file (and the log, which holds
    // no frame of this generation).
    if (index_whole && index_frames == 0) clear_index();
    return verdict(LogVerdict::NoneOfOurs);
  }
  if (!index_whole) return verdict(LogVerdict::WrittenByAnother, "its index was reset or rewritten since");
  if (index_frames != mark.frames) {
    return verdict(LogVerdict::WrittenByAnother,
                   fmt::format("it counts {} frames where this provider's last write left {}", index_frames, mark.frames));
  }
  if (info->size != mark.size) {
    return verdict(LogVerdict::WrittenByAnother,
                   fmt::format("it holds {} bytes where this provider's last write left {}", info->size, mark.size));
  }
  wal::Header header{};
  if (auto read = log->read_exact_at(0, reinterpret_cast<char*>(header.data()), header.size()); !read) {
    return verdict(LogVerdict::Failed, common::error_text(read.error()));
  }
  if (header != mark.header) return verdict(LogVerdict::WrittenByAnother, "its header changed since");
  if (std::memcmp(headers.data() + kIndexSaltsAt, header.data() + wal::kSaltsAt, wal::kSaltsSize) != 0) {
    return verdict(LogVerdict::WrittenByAnother, "its index belongs to another generation of the log");
  }
  // A log is reused from its start after a checkpoint, so frames of earlier
  // generations may follow the store's; one with the current salts was
  // written after them (by a connection with an index of its own).
  const std::uint64_t page_size = wal::big_endian(header.data() + wal::kPageSizeAt);
  const std::uint64_t next_frame =
      wal::kHeaderSize + std::uint64_t{mark.frames} * (wal::kFrameHeaderSize + page_size);
  if (next_frame + wal::kFrameHeaderSize <= info->size) {
    std::array<unsigned char, wal::kFrameHeaderSize> frame{};
    if (auto read = log->read_exact_at(next_frame, reinterpret_cast<char*>(frame.data()), frame.size()); !read) {
      return verdict(LogVerdict::Failed, common::error_text(read.error()));
    }
    if (std::memcmp(frame.data() + wal::kFrameSaltsAt, header.data() + wal::kSaltsAt, wal::kSaltsSize) == 0) {
      return verdict(LogVerdict::WrittenByAnother, "a frame was written after this provider's last write");
    }
  }

  // The one act: from here on no opener finds a frame of the old file.
  if (auto emptied = log->resize(0); !emptied) return verdict(LogVerdict::Failed, common::error_text(emptied.error()));
  clear_index();
  // The flush only makes the emptying survive a power loss: other
  // connections need not wait for it.
  locks.release();
  std::string detail;
  if (auto synced = log->sync(); !synced) {
    detail = fmt::format("its emptying may not be on the disk yet ({})", common::error_text(synced.error()));
  }
  return verdict(LogVerdict::Emptied, std::move(detail));
}

}  // namespace kiv::zov_store
