// The project lock file ".kiv/project.lock" and the pending-mutation marker
// ".kiv/pending-mutation.json".
//
// Holding the lock means holding an exclusive lock on the one byte at offset
// 65536 of the lock file through an open descriptor; the file's text only
// names the holder, so that a refused contender can say by whom. The lock is
// let go when the descriptor is closed, also when the process ends, so a
// lock file whose holder died needs no clean-up. A second acquisition from the
// same process (another descriptor) is refused like one from another process.
//
// The marker is written after the lock is taken and removed before it is let
// go. A marker found while nobody changes the project is the trace of a change
// that did not finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec.hpp"
#include "common/file_io.hpp"
#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::project_manager {

// Who holds the lock; written into the lock file and the marker.
struct LockHolder {
  std::string channel;  // "provider" (mutation guard) or "project-ops" (import by copy)
  std::string profile;  // "default"
  std::uint32_t pid = 0;
  std::string instance_id;
  std::string acquired_at;  // a timestamp text, not checked when read back

  bool operator==(const LockHolder&) const = default;
};
KIV_JSON_CODEC(LockHolder);

// The content of "project.lock".
struct LockEnvelopeV1 {
  std::uint32_t lock_version = 1;
  LockHolder holder;

  bool operator==(const LockEnvelopeV1&) const = default;
};
KIV_JSON_CODEC(LockEnvelopeV1);

// The content of "pending-mutation.json".
struct MutationMarkerV1 {
  std::uint32_t marker_version = 1;
  std::string mutation_kind;  // "material_intake"
  LockHolder holder;

  bool operator==(const MutationMarkerV1&) const = default;
};
KIV_JSON_CODEC(MutationMarkerV1);

// The texts of both files: two-space pretty JSON, no final line feed.
std::string serialize_lock_envelope(const LockEnvelopeV1& envelope);
std::string serialize_mutation_marker(const MutationMarkerV1& marker);

// The locked byte range of the lock file.
inline constexpr std::uint64_t kProjectLockOffset = 65536;
inline constexpr std::uint64_t kProjectLockLength = 1;

std::filesystem::path project_lock_path(const std::filesystem::path& project_root);
std::filesystem::path pending_mutation_marker_path(const std::filesystem::path& project_root);

// A held project lock. Move-only; destroying one that was not released lets
// the lock go as release_project_lock_file does, ignoring failures.
class ProjectLock {
 public:
  ProjectLock(common::File fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}
  ProjectLock(ProjectLock&& other) noexcept = default;
  ProjectLock& operator=(ProjectLock&& other) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  ~ProjectLock();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return fd_.valid(); }

 private:
  friend Result<void, IoError> release_project_lock_file(ProjectLock lock);
  // Erases the holder record, unlocks and closes; the first failure is returned.
  Result<void, IoError> let_go();

  common::File fd_;
  std::filesystem::path path_;
};

struct ProjectLockError {
  enum class Kind : std::uint8_t {
    HeldByUnknown,  // held, and the record does not name a holder
    HeldBy,         // held by `holder`
    Io,             // creating, opening, locking or writing failed
  };
  Kind kind = Kind::Io;
  std::optional<LockHolder> holder;  // HeldBy
  IoError io;                        // Io

  // "project mutation lock held by another instance", "project mutation lock
  // held by instance {id} (pid {pid})", "project lock io error: {io}".
  std::string to_string() const;
};

// Creates ".kiv" and the lock file when missing, locks it without waiting and
// replaces its content with the holder record. A refused attempt never
// changes the file.
Result<ProjectLock, ProjectLockError> acquire_project_lock(const std::filesystem::path& project_root,
                                                           LockHolder holder);

// Truncates the lock file (erasing the holder), unlocks it and closes it. The
// lock is gone whatever the result; the file stays, empty.
Result<void, IoError> release_project_lock_file(ProjectLock lock);

// A written marker. Move-only; destroying one that was not removed deletes
// the marker file, ignoring failures.
class PendingMutationMarker {
 public:
  explicit PendingMutationMarker(std::filesystem::path path) : path_(std::move(path)) {}
  PendingMutationMarker(PendingMutationMarker&& other) noexcept;
  PendingMutationMarker& operator=(PendingMutationMarker&& other) noexcept;
  PendingMutationMarker(const PendingMutationMarker&) = delete;
  PendingMutationMarker& operator=(const PendingMutationMarker&) = delete;
  ~PendingMutationMarker();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<void, IoError> remove_pending_mutation_marker(PendingMutationMarker marker);
  std::filesystem::path path_;
  bool active_ = true;
};

// Writes {markerVersion 1, kind, holder} to ".kiv/pending-mutation.json"
// (creating ".kiv"), replacing an earlier marker atomically.
Result<PendingMutationMarker, IoError> write_pending_mutation_marker(
    const std::filesystem::path& project_root, std::string_view mutation_kind,
    const LockHolder& holder);

// Deletes the marker file; a file already gone is the not-found error.
Result<void, IoError> remove_pending_mutation_marker(PendingMutationMarker marker);

struct MutationMarkerState {
  enum class Status : std::uint8_t { None, Leftover, Unreadable };
  Status status = Status::None;
  std::optional<MutationMarkerV1> marker;  // set exactly when Leftover

  bool operator==(const MutationMarkerState&) const = default;
};

// "none", "leftover" or "unreadable".
std::string_view to_string(MutationMarkerState::Status status);

// What ".kiv/pending-mutation.json" holds. Never fails: a missing file is
// None; any other read failure, a malformed record or a version other than 1
// is Unreadable. The lock is not consulted.
MutationMarkerState read_pending_mutation_marker(const std::filesystem::path& project_root);

}  // namespace kiv::project_manager
