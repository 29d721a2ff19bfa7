#include "common/fs_safe.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/winpath.hpp"

namespace kiv::common {
namespace fs = std::filesystem;

namespace {

FsErrorKind kind_of_error(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return FsErrorKind::NotFound;
  if (error == std::errc::too_many_symbolic_link_levels) return FsErrorKind::SymbolicLink;
  if (error == std::errc::not_a_directory) return FsErrorKind::NotDirectory;
  if (error == std::errc::file_exists) return FsErrorKind::AlreadyExists;
  return FsErrorKind::Io;
}

FsError os_error(std::string_view what, const fs::path& path, const std::error_code& error) {
  return FsError{kind_of_error(error), portable_errno(error),
                 fmt::format("{} {}: {}", what, path_to_utf8(path), error_text(error)), error};
}

FsError plain_error(FsErrorKind kind, std::string message) {
  return FsError{kind, 0, std::move(message)};
}

// The directory that holds `path` ("." for a bare file name).
fs::path directory_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

Result<void, FsError> fsync_directory(const fs::path& dir) {
  if (auto synced = sync_directory(dir); !synced) return Err(os_error("cannot flush directory", dir, synced.error()));
  return ok;
}

// A regular file open for reading, and its size when it was opened.
struct BoundedFile {
  File file;
  std::uint64_t size = 0;
};

// Opens a regular file for reading without following a symbolic link in its
// last component, and checks its size against the limit. The open never
// waits for a named pipe's writer; such a pipe is refused right after.
Result<BoundedFile, FsError> open_bounded(const fs::path& path, std::uint64_t max_bytes) {
  auto opened = File::open(path);
  if (!opened) {
    if (opened.error() == std::errc::too_many_symbolic_link_levels) {
      return Err(FsError{FsErrorKind::SymbolicLink, portable_errno(opened.error()),
                         fmt::format("refusing to read {}: it is a symbolic link", path_to_utf8(path)),
                         opened.error()});
    }
    return Err(os_error("cannot open", path, opened.error()));
  }
  File file = std::move(opened).value();
  auto info = file.info();
  if (!info) return Err(os_error("cannot examine", path, info.error()));
  if (info->kind != FileKind::Regular) {
    const char* what = info->kind == FileKind::Directory ? "a directory" : "not a regular file";
    return Err(plain_error(FsErrorKind::NotRegularFile,
                           fmt::format("refusing to read {}: it is {}", path_to_utf8(path), what)));
  }
  if (info->size > max_bytes) {
    return Err(plain_error(FsErrorKind::TooLarge,
                           fmt::format("refusing to read {}: its {} bytes exceed the limit of {} bytes",
                                       path_to_utf8(path), info->size, max_bytes)));
  }
  return BoundedFile{std::move(file), info->size};
}

FsError grew_too_large(const fs::path& path, std::uint64_t max_bytes) {
  return plain_error(FsErrorKind::TooLarge,
                     fmt::format("refusing to read {}: it grew beyond the limit of {} bytes",
                                 path_to_utf8(path), max_bytes));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The least room a bounded read adds when a file grows while it is read.
constexpr std::uint64_t kGrowthStep = 64 * 1024;

}  // namespace

fs::path temp_sibling_path(const fs::path& target, std::string_view temp_suffix) {
  fs::path tmp = target;
  tmp += std::string(temp_suffix);
  return tmp;
}

fs::path temp_sibling_path(const fs::path& target, const AtomicWriteOptions& options) {
  if (!options.temp_replaces_extension) return temp_sibling_path(target, options.temp_suffix);
  fs::path tmp = target;
  tmp.replace_extension(std::string(options.temp_suffix));
  return tmp;
}

namespace {

// The fixed temporary name with ".<pid>-<n>" put before its suffix; `n`
// counts the names this process made.
fs::path unique_temp_sibling_path(const fs::path& target, const AtomicWriteOptions& options) {
  static std::atomic<std::uint64_t> next_token{0};
  const std::string token = fmt::format(".{}-{}", current_process_id(),
                                        next_token.fetch_add(1, std::memory_order_relaxed));
  fs::path base = target;
  if (options.temp_replaces_extension) base.replace_extension();
  base += path_from_utf8(token + std::string(options.temp_suffix));
  return base;
}

bool name_taken(const std::error_code& error) { return error == std::errc::file_exists; }
bool name_taken(const NewFileError& error) {
  return error.failed_step == "cannot create" && error.error == std::errc::file_exists;
}

// Creates a file under a unique temporary sibling name of `target` through
// `create` (which gives a Result) and leaves the name in `tmp`. On the rare
// clash with a name left by an earlier process of the same id the next
// token is tried, up to 100 names; nothing is removed.
template <class Create>
auto create_unique_temp(const fs::path& target, const AtomicWriteOptions& options, fs::path& tmp, Create create) {
  tmp = unique_temp_sibling_path(target, options);
  auto made = create(tmp);
  for (int attempt = 1; attempt < 100 && !made && name_taken(made.error()); ++attempt) {
    tmp = unique_temp_sibling_path(target, options);
    made = create(tmp);
  }
  return made;
}

// Writes the new temporary file `tmp` of a write, flushed to the disk; a
// file left at that name by an interrupted earlier write (or a link planted
// in its place) is removed as a name and the file created afresh.
// With `mode`, the file gets exactly those permission bits.
Result<void, FsError> write_fresh_temp(const fs::path& tmp, std::string_view bytes,
                                       std::optional<std::uint32_t> mode = std::nullopt, bool flush = true) {
  const auto write = [&] { return write_new_file(tmp, bytes, mode.value_or(0600), mode.has_value(), flush); };
  auto written = write();
  if (!written && written.error().failed_step == "cannot create" && written.error().error == std::errc::file_exists) {
    if (auto removed = remove_file(tmp); !removed && removed.error() != std::errc::no_such_file_or_directory) {
      return Err(os_error("cannot remove stale temporary file", tmp, removed.error()));
    }
    written = write();
  }
  if (!written) return Err(os_error(written.error().failed_step, tmp, written.error().error));
  return ok;
}

FsError move_error(std::string_view what, const fs::path& from, const fs::path& to, const std::error_code& error) {
  return FsError{kind_of_error(error), portable_errno(error),
                 fmt::format("cannot {} {} to {}: {}", what, path_to_utf8(from), path_to_utf8(to),
                             error_text(error)),
                 error};
}

}  // namespace

Result<void, FsError> create_private_directories(const fs::path& dir) {
  if (dir.empty()) return ok;
  auto info = file_info(dir);
  if (info) {
    if (info->kind == FileKind::Directory) return ok;
    const auto not_directory = std::make_error_code(std::errc::not_a_directory);
    return Err(FsError{FsErrorKind::NotDirectory, portable_errno(not_directory),
                       fmt::format("cannot create directory {}: {}", path_to_utf8(dir), error_text(not_directory)),
                       not_directory});
  }
  if (info.error() != std::errc::no_such_file_or_directory) return Err(os_error("cannot examine", dir, info.error()));
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) KIV_TRY_VOID(create_private_directories(parent));
  if (auto made = make_directory(dir, 0700); !made && made.error() != std::errc::file_exists) {
    return Err(os_error("cannot create directory", dir, made.error()));
  }
  return ok;
}

Result<void, FsError> write_file_atomic(const fs::path& target, std::string_view bytes,
                                        const AtomicWriteOptions& options) {
  std::string_view suffix = options.temp_suffix;
  if (suffix.size() < 2 || suffix.front() != '.' || suffix.find('/') != std::string_view::npos ||
      suffix.find('\\') != std::string_view::npos || suffix.find('\0') != std::string_view::npos) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("invalid temporary suffix \"{}\" for {}", suffix, path_to_utf8(target))));
  }
  if (!target.has_filename()) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("cannot write {}: the path names no file", path_to_utf8(target))));
  }
  const fs::path dir = directory_of(target);
  if (options.create_parent_directories) KIV_TRY_VOID(create_private_directories(dir));

  fs::path tmp = temp_sibling_path(target, options);
  if (tmp == target) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("cannot write {}: its temporary name is the target itself",
                                       path_to_utf8(target))));
  }
  std::optional<std::uint32_t> mode;
  if (options.keep_target_mode) {
    auto replaced = link_info(target);
    if (replaced && replaced->kind == FileKind::Regular) {
      mode = replaced->mode & 0777;
    } else if (!replaced && replaced.error() != std::errc::no_such_file_or_directory) {
      return Err(os_error("cannot examine", target, replaced.error()));
    }
  }
  if (options.unique_temp_name) {
    auto written = create_unique_temp(target, options, tmp, [&](const fs::path& name) {
      return write_new_file(name, bytes, mode.value_or(0600), mode.has_value(), options.flush);
    });
    if (!written) return Err(os_error(written.error().failed_step, tmp, written.error().error));
  } else {
    KIV_TRY_VOID(write_fresh_temp(tmp, bytes, mode, options.flush));
  }
  if (auto moved = replace_file(tmp, target); !moved) {
    (void)remove_file(tmp);
    return Err(move_error("rename", tmp, target, moved.error()));
  }
  if (!options.flush) return ok;
  return fsync_directory(dir);
}

Result<void, FsError> write_file_once(const fs::path& target, const fs::path& temp,
                                      std::string_view bytes, bool create_parent_directories) {
  if (!target.has_filename() || !temp.has_filename() || temp == target ||
      directory_of(temp) != directory_of(target)) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("cannot write {} through {}: not a sibling file name",
                                       path_to_utf8(target), path_to_utf8(temp))));
  }
  const fs::path dir = directory_of(target);
  if (create_parent_directories) KIV_TRY_VOID(create_private_directories(dir));

  // Left by a write that was cut short, a file at `temp` is no record of
  // anything: it is removed (the name only, never a link's target).
  KIV_TRY_VOID(write_fresh_temp(temp, bytes));
  if (auto published = publish_no_replace(temp, target); !published) {
    (void)remove_file(temp);
    return Err(move_error("publish", temp, target, published.error()));
  }
  return fsync_directory(dir);
}

Result<void, FsError> copy_file_replacing(const fs::path& from, const fs::path& target) {
  if (!target.has_filename()) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("cannot copy to {}: the path names no file", path_to_utf8(target))));
  }
  auto in = File::open(from, {.follow_links = true});
  if (!in) return Err(os_error("cannot open", from, in.error()));
  auto info = in->info();
  if (!info) return Err(os_error("cannot examine", from, info.error()));
  if (info->kind != FileKind::Regular) {
    return Err(plain_error(FsErrorKind::NotRegularFile,
                           fmt::format("cannot copy {}: not a regular file", path_to_utf8(from))));
  }
  const AtomicWriteOptions naming{.temp_suffix = ".tmp", .unique_temp_name = true};
  fs::path tmp;
  auto out = create_unique_temp(target, naming, tmp, [&](const fs::path& name) {
    return File::open(name, {.access = FileAccess::Write,
                             .creation = FileCreation::CreateNew,
                             .mode = (info->mode & 0777) | 0600});
  });
  if (!out) return Err(os_error("cannot create", tmp, out.error()));
  auto fail = [&](std::string_view what, const std::error_code& error) {
    (void)out->close();
    (void)remove_file(tmp);
    return Err(os_error(what, tmp, error));
  };
  // Not flushed, as the copies it replaces were not: whole package and
  // project trees go through it, and a cut-short copy is never seen under
  // the final name.
  if (auto copied = copy_file_data(*in, *out); !copied) return fail("cannot write", copied.error());
  if (auto closed = out->close(); !closed) {
    (void)remove_file(tmp);
    return Err(os_error("cannot close", tmp, closed.error()));
  }
  if (auto moved = replace_file(tmp, target); !moved) {
    (void)remove_file(tmp);
    return Err(move_error("rename", tmp, target, moved.error()));
  }
  return ok;
}

Result<void, FsError> write_file_in_place(const fs::path& target, std::string_view bytes) {
  auto opened = File::open(target, {.access = FileAccess::Write, .creation = FileCreation::CreateOrTruncate});
  if (!opened) {
    if (opened.error() == std::errc::too_many_symbolic_link_levels) {
      return Err(FsError{FsErrorKind::SymbolicLink, portable_errno(opened.error()),
                         fmt::format("refusing to write {}: it is a symbolic link", path_to_utf8(target)),
                         opened.error()});
    }
    return Err(os_error("cannot open", target, opened.error()));
  }
  if (auto written = opened->write_all(bytes); !written) return Err(os_error("cannot write", target, written.error()));
  if (auto closed = opened->close(); !closed) return Err(os_error("cannot close", target, closed.error()));
  return ok;
}

Result<std::uint64_t, FsError> read_file_chunks(
    const fs::path& path, std::uint64_t max_bytes, std::size_t chunk_size,
    const std::function<void(std::string_view chunk)>& on_chunk) {
  if (chunk_size == 0) chunk_size = 1;
  KIV_TRY(BoundedFile opened, open_bounded(path, max_bytes));
  File& file = opened.file;
  std::vector<char> buffer(chunk_size);
  std::uint64_t total = 0;
  for (;;) {
    auto n = file.read(buffer.data(), buffer.size());
    if (!n) return Err(os_error("cannot read", path, n.error()));
    if (*n == 0) break;
    total += *n;
    if (total > max_bytes) return Err(grew_too_large(path, max_bytes));
    on_chunk(std::string_view(buffer.data(), *n));
  }
  return total;
}

Result<std::string, FsError> read_file_bounded(const fs::path& path, std::uint64_t max_bytes) {
  KIV_TRY(BoundedFile opened, open_bounded(path, max_bytes));
  // The content is read straight into the result, sized by the file and one
  // byte more, so that a file of the size it had at the open ends in the
  // first read. One that grew meanwhile gets more room, up to one byte past
  // the limit: that byte tells it grew too large.
  const std::uint64_t room_limit = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  std::string out(static_cast<std::size_t>(opened.size + 1), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      const std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{filled} * 2, filled + kGrowthStep);
      out.resize(static_cast<std::size_t>(std::min(wanted, room_limit)));
    }
    auto n = opened.file.read(out.data() + filled, out.size() - filled);
    if (!n) return Err(os_error("cannot read", path, n.error()));
    if (*n == 0) break;
    filled += *n;
    if (filled > max_bytes) return Err(grew_too_large(path, max_bytes));
  }
  out.resize(filled);
  return out;
}

Result<fs::path, FsError> confine(const fs::path& root, std::string_view relative) {
  auto refuse = [&](FsErrorKind kind, std::string_view why) {
    return Err(plain_error(kind, fmt::format("refusing path \"{}\": {}", relative, why)));
  };
  if (relative.empty()) return refuse(FsErrorKind::InvalidPath, "it is empty");
  if (relative.find('\0') != std::string_view::npos) {
    return refuse(FsErrorKind::InvalidPath, "it contains a NUL byte");
  }
  if (is_separator(relative.front()) || winpath::parse_prefix(relative).has_value()) {
    return refuse(FsErrorKind::InvalidPath, "it is not a relative path");
  }

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    std::string_view part = relative.substr(start, end - start);
    if (part == "..") return refuse(FsErrorKind::OutsideRoot, "it leaves its root");
    if (!part.empty() && part != ".") {
      // Names that Windows would not store as given (a device name among
      // them) are refused on every system.
      if (auto fault = winpath::portable_file_name_fault(part)) {
        return refuse(FsErrorKind::InvalidPath, fmt::format("\"{}\": {}", part, *fault));
      }
      parts.push_back(part);
    }
    start = end + 1;
  }

  fs::path result = root;
  bool exists = true;  // whether every component so far exists
  for (std::size_t i = 0; i < parts.size(); ++i) {
    result /= path_from_utf8(parts[i]);
    if (!exists) continue;
    auto info = link_info(result);
    if (!info) {
      if (info.error() == std::errc::no_such_file_or_directory) {
        exists = false;
        continue;
      }
      return Err(os_error("cannot examine", result, info.error()));
    }
    if (info->kind == FileKind::SymbolicLink) {
      return Err(plain_error(FsErrorKind::SymbolicLink,
                             fmt::format("refusing path \"{}\": {} is a symbolic link", relative,
                                         path_to_utf8(result))));
    }
    if (i + 1 < parts.size() && info->kind != FileKind::Directory) {
      return Err(plain_error(FsErrorKind::NotDirectory,
                             fmt::format("refusing path \"{}\": {} is not a directory", relative,
                                         path_to_utf8(result))));
    }
  }
  return result;
}

}  // namespace kiv::common
