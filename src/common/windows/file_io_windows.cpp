// The file layer on Windows: the wide Win32 file calls on UTF-16 paths.
#include "common/file_io.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/path_text.hpp"
#include "common/system_errors.hpp"
#include "common/windows/os_path.hpp"
#include "common/winpath.hpp"

namespace kiv::common {
namespace fs = std::filesystem;

namespace windows {

std::wstring os_path(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.size() < kShortPathLimit || !path.is_absolute() || text.rfind(L"\\\\?\\", 0) == 0) return text;
  fs::path normal = path.lexically_normal();
  normal.make_preferred();
  const std::wstring& full = normal.native();
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::error_code last_error() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

}  // namespace windows

namespace detail_file_io_windows {

using windows::last_error;
using windows::kShortPathLimit;
using windows::os_path;

// ntdll's calls for entries named relative to an open folder (the
// RootDirectory of OBJECT_ATTRIBUTES: what openat is on POSIX) and for what
// an open file tells of itself, looked up once. Two of them are missing from
// mingw-w64's winternl.h: their types are written here after their
// documented signatures.
using QueryDirectoryFile = NTSTATUS(NTAPI*)(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                            PIO_STATUS_BLOCK io, PVOID information, ULONG length,
                                            FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                            PUNICODE_STRING file_name, BOOLEAN restart_scan);
using QueryFullAttributesFile = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES object, PFILE_NETWORK_OPEN_INFORMATION information);

struct NtFileCalls {
  decltype(&::NtCreateFile) create_file = nullptr;
  decltype(&::NtSetInformationFile) set_information_file = nullptr;
  decltype(&::NtQueryInformationFile) query_information_file = nullptr;
  decltype(&::NtQueryVolumeInformationFile) query_volume_information_file = nullptr;
  decltype(&::RtlNtStatusToDosError) status_to_error = nullptr;
  QueryDirectoryFile query_directory_file = nullptr;
  QueryFullAttributesFile query_full_attributes_file = nullptr;
};

template <class Function>
Function ntdll_function(HMODULE ntdll, const char* name) {
  void* found = reinterpret_cast<void*>(::GetProcAddress(ntdll, name));
  if (found == nullptr) {
    // Every Windows since NT exports these: a system without them cannot
    // run this program.
    std::fprintf(stderr, "KIV provider: ntdll.dll has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

const NtFileCalls& nt_file_calls() {
  static const NtFileCalls calls = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    NtFileCalls found;
    found.create_file = ntdll_function<decltype(found.create_file)>(ntdll, "NtCreateFile");
    found.set_information_file = ntdll_function<decltype(found.set_information_file)>(ntdll, "NtSetInformationFile");
    found.query_information_file =
        ntdll_function<decltype(found.query_information_file)>(ntdll, "NtQueryInformationFile");
    found.query_volume_information_file =
        ntdll_function<decltype(found.query_volume_information_file)>(ntdll, "NtQueryVolumeInformationFile");
    found.status_to_error = ntdll_function<decltype(found.status_to_error)>(ntdll, "RtlNtStatusToDosError");
    found.query_directory_file = ntdll_function<QueryDirectoryFile>(ntdll, "NtQueryDirectoryFile");
    found.query_full_attributes_file = ntdll_function<QueryFullAttributesFile>(ntdll, "NtQueryFullAttributesFile");
    return found;
  }();
  return calls;
}

// The status codes met here (ntstatus.h cannot be included beside
// windows.h without redefinitions).
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005L);
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056L);

// A status of success or information, as NT_SUCCESS of the driver kit tells
// it (warnings and errors are negative).
constexpr bool nt_succeeded(NTSTATUS status) { return status >= 0; }

// The Windows error a failed call of ntdll stands for, as the Win32 calls
// report it.
std::error_code nt_error(NTSTATUS status) {
  return std::error_code(static_cast<int>(nt_file_calls().status_to_error(status)), std::system_category());
}

// A time as the ntdll calls give it (LARGE_INTEGER) in the Win32 form.
FILETIME filetime_of_large(const LARGE_INTEGER& time) {
  return FILETIME{time.LowPart, static_cast<DWORD>(time.HighPart)};
}

// GetFileInformationByHandle's record of the open file `handle`. Where that
// call fails because the system cannot name the file (Wine, for an entry
// opened relative to a folder renamed since: the call asks for the name
// too), the record is put together from the parts that need no name, as the
// call itself does; Wine cannot tell such a file's volume either, which is
// then taken from `folder`, the open folder the entry was opened relative
// to, when given (an entry opened without following a reparse point lies on
// its folder's volume). False, with the call's error as the last error, when
// that fails too.
bool handle_record(HANDLE handle, BY_HANDLE_FILE_INFORMATION* data, HANDLE folder = nullptr) {
  if (::GetFileInformationByHandle(handle, data)) return true;
  const DWORD error = ::GetLastError();
  const NtFileCalls& nt = nt_file_calls();
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION basic{};
  FILE_STANDARD_INFORMATION standard{};
  FILE_INTERNAL_INFORMATION internal{};
  struct {
    FILE_FS_VOLUME_INFORMATION volume;
    WCHAR label[64];
  } volume{};
  const NTSTATUS volume_status = nt.query_volume_information_file(handle, &io, &volume, sizeof volume,
                                                                  FileFsVolumeInformation);
  BY_HANDLE_FILE_INFORMATION holder{};
  const bool volume_known = nt_succeeded(volume_status) || volume_status == kStatusBufferOverflow;
  if (!nt_succeeded(nt.query_information_file(handle, &io, &basic, sizeof basic, FileBasicInformation)) ||
      !nt_succeeded(nt.query_information_file(handle, &io, &standard, sizeof standard, FileStandardInformation)) ||
      !nt_succeeded(nt.query_information_file(handle, &io, &internal, sizeof internal, FileInternalInformation)) ||
      (!volume_known && (folder == nullptr || !::GetFileInformationByHandle(folder, &holder)))) {
    ::SetLastError(error);
    return false;
  }
  *data = BY_HANDLE_FILE_INFORMATION{};
  data->dwFileAttributes = basic.FileAttributes;
  data->ftCreationTime = filetime_of_large(basic.CreationTime);
  data->ftLastAccessTime = filetime_of_large(basic.LastAccessTime);
  data->ftLastWriteTime = filetime_of_large(basic.LastWriteTime);
  data->dwVolumeSerialNumber = volume_known ? volume.volume.VolumeSerialNumber : holder.dwVolumeSerialNumber;
  const auto size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xffffffffu);
  data->nNumberOfLinks = standard.NumberOfLinks;
  const auto index = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  data->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  data->nFileIndexLow = static_cast<DWORD>(index & 0xffffffffu);
  return true;
}

// FILETIME counts 100 ns steps since 1601-01-01; this many lie before 1970.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

// Times before 1677 (a FILETIME of zero among them) are held at the earliest
// time the nanosecond count can hold, later than 2262 at the latest.
std::int64_t unix_ns_of(const FILETIME& time) {
  const std::uint64_t raw = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (raw > static_cast<std::uint64_t>(kMax)) return kMax;
  const std::int64_t ticks = static_cast<std::int64_t>(raw) - kUnixEpochTicks;
  if (ticks > kMax / 100) return kMax;
  if (ticks < kMin / 100) return kMin;
  return ticks * 100;
}

FILETIME filetime_of(std::int64_t unix_ns) {
  std::int64_t ticks = unix_ns / 100 + kUnixEpochTicks;
  if (ticks < 0) ticks = 0;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xffffffffu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return time;
}

// A symbolic link or a junction: a reparse point that names another entry.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

FileKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if (is_link(attributes, reparse_tag)) return FileKind::SymbolicLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::Other;
  return FileKind::Regular;
}

std::uint32_t mode_of(DWORD attributes) {
  const std::uint32_t full = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0777 : 0666;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? full & ~0222u : full;
}

// The kind of the open entry `handle` whose record is `data` (a reparse
// point's tag is read to tell a link).
FileKind kind_of_record(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& data) {
  DWORD tag = 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info)) {
      tag = tag_info.ReparseTag;
    }
  }
  return kind_of(data.dwFileAttributes, tag);
}

// The facts of an entry, of the kind given, as its folder records them
// (WIN32_FILE_ATTRIBUTE_DATA) or an open handle reports them
// (BY_HANDLE_FILE_INFORMATION): the two name the fields alike.
template <class Record>
FileInfo info_of_attributes(const Record& data, FileKind kind) {
  FileInfo info;
  info.kind = kind;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified_ns = unix_ns_of(data.ftLastWriteTime);
  info.accessed_ns = unix_ns_of(data.ftLastAccessTime);
  info.created_ns = unix_ns_of(data.ftCreationTime);
  info.mode = mode_of(data.dwFileAttributes);
  return info;
}

// The change time of the open file (FILE_BASIC_INFO's ChangeTime); none
// where the file system keeps none (zero) or the handle cannot tell.
std::optional<std::int64_t> change_time_of_handle(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return std::nullopt;
  if (basic.ChangeTime.QuadPart == 0) return std::nullopt;
  return unix_ns_of(filetime_of_large(basic.ChangeTime));
}

// `with_change_time`: also the change time, one more call (a round trip to
// the server under Wine) that the opening of a folder does without.
Result<FileInfo, std::error_code> info_of_handle(HANDLE handle, bool with_change_time = true,
                                                 HANDLE folder = nullptr) {
  FileInfo info;
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return Err(last_error());
    info.kind = FileKind::Other;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!handle_record(handle, &data, folder)) return Err(last_error());
  info = info_of_attributes(data, kind_of_record(handle, data));
  if (with_change_time) info.changed_ns = change_time_of_handle(handle);
  return info;
}

HANDLE open_for_attributes(const fs::path& path, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(os_path(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

Result<FileInfo, std::error_code> info_of_path(const fs::path& path, bool follow_links) {
  HANDLE handle = open_for_attributes(path, follow_links);
  if (handle == INVALID_HANDLE_VALUE) {
    const std::error_code open_error = last_error();
    // Some entries (the page file, entries of other users) cannot be opened
    // at all; their attributes can still be read.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(os_path(path).c_str(), GetFileExInfoStandard, &data)) return Err(open_error);
    const bool reparse_point = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return info_of_attributes(
        data, reparse_point && !follow_links
                  ? FileKind::SymbolicLink
                  : kind_of(data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), 0));
  }
  File file(handle);
  return info_of_handle(handle);
}

std::error_code too_many_links() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& data) {
  return FileIdentity{data.dwVolumeSerialNumber, data.nFileIndexHigh, data.nFileIndexLow};
}

// A file where a folder is named, in the system's words ("The directory name
// is invalid."); it compares equal to std::errc::not_a_directory.
std::error_code not_a_folder() { return std::error_code(ERROR_DIRECTORY, std::system_category()); }

// Whether `path` may name a device rather than a file or folder: a path in
// the device namespace ("\\.\...", "\\?\" before anything but a drive or
// a share), or a last name Windows opens as a device ("NUL", "COM1.txt").
bool may_name_device(const fs::path& path, const std::wstring& os) {
  const auto starts = [&](std::wstring_view prefix) { return std::wstring_view(os).starts_with(prefix); };
  if (starts(L"\\\\.\\") || starts(L"//./")) return true;
  if (starts(L"\\\\?\\")) {
    const std::wstring_view rest = std::wstring_view(os).substr(4);
    const bool drive = rest.size() >= 2 && rest[1] == L':';
    if (!drive && rest.substr(0, 4) != L"UNC\\") return true;
  }
  return winpath::is_reserved_device_name(path_to_utf8_lossy(path.filename()));
}

// What `link_info` reports of the entry at `os` (as the wide calls take
// it), read by path without opening it, when that read tells it all: a plain
// file or folder, or a missing entry. None when the entry has to be opened: a
// reparse point (its tag tells a link from a file kept elsewhere), a device,
// or an entry the read fails on otherwise.
std::optional<Result<FileInfo, std::error_code>> unopened_info(const wchar_t* os) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(os, GetFileExInfoStandard, &data)) {
    const std::error_code error = last_error();
    if (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND) {
      return Result<FileInfo, std::error_code>(Err(error));
    }
    return std::nullopt;
  }
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) return std::nullopt;
  return Result<FileInfo, std::error_code>(info_of_attributes(data, kind_of(data.dwFileAttributes, 0)));
}

// `unopened_info` of `path`, unless it may name a device.
std::optional<Result<FileInfo, std::error_code>> unopened_link_info(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  const std::wstring os = os_path(path);
  if (may_name_device(path, os)) return std::nullopt;
  return unopened_info(os.c_str());
}

// `unopened_link_info` of the path a UTF-8 text names, for a text whose
// path `os_path` passes on as it is (shorter than its limit) and that cannot
// name a device: it starts with no two separators ("\\.\", "\\?\", a
// share) and its last name holds no ":" (a drive or a stream) and is no
// device name. The text is converted on the stack. None for any other text,
// or one that is not valid UTF-8 (its path holds U+FFFD in place of the bad
// bytes): the caller reads that one through its path.
std::optional<Result<FileInfo, std::error_code>> unopened_text_info(std::string_view text) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // Each UTF-16 unit takes at least one byte and at most three.
  if (text.empty() || text.size() > 3 * kShortPathLimit || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (text.size() >= 2 && separator(text[0]) && separator(text[1])) return std::nullopt;
  const std::size_t slash = text.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.find(':') != std::string_view::npos || winpath::is_reserved_device_name(name)) return std::nullopt;
  wchar_t os[kShortPathLimit];
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           os, static_cast<int>(kShortPathLimit) - 1);
  if (length <= 0) return std::nullopt;  // not valid UTF-8, or too long to pass on as it is
  os[length] = L'\0';
  return unopened_info(os);
}

}  // namespace detail_file_io_windows

namespace d_fiow = detail_file_io_windows;

File::File() noexcept : handle_(INVALID_HANDLE_VALUE) {}
File::File(NativeFileHandle handle) noexcept : handle_(handle == nullptr ? INVALID_HANDLE_VALUE : handle) {}
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
  }
  return *this;
}
File::~File() { reset(); }

void File::reset() noexcept {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

bool File::valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
NativeFileHandle File::release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

Result<File, std::error_code> File::open(const fs::path& path, const FileOpenOptions& options) {
  DWORD access = 0;
  switch (options.access) {
    case FileAccess::Read: access = GENERIC_READ; break;
    case FileAccess::Write: access = GENERIC_WRITE; break;
    case FileAccess::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
  }
  // Without the right to write anywhere, every write goes to the end.
  if (options.append && options.access != FileAccess::Read) access = (access & ~GENERIC_WRITE) | (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA);
  DWORD disposition = OPEN_EXISTING;
  switch (options.creation) {
    case FileCreation::OpenExisting: disposition = OPEN_EXISTING; break;
    case FileCreation::CreateNew: disposition = CREATE_NEW; break;
    case FileCreation::CreateOrTruncate: disposition = CREATE_ALWAYS; break;
    case FileCreation::OpenOrCreate: disposition = OPEN_ALWAYS; break;
  }
  if (!options.follow_links && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) {
    // A link at the name is refused before the open could replace or
    // follow it.
    auto existing = link_info(path);
    if (existing && existing->kind == FileKind::SymbolicLink) return Err(d_fiow::too_many_links());
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
  if (!options.follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(d_fiow::os_path(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition, flags,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err(d_fiow::last_error());
  File file(handle);
  if (!options.follow_links) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info) &&
        d_fiow::is_link(tag_info.FileAttributes, tag_info.ReparseTag)) {
      return Err(d_fiow::too_many_links());
    }
  }
  return file;
}

Result<std::size_t, std::error_code> File::read(char* buffer, std::size_t size) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(handle_, buffer, want, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return std::size_t{0};
    return Err(std::error_code(static_cast<int>(error), std::system_category()));
  }
  return static_cast<std::size_t>(got);
}

namespace detail_file_io_windows {

// Positioned calls on a handle opened without FILE_FLAG_OVERLAPPED move its
// file pointer; this keeps it where it was.
class KeepPosition {
 public:
  explicit KeepPosition(HANDLE handle) : handle_(handle) {
    LARGE_INTEGER zero{};
    kept_ = ::SetFilePointerEx(handle_, zero, &position_, FILE_CURRENT) != 0;
  }
  ~KeepPosition() {
    if (kept_) ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
  }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  HANDLE handle_;
  LARGE_INTEGER position_{};
  bool kept_ = false;
};

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace detail_file_io_windows

Result<std::size_t, std::error_code> File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  d_fiow::KeepPosition keep(handle_);
  OVERLAPPED at = d_fiow::at_offset(offset);
  DWORD got = 0;
  if (!::ReadFile(handle_, buffer, want, &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return std::size_t{0};
    return Err(std::error_code(static_cast<int>(error), std::system_category()));
  }
  return static_cast<std::size_t>(got);
}

Result<void, std::error_code> File::write_all_at(std::uint64_t offset, std::string_view bytes) {
  d_fiow::KeepPosition keep(handle_);
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    OVERLAPPED at = d_fiow::at_offset(offset);
    DWORD put = 0;
    if (!::WriteFile(handle_, bytes.data(), want, &put, &at)) return Err(d_fiow::last_error());
    bytes.remove_prefix(put);
    offset += put;
  }
  return ok;
}

Result<void, std::error_code> File::read_exact_at(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    KIV_TRY(std::size_t n, read_at(offset + done, buffer + done, size - done));
    if (n == 0) return Err(std::make_error_code(std::errc::io_error));
    done += n;
  }
  return ok;
}

Result<void, std::error_code> File::write_all(std::string_view bytes, std::size_t* written) {
  std::size_t total = 0;
  while (total < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - total, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle_, bytes.data() + total, want, &put, nullptr)) {
      if (written != nullptr) *written = total;
      return Err(d_fiow::last_error());
    }
    total += put;
  }
  if (written != nullptr) *written = total;
  return ok;
}

Result<void, std::error_code> File::sync() {
  if (!::FlushFileBuffers(handle_)) return Err(d_fiow::last_error());
  return ok;
}

Result<FileInfo, std::error_code> File::info() const { return d_fiow::info_of_handle(handle_); }

Result<void, std::error_code> File::set_modified(std::int64_t modified_ns) {
  const FILETIME time = d_fiow::filetime_of(modified_ns);
  if (!::SetFileTime(handle_, nullptr, nullptr, &time)) return Err(d_fiow::last_error());
  return ok;
}

Result<void, std::error_code> File::set_times(std::int64_t accessed_ns, std::int64_t modified_ns) {
  const FILETIME accessed = d_fiow::filetime_of(accessed_ns);
  const FILETIME modified = d_fiow::filetime_of(modified_ns);
  if (!::SetFileTime(handle_, nullptr, &accessed, &modified)) return Err(d_fiow::last_error());
  return ok;
}

Result<void, std::error_code> File::set_mode(std::uint32_t mode) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) return Err(d_fiow::last_error());
  const DWORD wanted = (mode & 0200) != 0 ? basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                          : basic.FileAttributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == basic.FileAttributes) return ok;
  basic.FileAttributes = wanted;
  // Zero times leave the file's times as they are.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  if (!::SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic)) return Err(d_fiow::last_error());
  return ok;
}

Result<void, std::error_code> File::seek_to(std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) return Err(d_fiow::last_error());
  return ok;
}

void File::advise_sequential_read() noexcept {}

void File::start_write_back(std::uint64_t, std::uint64_t) noexcept {}

Result<void, std::error_code> File::resize(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) return Err(d_fiow::last_error());
  return ok;
}

Result<void, std::error_code> File::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return ok;
  if (!::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) return Err(d_fiow::last_error());
  return ok;
}

Result<std::uint64_t, std::error_code> copy_file_data(File& in, File& out) {
  std::uint64_t copied = 0;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    KIV_TRY(std::size_t n, in.read(buffer.data(), buffer.size()));
    if (n == 0) return copied;
    KIV_TRY_VOID(out.write_all(std::string_view(buffer.data(), n)));
    copied += n;
  }
}

namespace detail_file_io_windows {

DWORD std_handle_id(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input: return STD_INPUT_HANDLE;
    case StandardStream::Output: return STD_OUTPUT_HANDLE;
    case StandardStream::Error: break;
  }
  return STD_ERROR_HANDLE;
}

}  // namespace detail_file_io_windows

Result<File, std::error_code> duplicate_handle(NativeFileHandle handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return Err(d_fiow::last_error());
  }
  return File(copy);
}

NativeFileHandle standard_handle(StandardStream stream) noexcept {
  HANDLE handle = ::GetStdHandle(d_fiow::std_handle_id(stream));
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

Result<void, std::error_code> write_standard_stream(StandardStream stream, std::string_view bytes) {
  HANDLE handle = standard_handle(stream);
  if (handle == nullptr) return Err(std::make_error_code(std::errc::bad_file_descriptor));
  return write_all_to(handle, bytes);
}

Result<int, std::error_code> release_to_c_descriptor(File file, bool read_only) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.native_handle()),
                                   _O_BINARY | (read_only ? _O_RDONLY : 0));
  if (fd < 0) return Err(std::make_error_code(std::errc::too_many_files_open));
  (void)file.release();
  return fd;
}

void close_c_descriptor(int descriptor) noexcept { ::_close(descriptor); }

Result<FileInfo, std::error_code> link_info(const fs::path& path) {
  // Most entries are read by path, without a handle: opening one costs a
  // round trip to the server under Wine (and there a query of the mount
  // manager, another process, for the volume), and costs on Windows too, more
  // with a virus scanner. Callers look at thousands of stored copies at once.
  if (auto read = d_fiow::unopened_link_info(path)) return std::move(*read);
  return d_fiow::info_of_path(path, false);
}

Result<FileInfo, std::error_code> link_info_of_text(std::string_view text) {
  if (auto read = d_fiow::unopened_text_info(text)) return std::move(*read);
  return link_info(path_from_utf8(text));
}

Result<FileInfo, std::error_code> file_info(const fs::path& path) { return d_fiow::info_of_path(path, true); }

Result<FileIdentity, std::error_code> handle_identity(NativeFileHandle handle) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!d_fiow::handle_record(handle, &data)) return Err(d_fiow::last_error());
  return d_fiow::identity_of(data);
}

Result<FileInfo, std::error_code> entry_attributes(const fs::path& path) {
  if (path.empty()) return Err(std::make_error_code(std::errc::no_such_file_or_directory));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(d_fiow::os_path(path).c_str(), GetFileExInfoStandard, &data)) {
    return Err(d_fiow::last_error());
  }
  return d_fiow::info_of_attributes(data, (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                                              ? FileKind::SymbolicLink
                                              : d_fiow::kind_of(data.dwFileAttributes, 0));
}

Result<EntryIdentity, std::error_code> entry_identity(const fs::path& path) {
  if (path.empty()) return Err(std::make_error_code(std::errc::no_such_file_or_directory));
  HANDLE handle = d_fiow::open_for_attributes(path, false);
  if (handle == INVALID_HANDLE_VALUE) return Err(d_fiow::last_error());
  File file(handle);
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return Err(d_fiow::last_error());
    return EntryIdentity{};
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!d_fiow::handle_record(handle, &data)) return Err(d_fiow::last_error());
  return EntryIdentity{d_fiow::kind_of_record(handle, data),
                       (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                       d_fiow::identity_of(data), d_fiow::change_time_of_handle(handle)};
}

namespace detail_file_io_windows {

// Wine makes a file's id from its inode number, which the host system hands
// out again, and answers a file's last write as its creation time.
bool under_wine() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// Where a file's id and creation time prove nothing: file systems that make
// a file's id from its entry's place in its folder and tunnel a removed
// file's creation time to the next file of its name (a file put back in the
// same place may get the old id and the old time), and Wine.
bool ids_from_places(HANDLE handle) {
  if (under_wine()) return true;
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
    return true;
  }
  const std::wstring_view system(name);
  return system.starts_with(L"FAT") || system == L"exFAT";
}

}  // namespace detail_file_io_windows

Result<EntryFacts, std::error_code> entry_facts(const fs::path& path) {
  if (path.empty()) return Err(std::make_error_code(std::errc::no_such_file_or_directory));
  HANDLE handle = d_fiow::open_for_attributes(path, false);
  if (handle == INVALID_HANDLE_VALUE) return Err(d_fiow::last_error());
  File file(handle);
  EntryFacts facts;
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return Err(d_fiow::last_error());
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!d_fiow::handle_record(handle, &data)) return Err(d_fiow::last_error());
  facts.kind = d_fiow::kind_of_record(handle, data);
  facts.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // The volume as every other identity of this layer gives it (Wine's
  // serial of 0 included); the file id at its full width where the file
  // system has one (ReFS ids do not fit the 64-bit index), else the index.
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
    facts.origin.identity = FileIdentity{data.dwVolumeSerialNumber, high, low};
  } else {
    facts.origin.identity = FileIdentity{
        data.dwVolumeSerialNumber, 0, (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  }
  const std::uint64_t created =
      (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
  if (created != 0 && !d_fiow::ids_from_places(handle)) facts.origin.born_ns = d_fiow::unix_ns_of(data.ftCreationTime);
  facts.modified_ns = d_fiow::unix_ns_of(data.ftLastWriteTime);
  facts.changed_ns = d_fiow::change_time_of_handle(handle);
  return facts;
}

Result<void, std::error_code> make_directory(const fs::path& path, std::uint32_t) {
  if (!::CreateDirectoryW(d_fiow::os_path(path).c_str(), nullptr)) return Err(d_fiow::last_error());
  return ok;
}

namespace detail_file_io_windows {

// Clears a read-only attribute that stops a removal; true when it was set.
bool clear_read_only(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  return ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

}  // namespace detail_file_io_windows

Result<void, std::error_code> remove_file(const fs::path& path) {
  const std::wstring name = d_fiow::os_path(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Err(d_fiow::last_error());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A link to a folder is a folder entry of its own and goes as one.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Err(std::make_error_code(std::errc::is_a_directory));
    if (::RemoveDirectoryW(name.c_str())) return ok;
    return Err(d_fiow::last_error());
  }
  if (::DeleteFileW(name.c_str())) return ok;
  const std::error_code error = d_fiow::last_error();
  if (error.value() == ERROR_ACCESS_DENIED && d_fiow::clear_read_only(name) && ::DeleteFileW(name.c_str())) return ok;
  return Err(error);
}

Result<void, std::error_code> remove_empty_directory(const fs::path& path) {
  const std::wstring name = d_fiow::os_path(path);
  if (::RemoveDirectoryW(name.c_str())) return ok;
  const std::error_code error = d_fiow::last_error();
  if (error.value() == ERROR_ACCESS_DENIED && d_fiow::clear_read_only(name) && ::RemoveDirectoryW(name.c_str())) {
    return ok;
  }
  return Err(error);
}

Result<void, std::error_code> set_mode(const fs::path& path, std::uint32_t mode) {
  const std::wstring name = d_fiow::os_path(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Err(d_fiow::last_error());
  const DWORD wanted = (mode & 0200) != 0 ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                          : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted != attributes && !::SetFileAttributesW(name.c_str(), wanted)) return Err(d_fiow::last_error());
  return ok;
}

Result<void, std::error_code> replace_file(const fs::path& from, const fs::path& to) {
  const std::wstring source = d_fiow::os_path(from);
  const std::wstring target = d_fiow::os_path(to);
  // Another rename onto the same target (or a reader that opened it without
  // delete sharing) fails the replacement for a moment with "access denied"
  // or a sharing violation: a file is tried again for a short while.
  std::error_code error;
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ok;
    error = d_fiow::last_error();
    const auto code = static_cast<DWORD>(error.value());
    if (attempt == 20 || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) break;
    const DWORD attributes = ::GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) break;
    ::Sleep(static_cast<DWORD>(1 + attempt));
  }
  // Windows never renames a folder over another; an empty target folder is
  // removed first (the only step that is not atomic here).
  const DWORD source_attributes = ::GetFileAttributesW(source.c_str());
  const DWORD target_attributes = ::GetFileAttributesW(target.c_str());
  if (source_attributes != INVALID_FILE_ATTRIBUTES && (source_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      target_attributes != INVALID_FILE_ATTRIBUTES && (target_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!::RemoveDirectoryW(target.c_str())) return Err(d_fiow::last_error());
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return ok;
    return Err(d_fiow::last_error());
  }
  return Err(error);
}

Result<void, std::error_code> publish_no_replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move with
  // ERROR_ALREADY_EXISTS (183), which compares equal to file_exists.
  if (::MoveFileExW(d_fiow::os_path(from).c_str(), d_fiow::os_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) return ok;
  return Err(d_fiow::last_error());
}

Result<void, std::error_code> sync_directory(const fs::path&) { return ok; }

namespace detail_file_io_windows {

// The entries of the folder `path`, at most `max_entries` of them
// (`value_too_large` beyond).
Result<std::vector<DirectoryEntry>, std::error_code> list_folder(const fs::path& path, std::size_t max_entries) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = os_path(path / L"*");
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirectoryEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    const std::error_code error = last_error();
    // A file where the folder is named fails the search with one of several
    // errors (an invalid name under Wine).
    const DWORD attributes = ::GetFileAttributesW(os_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Err(not_a_folder());
    }
    // The root of an empty drive has no "." entry to find.
    if (error.value() == ERROR_FILE_NOT_FOUND) return entries;
    return Err(error);
  }
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      if (entries.size() == max_entries) {
        ::FindClose(find);
        return Err(std::make_error_code(std::errc::value_too_large));
      }
      entries.push_back(DirectoryEntry{windows::utf8_from_wide(name),
                                       kind_of(data.dwFileAttributes, data.dwReserved0)});
    }
    if (!::FindNextFileW(find, &data)) {
      const std::error_code error = last_error();
      ::FindClose(find);
      if (error.value() == ERROR_NO_MORE_FILES) return entries;
      return Err(error);
    }
  }
}

}  // namespace detail_file_io_windows

Result<std::vector<DirectoryEntry>, std::error_code> list_directory(const fs::path& path) {
  return d_fiow::list_folder(path, std::numeric_limits<std::size_t>::max());
}

namespace detail_file_io_windows {

// The volume that the open entry `handle` lies on.
Result<MountFacts, std::error_code> mount_facts_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!handle_record(handle, &data)) return Err(last_error());
  MountFacts facts;
  facts.device = data.dwVolumeSerialNumber;
  return facts;
}

std::error_code mount_point_error() { return std::make_error_code(std::errc::cross_device_link); }

// The volume serial number of the entry `path` (a link at its last
// component not followed), read through a handle that asks for its
// attributes only.
Result<std::uint64_t, std::error_code> volume_of(const fs::path& path) {
  HANDLE handle = open_for_attributes(path, false);
  if (handle == INVALID_HANDLE_VALUE) return Err(last_error());
  File held(handle);
  KIV_TRY(MountFacts facts, mount_facts_of(handle));
  return facts.device;
}

// Whether the full path `full` names the root of the volume that holds it
// (a drive or share root, or a folder a volume is mounted in), as
// GetVolumePathNameW tells; none when it cannot tell.
std::optional<bool> is_volume_root(const std::wstring& full) {
  std::wstring volume(full.size() + 2, L'\0');
  if (!::GetVolumePathNameW(full.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return std::nullopt;
  volume.resize(std::wcslen(volume.c_str()));
  const auto trimmed = [](std::wstring_view text) {
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/')) text.remove_suffix(1);
    return text;
  };
  const std::wstring_view a = trimmed(full);
  const std::wstring_view b = trimmed(volume);
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether the folder `path` (no link) is a mount point: the root of the
// volume that holds it (a drive or share root, or a folder a volume is
// mounted in), or a folder on another volume than the folder that holds it
// (by their serial numbers). A volume is mounted in a folder through a
// reparse point, which this layer counts as a link, so a plain folder is
// seldom one. The handles are closed before the answer, so that a removal
// can follow.
Result<bool, std::error_code> is_mount_point(const fs::path& path) {
  fs::path named = path;
  while (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
  if (!named.has_relative_path()) return true;
  const std::wstring os = os_path(named);
  const DWORD length = ::GetFullPathNameW(os.c_str(), 0, nullptr, nullptr);
  if (length != 0) {
    std::wstring full(length, L'\0');
    const DWORD written = ::GetFullPathNameW(os.c_str(), length, full.data(), nullptr);
    if (written != 0 && written < length) {
      full.resize(written);
      if (is_volume_root(full).value_or(false)) return true;
    }
  }
  KIV_TRY(const std::uint64_t own, volume_of(named));
  // A holder that cannot be examined leaves the answer to the checks above.
  auto above = volume_of(named.parent_path());
  return above && *above != own;
}

// Removes everything below the folder `path`, depth first. A volume is
// mounted in a folder only at a reparse point, which the listing reports as
// a link: it goes as one (RemoveDirectoryW removes the mount point, not the
// volume's files) and is never entered.
Result<void, PathError> remove_folder_contents(const fs::path& path) {
  // Windows gives no removal relative to an open folder here, so each folder
  // is checked not to be a link right before it is entered.
  auto top = link_info(path);
  if (!top) return Err(PathError{path, top.error()});
  if (top->kind != FileKind::Directory) return Err(PathError{path, std::make_error_code(std::errc::not_a_directory)});
  auto entries = list_directory(path);
  if (!entries) return Err(PathError{path, entries.error()});
  for (const DirectoryEntry& entry : *entries) {
    const fs::path child = path / path_from_utf8(entry.name);
    if (entry.kind != FileKind::Directory) {
      auto removed = remove_file(child);
      if (!removed && removed.error() != std::errc::no_such_file_or_directory) return Err(PathError{child, removed.error()});
      continue;
    }
    KIV_TRY_VOID(remove_folder_contents(child));
    auto removed = remove_empty_directory(child);
    if (!removed && removed.error() != std::errc::no_such_file_or_directory) return Err(PathError{child, removed.error()});
  }
  return ok;
}

// Clears the read-only attribute of every entry below the folder `path`;
// links (mount points and junctions among them) are neither changed nor
// entered.
void restore_permissions_below(const fs::path& path) {
  auto entries = list_directory(path);
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    if (entry.kind == FileKind::SymbolicLink) continue;
    const fs::path child = path / path_from_utf8(entry.name);
    auto info = link_info(child);
    if (!info || info->kind == FileKind::SymbolicLink) continue;
    if ((info->mode & 0200) == 0) (void)set_mode(child, info->mode | 0200);
    if (info->kind == FileKind::Directory) restore_permissions_below(child);
  }
}

}  // namespace detail_file_io_windows

Result<void, PathError> remove_directory_contents(const fs::path& path) {
  auto top = link_info(path);
  if (!top) return Err(PathError{path, top.error()});
  if (top->kind != FileKind::Directory) return Err(PathError{path, std::make_error_code(std::errc::not_a_directory)});
  auto mount_point = d_fiow::is_mount_point(path);
  if (!mount_point) return Err(PathError{path, mount_point.error()});
  if (*mount_point) return Err(PathError{path, d_fiow::mount_point_error()});
  return d_fiow::remove_folder_contents(path);
}

void restore_owner_permissions_for_removal(const fs::path& path) {
  auto top = link_info(path);
  if (!top || top->kind != FileKind::Directory) return;
  auto mount_point = d_fiow::is_mount_point(path);
  if (!mount_point || *mount_point) return;
  if ((top->mode & 0200) == 0) (void)set_mode(path, top->mode | 0200);
  d_fiow::restore_permissions_below(path);
}

namespace detail_file_io_windows {

// The folder's path as the system has it now ("\\?\C:\..." form).
Result<fs::path, std::error_code> folder_path_of(HANDLE folder) { return windows::final_path_of_handle(folder); }

// Whether `name` is one plain component of a folder's entry.
bool is_child_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The path of the entry `name` of `folder`; a name that is not one plain
// component is refused.
Result<fs::path, std::error_code> child_path(HANDLE folder, std::string_view name) {
  if (!is_child_name(name)) return Err(std::make_error_code(std::errc::invalid_argument));
  KIV_TRY(fs::path parent, folder_path_of(folder));
  return parent / path_from_utf8(name);
}

// The entry name of a folder as the system's calls take it.
class ChildName {
 public:
  explicit ChildName(std::string_view name) : wide_(path_from_utf8(name).native()) {
    const std::size_t bytes = wide_.size() * sizeof(wchar_t);
    valid_ = is_child_name(name) && bytes <= 0xfffe;
    text_.Length = text_.MaximumLength = valid_ ? static_cast<USHORT>(bytes) : 0;
    text_.Buffer = wide_.data();
  }
  ChildName(const ChildName&) = delete;
  ChildName& operator=(const ChildName&) = delete;

  bool valid() const noexcept { return valid_; }
  const std::wstring& wide() const noexcept { return wide_; }
  UNICODE_STRING* text() noexcept { return &text_; }

 private:
  std::wstring wide_;
  UNICODE_STRING text_{};
  bool valid_ = false;
};

// The entry `name` of the folder `folder` as an object of the system: named
// relative to the folder's handle, case as Windows paths take it.
OBJECT_ATTRIBUTES relative_to(HANDLE folder, ChildName& name) {
  OBJECT_ATTRIBUTES object{};
  InitializeObjectAttributes(&object, name.text(), OBJ_CASE_INSENSITIVE, folder, nullptr);
  return object;
}

// Opens (or creates) the entry `name` of the open folder `folder` through
// the folder's handle: what is reached is an entry of the folder held open,
// wherever that folder lies now and whatever took its path meanwhile. Every
// handle shares reading, writing and deletion, and waits for its own calls
// (synchronous, as CreateFileW makes it); `disposition` and `options` as
// NtCreateFile takes them. Fails with the status that NtCreateFile gave
// (`status`, when given, receives it).
Result<File, std::error_code> open_relative(HANDLE folder, std::string_view name, ACCESS_MASK access,
                                            ULONG disposition, ULONG options, ULONG attributes = 0,
                                            NTSTATUS* status_out = nullptr) {
  ChildName child(name);
  if (!child.valid()) return Err(std::make_error_code(std::errc::invalid_argument));
  OBJECT_ATTRIBUTES object = relative_to(folder, child);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = nt_file_calls().create_file(
      &handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &io, nullptr, attributes,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
      options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  if (status_out != nullptr) *status_out = status;
  if (!nt_succeeded(status)) return Err(nt_error(status));
  return File(handle);
}

// Refuses the open entry `file` when it is a link (a symbolic link or a
// junction), as the opens of this layer do that do not follow one.
Result<File, std::error_code> unless_link(File file) {
  FILE_ATTRIBUTE_TAG_INFO tag_info{};
  if (::GetFileInformationByHandleEx(file.native_handle(), FileAttributeTagInfo, &tag_info, sizeof tag_info) &&
      is_link(tag_info.FileAttributes, tag_info.ReparseTag)) {
    return Err(too_many_links());
  }
  return file;
}

// The open `folder` taken as a folder: a link or a non-folder is refused.
// `parent`: the open folder it was opened relative to, if so.
Result<Directory, std::error_code> folder_of_handle(File folder, HANDLE parent = nullptr) {
  KIV_TRY(FileInfo info, info_of_handle(folder.native_handle(), false, parent));
  if (info.kind == FileKind::SymbolicLink) return Err(too_many_links());
  if (info.kind != FileKind::Directory) return Err(not_a_folder());
  return Directory(std::move(folder));
}

Result<Directory, std::error_code> open_folder(const fs::path& path, bool follow_link = false) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(os_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err(last_error());
  return folder_of_handle(File(handle));
}

// What `Directory::child_info` answers, read without a handle where the
// folder's record tells it all (a plain file or folder), as `link_info` reads
// a path: callers describe every entry of large folders, and a handle costs
// a round trip to the server under Wine. A reparse point or a device is
// opened (not followed) and read through its handle, and so is an entry the
// record does not find: Wine reads the record by the path the folder was
// opened with, which leads nowhere once the folder was renamed, so only an
// open relative to the folder's handle tells that an entry is missing.
Result<FileInfo, std::error_code> child_info_of(HANDLE folder, std::string_view name) {
  ChildName child(name);
  if (!child.valid()) return Err(std::make_error_code(std::errc::invalid_argument));
  OBJECT_ATTRIBUTES object = relative_to(folder, child);
  FILE_NETWORK_OPEN_INFORMATION record{};
  const NTSTATUS status = nt_file_calls().query_full_attributes_file(&object, &record);
  if (nt_succeeded(status) && (record.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    data.dwFileAttributes = record.FileAttributes;
    data.ftCreationTime = filetime_of_large(record.CreationTime);
    data.ftLastAccessTime = filetime_of_large(record.LastAccessTime);
    data.ftLastWriteTime = filetime_of_large(record.LastWriteTime);
    data.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(record.EndOfFile.QuadPart) >> 32);
    data.nFileSizeLow = static_cast<DWORD>(static_cast<std::uint64_t>(record.EndOfFile.QuadPart) & 0xffffffffu);
    return info_of_attributes(data, kind_of(record.FileAttributes, 0));
  }
  KIV_TRY(File entry, open_relative(folder, name, 0, FILE_OPEN, FILE_OPEN_REPARSE_POINT));
  return info_of_handle(entry.native_handle(), true, folder);
}

// A folder handle's listing position and name pattern are kept in the
// system's object for that handle: one listing at a time per handle, so that
// threads that list one Directory at once each read it whole. Handles are
// spread over a few locks.
std::mutex& listing_lock(HANDLE folder) {
  static std::mutex locks[16];
  return locks[(reinterpret_cast<std::uintptr_t>(folder) >> 2) % std::size(locks)];
}

// The entries of the open folder `folder`, read through its own handle, at
// most `max_entries` of them (`value_too_large` beyond).
Result<std::vector<DirectoryEntry>, std::error_code> list_open_folder(HANDLE folder, std::size_t max_entries) {
  constexpr ULONG kBufferBytes = 64 * 1024;
  // FILE_FULL_DIR_INFORMATION holds 8-byte numbers: the buffer is of them.
  std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[kBufferBytes / sizeof(std::uint64_t)]);
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
  std::vector<DirectoryEntry> entries;
  const std::lock_guard<std::mutex> lock(listing_lock(folder));
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = nt_file_calls().query_directory_file(folder, nullptr, nullptr, nullptr, &io, buffer.get(),
                                                                 kBufferBytes, FileFullDirectoryInformation, FALSE,
                                                                 nullptr, first ? TRUE : FALSE);
    if (status == kStatusNoMoreFiles) return entries;
    // The root of an empty drive has no "." entry to find.
    if (status == kStatusNoSuchFile && first) return entries;
    if (!nt_succeeded(status)) return Err(nt_error(status));
    for (std::size_t at = 0;;) {
      FILE_FULL_DIR_INFORMATION record;
      std::memcpy(&record, bytes + at, offsetof(FILE_FULL_DIR_INFORMATION, FileName));
      const auto* name_units =
          reinterpret_cast<const wchar_t*>(bytes + at + offsetof(FILE_FULL_DIR_INFORMATION, FileName));
      const std::wstring_view name(name_units, record.FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        if (entries.size() == max_entries) return Err(std::make_error_code(std::errc::value_too_large));
        // A reparse point's tag stands where the size of its extended
        // attributes would.
        entries.push_back(DirectoryEntry{windows::utf8_from_wide(name), kind_of(record.FileAttributes, record.EaSize)});
      }
      if (record.NextEntryOffset == 0) break;
      at += record.NextEntryOffset;
    }
  }
}

}  // namespace detail_file_io_windows

Result<Directory, std::error_code> Directory::open(const fs::path& path, bool follow_link) {
  return d_fiow::open_folder(path, follow_link);
}

Result<Directory, std::error_code> Directory::open_child(std::string_view name) const {
  KIV_TRY(File child, d_fiow::open_relative(folder_.native_handle(), name, FILE_LIST_DIRECTORY, FILE_OPEN,
                                            FILE_OPEN_REPARSE_POINT));
  return d_fiow::folder_of_handle(std::move(child), folder_.native_handle());
}

Result<void, std::error_code> Directory::make_child(std::string_view name, std::uint32_t) const {
  KIV_TRY(File made, d_fiow::open_relative(folder_.native_handle(), name, FILE_LIST_DIRECTORY, FILE_CREATE,
                                           FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL));
  return ok;
}

Result<Directory, std::error_code> Directory::make_or_open_child(std::string_view name, std::uint32_t mode) const {
  if (auto made = make_child(name, mode); !made && made.error() != std::errc::file_exists) return Err(made.error());
  return open_child(name);
}

Result<File, std::error_code> Directory::create_child_file(std::string_view name, std::uint32_t) const {
  // A new entry: nothing at the name is opened, a link included.
  return d_fiow::open_relative(folder_.native_handle(), name, GENERIC_WRITE, FILE_CREATE,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_NORMAL);
}

Result<void, std::error_code> Directory::sync() const { return ok; }

Result<File, std::error_code> Directory::open_child_file(std::string_view name) const {
  KIV_TRY(File child, d_fiow::open_relative(folder_.native_handle(), name, GENERIC_READ, FILE_OPEN,
                                            FILE_OPEN_REPARSE_POINT));
  return d_fiow::unless_link(std::move(child));
}

Result<FileInfo, std::error_code> Directory::child_info(std::string_view name) const {
  return d_fiow::child_info_of(folder_.native_handle(), name);
}

namespace detail_file_io_windows {

// Whether the final path of the open object `handle` is `final_path`, both
// in the form platform::resolve_final_path answers.
Result<bool, std::error_code> handle_is_at(HANDLE handle, const fs::path& final_path) {
  KIV_TRY(fs::path now, windows::plain_final_path_of_handle(handle));
  return now == final_path;
}

// Whether the open folder `folder` still has the entry `name` as the file
// `identity` (its deletion still pending included), asked through the
// folder's handle. A deletion can be answered by the system and still not
// take: Wine, like a share's server, removes the name by the path the file
// was opened with when its handle closes, and that path may lead elsewhere by
// then.
Result<bool, std::error_code> still_named(HANDLE folder, std::string_view name, const FileIdentity& identity) {
  NTSTATUS status = 0;
  auto entry = open_relative(folder, name, 0, FILE_OPEN, FILE_OPEN_REPARSE_POINT, 0, &status);
  if (status == kStatusObjectNameNotFound) return false;
  if (status == kStatusDeletePending) return true;
  if (!entry) return Err(entry.error());
  BY_HANDLE_FILE_INFORMATION data{};
  if (!handle_record(entry->native_handle(), &data, folder)) return Err(last_error());
  return same_file_identity(identity_of(data), identity);
}

// Marks the open file `handle` for deletion: its name goes at once where
// the system can (POSIX semantics: no handle held elsewhere keeps it), else
// when the last handle closes. A read-only file is deleted as POSIX deletes
// it: the attribute goes first, through the same handle.
Result<void, std::error_code> mark_for_deletion(HANDLE handle, DWORD attributes) {
  // FileDispositionInfoEx (Windows 10 1607 on); mingw-w64's header leaves it
  // out of the enumeration behind a version test no build can pass.
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  FILE_DISPOSITION_INFO_EX now{};
  now.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  if (::SetFileInformationByHandle(handle, kDispositionInfoEx, &now, sizeof now)) return ok;
  // Older systems and file systems without it, and a read-only file.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return ok;
  std::error_code error = last_error();
  if (error.value() != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return Err(error);
  FILE_BASIC_INFO basic{};
  // Zero attributes would mean "leave them as they are".
  const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  basic.FileAttributes = writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return Err(error);
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return ok;
  return Err(last_error());
}

// The entry `name` of `folder` opened for its deletion, a reparse point not
// followed (deletion sharing lets the handle mark it while others read it);
// a plain folder is refused (`is_a_directory`).
Result<File, std::error_code> open_for_deletion(HANDLE folder, std::string_view name) {
  KIV_TRY(File entry, open_relative(folder, name, DELETE | FILE_WRITE_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT));
  FILE_ATTRIBUTE_TAG_INFO tag_info{};
  if (!::GetFileInformationByHandleEx(entry.native_handle(), FileAttributeTagInfo, &tag_info, sizeof tag_info)) {
    return Err(last_error());
  }
  if ((tag_info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (tag_info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return Err(std::make_error_code(std::errc::is_a_directory));
  }
  return entry;
}

// Deletes the entry `name` of `folder`, held open as `entry`, through that
// handle; once the handle is closed the folder is asked whether the entry
// went, and a deletion that did not take is refused
// (`device_or_resource_busy`: the file stays where it is).
Result<void, std::error_code> delete_held(HANDLE folder, std::string_view name, File entry) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!handle_record(entry.native_handle(), &data, folder)) return Err(last_error());
  KIV_TRY_VOID(mark_for_deletion(entry.native_handle(), data.dwFileAttributes));
  entry = File();
  KIV_TRY(const bool still_there, still_named(folder, name, identity_of(data)));
  if (still_there) return Err(std::make_error_code(std::errc::device_or_resource_busy));
  return ok;
}

}  // namespace detail_file_io_windows

Result<FileIdentity, std::error_code> Directory::identity() const { return handle_identity(folder_.native_handle()); }

Result<bool, std::error_code> Directory::is_at(const fs::path& final_path) const {
  return d_fiow::handle_is_at(folder_.native_handle(), final_path);
}

Result<bool, std::error_code> File::is_at(const fs::path& final_path) const {
  return d_fiow::handle_is_at(handle_, final_path);
}

Result<std::optional<SetAsideChild>, std::error_code> Directory::set_aside_child(std::string_view name,
                                                                                const ExpectedFile&) const {
  // Windows deletes through a handle: the entry is held open, and what is
  // compared through that handle is what its deletion takes.
  KIV_TRY(File held, d_fiow::open_for_deletion(folder_.native_handle(), name));
  return std::optional<SetAsideChild>(SetAsideChild{std::string(name), std::string(name), std::move(held)});
}

Result<ChildRemoval, std::error_code> Directory::remove_set_aside_child(SetAsideChild child,
                                                                       const ExpectedFile& expected) const {
  if (!child.held.valid()) return Err(std::make_error_code(std::errc::invalid_argument));
  const HANDLE handle = child.held.native_handle();
  BY_HANDLE_FILE_INFORMATION data{};
  if (!d_fiow::handle_record(handle, &data, folder_.native_handle())) return Err(d_fiow::last_error());
  if (!same_file_identity(d_fiow::identity_of(data), expected.identity)) return ChildRemoval{};
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (expected.size && size != *expected.size) return ChildRemoval{};
  if (expected.changed_ns && d_fiow::change_time_of_handle(handle) != expected.changed_ns) return ChildRemoval{};
  KIV_TRY_VOID(d_fiow::delete_held(folder_.native_handle(), child.name, std::move(child.held)));
  return ChildRemoval{true, std::nullopt};
}

Result<ChildRemoval, std::error_code> Directory::remove_child_file(std::string_view name,
                                                                  const std::optional<FileIdentity>& expected) const {
  if (expected) return remove_child_file(name, ExpectedFile{*expected, std::nullopt, std::nullopt});
  KIV_TRY(File entry, d_fiow::open_for_deletion(folder_.native_handle(), name));
  KIV_TRY_VOID(d_fiow::delete_held(folder_.native_handle(), name, std::move(entry)));
  return ChildRemoval{true, std::nullopt};
}

Result<std::vector<DirectoryEntry>, std::error_code> Directory::list(std::size_t max_entries) const {
  return d_fiow::list_open_folder(folder_.native_handle(), max_entries);
}

Result<void, std::error_code> Directory::rename_child_no_replace(std::string_view from, std::string_view to) const {
  return rename_child_no_replace_at(folder_.native_handle(), from, to);
}

Result<void, std::error_code> Directory::rename_child_no_replace_at(NativeFileHandle folder, std::string_view from,
                                                                    std::string_view to) {
  d_fiow::ChildName target(to);
  if (!target.valid()) return Err(std::make_error_code(std::errc::invalid_argument));
  KIV_TRY(File entry, d_fiow::open_relative(folder, from, DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT));
  // The new name, in the same folder, named relative to its handle too.
  const std::size_t name_bytes = target.wide().size() * sizeof(wchar_t);
  const std::size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + name_bytes;
  std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[bytes / sizeof(std::uint64_t) + 1]());
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.get());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(rename->FileName, target.wide().data(), name_bytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = d_fiow::nt_file_calls().set_information_file(entry.native_handle(), &io, rename,
                                                                       static_cast<ULONG>(bytes),
                                                                       FileRenameInformation);
  if (!d_fiow::nt_succeeded(status)) return Err(d_fiow::nt_error(status));
  return ok;
}

Result<MountFacts, std::error_code> Directory::mount() const { return d_fiow::mount_facts_of(folder_.native_handle()); }

namespace detail_file_io_windows {

// The folder `name` of the open folder `parent` by the parent's current
// final path, once it is a plain folder (no reparse point) on the parent's
// volume.
Result<fs::path, std::error_code> plain_child_folder(const Directory& parent, std::string_view name) {
  KIV_TRY(fs::path child, child_path(parent.native_handle(), name));
  KIV_TRY(const FileInfo info, link_info(child));
  if (info.kind == FileKind::SymbolicLink) return Err(too_many_links());
  if (info.kind != FileKind::Directory) return Err(not_a_folder());
  KIV_TRY(const MountFacts above, mount_facts_of(parent.native_handle()));
  KIV_TRY(const std::uint64_t own, volume_of(child));
  if (own != above.device) return Err(mount_point_error());
  return child;
}

}  // namespace detail_file_io_windows

Result<void, PathError> remove_child_directory_tree(const Directory& parent, std::string_view name) {
  const fs::path shown = path_from_utf8(name);
  auto child = d_fiow::plain_child_folder(parent, name);
  if (!child) return Err(PathError{shown, child.error()});
  if (auto removed = d_fiow::remove_folder_contents(*child); !removed) {
    // Named relative to the parent, as on every system.
    const fs::path below = removed.error().path.lexically_relative(*child);
    const bool inside = !below.empty() && below != "." && *below.begin() != "..";
    return Err(PathError{inside ? shown / below : shown, removed.error().error});
  }
  if (auto removed = remove_empty_directory(*child); !removed && removed.error() != std::errc::no_such_file_or_directory) {
    return Err(PathError{shown, removed.error()});
  }
  return ok;
}

void restore_owner_permissions_for_removal(const Directory& parent, std::string_view name) {
  auto child = d_fiow::plain_child_folder(parent, name);
  if (!child) return;
  if (auto top = link_info(*child); top && (top->mode & 0200) == 0) (void)set_mode(*child, top->mode | 0200);
  d_fiow::restore_permissions_below(*child);
}

Result<void, std::error_code> sync_written_tree(const Directory& folder, const std::vector<std::string>& files,
                                                const std::vector<std::string>&) {
  KIV_TRY(fs::path base, d_fiow::folder_path_of(folder.native_handle()));
  for (const std::string& file : files) {
    // The relative path's separators become backslashes: the folder's final
    // path is a verbatim one, which takes no other separator.
    KIV_TRY(File written, File::open(base / path_from_utf8(file).make_preferred(), {.access = FileAccess::Write}));
    KIV_TRY_VOID(written.sync());
  }
  return ok;
}

namespace detail_file_io_windows {

// The system's message for a Windows error, in English where the system has
// it (else in the user's language), without the line break it ends with.
std::string system_message(DWORD code) {
  wchar_t buffer[1024];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  for (const DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    DWORD length = ::FormatMessageW(flags, nullptr, code, language, buffer, std::size(buffer), nullptr);
    while (length > 0 && (buffer[length - 1] == L' ' || buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
      --length;
    }
    if (length > 0) return windows::utf8_from_wide(std::wstring_view(buffer, length));
  }
  return "Windows error " + std::to_string(code);
}

}  // namespace detail_file_io_windows

std::string error_text(const std::error_code& error) {
  // A Windows error keeps its own message: the errno value it maps onto
  // names a neighbouring condition at best (a sharing violation maps onto
  // EBUSY, ERROR_MORE_DATA onto EMSGSIZE).
  if (error.category() == std::system_category()) return d_fiow::system_message(static_cast<DWORD>(error.value()));
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) return errno_text(condition.value());
  return error.message();
}

std::string errno_text(int errno_value) {
  switch (errno_value) {
    case EADDRINUSE: return "Address already in use";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case EAFNOSUPPORT: return "Address family not supported by protocol";
    case EALREADY: return "Operation already in progress";
    case EBADMSG: return "Bad message";
    case ECANCELED: return "Operation canceled";
    case ECONNABORTED: return "Software caused connection abort";
    case ECONNREFUSED: return "Connection refused";
    case ECONNRESET: return "Connection reset by peer";
    case EDESTADDRREQ: return "Destination address required";
    case EHOSTUNREACH: return "No route to host";
    case EIDRM: return "Identifier removed";
    case EINPROGRESS: return "Operation now in progress";
    case EISCONN: return "Transport endpoint is already connected";
    case ELOOP: return "Too many levels of symbolic links";
    case EMSGSIZE: return "Message too long";
    case ENETDOWN: return "Network is down";
    case ENETRESET: return "Network dropped connection on reset";
    case ENETUNREACH: return "Network is unreachable";
    case ENOBUFS: return "No buffer space available";
    case ENODATA: return "No data available";
    case ENOLINK: return "Link has been severed";
    case ENOMSG: return "No message of desired type";
    case ENOPROTOOPT: return "Protocol not available";
    case ENOSR: return "Out of streams resources";
    case ENOSTR: return "Device not a stream";
    case ENOTCONN: return "Transport endpoint is not connected";
    case ENOTRECOVERABLE: return "State not recoverable";
    case ENOTSOCK: return "Socket operation on non-socket";
    case ENOTSUP: return "Operation not supported";
    case EOPNOTSUPP: return "Operation not supported";
    case EOVERFLOW: return "Value too large for defined data type";
    case EOWNERDEAD: return "Owner died";
    case EPROTO: return "Protocol error";
    case EPROTONOSUPPORT: return "Protocol not supported";
    case EPROTOTYPE: return "Protocol wrong type for socket";
    case ETIME: return "Timer expired";
    case ETIMEDOUT: return "Connection timed out";
    case ETXTBSY: return "Text file busy";
    case EWOULDBLOCK: return "Resource temporarily unavailable";
    default: break;
  }
  return std::generic_category().message(errno_value);
}

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

bool is_disk_full_error(int native_error) noexcept {
  return native_error == ERROR_DISK_FULL || native_error == ERROR_HANDLE_DISK_FULL;
}

}  // namespace kiv::common
