// Expansion of a stored zip archive copy into member copies of its warehouse
// item, and the rules that turn a stored entry name into a safe relative
// member path.
//
// `expand_stored_zip_archive` never fails towards its caller: every outcome
// is an `ExpansionReport`, and every failure is also recorded in the library
// database. Members are extracted into a private temporary folder beside the
// finished expansion ("expanded/.kiv-expand-<n>"), created below that
// folder's descriptor without following links and without replacing
// anything, flushed to disk together once all are written, and swapped into
// place by renames that never replace an existing name. Only after the swap
// is flushed are the members recorded; when that flush or the recording
// fails the swap is undone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/warehouse/entry_records.hpp"
#include "common/file_io.hpp"
#include "common/result.hpp"
#include "zov-store/archive_members.hpp"
#include "zov-store/local_artifacts.hpp"

namespace kiv::common::zip {
struct ZipError;
}

namespace kiv::acquisition::warehouse {

// Answers true when the work must stop; called on the working thread.
using CancellationProbe = std::function<bool()>;
// Takes a count of files and a count of bytes; called on the working thread.
using ProgressSink = std::function<void(std::uint64_t files, std::uint64_t bytes)>;

inline constexpr std::uint64_t kZipEntryLimit = 10000;
inline constexpr std::uint64_t kZipTotalSizeLimit = 8589934592ULL;  // 8 GiB
inline constexpr std::size_t kMemberPathMaxBytes = 2048;

// The decoded name as a member path ("/" separators, no trailing slash), or
// "zip_unsafe_path".
Result<std::string, std::string> sanitize_zip_member_path(std::string_view name);

// Whether a name read as code page 437 (neither UTF-8 nor valid code page
// 932), read as Shift-JIS pairs (a lead byte 0x81-0x9F or 0xE0-0xFC takes
// the next byte), carries a backslash (0x5C) as the second byte of a pair.
// Such a name may mean one file, while code page 437 reads the byte as a
// folder separator. A name valid in code page 932 is read there, where the
// byte is part of its character.
bool has_shift_jis_backslash_trail(std::string_view raw_name);

// The member path of a stored entry name: decoded (UTF-8 as is, else code
// page 932 when valid there, else code page 437), refused when a name read
// as code page 437 carries a Shift-JIS backslash trail byte, then sanitised
// by the same rules whatever the reading. The only failure is
// "zip_unsafe_path".
Result<std::string, std::string> member_path_from_stored_name(std::string_view raw_name);

// The extension after the last "." of the last component is exactly "zip" in
// any ASCII case ("Pack.ZIP" yes; "pack.zip.part", "zip", ".zip" no).
bool has_zip_extension(const std::filesystem::path& path);

// "sha256:" + hex of the file's content, read 1 MiB at a time with the probe
// asked before every read; "expansion_io_failed" (open or read failure, or a
// link at the last component, which is not followed) or "cancelled".
Result<std::string, std::string> hash_file_sha256_cancellable(const std::filesystem::path& path,
                                                              const CancellationProbe& probe);

// True when hashing fails (cancellation included) or the digest text differs.
bool check_file_digest_differs(const std::filesystem::path& path, const CancellationProbe& probe,
                               std::string_view expected);

// "zip_invalid" for a malformed archive, "zip_unsupported" for anything else.
std::string classify_zip_error_code(const common::zip::ZipError& error);

// Every file below `folder` (links not followed) in listing order; a link
// anywhere is "expansion_content_changed", a listing failure
// "expansion_io_failed".
Result<void, std::string> collect_expansion_files(const std::filesystem::path& folder,
                                                  std::vector<std::filesystem::path>& files);

// The steps of an expansion that touch the world after extraction, so that
// tests can make each of them fail. The defaults do the real work.
class ExpansionSteps {
 public:
  virtual ~ExpansionSteps() = default;
  // The no-replace rename of one child of the open folder `dir_fd` to
  // another (common::Directory::rename_child_no_replace_at); 0 or the errno
  // value.
  virtual int rename_child(common::NativeFileHandle dir_fd, const std::string& from, const std::string& to);
  virtual zov_store::ZovResult<void> record_expansion(zov_store::ZovStore& store,
                                                      const zov_store::ArtifactCopy& archive,
                                                      const std::vector<zov_store::ExpandedArchiveMember>& members,
                                                      std::string_view at);
  virtual zov_store::ZovResult<void> record_failure(zov_store::ZovStore& store,
                                                    const zov_store::ArtifactCopy& archive, std::string_view state,
                                                    std::string_view error_code, std::string_view at);
};

ExpansionReport expand_stored_zip_archive(zov_store::ZovStore& store, const std::filesystem::path& warehouse_root,
                                          const zov_store::ArtifactCopy& archive, std::string_view timestamp,
                                          const CancellationProbe& probe, const ProgressSink& sink);

// The same with replaceable steps.
ExpansionReport expand_stored_zip_archive(zov_store::ZovStore& store, const std::filesystem::path& warehouse_root,
                                          const zov_store::ArtifactCopy& archive, std::string_view timestamp,
                                          const CancellationProbe& probe, const ProgressSink& sink,
                                          ExpansionSteps& steps);

}  // namespace kiv::acquisition::warehouse
