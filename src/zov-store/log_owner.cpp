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
    field("fileHigh", &LogRecordIdentity::file_high), field("file", &LogRecordIdentity::file),
    field("bornNs", &LogRecordIdentity::born_ns).omit_when_absent());

constexpr auto kLogRecordPage =
    json::record<LogRecordPage>("LogRecordPage", Unknown::Ignore, field("page", &LogRecordPage::page),
                                field("digest", &LogRecordPage::digest));

constexpr auto kLogRecordSetAside = json::record<LogRecordSetAside>(
    "LogRecordSetAside", Unknown::Ignore, field("kept", &LogRecordSetAside::kept),
    field("indexKept", &LogRecordSetAside::index_kept).omit_when_absent(), field("proof", &LogRecordSetAside::proof),
    field("byContent", &LogRecordSetAside::by_content));

constexpr auto kLogRecordKeptLog = json::record<LogRecordKeptLog>(
    "LogRecordKeptLog", Unknown::Ignore, field("kept", &LogRecordKeptLog::kept),
    field("indexKept", &LogRecordKeptLog::index_kept).omit_when_absent(), field("salts", &LogRecordKeptLog::salts),
    field("size", &LogRecordKeptLog::size), field("digest", &LogRecordKeptLog::digest),
    field("library", &LogRecordKeptLog::library), field("librarySize", &LogRecordKeptLog::library_size),
    field("libraryModifiedNs", &LogRecordKeptLog::library_modified_ns));

constexpr auto kLibraryLogRecord = json::record<LibraryLogRecord>(
    "LibraryLogRecord", Unknown::Ignore, field("schemaVersion", &LibraryLogRecord::schema_version),
    field("library", &LibraryLogRecord::library), field("log", &LibraryLogRecord::log),
    field("logSalts", &LibraryLogRecord::log_salts), field("pageSize", &LibraryLogRecord::page_size),
    field("libraryStateKnown", &LibraryLogRecord::library_state_known),
    field("librarySize", &LibraryLogRecord::library_size),
    field("libraryModifiedNs", &LibraryLogRecord::library_modified_ns).omit_when_absent(),
    field("libraryChangedNs", &LibraryLogRecord::library_changed_ns).omit_when_absent(),
    field("header", &LibraryLogRecord::header).omit_when_absent(), field("pages", &LibraryLogRecord::pages),
    field("replacedLogLeft", &LibraryLogRecord::replaced_log_left),
    field("setAside", &LibraryLogRecord::set_aside).omit_when_absent(),
    field("heldLogLeft", &LibraryLogRecord::held_log_left).defaulted().omit_when_false(),
    field("keptLogs", &LibraryLogRecord::kept_logs).defaulted().omit_when_empty());

}  // namespace

KIV_JSON_RECORD(LogRecordIdentity, kLogRecordIdentity)
KIV_JSON_RECORD(LogRecordPage, kLogRecordPage)
KIV_JSON_RECORD(LogRecordSetAside, kLogRecordSetAside)
KIV_JSON_RECORD(LogRecordKeptLog, kLogRecordKeptLog)
KIV_JSON_RECORD(LibraryLogRecord, kLibraryLogRecord)

namespace {

// The pages of the library file whose digests the record keeps.
constexpr std::size_t kSampledPages = 64;
constexpr std::size_t kDigestBytes = 16;
// The largest record read back (a record holds some 70 short members, and
// up to eight logs it set aside).
constexpr std::uint64_t kRecordLimit = 64 * 1024;
// The database header at the start of the file's first page: its page
// size, change counter, page count, free list and schema cookie.
constexpr std::size_t kDatabaseHeaderSize = 100;

// The index file's lock of every connection that has it open (SQLite's
// "dead man switch": a shared lock of each user, on POSIX and on Windows
// alike, at this byte).
constexpr std::uint64_t kIndexUsersLockAt = 128;

LogRecordIdentity record_identity(const common::FileOrigin& origin) {
  return LogRecordIdentity{origin.identity.volume, origin.identity.file_high, origin.identity.file, origin.born_ns};
}

common::FileOrigin origin_of(const LogRecordIdentity& identity) {
  return common::FileOrigin{common::FileIdentity{identity.volume, identity.file_high, identity.file},
                            identity.born_ns};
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

// The record beside the library: none when there is none, or when the one
// there cannot be read (`unreadable` then says why).
struct RecordRead {
  std::optional<LibraryLogRecord> record;
  std::string unreadable;
};

RecordRead read_record(const fs::path& library) {
  RecordRead read;
  auto text = common::read_file_bounded(log_record_path(library), kRecordLimit);
  if (!text) {
    if (text.error().kind != common::FsErrorKind::NotFound) read.unreadable = text.error().message;
    return read;
  }
  auto record = json::from_text<LibraryLogRecord>(*text);
  if (!record) {
    read.unreadable = "it is no record of this provider's (" + record.error() + ")";
  } else if (record->schema_version != 1) {
    read.unreadable = fmt::format("it is of version {}, which this provider does not read", record->schema_version);
  } else {
    read.record = std::move(record).value();
  }
  return read;
}

struct LogFacts {
  common::EntryFacts entry;
  wal::Header header{};
};

// The log beside the library, when there is one with a header SQLite would
// read; none for a missing or empty one.
enum class LogLook { None, Read, Unreadable };
LogLook look_at_log(const fs::path& log, LogFacts& facts, std::string& why) {
  auto entry = common::entry_facts(log);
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

// What the frames of the log's current generation hold: the pages (a
// checkpoint of that generation may have written them into the library
// file since the generation began), the headers of its first page's frames
// and the sizes its commits give the file.
struct LogFrames {
  std::set<std::uint32_t> pages;
  std::set<std::string> headers;
  std::uint32_t largest_page = 0;
  std::uint32_t largest_commit = 0;
  std::optional<std::uint32_t> smallest_commit;
};

std::string header_text(std::string_view bytes) { return common::to_hex_lower(bytes.substr(0, kDatabaseHeaderSize)); }

LogFrames frames_of(const fs::path& log, const LogFacts& facts) {
  LogFrames frames;
  const std::uint64_t page_size = wal::big_endian(facts.header.data() + wal::kPageSizeAt);
  if (page_size < 512) return frames;
  auto file = common::File::open(log);
  if (!file) return frames;
  std::array<unsigned char, wal::kFrameHeaderSize> frame{};
  for (std::uint64_t at = wal::kHeaderSize; at + wal::kFrameHeaderSize <= facts.entry.size;
       at += wal::kFrameHeaderSize + page_size) {
    if (!file->read_exact_at(at, reinterpret_cast<char*>(frame.data()), frame.size())) break;
    if (std::memcmp(frame.data() + wal::kFrameSaltsAt, facts.header.data() + wal::kSaltsAt, wal::kSaltsSize) != 0) {
      break;
    }
    const std::uint32_t page = wal::big_endian(frame.data());
    frames.pages.insert(page);
    if (page == 1) {
      std::string header(kDatabaseHeaderSize, '\0');
      if (file->read_exact_at(at + wal::kFrameHeaderSize, header.data(), header.size())) {
        frames.headers.insert(header_text(header));
      }
    }
    frames.largest_page = std::max(frames.largest_page, page);
    if (const std::uint32_t commit = wal::big_endian(frame.data() + wal::kFrameCommitSizeAt); commit != 0) {
      frames.largest_commit = std::max(frames.largest_commit, commit);
      frames.smallest_commit = std::min(frames.smallest_commit.value_or(commit), commit);
    }
  }
  return frames;
}

// Whether the library file's content can be the file the log was written
// beside, as far as the record tells: a page the record sampled, that no
// frame of the log holds and that both the file then and the file now have,
// differs now; its header is neither the one the record holds nor one of a
// frame of the log (a checkpoint writes the first page as the log holds
// it); or its size is one the file then could not have reached through
// checkpoints of the log (every frame of the log's generation counted, the
// torn end of a killed write included, so that nothing the log may have
// written passes for a change). Read through a handle of this process's
// own, before any connection of it opens the file.
struct ContentLook {
  enum class Verdict { Differs, Matches, NotCompared };
  Verdict verdict = Verdict::NotCompared;
  std::string what;  // for Differs: what differs
};

ContentLook compare_content(const fs::path& library, const LibraryLogRecord& record, const fs::path& log,
                            const LogFacts& facts, std::uint64_t size_now) {
  using Verdict = ContentLook::Verdict;
  const std::uint64_t page_size = record.page_size;
  if (page_size < 512 || page_size > 65536) return {};
  const LogFrames frames = frames_of(log, facts);
  std::size_t compared = 0;
  if (!record.pages.empty() || record.header) {
    auto file = common::File::open(library);
    if (!file) return {};
    // A file too short for a header is told by its size below.
    if (record.header && size_now >= kDatabaseHeaderSize) {
      std::string header(kDatabaseHeaderSize, '\0');
      if (!file->read_exact_at(0, header.data(), header.size())) return {};
      const std::string now = header_text(header);
      if (now != *record.header && frames.headers.count(now) == 0) {
        return {Verdict::Differs,
                "its header differs from the one of the file the log was written beside, and from every one the log "
                "holds"};
      }
      ++compared;
    }
    std::string page(page_size, '\0');
    for (const LogRecordPage& sample : record.pages) {
      if (sample.page < 1 || frames.pages.count(sample.page) != 0) continue;
      const std::uint64_t end = std::uint64_t{sample.page} * page_size;
      if (end > size_now || end > record.library_size) continue;
      if (!file->read_exact_at(end - page_size, page.data(), page.size())) return {};
      ++compared;
      if (page_digest(page) != sample.digest) {
        return {Verdict::Differs, "pages of it that the log does not hold differ from those the log was written beside"};
      }
    }
  }
  const std::uint64_t largest =
      std::max(record.library_size, page_size * std::max(frames.largest_page, frames.largest_commit));
  const std::uint64_t smallest =
      std::min(record.library_size, frames.smallest_commit ? page_size * *frames.smallest_commit : record.library_size);
  if (size_now % page_size != 0 || size_now > largest || size_now < smallest) {
    return {Verdict::Differs,
            fmt::format("it holds {} bytes, a size that neither the file the log was written beside ({} bytes) nor "
                        "the log's commits give",
                        size_now, record.library_size)};
  }
  return {compared > 0 ? Verdict::Matches : Verdict::NotCompared, {}};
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
// shared lock on one byte of it). Nothing of this process has it open,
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

bool exists_as_entry(const fs::path& path) {
  auto entry = common::entry_identity(path);
  return entry || entry.error() != std::errc::no_such_file_or_directory;
}

// The first free name "<from>.replaced-file-<stamp>[-n]" beside `from`.
std::optional<fs::path> free_aside_name(const fs::path& from, const std::string& stamp) {
  for (int n = 1; n <= 100; ++n) {
    const fs::path to = with_suffix(from, ".replaced-file-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)));
    if (!exists_as_entry(to)) return to;
  }
  return std::nullopt;
}

std::string name_of(const fs::path& path) { return common::path_to_utf8(path.filename()); }

// A name the record gives beside the library: a file name of the log's or
// the index's set aside, nothing that leads elsewhere.
std::optional<fs::path> named_beside(const fs::path& library, const std::string& name, std::string_view of) {
  const std::string prefix = name_of(library) + std::string(of) + ".replaced-file-";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  return library.parent_path() / common::path_from_utf8(name);
}

// How to give the commits of a set-aside log back; `first`: what must be
// done before (empty: nothing).
std::string give_back_text(const fs::path& library, const SetAsideLog& set_aside, std::string_view first = {}) {
  const std::string index_back =
      set_aside.index_kept ? fmt::format(" and {} back to {}", text_of(*set_aside.index_kept),
                                         text_of(with_suffix(library, "-shm")))
                           : "";
  return fmt::format(
      "if no other file was put in its place, {}stop the provider, move {} back to {}{} and start it again to give "
      "back the commits in that log",
      first, text_of(set_aside.kept), text_of(set_aside.log), index_back);
}

// A log proved another file's while another program has the file open
// through it (its index held): whatever the proof, that program reads the
// file with that log at its name, and a log or index moved from under it
// fails its next connections and, should it end without its checkpoint,
// leaves the file without the log it read. Nothing moves.
void held_through_its_log(const fs::path& library, const fs::path& log, const std::string& proof,
                          LogPlacement& placement) {
  const fs::path shm = with_suffix(library, "-shm");
  placement.verdict = LogPlacement::Verdict::Held;
  placement.set_aside.reset();
  placement.refusal = fmt::format(
      "another program has the library file open through the log {} beside it (its index {} is in use), and {}: "
      "the library is not opened, and {}, {} and {} are left as they are; start the provider again once that "
      "program has ended",
      text_of(log), text_of(shm), proof, text_of(library), text_of(log), text_of(shm));
}

// Plans the set-aside of the log, proved written for another file
// (`proof`); `set_aside_placed_log` moves it.
void plan_set_aside(const fs::path& library, const fs::path& log, std::string proof, bool by_content,
                    LogPlacement& placement) {
  const fs::path shm = with_suffix(library, "-shm");
  if (exists_as_entry(shm) && index_in_use(shm)) {
    held_through_its_log(library, log, proof, placement);
    return;
  }
  SetAsideLog aside;
  aside.log = log;
  aside.proof = std::move(proof);
  aside.by_content = by_content;
  placement.verdict = LogPlacement::Verdict::SetAside;
  placement.set_aside = std::move(aside);
}

// The file's facts and its sampled pages, read through `file` (a handle of
// this process's own) of `size` bytes, into `record`.
bool read_library_facts(common::File& file, std::uint64_t size, LibraryLogRecord& record) {
  std::string header(kDatabaseHeaderSize, '\0');
  if (size < header.size() || !file.read_exact_at(0, header.data(), header.size())) return false;
  std::vector<LogRecordPage> pages;
  if (record.page_size >= 512 && record.page_size <= 65536) {
    std::string page(record.page_size, '\0');
    for (const std::uint32_t number : sampled_pages(size / record.page_size, record.page_size)) {
      if (!file.read_exact_at(std::uint64_t{number - 1} * record.page_size, page.data(), page.size())) return false;
      pages.push_back(LogRecordPage{number, page_digest(page)});
    }
  }
  record.header = header_text(header);
  record.pages = std::move(pages);
  return true;
}

// The log at the library's log name, when it is one the record remembers
// as set aside (its salts, size and digest).
std::optional<std::size_t> kept_log_moved_back(const LibraryLogRecord& record, const fs::path& log,
                                               const LogFacts& facts) {
  const std::string salts = salts_of(facts.header.data());
  std::optional<std::string> digest;
  for (std::size_t i = record.kept_logs.size(); i-- > 0;) {
    const LogRecordKeptLog& kept = record.kept_logs[i];
    if (kept.salts != salts || kept.size != facts.entry.size) continue;
    if (!digest) {
      // SQLite keeps no lock on the log file itself, so this read and its
      // close disturb no connection.
      auto hashed = common::sha256_file(log);
      if (!hashed) return std::nullopt;
      digest = common::to_hex_lower(*hashed);
    }
    if (*digest == kept.digest) return i;
  }
  return std::nullopt;
}

// The proofs a log's placement rests on, in the lines that say so.
constexpr std::string_view kProofReplaced = "another file was put in its place";
std::string content_proof(const std::string& what) {
  return "a copy was written over it in place, or it was damaged in place: " + what;
}

}  // namespace

fs::path log_record_path(const fs::path& library) { return with_suffix(library, ".kiv-log.json"); }

std::optional<LibraryLogRecord> read_log_record(const fs::path& library) { return read_record(library).record; }

Result<void, std::string> write_log_record(const fs::path& library, const LibraryLogRecord& record, bool durable) {
  common::AtomicWriteOptions options;
  options.temp_suffix = ".tmp";
  options.flush = durable;
  auto written = common::write_file_atomic(log_record_path(library), json::to_compact(record), options);
  if (!written) return Err(written.error().message);
  return ok;
}

std::optional<std::string> log_record_unwritable(const fs::path& library) {
  const fs::path record = log_record_path(library);
  if (auto found = common::entry_identity(record)) {
    if (found->kind == common::FileKind::Directory) return std::string("a folder is in its place");
    if (found->kind == common::FileKind::Other) return std::string("an entry that is no file is in its place");
  } else if (found.error() != std::errc::no_such_file_or_directory) {
    return common::error_text(found.error());
  }
  // A new file beside it, as each write of the record makes one.
  const fs::path probe = with_suffix(record, ".tmp");
  (void)common::remove_file(probe);
  auto written = common::write_new_file(probe, "{}", 0600, false, false);
  if (!written) {
    return fmt::format("{} {}: {}", written.error().failed_step, text_of(probe),
                       common::error_text(written.error().error));
  }
  (void)common::remove_file(probe);
  return std::nullopt;
}

void forget_kept_log(LibraryLogRecord& record, const std::string& kept) {
  std::erase_if(record.kept_logs, [&](const LogRecordKeptLog& log) { return log.kept == kept; });
}

bool describe_library_now(const fs::path& library, LibraryLogRecord& record) {
  auto facts = common::entry_facts(library);
  if (!facts || facts->kind != common::FileKind::Regular) return false;
  auto file = common::File::open(library);
  if (!file) return false;
  LibraryLogRecord described = record;
  if (!read_library_facts(*file, facts->size, described)) return false;
  described.library = record_identity(facts->origin);
  described.library_state_known = true;
  described.library_size = facts->size;
  described.library_modified_ns = facts->modified_ns;
  described.library_changed_ns.reset();
  record = std::move(described);
  return true;
}

void note_held_log(const fs::path& library, LogPlacement& placement) {
  if (placement.verdict != LogPlacement::Verdict::Held || !placement.record || placement.record->held_log_left) {
    return;
  }
  placement.record->held_log_left = true;
  // Not said when it fails: the refusal already keeps the library closed,
  // and a record that cannot be written makes every start check the file.
  (void)write_log_record(library, *placement.record, true);
}

LogPlacement place_library_log(const fs::path& library) {
  LogPlacement placement;
  RecordRead read = read_record(library);
  std::optional<LibraryLogRecord>& record = read.record;
  if (record && record->replaced_log_left) {
    placement.check_reason =
        "the provider's last stop found the library file replaced and left a log that may hold its writes to the "
        "old file";
  } else if (record && record->held_log_left) {
    placement.check_reason =
        "the provider's last start left another program with a log beside it that the file's content told another "
        "file's, which that program may have applied to the file since";
  }
  const fs::path log = with_suffix(library, "-wal");
  // Whatever the verdict, the record goes on with the store (its flags
  // until a check clears them).
  const auto done = [&](LogPlacement::Verdict verdict, std::string reason = {}) {
    placement.verdict = verdict;
    if (placement.check_reason.empty()) placement.check_reason = std::move(reason);
    placement.record = std::move(record);
    return std::move(placement);
  };
  LogFacts facts;
  std::string why;
  const LogLook look = look_at_log(log, facts, why);
  if (look == LogLook::None) return done(LogPlacement::Verdict::NoLog);
  using Verdict = LogPlacement::Verdict;
  if (look == LogLook::Unreadable) {
    return done(Verdict::Unplaced, fmt::format("the log {} beside it cannot be read ({})", text_of(log), why));
  }
  if (!read.unreadable.empty()) {
    return done(Verdict::Unplaced, fmt::format("the record {} of the log beside it cannot be read: {}",
                                               text_of(log_record_path(library)), read.unreadable));
  }
  if (!record) {
    return done(Verdict::Unplaced,
                fmt::format("no record of the provider's names the log {} beside it (a library last written by an "
                            "earlier build, or a record that could not be written)",
                            text_of(log)));
  }
  auto file = common::entry_facts(library);
  if (!file) {
    return done(Verdict::Unplaced, fmt::format("the library file cannot be examined ({})",
                                               common::error_text(file.error())));
  }
  // A log a start set aside, moved back under its name as its line says:
  // applied beside the file as it was then, refused beside a file written
  // since (the log would take back the later writes).
  if (const std::optional<std::size_t> back = kept_log_moved_back(*record, log, facts)) {
    const LogRecordKeptLog kept = record->kept_logs[*back];
    const fs::path kept_path = library.parent_path() / common::path_from_utf8(kept.kept);
    std::string changed;
    if (common::same_origin(origin_of(kept.library), file->origin) == common::SameFile::No) {
      changed = "another file is at its name";
    } else if (file->size != kept.library_size || file->modified_ns != kept.library_modified_ns) {
      changed = "its size or modification time changed";
    } else if (record->log_salts != kept.salts) {
      changed = "the provider wrote to it";
    }
    if (!changed.empty()) {
      placement.refusal = fmt::format(
          "the log {} beside it is the one the provider set aside as {} (the same salts, size and digest), moved "
          "back beside a library file that was written since it was set aside ({}): applying it would take back the "
          "later writes, so the library is not opened, and the file and the log are left as they are; moving {} "
          "away again (to {}) serves the file as it stands",
          text_of(log), text_of(kept_path), changed, text_of(log), text_of(kept_path));
      return done(Verdict::Refused);
    }
    // Once the file is served, the record describes it as the file this log
    // is applied to, and forgets the set-aside: the way back works once.
    LibraryLogRecord adopted = *record;
    adopted.kept_logs.erase(adopted.kept_logs.begin() + static_cast<std::ptrdiff_t>(*back));
    adopted.log = record_identity(facts.entry.origin);
    if (describe_library_now(library, adopted)) {
      record = std::move(adopted);
      placement.record_changed = true;
      placement.record_durably = true;
    }
    return done(Verdict::Own, fmt::format("the log beside it is the one the provider set aside as {}, moved back "
                                          "beside the file as it was then",
                                          text_of(kept_path)));
  }
  const common::SameFile log_same = common::same_origin(origin_of(record->log), facts.entry.origin);
  if (record->log_salts != salts_of(facts.header.data())) {
    return done(Verdict::Unplaced,
                log_same == common::SameFile::No
                    ? fmt::format("the log {} beside it is not the one its record names", text_of(log))
                    : fmt::format("the log {} beside it holds another generation than its record names (written by "
                                  "another program, or after a record that could not be written)",
                                  text_of(log)));
  }
  // The log holds the generation the record names.
  const common::SameFile library_same = common::same_origin(origin_of(record->library), file->origin);
  if (library_same == common::SameFile::No) {
    // Another library file by its identity, or by its birth time: copied
    // out and back, restored by a backup tool or written anew by a sync
    // client, it is still the file the log was written beside where its
    // content is that file's; only content that differs proves otherwise.
    const ContentLook content = compare_content(library, *record, log, facts, file->size);
    if (content.verdict == ContentLook::Verdict::Differs) {
      if (log_same == common::SameFile::Yes) {
        // The record's log, provably the very file, beside another file.
        plan_set_aside(library, log, fmt::format("{} ({})", kProofReplaced, content.what), false, placement);
        return done(placement.verdict);
      }
      plan_set_aside(library, log, content_proof(content.what), true, placement);
      return done(placement.verdict, "only the file's content tells its log another file's");
    }
    if (content.verdict == ContentLook::Verdict::NotCompared) {
      return done(Verdict::Unplaced,
                  log_same == common::SameFile::No
                      ? "the library file and its log are other files than their record names, and no page of the "
                        "file could be compared with the record"
                      : "the library file is not the one its log's record names, and no page of it could be "
                        "compared with the record");
    }
    if (log_same == common::SameFile::Unproven) {
      return done(Verdict::Unplaced,
                  "the library file is not the one its log's record names, and no birth time tells whether the log "
                  "beside it is the one the record names");
    }
    // The file the log was written beside, as its content tells: from now
    // on the record names it by its new identity.
    LibraryLogRecord adopted = *record;
    adopted.library = record_identity(file->origin);
    adopted.log = record_identity(facts.entry.origin);
    if (!adopted.library_state_known || file->size != adopted.library_size) {
      adopted.library_state_known = false;
    } else {
      adopted.library_modified_ns = file->modified_ns;
      adopted.library_changed_ns.reset();
    }
    record = std::move(adopted);
    placement.record_changed = true;
    if (log_same == common::SameFile::No) {
      // The two moved together (a data folder copied as a whole).
      return done(Verdict::Own);
    }
    return done(Verdict::Own,
                "the library file is another file than its log's record names (copied out and back, restored or "
                "written anew), with the content of the file the log was written beside");
  }
  // A modification time where the record holds one (a change of mode or of
  // links moves only the change time), else the change time.
  const bool unchanged =
      record->library_state_known && file->size == record->library_size &&
      (record->library_modified_ns ? file->modified_ns == *record->library_modified_ns
                                   : file->changed_ns == record->library_changed_ns);
  if (!unchanged) {
    const ContentLook content = compare_content(library, *record, log, facts, file->size);
    if (content.verdict == ContentLook::Verdict::Differs) {
      plan_set_aside(library, log, content_proof(content.what), true, placement);
      return done(placement.verdict, "only the file's content tells its log another file's");
    }
  }
  if (!unchanged && record->library_state_known) {
    // Changed by someone else since this provider's last write, but not
    // provably another file: the log is applied as SQLite applies it, and
    // the file checked before it is served.
    return done(Verdict::Own,
                "the library file was changed by another program since the provider's last write, with the "
                "provider's log still beside it");
  }
  return done(Verdict::Own);
}

std::string set_aside_notice(const fs::path& library, const SetAsideLog& aside) {
  std::string index_part;
  if (aside.index_kept) {
    index_part = fmt::format(" and its index as {}", text_of(*aside.index_kept));
  } else if (!aside.index_stays.empty()) {
    index_part = fmt::format(" (its index {} stays: {})", text_of(with_suffix(library, "-shm")), aside.index_stays);
  }
  return fmt::format(
      "the log {} beside the library file {} was written for the file that was in its place before ({}): it is kept "
      "as {}{}, and the library file is served as it stands; {}",
      text_of(aside.log), text_of(library), aside.proof, text_of(aside.kept), index_part,
      give_back_text(library, aside));
}

void set_aside_placed_log(const fs::path& library, LogPlacement& placement) {
  using Verdict = LogPlacement::Verdict;
  if (placement.verdict != Verdict::SetAside || !placement.set_aside) return;
  SetAsideLog& aside = *placement.set_aside;
  const fs::path& log = aside.log;
  const fs::path shm = with_suffix(library, "-shm");
  const auto failed = [&](const std::string& why) {
    placement.verdict = Verdict::Failed;
    placement.refusal = fmt::format(
        "the log {} beside it was written for the file that was in its place before ({}) and could not be set aside "
        "({}): moving it away, with {}, gives back the library file as it stands",
        text_of(log), aside.proof, why, text_of(shm));
  };
  if (!placement.record) {
    failed("no record of its log can say where it goes");
    return;
  }
  LibraryLogRecord& record = *placement.record;
  const bool index_there = exists_as_entry(shm);
  if (index_there && index_in_use(shm)) {
    // Another program opened the file through its log while the start
    // looked at it.
    held_through_its_log(library, log, aside.proof, placement);
    return;
  }
  // What the record remembers of the log and of the file, so that the way
  // back the line gives can tell the log moved back and the file as it was.
  LogFacts facts;
  std::string unread;
  if (look_at_log(log, facts, unread) != LogLook::Read) {
    failed(unread.empty() ? std::string("it is no longer a log") : unread);
    return;
  }
  auto digest = common::sha256_file(log);
  auto file = common::entry_facts(library);
  if (!digest || !file) {
    failed(!digest ? digest.error().message : common::error_text(file.error()));
    return;
  }
  LogRecordKeptLog remembered;
  remembered.salts = salts_of(facts.header.data());
  remembered.size = facts.entry.size;
  remembered.digest = common::to_hex_lower(*digest);
  remembered.library = record_identity(file->origin);
  remembered.library_size = file->size;
  remembered.library_modified_ns = file->modified_ns;
  const std::string stamp = utc_stamp();
  // Where the two go is in the record, on the disk, before either moves:
  // a start ended at any step after this leaves the next one knowing it.
  std::optional<fs::path> kept;
  for (int tries = 0;; ++tries) {
    kept = free_aside_name(log, stamp);
    std::optional<fs::path> index_kept;
    if (index_there) index_kept = free_aside_name(shm, stamp);
    if (!kept || (index_there && !index_kept)) {
      failed("no free name beside it");
      return;
    }
    const LibraryLogRecord before = record;
    record.set_aside = LogRecordSetAside{name_of(*kept),
                                         index_kept ? std::optional<std::string>(name_of(*index_kept)) : std::nullopt,
                                         aside.proof, aside.by_content};
    remembered.kept = record.set_aside->kept;
    remembered.index_kept = record.set_aside->index_kept;
    record.kept_logs.push_back(remembered);
    if (record.kept_logs.size() > kKeptLogsRemembered) record.kept_logs.erase(record.kept_logs.begin());
    if (auto written = write_log_record(library, record, true); !written) {
      record = before;
      failed("its record, which says where it goes before it is moved, cannot be written: " + written.error());
      return;
    }
    auto moved = common::publish_no_replace(log, *kept);
    if (moved) break;
    // Nothing moved: the record forgets it again (a next start that reads
    // it still finds nothing set aside).
    record = before;
    if (moved.error() != std::errc::file_exists || tries >= 10) {
      (void)write_log_record(library, record, false);
      failed(common::error_text(moved.error()));
      return;
    }
  }
  (void)common::sync_directory(library.parent_path());
  aside.kept = *kept;
  if (index_there) {
    const fs::path index_kept = library.parent_path() / common::path_from_utf8(*record.set_aside->index_kept);
    if (auto moved = common::publish_no_replace(shm, index_kept); moved) {
      aside.index_kept = index_kept;
    } else {
      aside.index_stays = common::error_text(moved.error());
    }
    (void)common::sync_directory(library.parent_path());
  }
}

SetAsideRecovery recover_set_aside_log(const fs::path& library) {
  SetAsideRecovery recovery;
  RecordRead read = read_record(library);
  if (!read.record || !read.record->set_aside) return recovery;
  LibraryLogRecord record = std::move(read.record).value();
  const LogRecordSetAside intent = *record.set_aside;
  const fs::path log = with_suffix(library, "-wal");
  const fs::path shm = with_suffix(library, "-shm");
  const std::optional<fs::path> kept = named_beside(library, intent.kept, "-wal");
  const std::optional<fs::path> index_kept =
      intent.index_kept ? named_beside(library, *intent.index_kept, "-shm") : std::nullopt;
  const bool log_away = kept && exists_as_entry(*kept);
  const bool index_away = index_kept && exists_as_entry(*index_kept);
  if (!log_away && !index_away) {
    // Ended before anything moved, or after all of it went back: the log
    // and its index are under their names.
    record.set_aside.reset();
    forget_kept_log(record, intent.kept);
    (void)write_log_record(library, record, true);
    return recovery;
  }
  recovery.check_reason = "the provider's last start was ended while it had set the library's log aside";
  // Another program that has the library open holds its index: a log put
  // back under it would meet that program's own state of the log.
  const bool held = exists_as_entry(shm) && index_in_use(shm);
  // Where a name is taken, what is there now, for the line.
  const auto taken_by = [](const fs::path& path) {
    auto facts = common::entry_facts(path);
    if (!facts) return fmt::format("{} cannot be looked at ({})", text_of(path), common::error_text(facts.error()));
    if (facts->kind != common::FileKind::Regular) return fmt::format("{} is no file", text_of(path));
    return fmt::format("{} is another file ({} bytes)", text_of(path), facts->size);
  };
  const auto move_back = [&](const fs::path& from, const fs::path& to, std::string& why) {
    if (held) {
      why = fmt::format("another program has the library open (its index {} is in use)", text_of(shm));
      return false;
    }
    auto moved = common::publish_no_replace(from, to);
    if (moved) return true;
    why = moved.error() == std::errc::file_exists ? taken_by(to) + ", left as it is"
                                                  : "it could not be moved (" + common::error_text(moved.error()) + ")";
    return false;
  };
  std::string log_stays;
  std::string index_stays;
  const bool log_back = log_away && move_back(*kept, log, log_stays);
  // The index goes back with its log, never beside another one.
  bool index_back = false;
  if (index_away) {
    if (log_away && !log_back) {
      index_stays = "its log stays set aside";
    } else {
      index_back = move_back(*index_kept, shm, index_stays);
    }
  }
  (void)common::sync_directory(library.parent_path());
  const std::string was = fmt::format(
      "the log {} beside the library file {} was left set aside by the provider's last start ({}), which was ended, "
      "or could not open the file, before it said where the log is or put it back",
      text_of(log), text_of(library), intent.proof);
  std::string index_part;
  if (index_back) {
    index_part = ", and its index is back under its name";
  } else if (index_away) {
    index_part = fmt::format(", and its index stays as {} ({})", text_of(*index_kept), index_stays);
  }
  if (!log_away || log_back) {
    const std::string where = log_back                ? "it is back under its name"
                              : exists_as_entry(log) ? "it is under its name"
                                                     : fmt::format("it is neither at {} nor under its name", text_of(*kept));
    recovery.notices.push_back(
        fmt::format("{}: {}{}, and the library file is checked before it is served", was, where, index_part));
    forget_kept_log(record, intent.kept);
  } else {
    SetAsideLog aside;
    aside.log = log;
    aside.kept = *kept;
    if (index_away) aside.index_kept = *index_kept;
    recovery.notices.push_back(fmt::format(
        "{}: it stays as {}, as {}{}, and the library file is checked before it is served as it stands; {}", was,
        text_of(*kept), log_stays, index_part,
        give_back_text(library, aside,
                       fmt::format("once every other program that uses the library has ended and nothing is at {} "
                                   "(what is there now may hold another program's commits, or this provider's "
                                   "later ones), ",
                                   text_of(log)))));
  }
  record.set_aside.reset();
  if (auto written = write_log_record(library, record, true); !written) {
    recovery.notices.push_back(fmt::format("the record {} still names that log as set aside ({}): the next start "
                                           "looks for it again",
                                           text_of(log_record_path(library)), written.error()));
  }
  return recovery;
}

StartLogFiles start_log_files(const fs::path& library) {
  StartLogFiles files;
  if (auto log = common::entry_facts(with_suffix(library, "-wal")); log && log->kind == common::FileKind::Regular) {
    files.log = log->origin;
  }
  if (auto shm = common::entry_facts(with_suffix(library, "-shm")); shm && shm->kind == common::FileKind::Regular) {
    files.index = shm->origin;
  }
  return files;
}

std::string put_back_set_aside_log(const fs::path& library, const SetAsideLog& aside, const StartLogFiles& made) {
  const fs::path shm = with_suffix(library, "-shm");
  const std::string readings =
      aside.by_content
          ? "if the file was damaged in place, the log holds its last commits (keep it beside the file for a "
            "repair); if a copy was written over it, the log holds writes to the file that was there before"
          : "the log holds writes to the file that was in its place before or, if no other file was put there, the "
            "file's own last commits (keep it beside the file for a repair)";
  const auto failed = [&](const std::string& why) {
    return fmt::format("; the log {} beside it was set aside for this start as {}{} ({}) and stays there, as {}: {}",
                       text_of(aside.log), text_of(aside.kept),
                       aside.index_kept ? " with its index as " + text_of(*aside.index_kept) : std::string(),
                       aside.proof, why, readings);
  };
  // Whether the entry at `path` is the one the start's connection had open
  // (`origin`), and holds no more than that connection could have written
  // into it without a commit (`limit` bytes).
  const auto made_here = [](const std::optional<common::FileOrigin>& origin,
                            std::optional<std::uint64_t> limit, const common::EntryFacts& found) {
    return origin && found.kind == common::FileKind::Regular && (!limit || found.size < *limit) &&
           common::same_origin(*origin, found.origin) != common::SameFile::No;
  };
  // Another program that opened the library since holds its index: what
  // is at the log's name is that program's log now.
  if (index_in_use(shm)) {
    return failed(fmt::format("another program opened the library meanwhile (its index {} is in use), and {} is left "
                              "as it is",
                              text_of(shm), text_of(aside.log)));
  }
  if (auto found = common::entry_facts(aside.log); found) {
    if (!made_here(made.log, wal::kHeaderSize, *found)) {
      return failed(fmt::format("another file is at its name now: {} ({} bytes) is left as it is", text_of(aside.log),
                                found->size));
    }
    if (auto removed = common::remove_file(aside.log); !removed) return failed(common::error_text(removed.error()));
  } else if (found.error() != std::errc::no_such_file_or_directory) {
    return failed(common::error_text(found.error()));
  }
  bool index_name_free = true;
  if (!aside.index_stays.empty()) {
    // The old index stayed at its name; the start's connection used it.
    index_name_free = false;
  } else if (auto found = common::entry_facts(shm); found) {
    if (made_here(made.index, std::nullopt, *found)) {
      index_name_free = static_cast<bool>(common::remove_file(shm));
    } else {
      index_name_free = false;
    }
  }
  if (auto moved = common::publish_no_replace(aside.kept, aside.log); !moved) {
    return failed(moved.error() == std::errc::file_exists
                      ? fmt::format("another file took its name meanwhile: {} is left as it is", text_of(aside.log))
                      : common::error_text(moved.error()));
  }
  std::string index_part;
  if (aside.index_kept) {
    auto moved = index_name_free ? common::publish_no_replace(*aside.index_kept, shm)
                                 : Result<void, std::error_code>(Err(std::make_error_code(std::errc::file_exists)));
    if (moved) {
      index_part = " with its index";
    } else {
      index_part = fmt::format(" (its index stays as {}: {})", text_of(*aside.index_kept),
                               moved.error() == std::errc::file_exists
                                   ? "another file is at " + text_of(shm) + ", left as it is"
                                   : common::error_text(moved.error()));
    }
  }
  (void)common::sync_directory(library.parent_path());
  return fmt::format("; the log {} beside it was set aside for this start ({}) and is back under its name{}, so the "
                     "file and the log are as they were found: {}",
                     text_of(aside.log), aside.proof, index_part, readings);
}

void remove_stale_log_files(const fs::path& library) {
  const fs::path log = with_suffix(library, "-wal");
  const fs::path shm = with_suffix(library, "-shm");
  // A regular file's size; none when there is no such entry; false when
  // the entry is not a file, or cannot be looked at.
  const auto size_of = [](const fs::path& path) -> std::optional<std::optional<std::uint64_t>> {
    auto facts = common::entry_facts(path);
    if (!facts) {
      if (facts.error() == std::errc::no_such_file_or_directory) return std::optional<std::uint64_t>();
      return std::nullopt;
    }
    if (facts->kind != common::FileKind::Regular) return std::nullopt;
    return std::optional<std::uint64_t>(facts->size);
  };
  const auto log_size = size_of(log);
  const auto index_size = size_of(shm);
  if (!log_size || !index_size) return;
  // An empty log (or none) and an index (or none) that no connection holds:
  // every user of a log holds a lock on its index.
  if (*log_size && **log_size != 0) return;
  if (*index_size && index_in_use(shm)) return;
  if (*log_size) (void)common::remove_file(log);
  if (*index_size) (void)common::remove_file(shm);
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

void LogOwner::attach(bool in_place, sqlite3_file* database) {
  std::optional<common::FileOrigin> origin;
  if (in_place) {
    if (auto facts = common::entry_facts(library_)) origin = facts->origin;
  }
  std::lock_guard hold(mutex_);
  origin_ = origin;
  database_ = database;
}

void LogOwner::detach() {
  std::lock_guard hold(mutex_);
  database_ = nullptr;
}

std::optional<common::EntryFacts> LogOwner::library_facts_locked() const {
  if (!origin_) return std::nullopt;
  auto facts = common::entry_facts(library_);
  // Another file at the name: nothing this provider writes is about it.
  if (!facts || common::same_origin(*origin_, facts->origin) == common::SameFile::No) return std::nullopt;
  return std::move(facts).value();
}

void LogOwner::write_locked(bool durable) {
  if (!record_) return;
  // A record that cannot be written leaves the last one, whose salts are
  // another generation's: the start then applies the log and checks the
  // file first.
  auto written = write_log_record(library_, *record_, durable);
  if (written) {
    ++writes_;
    return;
  }
  if (write_failure_said_) return;
  write_failure_said_ = true;
  (void)common::write_standard_stream(
      common::StandardStream::Error,
      fmt::format("KIV provider: the record {} of which file the library's log was written for cannot be written "
                  "({}): until it can, a library file put in place after a kill or a crash cannot be told from the "
                  "one its log was written for, so each start checks the library before it serves it\n",
                  text_of(log_record_path(library_)), written.error()));
}

void LogOwner::record_generation_locked(const unsigned char* header) {
  auto facts = library_facts_locked();
  auto log = common::entry_facts(log_);
  if (!facts || !log) {
    // Without the identities no record can place the log: a stale one that
    // names another generation is as good as none.
    return;
  }
  LibraryLogRecord record;
  record.library = record_identity(facts->origin);
  record.log = record_identity(log->origin);
  record.log_salts = salts_of(header);
  record.page_size = wal::big_endian(header + wal::kPageSizeAt);
  record.library_state_known = true;
  record.library_size = facts->size;
  record.library_modified_ns = facts->modified_ns;
  if (database_ != nullptr && database_->pMethods != nullptr && record.page_size >= 512 &&
      record.page_size <= 65536) {
    std::string header(kDatabaseHeaderSize, '\0');
    if (facts->size >= header.size() &&
        database_->pMethods->xRead(database_, header.data(), static_cast<int>(header.size()), 0) == SQLITE_OK) {
      record.header = header_text(header);
    }
    std::string page(record.page_size, '\0');
    for (const std::uint32_t number : sampled_pages(facts->size / record.page_size, record.page_size)) {
      const auto offset = static_cast<sqlite3_int64>(number - 1) * record.page_size;
      if (database_->pMethods->xRead(database_, page.data(), static_cast<int>(page.size()), offset) != SQLITE_OK) {
        break;
      }
      record.pages.push_back(LogRecordPage{number, page_digest(page)});
    }
  }
  // A flag of an earlier stop or start stays until a check clears it, a log
  // set aside until the start has said so, and the logs set aside until
  // their way back is taken.
  if (record_) {
    record.replaced_log_left = record_->replaced_log_left;
    record.held_log_left = record_->held_log_left;
    record.set_aside = record_->set_aside;
    record.kept_logs = record_->kept_logs;
  }
  if (record_ && *record_ == record) return;
  record_ = std::move(record);
  write_locked(false);
}

void LogOwner::before_log_header(const unsigned char* header) {
  std::lock_guard hold(mutex_);
  record_generation_locked(header);
}

void LogOwner::before_commit(sqlite3_file* log) {
  wal::Header header{};
  if (!wal::read_header(log, header) || !wal::has_magic(header.data())) return;
  std::lock_guard hold(mutex_);
  if (record_ && record_->log_salts == salts_of(header.data())) return;
  // The commit appends to a generation another connection began (or one
  // of an earlier start's that no record names): from now on it is this
  // file's own.
  record_generation_locked(header.data());
}

void LogOwner::before_database_change() {
  std::lock_guard hold(mutex_);
  // Once per generation: the file's state stays unknown until the next one
  // records it afresh.
  if (!record_ || !record_->library_state_known) return;
  record_->library_state_known = false;
  write_locked(false);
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
  write_locked(true);
}

void LogOwner::clear_check_flags() {
  std::lock_guard hold(mutex_);
  if (!record_ || (!record_->replaced_log_left && !record_->held_log_left)) return;
  record_->replaced_log_left = false;
  record_->held_log_left = false;
  write_locked(false);
}

void LogOwner::forget_set_aside(bool log_back) {
  std::lock_guard hold(mutex_);
  if (!record_ || !record_->set_aside) return;
  if (log_back) forget_kept_log(*record_, record_->set_aside->kept);
  record_->set_aside.reset();
  write_locked(true);
}

void LogOwner::write_record(bool durable) {
  std::lock_guard hold(mutex_);
  write_locked(durable);
}

std::uint64_t LogOwner::record_writes() const {
  std::lock_guard hold(mutex_);
  return writes_;
}

}  // namespace kiv::zov_store
