// The ZIP reader with its member-name decoding, and the member-path checks
// that extraction puts every name through (zip_member_path, confine). Bytes that are an archive are
// opened and walked: every member's name decodes to UTF-8, is found again
// by that name, and its data streams within the byte limit. Every name (and
// the input itself, read as one name) that the path check accepts stays
// inside its root. The central-directory listing reads the same bytes: it
// never reports an entry whose header or data lies past the end of the
// file, decodes names the same way, and stays within its entry limit.
#include <algorithm>
#include <filesystem>
#include <string>

#include "common/fs_safe.hpp"
#include "common/unicode.hpp"
#include "common/zip/zip_expand.hpp"
#include "common/zip/zip_reader.hpp"
#include "support/fuzz_check.hpp"

namespace zip_fuzz {

using kiv::fuzz::check;

constexpr std::uint64_t kMaxMembers = 256;
constexpr std::uint64_t kCopyLimit = 1 << 20;

// A root that does not exist, so the check reads nothing from the disk.
const std::filesystem::path& fuzz_root() {
  static const std::filesystem::path root = "/nonexistent-kiv-fuzz-root/extract";
  return root;
}

void check_member_path(std::string_view name) {
  // A member path the expansion accepts is one that confine accepts too:
  // both apply the one Windows name rule to every component.
  if (auto member = kiv::common::zip::zip_member_path(name)) {
    check(static_cast<bool>(kiv::common::confine(fuzz_root(), *member)),
          "a member path the expansion accepts is refused by confine");
  }
  auto confined = kiv::common::confine(fuzz_root(), name);
  if (!confined) return;
  const std::filesystem::path normal = confined->lexically_normal();
  const std::filesystem::path relative = normal.lexically_relative(fuzz_root());
  check(!relative.empty(), "an accepted member path is not below its root");
  check(*relative.begin() != "..", "an accepted member path leaves its root");
  check(normal != fuzz_root() || name.find_first_not_of("/\\.") == std::string_view::npos,
        "an accepted member path names the root itself");
}

void walk_archive(const std::filesystem::path& path) {
  auto reader = kiv::common::zip::ZipReader::open(path);
  if (!reader) return;
  const std::uint64_t count = std::min<std::uint64_t>(reader->member_count(), kMaxMembers);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto member = reader->member(i);
    if (!member) continue;
    check(member->index == i, "a member reports another index");
    check(kiv::common::is_valid_utf8(member->name), "a decoded member name is not UTF-8");
    check(member->name == kiv::common::zip::decode_zip_entry_name(member->raw_name),
          "a member name is decoded two ways");
    auto found = reader->find(member->name);
    check(found && found->name == member->name, "a member is not found by its own name");
    check_member_path(member->name);
    std::uint64_t streamed = 0;
    auto copied = reader->copy_member(i, kCopyLimit, [&](std::string_view chunk) {
      streamed += chunk.size();
      return true;
    });
    if (copied) {
      check(*copied == streamed, "a copy reports another byte count than it streamed");
      check(streamed <= kCopyLimit, "a copy ran past its limit");
    }
  }
}

void list_archive(const std::filesystem::path& path, std::uint64_t file_size) {
  auto listed = kiv::common::zip::list_zip_entries(path, kMaxMembers);
  if (!listed) {
    check(listed.error().kind != kiv::common::zip::ZipError::Kind::Open, "a written scratch file cannot be opened");
    return;
  }
  check(listed->size() <= kMaxMembers, "a listing ran past its entry limit");
  for (const auto& entry : *listed) {
    check(entry.data_offset <= file_size && entry.compressed_size <= file_size - entry.data_offset,
          "a listed entry's data lies past the end of the file");
    check(entry.local_header_offset + 30 <= entry.data_offset, "a listed entry's data starts inside its header");
    check(entry.name == kiv::common::zip::decode_zip_entry_name(entry.raw_name), "a listed name is decoded two ways");
  }
}

}  // namespace zip_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kiv::fuzz::bytes_of(data, size);
  const std::string name = kiv::common::zip::decode_zip_entry_name(bytes);
  kiv::fuzz::check(kiv::common::is_valid_utf8(name), "a decoded name is not UTF-8");
  zip_fuzz::check_member_path(name);
  if (bytes.size() >= 4 && bytes.substr(0, 2) == "PK") {
    static kiv::fuzz::ScratchFile scratch(".zip");
    const std::filesystem::path path = scratch.write(bytes);
    zip_fuzz::walk_archive(path);
    zip_fuzz::list_archive(path, bytes.size());
  }
  return 0;
}
