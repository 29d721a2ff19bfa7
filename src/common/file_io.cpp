#include "common/file_io.hpp"

#include <cerrno>
#include <random>
#include <string>

#include "common/path_text.hpp"

namespace kiv::common {


Result<void, NewFileError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                          std::uint32_t mode, bool exact_mode) {
  auto opened = File::open(path, {.access = FileAccess::Write, .creation = FileCreation::CreateNew, .mode = mode});
  if (!opened) return Err(NewFileError{"cannot create", opened.error()});
  auto fail = [&](std::string_view step, const std::error_code& error) -> Result<void, NewFileError> {
    *opened = File();
    (void)remove_file(path);
    return Err(NewFileError{step, error});
  };
  if (auto written = opened->write_all(bytes); !written) return fail("cannot write", written.error());
  if (auto synced = opened->sync(); !synced) return fail("cannot flush", synced.error());
  if (exact_mode) {
    if (auto set = opened->set_mode(mode); !set) return fail("cannot set the mode of", set.error());
  }
  if (auto closed = opened->close(); !closed) return fail("cannot close", closed.error());
  return ok;
}

namespace detail_file_io {

// Runs `operation` on a File that borrows `handle` and gives it back.
template <class Operation>
auto on_borrowed(NativeFileHandle handle, Operation&& operation) {
  File borrowed(handle);
  auto result = operation(borrowed);
  (void)borrowed.release();
  return result;
}

}  // namespace detail_file_io

Result<void, std::error_code> write_all_to(NativeFileHandle handle, std::string_view bytes, std::size_t* written) {
  return detail_file_io::on_borrowed(handle, [&](File& file) { return file.write_all(bytes, written); });
}

Result<void, std::error_code> sync_handle(NativeFileHandle handle) {
  return detail_file_io::on_borrowed(handle, [](File& file) { return file.sync(); });
}

Result<FileInfo, std::error_code> handle_info(NativeFileHandle handle) {
  return detail_file_io::on_borrowed(handle, [](File& file) { return file.info(); });
}

Result<std::size_t, std::error_code> read_from(NativeFileHandle handle, char* buffer, std::size_t size) {
  return detail_file_io::on_borrowed(handle, [&](File& file) { return file.read(buffer, size); });
}

Result<std::filesystem::path, std::error_code> make_unique_directory(const std::filesystem::path& parent,
                                                                     std::string_view prefix) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}() ^ current_process_id()};
  std::error_code last = std::make_error_code(std::errc::file_exists);
  for (int attempt = 0; attempt < 100 && last == std::errc::file_exists; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += kChars[generator() % (sizeof kChars - 1)];
    std::filesystem::path folder = parent / path_from_utf8(name);
    auto made = make_directory(folder, 0700);
    if (made) return folder;
    last = made.error();
  }
  return Err(last);
}

namespace detail_file_io {

// Lists `folder` and visits its entries, entering folders; false once
// `visit` asked to stop.
Result<bool, PathError> walk_folder(const std::filesystem::path& folder, const std::string& prefix,
                                    const std::function<bool(const WalkedEntry&)>& visit) {
  auto entries = list_directory(folder);
  if (!entries) return Err(PathError{folder, entries.error()});
  for (DirectoryEntry& entry : *entries) {
    WalkedEntry walked{folder / path_from_utf8(entry.name), prefix.empty() ? entry.name : prefix + "/" + entry.name,
                       entry.kind};
    if (!visit(walked)) return false;
    if (walked.kind != FileKind::Directory) continue;
    KIV_TRY(const bool more, walk_folder(walked.path, walked.relative, visit));
    if (!more) return false;
  }
  return true;
}

}  // namespace detail_file_io

Result<void, PathError> walk_directory(const std::filesystem::path& root,
                                       const std::function<bool(const WalkedEntry&)>& visit) {
  KIV_TRY_VOID(detail_file_io::walk_folder(root, std::string(), visit));
  return ok;
}

std::string os_error_text(const std::error_code& error) {
  return error_text(error) + " (os error " + std::to_string(error.value()) + ")";
}

int portable_errno(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) return condition.value();
  return EIO;
}

}  // namespace kiv::common
