/*
 * Guards changes to a project folder with an operating-system lock and a small JSON marker, both
 * kept below ".kiv". A caller takes the lock, writes the marker, does its work, removes the marker
 * and releases the lock last; the functions do not check this order. Ownership sits in two
 * move-only objects whose destructors do the same clean-up without reporting errors, so the
 * explicit release and remove calls are there for callers that want the failure. Whether a project
 * is locked is decided by the byte-range lock alone, never by the text in the file.
 */
#include "project-manager/projects/project_lock.hpp"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "common/codec_impl.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "platform/file_range_lock.hpp"
#include "project-manager/projects/project_files.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

using json::field;
using json::Unknown;

namespace {

// The quoted names are the keys on disk, so changing one affects files already written, while
// renaming a C++ member does not. Unknown keys are ignored on reading, so a record with extra
// fields still names its holder.
constexpr auto kLockHolder = json::record<LockHolder>(
    "LockHolder", Unknown::Ignore,
    field("channel", &LockHolder::channel),
    field("profile", &LockHolder::profile),
    field("pid", &LockHolder::pid),
    field("instanceId", &LockHolder::instance_id),
    field("acquiredAt", &LockHolder::acquired_at));

constexpr auto kLockEnvelope = json::record<LockEnvelopeV1>(
    "LockEnvelopeV1", Unknown::Ignore,
    field("lockVersion", &LockEnvelopeV1::lock_version),
    field("holder", &LockEnvelopeV1::holder));

constexpr auto kMutationMarker = json::record<MutationMarkerV1>(
    "MutationMarkerV1", Unknown::Ignore,
    field("markerVersion", &MutationMarkerV1::marker_version),
    field("mutationKind", &MutationMarkerV1::mutation_kind),
    field("holder", &MutationMarkerV1::holder));

ProjectLockError lock_io_error(IoError error) {
  return ProjectLockError{ProjectLockError::Kind::Io, std::nullopt, std::move(error)};
}

// The holder named by the lock file of a held lock, read through a second,
// read-only descriptor; none when the record cannot be read or is not a
// version-1 record.
std::optional<LockHolder> read_lock_holder(const fs::path& path) {
  // The holder takes the lock before it writes its record, so a contender may find the file empty,
  // or still carrying the text of a holder that died. The result is therefore good for a message,
  // not for a decision.
  auto bytes = common::read_file_bounded(path, kKivDocumentLimit);
  if (!bytes) return std::nullopt;
  auto envelope = json::from_text<LockEnvelopeV1>(*bytes);
  // A record with lockVersion 2 gives none even if its holder could be read, and the contender
  // then reports HeldByUnknown.
  if (!envelope || envelope->lock_version != 1) return std::nullopt;
  return std::move(envelope->holder);
}

}  // namespace

KIV_JSON_RECORD(LockHolder, kLockHolder)
KIV_JSON_RECORD(LockEnvelopeV1, kLockEnvelope)
KIV_JSON_RECORD(MutationMarkerV1, kMutationMarker)

std::string serialize_lock_envelope(const LockEnvelopeV1& envelope) {
  return json::to_pretty(envelope);
}

std::string serialize_mutation_marker(const MutationMarkerV1& marker) {
  return json::to_pretty(marker);
}

fs::path project_lock_path(const fs::path& project_root) {
  return project_root / ".kiv" / "project.lock";
}

fs::path pending_mutation_marker_path(const fs::path& project_root) {
  return project_root / ".kiv" / "pending-mutation.json";
}

std::string ProjectLockError::to_string() const {
  switch (kind) {
    case Kind::HeldByUnknown:
      return "project mutation lock held by another instance";
    case Kind::HeldBy:
      // A HeldBy error built without a holder still prints, with an empty id and pid 0.
      return fmt::format("project mutation lock held by instance {} (pid {})",
                         holder ? holder->instance_id : std::string(), holder ? holder->pid : 0u);
    case Kind::Io:
      return "project lock io error: " + io.to_string();
  }
  return {};
}

// The lock held so far is let go before the other one is taken over; merely replacing the
// descriptor would leave the old holder's record in its file.
ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
  if (this != &other) {
    (void)let_go();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

ProjectLock::~ProjectLock() { (void)let_go(); }

// Shared by release, destructor and move assignment. The descriptor is moved out of the member
// first, so a second call finds nothing valid and returns ok; this is why the destructor may run
// after an explicit release.
Result<void, IoError> ProjectLock::let_go() {
  if (!fd_.valid()) return ok;
  common::File fd = std::move(fd_);
  Result<void, IoError> result = ok;
  // The text is erased while the lock is still held. After unlocking, a new holder could already
  // have written its record, and the truncation would wipe it. If erasing fails, the explicit
  // unlock is skipped and the close below lets the lock go.
  if (auto emptied = fd.resize(0); !emptied) {
    result = Err(os_io_error(emptied.error()));
  } else if (auto unlocked =
                 platform::unlock_file_range(fd.native_handle(), kProjectLockOffset, kProjectLockLength);
             !unlocked) {
    result = Err(os_io_error(unlocked.error()));
  }
  fd = common::File();
  return result;
}

Result<ProjectLock, ProjectLockError> acquire_project_lock(const fs::path& project_root,
                                                           LockHolder holder) {
  if (auto created = create_kiv_folder(project_root); !created) {
    return Err(lock_io_error(created.error()));
  }
  const fs::path path = project_lock_path(project_root);
  auto opened = common::File::open(path, {.access = common::FileAccess::ReadWrite,
                                          .creation = common::FileCreation::OpenOrCreate});
  if (!opened) return Err(lock_io_error(os_io_error(opened.error())));
  common::File fd = std::move(opened).value();

  auto locked = platform::try_lock_file_range(fd.native_handle(), kProjectLockOffset, kProjectLockLength);
  if (!locked) return Err(lock_io_error(os_io_error(locked.error())));
  if (*locked == platform::RangeLockOutcome::Held) {
    auto current = read_lock_holder(path);
    // The refused descriptor is closed without touching the text, which belongs to the current
    // holder.
    fd = common::File();
    if (current) return Err(ProjectLockError{ProjectLockError::Kind::HeldBy, std::move(current), {}});
    return Err(ProjectLockError{ProjectLockError::Kind::HeldByUnknown, std::nullopt, {}});
  }

  // The record is replaced only now that the lock is held. On failure the
  // descriptor is closed, which lets the lock go. The file was just opened:
  // the write starts at its beginning.
  const std::string text = serialize_lock_envelope(LockEnvelopeV1{1, std::move(holder)});
  // Emptying first matters when the old record is longer: writing 150 bytes over 200 would leave
  // 50 stale bytes at the end, and the file would no longer parse.
  if (auto emptied = fd.resize(0); !emptied) return Err(lock_io_error(os_io_error(emptied.error())));
  if (auto written = fd.write_all(text); !written) return Err(lock_io_error(os_io_error(written.error())));
  return ProjectLock(std::move(fd), path);
}

Result<void, IoError> release_project_lock_file(ProjectLock lock) { return lock.let_go(); }

// Exactly one object may delete the file, so the flag moves along with the path and the source is
// left inactive. The flag decides, since a moved-from path has no specified value.
PendingMutationMarker::PendingMutationMarker(PendingMutationMarker&& other) noexcept
    : path_(std::move(other.path_)), active_(std::exchange(other.active_, false)) {}

PendingMutationMarker& PendingMutationMarker::operator=(PendingMutationMarker&& other) noexcept {
  if (this != &other) {
    if (active_) (void)common::remove_file(path_);
    path_ = std::move(other.path_);
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

PendingMutationMarker::~PendingMutationMarker() {
  if (active_) (void)common::remove_file(path_);
}

Result<PendingMutationMarker, IoError> write_pending_mutation_marker(const fs::path& project_root,
                                                                     std::string_view mutation_kind,
                                                                     const LockHolder& holder) {
  KIV_TRY_VOID(create_kiv_folder(project_root));
  const fs::path path = pending_mutation_marker_path(project_root);
  // The owning object is made only after the write succeeded. A failed write returns here, so no
  // destructor deletes a marker that was there before.
  KIV_TRY_VOID(write_kiv_file(path, serialize_mutation_marker(
                                        MutationMarkerV1{1, std::string(mutation_kind), holder})));
  return PendingMutationMarker(path);
}

Result<void, IoError> remove_pending_mutation_marker(PendingMutationMarker marker) {
  // Cleared before the removal, so the destructor of the parameter does not try again. If the
  // removal fails, the file stays and a later read reports it as Leftover.
  marker.active_ = false;
  if (auto removed = common::remove_file(marker.path_); !removed) return Err(os_io_error(removed.error()));
  return ok;
}

std::string_view to_string(MutationMarkerState::Status status) {
  switch (status) {
    case MutationMarkerState::Status::None: return "none";
    case MutationMarkerState::Status::Leftover: return "leftover";
    case MutationMarkerState::Status::Unreadable: return "unreadable";
  }
  // Reached only by a value outside the enumeration, which is reported like a marker that cannot
  // be trusted.
  return "unreadable";
}

MutationMarkerState read_pending_mutation_marker(const fs::path& project_root) {
  using Status = MutationMarkerState::Status;
  auto bytes = common::read_file_bounded(pending_mutation_marker_path(project_root), kKivDocumentLimit);
  if (!bytes) {
    // Only a missing file means that no change is pending; a refused permission, for instance,
    // must not pass for None, because a marker may be there.
    if (bytes.error().kind == common::FsErrorKind::NotFound) return {Status::None, std::nullopt};
    return {Status::Unreadable, std::nullopt};
  }
  auto marker = json::from_text<MutationMarkerV1>(*bytes);
  if (!marker || marker->marker_version != 1) return {Status::Unreadable, std::nullopt};
  return {Status::Leftover, std::move(marker).value()};
}

}  // namespace kiv::project_manager
