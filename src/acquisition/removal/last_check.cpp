#include "acquisition/removal/last_check.hpp"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "acquisition/removal/library_removal.hpp"
#include "common/path_text.hpp"
#include "zov-store/library_copy_scan.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::removal {

namespace detail_last_check {

using Clock = std::chrono::steady_clock;
using library_view::ListingMark;

// The pause between two tries of another program's write lock.
constexpr std::chrono::milliseconds kWriteLockRetry{20};
// How long one reading of the copies' paths, outside the locks, may take
// before it is given up.
constexpr std::chrono::milliseconds kRowsPassPatience{10000};
// After this many attempts that another program's commit overtook, the
// copies' paths are read under the locks instead, where the last reading
// outside them took at most the budget (and the pass stops there if it would
// take longer): a library of some tens of thousands of copies beside a
// program that commits several times a second.
constexpr int kAttemptsBeforeRowsUnderLock = 3;

// Whether rows read under mark `then` still stand at mark `now`: nothing
// was committed since (without a log: by any connection, this one's too).
bool stands(const ListingMark& then, const ListingMark& now) {
  if (then.log.last && now.log.last) return then.log == now.log;
  return !then.log.last && !now.log.last && then.commit && now.commit && *then.commit == *now.commit;
}

// Whether only this program's connection committed between the two marks:
// what it wrote is in the log.
bool only_own_writes(const ListingMark& then, const ListingMark& now) {
  return then.log.last && now.log.last && then.log.data_version == now.log.data_version &&
         *now.log.last >= *then.log.last;
}

// "5 seconds", "0.2 seconds".
std::string seconds_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return fmt::format("{} seconds", span.count() / 1000);
  return fmt::format("{} seconds", static_cast<double>(span.count()) / 1000.0);
}

NotChecked store_failed(const zov_store::ZovStoreError& error) {
  return {NotChecked::Kind::StoreFailed,
          error.kind == zov_store::ZovStoreError::Kind::Database ? error.detail : error.to_string(), error};
}

}  // namespace detail_last_check

// The rows a check stands on: the kept listing's view (`base`), and the
// copies whose stored paths differ from it as read since (`changed`), as of
// `mark`.
struct LastCheck::Standing {
  struct Changed {
    std::optional<std::string> stored_path;  // none: the copy is gone
    std::string item;                        // where it was read by its id
    std::string skeleton;                    // of its last name
    bool anywhere = false;                   // it may name a file of another name
  };

  std::optional<library_view::StoredCopyView> base;
  library_view::ListingMark mark;
  std::map<std::string, Changed, std::less<>> changed;
  // The base is the listing as it stood before another program's commit:
  // the listing cannot follow it, and `changed` holds what the reading found.
  bool foreign = false;
  // Whether a last check stood on it.
  bool served = false;
  std::chrono::steady_clock::time_point made;
  // How long its reading of the copies' paths took; none without one.
  std::optional<std::chrono::nanoseconds> took;

  // A copy's stored path as read now: what it may name is examined on disk.
  void set_path(std::string copy_id, std::optional<std::string> stored_path, std::string item) {
    Changed entry;
    if (stored_path) {
      entry.skeleton = library_view::name_skeleton(*stored_path);
      entry.anywhere = library_view::stored_path_may_lead_anywhere(*stored_path);
    }
    entry.stored_path = std::move(stored_path);
    entry.item = std::move(item);
    changed.insert_or_assign(std::move(copy_id), std::move(entry));
  }
};

const library_view::CopyEvidenceRow* StandingRows::row(std::string_view copy_id) const {
  for (const auto& row : rows_) {
    if (row.copy.copy_id == copy_id) return &row;
  }
  return nullptr;
}

LastCheck::LastCheck(zov_store::ZovStore& store, library_view::StoredCopyListing& listing, std::mutex* copy_writes,
                     Options options)
    : store_(store), listing_(listing), copy_writes_(copy_writes), options_(std::move(options)) {}

LastCheck::~LastCheck() = default;

void LastCheck::let_go() {
  if (standing_ && !standing_->foreign) standing_->base.reset();
}

zov_store::ZovResult<library_view::ListingMark> LastCheck::read_mark(zov_store::ZovStore::Locked* held) {
  library_view::ListingMark mark;
  KIV_TRY(mark.log, held != nullptr ? log_.mark(*held) : log_.mark(store_));
  if (!mark.log.last) {
    KIV_TRY(mark.commit, zov_store::read_commit_mark(store_));
  }
  return mark;
}

zov_store::ZovResult<bool> LastCheck::fold_own_writes(const library_view::ListingMark& now,
                                                      zov_store::ZovStore::Locked* held) {
  Standing& standing = *standing_;
  KIV_TRY(const auto changes, held != nullptr ? log_.changes(*held, standing.mark.log, now.log)
                                              : log_.changes(store_, standing.mark.log, now.log));
  if (!changes) return false;
  if (!changes->copy_ids.empty()) {
    KIV_TRY(const auto fresh, held != nullptr ? zov_store::list_copy_evidence_of_copies(*held, changes->copy_ids)
                                              : zov_store::list_copy_evidence_of_copies(store_, changes->copy_ids));
    std::unordered_map<std::string_view, const library_view::CopyEvidenceRow*> by_id;
    for (const auto& row : fresh) by_id.emplace(row.copy.copy_id, &row);
    for (const std::string& copy_id : changes->copy_ids) {
      const auto found = by_id.find(copy_id);
      const library_view::CopyEvidenceRow* now_row = found == by_id.end() ? nullptr : found->second;
      const library_view::CopyEvidenceRow* was = standing.base ? standing.base->row_of_copy(copy_id) : nullptr;
      if ((now_row == nullptr && was == nullptr) ||
          (now_row != nullptr && was != nullptr && now_row->copy.stored_path == was->copy.stored_path)) {
        standing.changed.erase(copy_id);
        continue;
      }
      if (now_row == nullptr) {
        standing.set_path(copy_id, std::nullopt, {});
      } else {
        standing.set_path(copy_id, now_row->copy.stored_path, now_row->copy.warehouse_item_id);
      }
    }
  }
  standing.mark = now;
  return true;
}

zov_store::ZovResult<std::optional<LastCheck::Standing>> LastCheck::read_paths(
    zov_store::ZovStore::Locked& locked, library_view::StoredCopyView base,
    std::chrono::steady_clock::time_point deadline) {
  ++readings_;
  Standing out;
  out.foreign = true;
  out.made = std::chrono::steady_clock::now();
  const std::uint32_t positions = base.positions();
  // The positions of the base that the pass met: those it did not are of
  // copies gone since.
  std::vector<char> met(positions, 0);
  std::vector<std::pair<std::string, std::string>> moved;
  // The copies are mostly stored in the order they are listed: the next
  // position is tried first, and looked up only when it holds another copy.
  std::uint32_t next = 0;
  KIV_TRY(const bool finished,
          zov_store::scan_copy_paths_until(locked, deadline, [&](std::string_view copy_id, std::string_view path) {
            std::optional<std::uint32_t> at;
            if (next < positions) {
              const library_view::CopyEvidenceRow* row = base.row_at(next);
              if (row != nullptr && row->copy.copy_id == copy_id) at = next;
            }
            if (!at) at = base.position_of(copy_id);
            if (at) {
              met[*at] = 1;
              next = *at + 1;
              if (base.row(*at).copy.stored_path == path) return true;
            }
            moved.emplace_back(copy_id, path);
            return true;
          }));
  if (!finished) return std::optional<Standing>();
  for (auto& [copy_id, path] : moved) out.set_path(std::move(copy_id), std::move(path), {});
  for (std::uint32_t position = 0; position < positions; ++position) {
    const library_view::CopyEvidenceRow* row = base.row_at(position);
    if (row != nullptr && met[position] == 0) out.set_path(row->copy.copy_id, std::nullopt, {});
  }
  out.base = std::move(base);
  return std::optional<Standing>(std::move(out));
}

Result<void, NotChecked> LastCheck::prepare() {
  bool stale = false;
  std::chrono::nanoseconds listing{0};
  auto brought = bring_up_to_date(true, stale, listing);
  let_go();
  return brought;
}

Result<void, NotChecked> LastCheck::bring_up_to_date(bool reading_allowed, bool& stale,
                                                     std::chrono::nanoseconds& listing) {
  using namespace detail_last_check;
  stale = false;
  listing = std::chrono::nanoseconds(0);
  auto now = read_mark(nullptr);
  if (!now) return Err(store_failed(now.error()));
  if (standing_ && standing_->base && stands(standing_->mark, *now)) return ok;
  if (standing_ && standing_->foreign && only_own_writes(standing_->mark, *now)) {
    auto folded = fold_own_writes(*now, nullptr);
    if (!folded) return Err(store_failed(folded.error()));
    if (*folded) return ok;
  }
  // The listing follows what this program wrote; the rows held here are let
  // go first.
  if (standing_) standing_->base.reset();
  auto followed = listing_.follow(store_, false);
  if (!followed) return Err(store_failed(followed.error()));
  if (!followed->view) {
    // Never listed: listed whole, outside the locks, once (`prepare` does it
    // before the first file).
    const auto listing_started = Clock::now();
    if (auto listed = listing_.current(store_, false); !listed) return Err(store_failed(listed.error()));
    listing = Clock::now() - listing_started;
    followed = listing_.follow(store_, false);
    if (!followed) return Err(store_failed(followed.error()));
  }
  if (!followed->stale) {
    auto fresh = std::make_unique<Standing>();
    fresh->base = std::move(followed->view);
    fresh->mark = followed->mark;
    fresh->made = Clock::now();
    standing_ = std::move(fresh);
    return ok;
  }
  if (!reading_allowed) {
    stale = true;
    return ok;
  }
  // Another program committed since the listing was brought up to date:
  // the copies' paths are read once for every file still to come, outside
  // both locks, with the mark read first. They are read on a second reader
  // of the store where it has one: the provider's writers go on meanwhile,
  // and so do the reads of its first reader (the commit mark among them).
  auto mark = read_mark(nullptr);
  if (!mark) return Err(store_failed(mark.error()));
  const std::vector<zov_store::ZovStore*> readers = store_.concurrent_readers(2);
  zov_store::ZovStore* reader = readers.empty() ? nullptr : readers.back();
  const auto started = Clock::now();
  zov_store::ZovResult<std::optional<Standing>> read = std::optional<Standing>();
  {
    auto locked = (reader != nullptr ? *reader : store_).lock();
    read = read_paths(locked, std::move(*followed->view), started + kRowsPassPatience);
  }
  if (!read) return Err(store_failed(read.error()));
  if (!*read) {
    stale = true;
    return ok;
  }
  (*read)->mark = *mark;
  (*read)->took = Clock::now() - started;
  standing_ = std::make_unique<Standing>(std::move(**read));
  return ok;
}

std::optional<ClaimingCopy> LastCheck::claim_of(const File& file, const std::filesystem::path& key,
                                                const std::string& key_text) const {
  const Standing& standing = *standing_;
  for (std::uint32_t i : standing.base->rows_that_may_share({file.stored_path, key_text})) {
    const library_view::CopyEvidenceRow& row = standing.base->row(i);
    if (file.passed_over(row.copy.copy_id) || standing.changed.count(row.copy.copy_id) != 0) continue;
    if (stored_path_comparison_key(common::path_from_utf8(row.copy.stored_path)) == key) {
      return ClaimingCopy{row.copy.copy_id, row.copy.warehouse_item_id};
    }
  }
  const std::string skeletons[] = {library_view::name_skeleton(file.stored_path), library_view::name_skeleton(key_text)};
  for (const auto& [copy_id, entry] : standing.changed) {
    if (!entry.stored_path || file.passed_over(copy_id)) continue;
    if (!entry.anywhere && entry.skeleton != skeletons[0] && entry.skeleton != skeletons[1]) continue;
    if (stored_path_comparison_key(common::path_from_utf8(*entry.stored_path)) == key) {
      return ClaimingCopy{copy_id, entry.item};
    }
  }
  return std::nullopt;
}

LastCheck::Held::Held(zov_store::ZovStore& store, std::mutex* copy_writes)
    : copy_writes_(copy_writes != nullptr ? std::make_optional<common::CheckedLock>(*copy_writes, "copy writes poisoned")
                                          : std::nullopt),
      transaction_(store) {}

Result<std::unique_ptr<LastCheck::Held>, NotChecked> LastCheck::hold(const File& file) {
  using namespace detail_last_check;
  // The start of the file's patience, moved on by any listing whole: that
  // counts against no file.
  auto started = Clock::now();
  // Whether one of its checks stood on rows read up to date: only then did
  // the library's changes, not a listing's length, keep it.
  bool checked_up_to_date = false;
  // The file's key, taken while no lock is held.
  const std::filesystem::path key = stored_path_comparison_key(common::path_from_utf8(file.stored_path));
  const std::string key_text = common::path_to_utf8(key);
  // Once a file was kept because the library kept changing, each later one
  // is tried once; a reading is made for it only where the last one served
  // a check, or is as old as a file's whole patience.
  const bool one_try = hopeless_;
  int attempts = 0;
  for (;;) {
    ++attempts;
    const bool reading_allowed = !one_try || !standing_ || standing_->served ||
                                 Clock::now() - standing_->made >= options_.change_patience;
    bool stale = false;
    std::chrono::nanoseconds listing{0};
    auto brought = bring_up_to_date(reading_allowed, stale, listing);
    started += std::chrono::duration_cast<Clock::duration>(listing);
    if (!brought) {
      let_go();
      return Err(std::move(brought).error());
    }
    std::optional<ClaimingCopy> claim;
    if (!stale && file.check_claims) claim = claim_of(file, key, key_text);
    if (!stale && options_.before_locks) options_.before_locks();
    // Each wait for another program's write lock has the whole patience.
    const auto deadline = Clock::now() + options_.lock_patience;
    while (!stale) {
      std::unique_ptr<Held> held(new Held(store_, copy_writes_));
      zov_store::WriteTransaction& hold = held->transaction_;
      if (auto begun = hold.begin_now(); !begun) {
        if (!zov_store::is_busy(begun.error())) {
          held.reset();
          let_go();
          return Err(store_failed(begun.error()));
        }
        // Both locks are let go while another program holds the library.
        held.reset();
        if (Clock::now() >= deadline) {
          let_go();
          return Err(NotChecked{NotChecked::Kind::Held,
                                fmt::format("the library is held by another program: its write lock was not let go "
                                            "within {}",
                                            seconds_text(options_.lock_patience)),
                                std::nullopt});
        }
        std::this_thread::sleep_for(kWriteLockRetry);
        continue;
      }
      checked_up_to_date = true;
      auto standing = [&]() -> zov_store::ZovResult<bool> {
        KIV_TRY(const auto now, read_mark(&hold.locked()));
        if (stands(standing_->mark, now)) return true;
        if (only_own_writes(standing_->mark, now)) {
          KIV_TRY(const bool folded, fold_own_writes(now, &hold.locked()));
          if (folded && file.check_claims) claim = claim_of(file, key, key_text);
          if (folded) return true;
        }
        if (attempts < kAttemptsBeforeRowsUnderLock || !standing_->took || !standing_->base ||
            options_.rows_under_lock_budget.count() <= 0 || *standing_->took > options_.rows_under_lock_budget) {
          return false;
        }
        // Another program's commits kept overtaking the readings before the
        // locks, and one is known to be brief: read here, against the rows
        // already held (never waiting for the listing).
        const auto reading_started = Clock::now();
        KIV_TRY(auto read, read_paths(hold.locked(), *standing_->base,
                                      reading_started + options_.rows_under_lock_budget));
        if (!read) return false;
        read->mark = now;
        read->took = Clock::now() - reading_started;
        standing_ = std::make_unique<Standing>(std::move(*read));
        if (file.check_claims) claim = claim_of(file, key, key_text);
        return true;
      }();
      if (!standing) {
        held.reset();
        let_go();
        return Err(store_failed(standing.error()));
      }
      if (!*standing) {
        stale = true;
        break;
      }
      StandingRows& rows = held->rows_;
      if (claim && claim->warehouse_item_id.empty()) {
        auto claimer = zov_store::list_copy_evidence_of_copies(hold.locked(), {claim->copy_id});
        if (claimer && !claimer->empty()) claim->warehouse_item_id = claimer->front().copy.warehouse_item_id;
      }
      rows.claim_ = std::move(claim);
      if (!file.rows.empty()) {
        auto read = zov_store::list_copy_evidence_of_copies(hold.locked(), file.rows);
        if (!read) {
          held.reset();
          let_go();
          return Err(store_failed(read.error()));
        }
        rows.rows_ = std::move(read).value();
      }
      standing_->served = true;
      let_go();
      return held;
    }
    if (one_try) {
      let_go();
      return Err(NotChecked{NotChecked::Kind::KeptChanging,
                            "the library kept changing: another program committed to it again before this last "
                            "check, as it did before each check of an earlier file for " +
                                seconds_text(options_.change_patience),
                            std::nullopt});
    }
    if (Clock::now() - started >= options_.change_patience) {
      hopeless_ = checked_up_to_date;
      let_go();
      return Err(NotChecked{NotChecked::Kind::KeptChanging,
                            fmt::format("the library kept changing: another program committed to it before each of "
                                        "{} last checks in {}",
                                        attempts, seconds_text(options_.change_patience)),
                            std::nullopt});
    }
  }
}

}  // namespace kiv::acquisition::removal
