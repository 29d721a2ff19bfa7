#include "zov-store/log_owner.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "platform/file_range_lock.hpp"
#include "zov-store/wal_format.hpp"

namespace kiv::zov_store {

namespace fs = std::filesystem;
using json::field;
using json::Unknown;

namespace {

constexpr auto kLogRecordIdentity = json::record<LogRecordIdentity>(
    "LogRecordIdentity", Unknown::Ignore, field("volume", &LogRecordIdentity::volume),
    field("fileHigh", &LogRecordIdentity::file_high), field("file", &LogRecordIdentity::file));

constexpr auto kLogRecordPage =
    json::record<LogRecordPage>("LogRecordPage", Unknown::Ignore, field("page", &LogRecordPage::page),
                                field("digest", &LogRecordPage::digest));

constexpr auto kLibraryLogRecord = json::record<LibraryLogRecord>(
    "LibraryLogRecord", Unknown::Ignore, field("schemaVersion", &LibraryLogRecord::schema_version),
    field("library", &LibraryLogRecord::library), field("log", &LibraryLogRecord::log),
    field("logSalts", &LibraryLogRecord::log_salts), field("pageSize", &LibraryLogRecord::page_size),
    field("libraryStateKnown", &LibraryLogRecord::library_state_known),
    field("librarySize", &LibraryLogRecord::library_size),
    field("libraryChangedNs", &LibraryLogRecord::library_changed_ns),
    field("pages", &LibraryLogRecord::pages), field("replacedLogLeft", &LibraryLogRecord::replaced_log_left));

}  // namespace

KIV_JSON_RECORD(LogRecordIdentity, kLogRecordIdentity)
KIV_JSON_RECORD(LogRecordPage, kLogRecordPage)
KIV_JSON_RECORD(LibraryLogRecord, kLibraryLogRecord)

namespace {

// The pages of the library file whose digests the record keeps.
constexpr std::size_t kSampledPages = 64;
constexpr std::size_t kDigestBytes = 16;
// The largest record read back (a record holds some 70 short members).
constexpr std::uint64_t kRecordLimit = 64 * 1024;

// The index file's lock of every connection that has it open (SQLite's
// "dead man switch": a shared lock of each user, on POSIX and on Windows
// alike, at this byte).
constexpr std::uint64_t kIndexUsersLockAt = 128;

LogRecordIdentity record_identity(const common::FileIdentity& identity) {
  return LogRecordIdentity{identity.volume, identity.file_high, identity.file};
}

common::FileIdentity file_identity(const LogRecordIdentity& identity) {
  return common::FileIdentity{identity.volume, identity.file_high, identity.file};
}

std::string salts_of(const unsigned char* header) {
  return common::to_hex_lower(
      std::string_view(reinterpret_cast<const char*>(header + wal::kSaltsAt), wal::kSaltsSize));
}

std::string page_digest(std::string_view page) {
  const common::Sha256Digest digest = common::sha256(page);
  return common::to_hex_lower(std::span<const std::uint8_t>(digest.data(), kDigestBytes));
}

// SQLite's lock bytes lie at 1 GiB into the database file; the page that
// holds them is never written, and on Windows another connection's locks
// there refuse a read.
constexpr std::uint64_t kLockBytesAt = 0x40000000;

// The pages sampled in a file of `pages` pages of `page_size` bytes: spread
// evenly over all but the first (which nearly every commit rewrites) and
// the page of the lock bytes.
std::vector<std::uint32_t> sampled_pages(std::uint64_t pages, std::uint64_t page_size) {
  std::vector<std::uint32_t> out;
  if (pages < 2) return out;
  const std::uint64_t last = std::min<std::uint64_t>(pages, 0xffffffffu);
  const std::uint64_t span = last - 2;
  const std::uint64_t lock_page = kLockBytesAt / page_size + 1;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kSampledPages, last - 1));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t page = count == 1 ? 2 : 2 + span * i / (count - 1);
    if (page == lock_page || (!out.empty() && out.back() == page)) continue;
    out.push_back(static_cast<std::uint32_t>(page));
  }
  return out;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += common::path_from_utf8(std::string(suffix));
  return out;
}

std::string text_of(const fs::path& path) { return common::path_to_utf8(path); }

// --- the start's look ----------------------------------------------------

struct LogFacts {
  common::EntryIdentity entry;
  wal::Header header{};
};

// The log beside the library, when there is one with a header SQLite would
// read; none for a missing or empty one.
enum class LogLook { None, Read, Unreadable };
LogLook look_at_log(const fs::path& log, LogFacts& facts, std::string& why) {
  auto entry = common::entry_identity(log);
  if (!entry) {
    if (entry.error() == std::errc::no_such_file_or_directory) return LogLook::None;
    why = common::error_text(entry.error());
    return LogLook::Unreadable;
  }
  facts.entry = *entry;
  if (entry->kind != common::FileKind::Regular) {
    why = "it is not a regular file";
    return LogLook::Unreadable;
  }
  if (entry->size < wal::kHeaderSize) return LogLook::None;
  // SQLite keeps no lock on the log file itself (its locks are in the
  // index), so this read and its close disturb no connection.
  auto file = common::File::open(log);
  if (!file) {
    why = common::error_text(file.error());
    return LogLook::Unreadable;
  }
  if (auto read = file->read_exact_at(0, reinterpret_cast<char*>(facts.header.data()), wal::kHeaderSize); !read) {
    why = common::error_text(read.error());
    return LogLook::Unreadable;
  }
  if (!wal::has_magic(facts.header.data())) return LogLook::None;
  return LogLook::Read;
}

// The pages that frames of the log's current generation hold: a checkpoint
// of that generation may have written them into the library file since
// the generation began.
std::set<std::uint32_t> pages_in_log(const fs::path& log, const LogFacts& facts) {
  std::set<std::uint32_t> pages;
  const std::uint64_t page_size = wal::big_endian(facts.header.data() + wal::kPageSizeAt);
  if (page_size < 512) return pages;
  auto file = common::File::open(log);
  if (!file) return pages;
  std::array<unsigned char, wal::kFrameHeaderSize> frame{};
  for (std::uint64_t at = wal::kHeaderSize; at + wal::kFrameHeaderSize <= facts.entry.size;
       at += wal::kFrameHeaderSize + page_size) {
    if (!file->read_exact_at(at, reinterpret_cast<char*>(frame.data()), frame.size())) break;
    if (std::memcmp(frame.data() + wal::kFrameSaltsAt, facts.header.data() + wal::kSaltsAt, wal::kSaltsSize) != 0) {
      break;
    }
    pages.insert(wal::big_endian(frame.data()));
  }
  return pages;
}

// Whether a page the record sampled, that no frame of the log holds and
// that both the file then and the file now have, differs now: then the
// file was changed otherwise than by checkpoints of this log (copied over
// in place). Read through a handle of this process's own, before any
// connection of it opens the file.
bool pages_changed_outside_log(const fs::path& library, const LibraryLogRecord& record, const fs::path& log,
                               const LogFacts& facts, std::uint64_t size_now) {
  if (record.page_size < 512 || record.pages.empty()) return false;
  const std::set<std::uint32_t> in_log = pages_in_log(log, facts);
  auto file = common::File::open(library);
  if (!file) return false;
  std::string page(record.page_size, '\0');
  for (const LogRecordPage& sample : record.pages) {
    if (sample.page < 1 || in_log.count(sample.page) != 0) continue;
    const std::uint64_t end = std::uint64_t{sample.page} * record.page_size;
    if (end > size_now || end > record.library_size) continue;
    if (!file->read_exact_at(end - record.page_size, page.data(), page.size())) return false;
    if (page_digest(page) != sample.digest) return true;
  }
  return false;
}

std::string utc_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

// Whether another program has the index `shm` open (each user holds a
// shared lock on one byte of it). Nothing of this process has it open yet,
// so closing the probe's handle drops no lock of SQLite's.
bool index_in_use(const fs::path& shm) {
  common::FileOpenOptions options;
  options.access = common::FileAccess::ReadWrite;
  auto file = common::File::open(shm, options);
  if (!file) return file.error() != std::errc::no_such_file_or_directory;
  auto locked = platform::try_lock_file_range(file->native_handle(), kIndexUsersLockAt, 1);
  if (!locked) return true;
  if (*locked == platform::RangeLockOutcome::Held) return true;
  (void)platform::unlock_file_range(file->native_handle(), kIndexUsersLockAt, 1);
  return false;
}

// Moves `from` to a free name "<from>.replaced-file-<stamp>[-n]" beside it;
// the name it took.
Result<fs::path, std::error_code> move_aside(const fs::path& from, const std::string& stamp) {
  for (int n = 1;; ++n) {
    const fs::path to = with_suffix(from, ".replaced-file-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)));
    auto moved = common::publish_no_replace(from, to);
    if (moved) return to;
    if (moved.error() != std::errc::file_exists || n >= 100) return Err(moved.error());
  }
}

void set_aside(const fs::path& library, const fs::path& log, const std::string& why, LogPlacement& placement) {
  const std::string stamp = utc_stamp();
  auto moved = move_aside(log, stamp);
  if (!moved) {
    placement.verdict = LogPlacement::Verdict::Failed;
    placement.refusal = fmt::format(
        "the log {} beside it was written for the file that was in its place before ({}) and could not be set aside "
        "({}): moving it away, with {}, gives back the library file as it stands",
        text_of(log), why, common::error_text(moved.error()), text_of(with_suffix(library, "-shm")));
    return;
  }
  (void)common::sync_directory(library.parent_path());
  const fs::path shm = with_suffix(library, "-shm");
  std::string index_part;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(shm, ec))) {
    if (index_in_use(shm)) {
      placement.verdict = LogPlacement::Verdict::Held;
      placement.refusal = fmt::format(
          "another program still has the old library file open: its index {} is in use, so the library is not "
          "opened until that program ends (the log {} beside it, written for the file that was in its place before, "
          "was set aside as {})",
          text_of(shm), text_of(log), text_of(*moved));
      placement.notices.push_back(fmt::format("the log {} beside the library file {} was written for the file that "
                                              "was in its place before ({}): it is kept as {}",
                                              text_of(log), text_of(library), why, text_of(*moved)));
      return;
    }
    if (auto index = move_aside(shm, stamp)) {
      index_part = fmt::format(" and its index as {}", text_of(*index));
    } else {
      index_part = fmt::format(" (its index {} stays: {})", text_of(shm), common::error_text(index.error()));
    }
  }
  placement.verdict = LogPlacement::Verdict::SetAside;
  placement.notices.push_back(fmt::format(
      "the log {} beside the library file {} was written for the file that was in its place before ({}): it is kept "
      "as {}{}, and the library file is served as it stands",
      text_of(log), text_of(library), why, text_of(*moved), index_part));
}

}  // namespace

fs::path log_record_path(const fs::path& library) { return with_suffix(library, ".kiv-log.json"); }

std::optional<LibraryLogRecord> read_log_record(const fs::path& library) {
  auto text = common::read_file_bounded(log_record_path(library), kRecordLimit);
  if (!text) return std::nullopt;
  auto record = json::from_text<LibraryLogRecord>(*text);
  if (!record || record->schema_version != 1) return std::nullopt;
  return std::move(record).value();
}

LogPlacement place_library_log(const fs::path& library) {
  LogPlacement placement;
  std::optional<LibraryLogRecord> record = read_log_record(library);
  if (record && record->replaced_log_left) {
    placement.check_reason =
        "the provider's last stop found the library file replaced and left a log that may hold its writes to the "
        "old file";
  }
  const fs::path log = with_suffix(library, "-wal");
  LogFacts facts;
  std::string why;
  const LogLook look = look_at_log(log, facts, why);
  if (look == LogLook::None) {
    placement.verdict = LogPlacement::Verdict::NoLog;
    placement.record = std::move(record);
    return placement;
  }
  placement.verdict = LogPlacement::Verdict::Unplaced;
  if (look == LogLook::Unreadable || !record) {
    placement.record = std::move(record);
    return placement;
  }
  const bool records_this_log = common::same_file_identity(file_identity(record->log), facts.entry.identity) &&
                                record->log_salts == salts_of(facts.header.data());
  if (!records_this_log) {
    placement.record = std::move(record);
    return placement;
  }
  auto file = common::entry_identity(library);
  if (!file) {
    placement.record = std::move(record);
    return placement;
  }
  if (!common::same_file_identity(file_identity(record->library), file->identity)) {
    set_aside(library, log, "another file was put in its place", placement);
    placement.record = std::move(record);
    return placement;
  }
  const bool unchanged = record->library_state_known && file->size == record->library_size &&
                         file->changed_ns == record->library_changed_ns;
  if (!unchanged && pages_changed_outside_log(library, *record, log, facts, file->size)) {
    set_aside(library, log, "a copy was written over it in place: pages the log does not hold differ", placement);
    placement.record = std::move(record);
    return placement;
  }
  placement.verdict = LogPlacement::Verdict::Own;
  if (!unchanged && record->library_state_known && placement.check_reason.empty()) {
    // Changed by someone else since this provider's last write, but not
    // provably replaced: the log is applied as SQLite applies it, and the
    // file checked before it is served.
    placement.check_reason =
        "the library file was changed by another program since the provider's last write, with the provider's log "
        "still beside it";
  }
  placement.record = std::move(record);
  return placement;
}

// --- the keeper ------------------------------------------------------------

LogOwner::LogOwner(fs::path library, std::optional<LibraryLogRecord> carried)
    : library_(std::move(library)), log_(with_suffix(library_, "-wal")), record_(std::move(carried)) {}

std::unique_ptr<LogOwner> LogOwner::create(const fs::path& library, std::optional<LibraryLogRecord> carried) {
  std::unique_ptr<LogOwner> owner(new LogOwner(library, std::move(carried)));
  owner->vfs_ = WatchingVfs::create(*owner);
  if (!owner->vfs_) return nullptr;
  return owner;
}

LogOwner::~LogOwner() = default;

void LogOwner::attach(std::optional<common::FileIdentity> identity, sqlite3_file* database) {
  std::lock_guard hold(mutex_);
  identity_ = identity;
  database_ = database;
}

void LogOwner::detach() {
  std::lock_guard hold(mutex_);
  database_ = nullptr;
}

std::optional<common::EntryIdentity> LogOwner::library_facts_locked() const {
  if (!identity_) return std::nullopt;
  auto facts = common::entry_identity(library_);
  // Another file at the name: nothing this provider writes is about it.
  if (!facts || !common::same_file_identity(facts->identity, *identity_)) return std::nullopt;
  return std::move(facts).value();
}

void LogOwner::write_locked() {
  if (!record_) return;
  common::AtomicWriteOptions options;
  options.temp_suffix = ".tmp";
  // A record that cannot be written leaves the last one, whose salts are
  // another generation's: the start then applies the log as SQLite does.
  if (common::write_file_atomic(log_record_path(library_), json::to_compact(*record_), options)) ++writes_;
}

void LogOwner::record_generation_locked(const unsigned char* header) {
  auto facts = library_facts_locked();
  auto log = common::entry_identity(log_);
  if (!facts || !log) {
    // Without the identities no record can place the log: a stale one that
    // names another generation is as good as none.
    return;
  }
  LibraryLogRecord record;
  record.library = record_identity(facts->identity);
  record.log = record_identity(log->identity);
  record.log_salts = salts_of(header);
  record.page_size = wal::big_endian(header + wal::kPageSizeAt);
  record.library_state_known = true;
  record.library_size = facts->size;
  record.library_changed_ns = facts->changed_ns;
  if (database_ != nullptr && database_->pMethods != nullptr && record.page_size >= 512 &&
      record.page_size <= 65536) {
    std::string page(record.page_size, '\0');
    for (const std::uint32_t number : sampled_pages(facts->size / record.page_size, record.page_size)) {
      const auto offset = static_cast<sqlite3_int64>(number - 1) * record.page_size;
      if (database_->pMethods->xRead(database_, page.data(), static_cast<int>(page.size()), offset) != SQLITE_OK) {
        break;
      }
      record.pages.push_back(LogRecordPage{number, page_digest(page)});
    }
  }
  // A flag of an earlier stop stays until a check clears it.
  if (record_) record.replaced_log_left = record_->replaced_log_left;
  record_ = std::move(record);
  write_locked();
}

void LogOwner::before_log_header(const unsigned char* header) {
  std::lock_guard hold(mutex_);
  record_generation_locked(header);
}

void LogOwner::before_commit(sqlite3_file* log) {
  wal::Header header{};
  std::uint64_t size = 0;
  if (!wal::read_header(log, header, size) || !wal::has_magic(header.data())) return;
  std::lock_guard hold(mutex_);
  if (record_ && record_->log_salts == salts_of(header.data())) return;
  // The commit appends to a generation another connection began (or one
  // of an earlier start's that no record names): from now on it is this
  // file's own.
  record_generation_locked(header.data());
}

void LogOwner::before_database_change() {
  std::lock_guard hold(mutex_);
  if (!record_ || !record_->library_state_known) return;
  record_->library_state_known = false;
  write_locked();
}

void LogOwner::after_database_sync() {
  std::lock_guard hold(mutex_);
  if (!record_ || record_->library_state_known) return;
  auto facts = library_facts_locked();
  if (!facts) return;
  record_->library_state_known = true;
  record_->library_size = facts->size;
  record_->library_changed_ns = facts->changed_ns;
  write_locked();
}

void LogOwner::note_replaced_log(bool left) {
  std::lock_guard hold(mutex_);
  if (!record_) {
    if (!left) return;
    // No generation of this start's: the flag alone tells the next start
    // to check the file.
    record_ = LibraryLogRecord{};
  }
  if (record_->replaced_log_left == left) return;
  record_->replaced_log_left = left;
  write_locked();
}

void LogOwner::clear_replaced_log_flag() {
  std::lock_guard hold(mutex_);
  if (!record_ || !record_->replaced_log_left) return;
  record_->replaced_log_left = false;
  write_locked();
}

std::uint64_t LogOwner::record_writes() const {
  std::lock_guard hold(mutex_);
  return writes_;
}

}  // namespace kiv::zov_store
