// The safe expansion of a whole ZIP archive into a new folder, for archives
// that come from outside (package downloads).
//
// Every member is checked before anything is written: its decoded name must
// be a portable relative path (`zip_member_path`: each component a name that
// Windows and Linux both store as given, so no device name, reserved
// character, control character or trailing dot or space), no two members may
// differ only in letter case, no file may stand where another member needs a
// folder, links, special files and encrypted members are refused, and the
// member count and declared sizes stay within the limits. The members are then
// written into a temporary folder beside the target (".kiv-expand-<n>"),
// created below that folder's handle without following links and without
// replacing anything, flushed to disk once when all are written, and renamed
// to the target in one step that never replaces an existing name. Whatever
// fails, nothing is left: the temporary folder goes (every handle into it is
// closed first, as Windows needs) and the target does not appear.
//
// The folders and files written are private to the user unless the caller
// asks for other modes (`ZipExpandModes`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kiv::common::zip {

inline constexpr std::size_t kZipMemberPathMaxBytes = 2048;

// The member path of a decoded entry name: "\" read as "/", one trailing "/"
// dropped (a folder entry), 1 to 2,048 bytes, and every "/"-separated
// component a portable file name (winpath::portable_file_name_fault), which
// also refuses empty, "." and ".." components. The error is why not.
Result<std::string, std::string> zip_member_path(std::string_view decoded_name);

struct ZipExpandLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_total_bytes = 8ull * 1024 * 1024 * 1024;
};

// The POSIX modes the expansion creates its folders (the temporary folder,
// which becomes the target, included) and files with; the process's umask
// takes its bits away, as for any new file. The default keeps them private.
// An expansion into the user's own folders (a package in a project) asks for
// what a plain extraction gives, 0777 and 0666, and then expands into a
// folder that only its user can enter, which keeps others out of the
// temporary folder while it is written.
struct ZipExpandModes {
  std::uint32_t folder = 0700;
  std::uint32_t file = 0600;
};

struct ZipExpandError {
  enum class Kind : std::uint8_t {
    Open,          // the archive file cannot be opened
    Archive,       // not a readable ZIP archive, or a damaged member
    Unsupported,   // an encrypted member or an unsupported method
    UnsafeName,    // a member name that is no portable relative path
    Collision,     // names that differ only in letter case, or a file where a folder must be
    NotPlain,      // a link or a special file
    LimitReached,  // more members or bytes than the limits allow
    Io,            // the file system refused a step
    Exists,        // the target is already there
  };
  Kind kind = Kind::Io;
  std::string member;   // the member's decoded name, where one is concerned
  std::string message;  // the whole one-line text
};

struct ZipExpansion {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Expands `archive` into the new folder `target`, whose parent must exist and
// which must not (Exists). See the header comment for the checks and steps.
Result<ZipExpansion, ZipExpandError> expand_zip_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& target,
                                                        const ZipExpandLimits& limits = {},
                                                        const ZipExpandModes& modes = {});

}  // namespace kiv::common::zip
