/*
 * Checks a completed download in the staging folder and registers it in the store under its
 * SHA-256 digest. The inspection goes from the store's download record to the file on disk, then
 * through the size and extension policy to hashing, registration and the move to the Inspected
 * state. The cheap checks come first, so a file that fails one is neither read in full nor
 * registered. The remaining functions are the policy and hashing steps, which can also be called
 * alone, and the mapping of file errors to inspection failures.
 */
#include "acquisition/library_download/artifact_inspection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "acquisition/shared/library_fs.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/clock.hpp"
#include "zov-store/download_events.hpp"

namespace kiv::acquisition::library_download {

namespace detail_artifact_inspection {

constexpr std::size_t kHashBuffer = 1048576;

common::FsError io_error(const std::filesystem::path& path, std::string_view what, const std::error_code& failure) {
  // The error code is first turned into an errno value, so one not-found test decides the kind;
  // the original code is kept in the last field.
  const int error = common::portable_errno(failure);
  return common::FsError{library_fs::is_not_found_error(error) ? common::FsErrorKind::NotFound : common::FsErrorKind::Io,
                         error, fmt::format("cannot {} {}: {}", what, common::path_to_utf8(path), common::error_text(failure)),
                         failure};
}

std::string size_reason(std::uint64_t size, std::uint64_t max) {
  return fmt::format("size {} exceeds the allowed maximum {}", size, max);
}

// Only the not-found distinction survives; the failure's text is the path, not the system's
// message.
InspectionFailure failure_for_status(const library_fs::StatusFailure& failure, const std::filesystem::path& path) {
  return InspectionFailure{failure.not_found ? InspectionFailureKind::Missing : InspectionFailureKind::Io,
                           common::path_to_utf8(path), 0, 0};
}

}  // namespace detail_artifact_inspection

// The text field differs by kind: the path for a missing file, the full error message for other
// errors.
InspectionFailure map_missing_file_io_error(std::string_view path, const common::FsError& error) {
  if (error.kind == common::FsErrorKind::NotFound) return InspectionFailure{InspectionFailureKind::Missing, std::string(path), 0, 0};
  return InspectionFailure{InspectionFailureKind::Io, error.message, 0, 0};
}

IntakePolicy default_intake_policy(std::shared_ptr<zov_store::ZovStore> store,
                                   std::shared_ptr<const orchestrator::Clock> clock) {
  // The extensions must be lower case and without a dot, since the check lowers the file's
  // extension and compares it exactly.
  return IntakePolicy{{"unitypackage", "zip"}, kDefaultIntakeMaxBytes, std::move(store), std::move(clock)};
}

// Returns the reason for a refusal, or nothing when the file is allowed. The suggested name
// decides when there is one, even if the stored path ends differently.
std::optional<std::string> check_artifact_file_policy(const IntakePolicy& policy,
                                                      const std::optional<std::string>& suggested_file_name,
                                                      const std::filesystem::path& path, std::uint64_t size) {
  // The maximum itself is allowed; only a larger size is refused.
  if (size > policy.max_bytes) return detail_artifact_inspection::size_reason(size, policy.max_bytes);
  const std::string name = suggested_file_name ? *suggested_file_name : common::path_to_utf8(path);
  auto slash = name.find_last_of('/');
  // Cutting at the last slash first keeps a dot in a folder name from counting: "v1.2/readme"
  // gives "readme", which has no extension.
  std::string_view last = std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
  auto dot = last.rfind('.');
  // Only the part after the last dot counts, so "pack.tar.ZIP" gives "ZIP", later lowered to
  // "zip". A leading dot starts no extension (".zip" gives none), and "pack." gives an empty one;
  // both are refused below.
  std::string_view extension = dot == std::string_view::npos || dot == 0 ? std::string_view() : last.substr(dot + 1);
  if (extension.empty() || !common::is_valid_utf8(extension)) return std::string("file name carries no extension to allow-list");
  const std::string lower = common::to_ascii_lower(extension);
  if (std::find(policy.allowed_extensions.begin(), policy.allowed_extensions.end(), lower) !=
      policy.allowed_extensions.end()) {
    return std::nullopt;
  }
  return "extension \"." + lower + "\" is not in the allowed list";
}

Result<common::Sha256Digest, common::FsError> hash_file_sha256(const std::filesystem::path& path) {
  auto file = common::File::open(path);
  if (!file) return Err(detail_artifact_inspection::io_error(path, "open", file.error()));
  return hash_open_file_sha256(*file, path);
}

// Hashes from the file's current position to its end, so a caller that has already read from the
// file gets the digest of the rest only. The path serves only the error text.
Result<common::Sha256Digest, common::FsError> hash_open_file_sha256(common::File& file,
                                                                    const std::filesystem::path& path) {
  file.advise_sequential_read();
  std::vector<char> buffer(detail_artifact_inspection::kHashBuffer);
  common::Sha256Hasher hasher;
  for (;;) {
    auto got = file.read(buffer.data(), buffer.size());
    if (!got) return Err(detail_artifact_inspection::io_error(path, "read", got.error()));
    // A read of zero bytes is the end of the file; an empty file thus gives the digest of empty
    // input.
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.data(), *got));
  }
  return hasher.finish();
}

std::string encode_lower_hex(std::span<const std::uint8_t> bytes) { return common::to_hex_lower(bytes); }

// Ends in one of three ways: the artifact record, a refusal when the policy turns the file down,
// or a failure when the file or the store could not be checked as expected.
InspectionResult inspect_delivered_download(const IntakePolicy& policy, const InspectionRequest& request,
                                            bool enforce_extensions) {
  using Kind = InspectionFailureKind;
  auto completed = zov_store::read_completed_download(*policy.store, request.download_id);
  if (!completed) return InspectionFailure{Kind::StoreFailed, zov_store::format_download_event_error(completed.error()), 0, 0};
  // The read succeeded but found no completed download under this id, which is kept apart from a
  // store error.
  if (!*completed) return InspectionFailure{Kind::NotCompleted, request.download_id, 0, 0};
  const auto& download = **completed;
  if (download.staging_key != request.staging_key) return InspectionFailure{Kind::StagingKeyChanged, request.download_id, 0, 0};
  // The folder and the file are both resolved before they are compared, so the containment test
  // does not depend on how either path was written.
  auto staging = library_fs::resolve_final(request.staging_folder);
  if (!staging) return InspectionFailure{Kind::StagingFolder, common::path_to_utf8(request.staging_folder), 0, 0};
  const std::filesystem::path stored = common::path_from_utf8(download.stored_path);
  // The status is taken without following links, so a link is seen as itself and rejected before
  // the path is resolved.
  auto status = library_fs::status_no_follow(stored);
  if (!status) return detail_artifact_inspection::failure_for_status(status.error(), stored);
  if (status->kind == library_fs::EntryKind::Link) return InspectionFailure{Kind::Link, download.stored_path, 0, 0};
  auto resolved = library_fs::resolve_final_or_failure(stored);
  if (!resolved) return detail_artifact_inspection::failure_for_status(resolved.error(), stored);
  if (!library_fs::lies_within(*resolved, *staging)) return InspectionFailure{Kind::OutsideStaging, download.stored_path, 0, 0};
  if (status->size != download.received_bytes) {
    // The only failure here that fills both numbers: the recorded size first, then the size found
    // on disk.
    return InspectionFailure{Kind::SizeMismatch, download.stored_path, download.received_bytes, status->size};
  }
  std::optional<std::string> reason;
  // Without extension enforcement the size limit still applies, with the same reason text.
  if (enforce_extensions) {
    reason = check_artifact_file_policy(policy, download.suggested_file_name, stored, status->size);
  } else if (status->size > policy.max_bytes) {
    reason = detail_artifact_inspection::size_reason(status->size, policy.max_bytes);
  }
  if (reason) return InspectionRefusal{request.download_id, std::move(*reason), status->size};
  auto digest = hash_file_sha256(stored);
  if (!digest) return map_missing_file_io_error(download.stored_path, digest.error());
  // One timestamp serves both the registration and the state change, so the two records agree.
  const std::string now = policy.clock->format_now_rfc3339_millis();
  auto registered = zov_store::register_local_artifact(
      *policy.store, zov_store::NewLocalArtifact{common::digest_text(*digest), status->size,
                                                 download.suggested_file_name, request.download_id, now});
  if (!registered) return InspectionFailure{Kind::StoreFailed, registered.error().to_string(), 0, 0};
  // The same content may have been registered before. If its state has already left Untrusted,
  // that record is returned unchanged, so a later state is not set back to Inspected. A record
  // still Untrusted, such as after a run that ended between the two store calls, goes on to the
  // transition.
  if (registered->already_registered &&
      registered->artifact.inspection_state != zov_store::ArtifactInspectionState::Untrusted) {
    return std::move(registered->artifact);
  }
  auto moved = zov_store::transition_artifact_inspection_state(
      *policy.store, registered->artifact.artifact_sha256, zov_store::ArtifactInspectionState::Inspected, now,
      std::nullopt);
  if (!moved) return InspectionFailure{Kind::StoreFailed, moved.error().to_string(), 0, 0};
  return std::move(moved).value();
}

}  // namespace kiv::acquisition::library_download
