// Inspection of a delivered download before it enters the managed library:
// the staged file must be the transfer the front end reported, lie inside
// the staging folder, not be a link, have the received size and pass the
// intake policy; it is then hashed and registered as a local artifact.
//
// Also the shared helpers of library intake: the policy check, the SHA-256
// of a file (1 MiB reads) and lower-case hex text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "zov-store/local_artifacts.hpp"

namespace kiv::orchestrator {
class Clock;
}

namespace kiv::acquisition::library_download {

inline constexpr std::uint64_t kDefaultIntakeMaxBytes = 8589934592ULL;  // 8 GiB

struct IntakePolicy {
  std::vector<std::string> allowed_extensions;
  std::uint64_t max_bytes = 0;
  std::shared_ptr<zov_store::ZovStore> store;
  std::shared_ptr<const orchestrator::Clock> clock;
};

// "unitypackage" and "zip", at most 8 GiB.
IntakePolicy default_intake_policy(std::shared_ptr<zov_store::ZovStore> store,
                                   std::shared_ptr<const orchestrator::Clock> clock);

// None when the file is accepted, else the reason text.
std::optional<std::string> check_artifact_file_policy(const IntakePolicy& policy,
                                                      const std::optional<std::string>& suggested_file_name,
                                                      const std::filesystem::path& path, std::uint64_t size);

// SHA-256 of the file's content, read 1 MiB at a time (a link at the last
// component is not followed).
Result<common::Sha256Digest, common::FsError> hash_file_sha256(const std::filesystem::path& path);
// The same of a file the caller opened (read from its current position to
// its end); `path` names it in an error.
Result<common::Sha256Digest, common::FsError> hash_open_file_sha256(common::File& file,
                                                                    const std::filesystem::path& path);

std::string encode_lower_hex(std::span<const std::uint8_t> bytes);

struct InspectionRequest {
  std::string staging_key;
  std::string download_id;
  std::filesystem::path staging_folder;
};

enum class InspectionFailureKind : std::uint8_t {
  StoreFailed,
  NotCompleted,
  StagingKeyChanged,
  StagingFolder,
  Missing,
  Link,
  OutsideStaging,
  SizeMismatch,
  Io,
};

struct InspectionFailure {
  InspectionFailureKind kind = InspectionFailureKind::Io;
  std::string detail;
  std::uint64_t expected_size = 0;  // SizeMismatch
  std::uint64_t actual_size = 0;    // SizeMismatch
};

struct InspectionRefusal {
  std::string download_id;
  std::string reason;
  std::uint64_t size = 0;
};

using InspectionResult = std::variant<zov_store::LocalArtifact, InspectionRefusal, InspectionFailure>;

// The inspection failure for an I/O error met opening or reading the
// delivered file at `path`: a file that no longer exists is missing (with
// the path); any other error is an I/O failure with the error's text.
InspectionFailure map_missing_file_io_error(std::string_view path, const common::FsError& error);

InspectionResult inspect_delivered_download(const IntakePolicy& policy, const InspectionRequest& request,
                                            bool enforce_extensions);

}  // namespace kiv::acquisition::library_download
