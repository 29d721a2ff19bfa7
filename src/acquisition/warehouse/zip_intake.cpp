#include "acquisition/warehouse/zip_intake.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "acquisition/shared/acquisition_routines.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "acquisition/warehouse/staging_guard.hpp"
#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "common/zip/zip_expand.hpp"
#include "common/zip/zip_reader.hpp"

namespace kiv::acquisition::warehouse {

namespace fs = std::filesystem;

namespace detail_zip_intake {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::uint64_t kProgressShift = 24;  // 16 MiB

const std::string kUnsafe = "zip_unsafe_path";

std::string now_nanos_decimal() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(nanos < 0 ? 0 : nanos);
}

bool valid_copy_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Whether `inner` lies inside `root` and is not `root` itself.
bool strictly_within(const fs::path& inner, const fs::path& root) {
  return library_fs::lies_within(inner, root) && inner != root;
}

// The folder that holds `relative` below it: one trailing component of
// `stored` removed per component of `relative` ("/" or "\\" separated).
std::optional<fs::path> item_folder_of(const fs::path& stored, std::string_view relative) {
  std::size_t components = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == '/' || relative[i] == '\\') {
      if (i > start) ++components;
      start = i + 1;
    }
  }
  if (components == 0) return std::nullopt;
  fs::path folder = stored;
  for (std::size_t i = 0; i < components; ++i) {
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
  return folder;
}

// The stored path of a member ("/"-separated) below `member_root`. After an
// extended-length prefix ("\\?\", a data root given so) only "\" separates,
// so the member's "/" become "\" there.
std::string member_stored_path(const fs::path& member_root, const std::string& member_path) {
  std::string root = library_fs::path_text_lossy(member_root);
  const auto prefix = winpath::parse_prefix(root);
  if (!prefix || !prefix->is_verbatim()) {
    return library_fs::path_text_lossy(member_root / common::path_from_utf8(member_path));
  }
  if (!root.empty() && root.back() != '\\') root.push_back('\\');
  for (char c : member_path) root.push_back(c == '/' ? '\\' : c);
  return root;
}

struct ScannedEntry {
  std::string member_path;
  std::uint64_t index = 0;
  bool directory = false;
  std::uint64_t declared_size = 0;
};

std::vector<std::string> split_member_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool has_unitypackage_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return common::equals_ignore_ascii_case(name.substr(dot + 1), "unitypackage");
}

// The path as the library database compares stored paths: "\\" is a
// separator like "/".
fs::path comparable_stored_path(std::string_view text) {
  std::string copy(text);
  for (char& c : copy) {
    if (c == '\\') c = '/';
  }
  return common::path_from_utf8(copy).lexically_normal();
}

// The output of one member: its file while its pieces are written, its
// hasher until the last piece, then its digest.
struct MemberOutput {
  common::File file;
  std::optional<common::Sha256Hasher> hasher{std::in_place};
  std::string digest;
};

// Hashes and writes the members' pieces on a thread of its own, in the order
// they are handed over, while the expansion inflates the next pieces, of the
// same member or of the next ones. It owns the piece buffers: one is being
// inflated into while the others wait or are being written. Each piece's
// write-back is started at once, so that the flush at the end of the
// expansion waits for little more than the last pieces. After a failed
// write it takes no more pieces; going, it drops what it was not yet given
// to and waits for the piece in hand.
class PieceWriter {
 public:
  PieceWriter() = default;
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() {
    {
      std::lock_guard lock(mutex_);
      leaving_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the thread; false when it cannot be started.
  bool start() {
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
      buffers_[i].resize(kBufferSize);
      free_.push_back(i);
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // A free buffer to inflate the next piece into, waiting while every one
  // is handed over; none after a failed write.
  std::vector<char>* take_buffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || failed_; });
    if (failed_) return nullptr;
    const std::size_t index = free_.back();
    free_.pop_back();
    return &buffers_[index];
  }

  // Hands over the first `size` bytes of `buffer` (taken from take_buffer)
  // as the piece of `member` at `offset`.
  void write(MemberOutput& member, std::vector<char>* buffer, std::size_t size, std::uint64_t offset) {
    push(Job{&member, static_cast<std::size_t>(buffer - buffers_.data()), size, offset, false});
  }

  // Hands over the end of `member`: its digest is taken and its file closed.
  void finish(MemberOutput& member) { push(Job{&member, kNoBuffer, 0, 0, true}); }

  // Waits until everything handed over is written; false after a failed write.
  bool drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return in_hand_ == 0 || failed_; });
    return !failed_;
  }

 private:
  static constexpr std::size_t kNoBuffer = static_cast<std::size_t>(-1);

  struct Job {
    MemberOutput* member;
    std::size_t buffer;
    std::size_t size;
    std::uint64_t offset;
    bool last;
  };

  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(job);
      ++in_hand_;
    }
    changed_.notify_all();
  }

  static bool perform(const Job& job, const std::vector<char>& buffer) {
    MemberOutput& member = *job.member;
    if (job.last) {
      member.digest = common::digest_text(member.hasher->finish());
      member.hasher.reset();
      member.file = common::File();
      return true;
    }
    const std::string_view piece(buffer.data(), job.size);
    member.hasher->update(piece);
    if (!member.file.write_all(piece)) return false;
    member.file.start_write_back(job.offset, job.size);
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty() || leaving_; });
      if (leaving_) return;
      const Job job = queue_.front();
      queue_.pop_front();
      bool written = true;
      if (!failed_) {
        lock.unlock();
        written = perform(job, job.buffer == kNoBuffer ? buffers_[0] : buffers_[job.buffer]);
        lock.lock();
      }
      if (job.buffer != kNoBuffer) free_.push_back(job.buffer);
      if (!written) failed_ = true;
      --in_hand_;
      changed_.notify_all();
    }
  }

  // Three pieces: one inflated into, one waiting, one written.
  std::array<std::vector<char>, 3> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> free_;
  std::deque<Job> queue_;
  std::size_t in_hand_ = 0;  // handed over and not yet done
  bool failed_ = false;
  bool leaving_ = false;
  std::thread thread_;
};

// Everything one expansion call works with after its preconditions.
class Expansion {
 public:
  Expansion(zov_store::ZovStore& store, const zov_store::ArtifactCopy& archive, std::string_view timestamp,
            const CancellationProbe& probe, const ProgressSink& sink, ExpansionSteps& steps)
      : store_(store), archive_(archive), timestamp_(timestamp), probe_(probe), sink_(sink), steps_(steps) {}

  // The code of the first failing step, or none when expanded. A failure
  // of the archive's own check comes first: ask archive_check_failure().
  std::optional<std::string> run(const fs::path& warehouse_root);

  // Waits for the archive's digest (once started) and answers its failure:
  // the digest's own, or "expansion_content_changed".
  std::optional<std::string> archive_check_failure();

  std::uint64_t files() const { return members_.size(); }
  std::uint64_t candidates() const { return candidates_; }

 private:
  bool cancelled() const { return probe_ && probe_(); }
  void report(std::uint64_t files, std::uint64_t bytes) const {
    if (sink_) sink_(files, bytes);
  }

  std::optional<std::string> check_earlier_expansion(const fs::path& expansion_folder);
  std::optional<std::string> scan(const common::zip::ZipReader& reader);
  std::optional<std::string> extract(const common::zip::ZipReader& reader, const common::Directory& temp);
  const common::Directory* open_folder(const common::Directory& temp, std::string_view folder);
  bool make_folder(const common::Directory& temp, std::string_view folder);
  std::optional<std::string> extract_file(const common::zip::ZipReader& reader, const ScannedEntry& entry,
                                          const common::Directory& temp, PieceWriter& writer,
                                          std::vector<char>*& buffer);
  std::optional<std::string> swap_and_record(const common::Directory& expanded, const std::string& temp_name,
                                             const std::string& old_name);

  zov_store::ZovStore& store_;
  const zov_store::ArtifactCopy& archive_;
  std::string_view timestamp_;
  const CancellationProbe& probe_;
  const ProgressSink& sink_;
  ExpansionSteps& steps_;

  fs::path member_root_;  // item folder (as the archive's path spells it) / "expanded" / copy id
  std::vector<ScannedEntry> entries_;
  std::vector<zov_store::ExpandedArchiveMember> members_;
  // The output of each member, in the order of `members_`.
  std::vector<std::unique_ptr<MemberOutput>> outputs_;
  std::uint64_t candidates_ = 0;
  std::uint64_t total_ = 0;
  // What the extraction made below the temporary folder, to be flushed once
  // at its end: the member files and the folders created for them.
  std::vector<std::string> written_files_;
  std::vector<std::string> made_folders_;
  // The folder the last member went into, kept open: members of one folder
  // mostly follow each other.
  std::string open_folder_path_;
  common::Directory open_folder_;
  // The archive's digest, taken beside the expansion, and what it decided.
  std::future<Result<std::string, std::string>> archive_digest_;
  std::optional<std::optional<std::string>> archive_check_;
};

std::optional<std::string> Expansion::run(const fs::path& warehouse_root) {
  if (!valid_copy_id(archive_.copy_id)) return kUnsafe;
  // The root, the archive and the item folder are resolved for the checks
  // that they lie in each other; the expansion's own paths, which the
  // library stores, are spelled as the archive's stored path is.
  auto root = library_fs::resolve_final(warehouse_root);
  if (!root) return "expansion_io_failed";
  const fs::path stored = common::path_from_utf8(archive_.stored_path);
  auto archive_status = library_fs::status_no_follow(stored);
  if (!archive_status) return "expansion_io_failed";
  // A folder or a link is not an archive; neither is a pipe or a device,
  // whose reading would never end.
  if (archive_status->kind != library_fs::EntryKind::File) return kUnsafe;
  auto archive_path = library_fs::resolve_final(stored);
  if (!archive_path) return "expansion_io_failed";
  if (!library_fs::lies_within(*archive_path, *root)) return kUnsafe;
  // The archive's digest is taken on a thread of its own beside the steps
  // below (they read the archive, and write only into the temporary
  // folder); the swap waits for it.
  archive_digest_ = std::async(std::launch::async | std::launch::deferred,
                               [this, stored] { return hash_file_sha256_cancellable(stored, probe_); });

  auto derived = item_folder_of(stored, archive_.relative_path);
  if (!derived) return kUnsafe;
  auto item_folder = library_fs::resolve_final(*derived);
  if (!item_folder) return "expansion_io_failed";
  if (!strictly_within(*item_folder, *root)) return kUnsafe;

  const fs::path expanded_folder = *derived / "expanded";
  if (!library_fs::status_no_follow(expanded_folder)) {
    if (!common::make_directory(expanded_folder, 0700)) return "expansion_io_failed";
  }
  auto expanded_status = library_fs::status_no_follow(expanded_folder);
  if (!expanded_status) return "expansion_io_failed";
  if (expanded_status->kind != library_fs::EntryKind::Directory) return kUnsafe;

  const fs::path expansion_folder = expanded_folder / common::path_from_utf8(archive_.copy_id);
  member_root_ = expansion_folder;
  if (library_fs::status_no_follow(expansion_folder)) {
    if (auto failed = check_earlier_expansion(expansion_folder)) return failed;
  }

  auto reader = common::zip::ZipReader::open(stored);
  if (!reader) {
    return reader.error().kind == common::zip::ZipError::Kind::Open ? "expansion_io_failed" : "zip_invalid";
  }
  if (auto failed = scan(*reader)) return failed;

  const std::string n = now_nanos_decimal();
  const std::string temp_name = ".kiv-expand-" + n;
  const std::string old_name = ".kiv-expand-old-" + n;
  // From here the call owns the temporary folder: whatever happens, it goes.
  StagingDirGuard temp_guard(expanded_folder / common::path_from_utf8(temp_name), *root);

  auto expanded_dir = common::Directory::open(expanded_folder);
  if (!expanded_dir) return "expansion_io_failed";
  if (!expanded_dir->make_child(temp_name, 0700)) return "expansion_io_failed";
  {
    auto temp_dir = expanded_dir->open_child(temp_name);
    if (!temp_dir) return "expansion_io_failed";
    auto failed = extract(*reader, *temp_dir);
    // The member folder kept open and the member files a failure left open
    // are closed before the guard removes the tree: Windows removes no
    // folder or file a handle holds.
    open_folder_ = common::Directory();
    outputs_.clear();
    if (failed) return failed;
  }
  if (cancelled()) return "cancelled";
  if (auto changed = archive_check_failure()) return changed;
  auto failed = swap_and_record(*expanded_dir, temp_name, old_name);
  if (!failed) {
    // Replaced: the earlier expansion, now under its old name, goes. After a
    // failure it stays wherever the swap left it.
    StagingDirGuard old_guard(expanded_folder / common::path_from_utf8(old_name), *root);
  }
  return failed;
}

std::optional<std::string> Expansion::archive_check_failure() {
  if (!archive_check_) {
    if (!archive_digest_.valid()) return std::nullopt;  // not started
    auto digest = archive_digest_.get();
    if (!digest) {
      archive_check_.emplace(std::move(digest).error());
    } else if (*digest != archive_.artifact_sha256) {
      archive_check_.emplace("expansion_content_changed");
    } else {
      archive_check_.emplace(std::nullopt);
    }
  }
  return *archive_check_;
}

std::optional<std::string> Expansion::check_earlier_expansion(const fs::path& expansion_folder) {
  auto status = library_fs::status_no_follow(expansion_folder);
  if (!status) return "expansion_io_failed";
  if (status->kind != library_fs::EntryKind::Directory) return "expansion_content_changed";
  auto recorded = zov_store::list_archive_members(store_, archive_.copy_id);
  if (!recorded) return "expansion_store_failed";
  std::map<fs::path, std::string> digests;
  for (const auto& member : *recorded) digests[comparable_stored_path(member.stored_path)] = member.artifact_sha256;
  std::vector<fs::path> files;
  if (auto failed = collect_expansion_files(expansion_folder, files); !failed) return failed.error();
  for (const fs::path& file : files) {
    auto it = digests.find(comparable_stored_path(library_fs::path_text_lossy(file)));
    if (it == digests.end() || check_file_digest_differs(file, probe_, it->second)) {
      return cancelled() ? "cancelled" : "expansion_content_changed";
    }
  }
  return std::nullopt;
}

std::optional<std::string> Expansion::scan(const common::zip::ZipReader& reader) {
  const std::uint64_t count = reader.member_count();
  if (count > kZipEntryLimit) return "zip_limit_exceeded";
  std::unordered_map<std::string, bool> keys;  // lower-cased member path -> directory
  std::uint64_t declared_total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cancelled()) return "cancelled";
    auto info = reader.member(i);
    if (!info) return "zip_invalid";
    if (info->encrypted) return "zip_encrypted";
    if (auto mode = common::zip::zip_entry_unix_mode(*info)) {
      const std::uint32_t type = *mode & 0xF000;
      if (type != 0 && type != 0x4000 && type != 0x8000) return kUnsafe;
    }
    auto member_path = member_path_from_stored_name(info->raw_name);
    if (!member_path) return member_path.error();
    const bool directory =
        !info->raw_name.empty() && (info->raw_name.back() == '/' || info->raw_name.back() == '\\');
    if (!keys.emplace(common::to_lower_full(*member_path), directory).second) return "zip_path_collision";
    if (info->size > kZipTotalSizeLimit - declared_total) return "zip_limit_exceeded";
    declared_total += info->size;
    entries_.push_back(ScannedEntry{std::move(*member_path), i, directory, info->size});
  }
  for (const ScannedEntry& entry : entries_) {
    std::size_t slash = entry.member_path.find('/');
    while (slash != std::string::npos) {
      auto it = keys.find(common::to_lower_full(std::string_view(entry.member_path).substr(0, slash)));
      if (it != keys.end() && !it->second) return "zip_path_collision";
      slash = entry.member_path.find('/', slash + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> Expansion::extract(const common::zip::ZipReader& reader, const common::Directory& temp) {
  // Every early return leaves through the writer's destructor, which waits
  // for the piece it may be writing before the outputs go.
  PieceWriter writer;
  if (!writer.start()) return "expansion_io_failed";
  std::vector<char>* buffer = nullptr;  // the free buffer in hand, if any
  for (const ScannedEntry& entry : entries_) {
    if (cancelled()) return "cancelled";
    if (entry.directory) {
      if (!make_folder(temp, entry.member_path)) return "expansion_io_failed";
      continue;
    }
    if (auto failed = extract_file(reader, entry, temp, writer, buffer)) return failed;
  }
  if (!writer.drain()) return "expansion_io_failed";
  for (std::size_t i = 0; i < members_.size(); ++i) members_[i].artifact_sha256 = std::move(outputs_[i]->digest);
  outputs_.clear();
  open_folder_ = common::Directory();
  // The members were not flushed one by one (each flush waits for the disk):
  // the whole tree is made durable here, once, before it is swapped in.
  if (!common::sync_written_tree(temp, written_files_, made_folders_)) return "expansion_io_failed";
  return std::nullopt;
}

// Creates the folder of a directory entry (and its missing parents) below
// the temporary folder. Its parent is opened as a member's folder is, so
// that the entries of one folder are made from one open folder; the folder
// itself needs none (the scan refused any other entry of its name).
bool Expansion::make_folder(const common::Directory& temp, std::string_view folder) {
  const std::size_t slash = folder.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
  const std::string_view leaf = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  const common::Directory* parent_folder = open_folder(temp, parent);
  if (parent_folder == nullptr) return false;
  auto made = parent_folder->make_child(leaf, 0700);
  if (made) {
    made_folders_.emplace_back(folder);
    return true;
  }
  return made.error() == std::errc::file_exists;
}

// Opens (creating what is missing) the folder `folder` ("/"-separated, "" for
// the temporary folder itself) below the temporary folder; it stays open
// until another folder is asked for. Null on failure.
const common::Directory* Expansion::open_folder(const common::Directory& temp, std::string_view folder) {
  if (folder.empty()) return &temp;
  if (open_folder_.valid() && folder == open_folder_path_) return &open_folder_;
  open_folder_ = common::Directory();
  common::Directory dir;
  const common::Directory* current = &temp;
  std::size_t start = 0;
  for (const std::string& part : split_member_path(folder)) {
    const std::size_t end = start + part.size();
    auto made = current->make_child(part, 0700);
    if (!made && made.error() != std::errc::file_exists) return nullptr;
    if (made) made_folders_.emplace_back(folder.substr(0, end));
    auto opened = current->open_child(part);
    if (!opened) return nullptr;
    dir = std::move(opened).value();
    current = &dir;
    start = end + 1;
  }
  open_folder_path_.assign(folder);
  open_folder_ = std::move(dir);
  return &open_folder_;
}

std::optional<std::string> Expansion::extract_file(const common::zip::ZipReader& reader, const ScannedEntry& entry,
                                                   const common::Directory& temp, PieceWriter& writer,
                                                   std::vector<char>*& buffer) {
  const std::size_t slash = entry.member_path.rfind('/');
  const std::string_view folder =
      slash == std::string::npos ? std::string_view() : std::string_view(entry.member_path).substr(0, slash);
  const std::string_view leaf =
      slash == std::string::npos ? std::string_view(entry.member_path) : std::string_view(entry.member_path).substr(slash + 1);
  const common::Directory* parent = open_folder(temp, folder);
  if (parent == nullptr) return "expansion_io_failed";
  auto stream = reader.open_member(entry.index);
  if (!stream) return classify_zip_error_code(stream.error());
  auto created = parent->create_child_file(leaf, 0600);
  if (!created) return "expansion_io_failed";
  auto output = std::make_unique<MemberOutput>();
  output->file = std::move(created).value();
  MemberOutput& out = *output;
  outputs_.push_back(std::move(output));
  written_files_.push_back(entry.member_path);
  // The pieces are inflated here and hashed and written by the writer, in
  // order, beside the inflation of the next ones.
  std::uint64_t written = 0;
  for (;;) {
    if (cancelled()) return "cancelled";
    if (buffer == nullptr) buffer = writer.take_buffer();
    if (buffer == nullptr) return "expansion_io_failed";
    auto got = stream->read(buffer->data(), buffer->size());
    if (!got) return "zip_invalid";
    if (*got == 0) break;
    const std::uint64_t n = *got;
    if (n > kZipTotalSizeLimit - total_) return "zip_limit_exceeded";
    if (written + n > entry.declared_size) return "zip_invalid";
    writer.write(out, std::exchange(buffer, nullptr), *got, written);
    written += n;
    const std::uint64_t before = total_;
    total_ += n;
    if ((before >> kProgressShift) != (total_ >> kProgressShift)) report(members_.size(), total_);
  }
  if (written != entry.declared_size) return "zip_invalid";
  writer.finish(out);
  if (has_unitypackage_extension(entry.member_path)) ++candidates_;
  zov_store::ExpandedArchiveMember member;
  member.member_path = entry.member_path;
  member.relative_path = "expanded/" + archive_.copy_id + "/" + entry.member_path;
  member.stored_path = member_stored_path(member_root_, entry.member_path);
  member.size_bytes = written;  // its digest comes from the writer
  members_.push_back(std::move(member));
  report(members_.size(), total_);
  return std::nullopt;
}

std::optional<std::string> Expansion::swap_and_record(const common::Directory& expanded, const std::string& temp_name,
                                                      const std::string& old_name) {
  const std::string& final_name = archive_.copy_id;
  const common::NativeFileHandle expanded_fd = expanded.native_handle();
  const bool had_earlier = static_cast<bool>(expanded.child_info(final_name));
  if (had_earlier && steps_.rename_child(expanded_fd, final_name, old_name) != 0) return "expansion_io_failed";
  if (steps_.rename_child(expanded_fd, temp_name, final_name) != 0) {
    if (!had_earlier) return "expansion_io_failed";
    return steps_.rename_child(expanded_fd, old_name, final_name) == 0 ? "expansion_io_failed"
                                                                        : "expansion_recovery_required";
  }
  // The swap is flushed before the members are recorded, so that a record
  // never names a tree that a crash could leave under its temporary name.
  std::optional<std::string> failed;
  if (!expanded.sync()) {
    failed = "expansion_io_failed";
  } else if (!steps_.record_expansion(store_, archive_, members_, timestamp_)) {
    failed = "expansion_store_failed";
  }
  if (failed) {
    if (steps_.rename_child(expanded_fd, final_name, temp_name) != 0) return "expansion_recovery_required";
    if (had_earlier && steps_.rename_child(expanded_fd, old_name, final_name) != 0) {
      return "expansion_recovery_required";
    }
  }
  return failed;
}

}  // namespace detail_zip_intake

Result<std::string, std::string> sanitize_zip_member_path(std::string_view name) {
  // The one rule of member paths (common/zip): portable names in every
  // component, at most 2,048 bytes.
  auto path = common::zip::zip_member_path(name);
  if (!path) return Err(std::string(detail_zip_intake::kUnsafe));
  return std::move(path).value();
}

bool has_shift_jis_backslash_trail(std::string_view raw_name) {
  // Read as UTF-8 or as code page 932, the byte is no separator.
  if (common::zip::zip_entry_name_encoding(raw_name) != common::zip::ZipNameEncoding::Cp437) return false;
  for (std::size_t i = 0; i < raw_name.size(); ++i) {
    const auto lead = static_cast<unsigned char>(raw_name[i]);
    const bool is_lead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    if (!is_lead || i + 1 >= raw_name.size()) continue;
    if (raw_name[i + 1] == '\\') return true;
    ++i;
  }
  return false;
}

Result<std::string, std::string> member_path_from_stored_name(std::string_view raw_name) {
  if (has_shift_jis_backslash_trail(raw_name)) return Err(std::string(detail_zip_intake::kUnsafe));
  return sanitize_zip_member_path(common::zip::decode_zip_entry_name(raw_name));
}

bool has_zip_extension(const fs::path& path) { return path_has_zip_extension(common::path_to_utf8(path)); }

Result<std::string, std::string> hash_file_sha256_cancellable(const fs::path& path, const CancellationProbe& probe) {
  // A link at the last component is not followed.
  auto file = common::File::open(path);
  if (!file) return Err(std::string("expansion_io_failed"));
  file->advise_sequential_read();
  std::vector<char> buffer(detail_zip_intake::kBufferSize);
  common::Sha256Hasher hasher;
  for (;;) {
    if (probe && probe()) return Err(std::string("cancelled"));
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) return Err(std::string("expansion_io_failed"));
    if (*n == 0) break;
    hasher.update(std::string_view(buffer.data(), *n));
  }
  return common::digest_text(hasher.finish());
}

bool check_file_digest_differs(const fs::path& path, const CancellationProbe& probe, std::string_view expected) {
  auto digest = hash_file_sha256_cancellable(path, probe);
  return !digest || *digest != expected;
}

std::string classify_zip_error_code(const common::zip::ZipError& error) {
  return error.kind == common::zip::ZipError::Kind::Archive ? "zip_invalid" : "zip_unsupported";
}

Result<void, std::string> collect_expansion_files(const fs::path& folder, std::vector<fs::path>& files) {
  auto listed = common::list_directory(folder);
  if (!listed) return Err(std::string("expansion_io_failed"));
  for (const common::DirectoryEntry& listed_entry : *listed) {
    const fs::path entry = folder / common::path_from_utf8(listed_entry.name);
    auto status = library_fs::status_no_follow(entry);
    if (!status) return Err(std::string("expansion_io_failed"));
    if (status->kind == library_fs::EntryKind::Link) return Err(std::string("expansion_content_changed"));
    if (status->kind == library_fs::EntryKind::Directory) {
      if (auto walked = collect_expansion_files(entry, files); !walked) return walked;
      continue;
    }
    files.push_back(entry);
  }
  return {};
}

int ExpansionSteps::rename_child(common::NativeFileHandle dir_fd, const std::string& from, const std::string& to) {
  auto renamed = common::Directory::rename_child_no_replace_at(dir_fd, from, to);
  return renamed ? 0 : common::portable_errno(renamed.error());
}

zov_store::ZovResult<void> ExpansionSteps::record_expansion(
    zov_store::ZovStore& store, const zov_store::ArtifactCopy& archive,
    const std::vector<zov_store::ExpandedArchiveMember>& members, std::string_view at) {
  return zov_store::record_archive_expansion(store, archive, members, at);
}

zov_store::ZovResult<void> ExpansionSteps::record_failure(zov_store::ZovStore& store,
                                                          const zov_store::ArtifactCopy& archive,
                                                          std::string_view state, std::string_view error_code,
                                                          std::string_view at) {
  return zov_store::record_archive_expansion_failure(store, archive, state, error_code, at);
}

ExpansionReport expand_stored_zip_archive(zov_store::ZovStore& store, const fs::path& warehouse_root,
                                          const zov_store::ArtifactCopy& archive, std::string_view timestamp,
                                          const CancellationProbe& probe, const ProgressSink& sink) {
  ExpansionSteps steps;
  return expand_stored_zip_archive(store, warehouse_root, archive, timestamp, probe, sink, steps);
}

ExpansionReport expand_stored_zip_archive(zov_store::ZovStore& store, const fs::path& warehouse_root,
                                          const zov_store::ArtifactCopy& archive, std::string_view timestamp,
                                          const CancellationProbe& probe, const ProgressSink& sink,
                                          ExpansionSteps& steps) {
  detail_zip_intake::Expansion expansion(store, archive, timestamp, probe, sink, steps);
  std::optional<std::string> failed = expansion.run(warehouse_root);
  if (failed) {
    if (auto changed = expansion.archive_check_failure()) failed = std::move(changed);
  }
  ExpansionReport report;
  report.archive_copy_id = archive.copy_id;
  if (!failed) {
    report.state = "expanded";
    report.files = expansion.files();
    report.unitypackage_candidates = expansion.candidates();
    return report;
  }
  report.state = *failed == "cancelled" ? "cancelled" : "failed";
  report.error_code = "kiv.library." + *failed;
  if (!steps.record_failure(store, archive, report.state, *report.error_code, timestamp)) {
    report.error_code = "kiv.library.expansion_state_unconfirmed";
  }
  return report;
}

}  // namespace kiv::acquisition::warehouse
