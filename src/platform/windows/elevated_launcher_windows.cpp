// The elevated launch on Windows: the shell's "runas" verb (ShellExecuteExW),
// which shows the elevation prompt and hands back the started process.
#include "platform/elevated_launcher.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>

#include "common/windows/os_path.hpp"
#include "platform/windows/win32_support.hpp"

namespace kiv::platform {
namespace detail_elevated_launcher_windows {

// COM on the calling thread for the shell call, as the shell asks; undone
// when the launch returns (a thread already in another apartment keeps it).
class ComForShell {
 public:
  ComForShell() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForShell() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;

 private:
  HRESULT result_;
};

class ShellElevatedLauncher final : public ElevatedLauncher {
 public:
  Result<ElevatedLaunchResult, ElevatedLaunchError> launch(const ElevatedLaunchRequest& request) override {
    auto os_failure = [](std::error_code error) {
      return Err(ElevatedLaunchError{ElevatedLaunchError::Kind::Os, error});
    };
    const std::wstring file = std::filesystem::path(request.program).make_preferred().native();
    const std::wstring parameters = common::windows::wide_from_utf8(request.parameters);

    // The verified installer cannot be changed until the shell has started it.
    win32::Handle held;
    if (request.program_fd != common::kNoFileHandle && request.program_fd != INVALID_HANDLE_VALUE) {
      auto hold = win32::hold_verified_program(file, static_cast<HANDLE>(request.program_fd));
      if (!hold) return os_failure(hold.error());
      held = std::move(hold).value();
    }

    ComForShell com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info)) return os_failure(win32::last_error());
    held.reset();
    if (info.hProcess == nullptr) return Err(ElevatedLaunchError{ElevatedLaunchError::Kind::MissingProcess, {}});
    win32::Handle process(info.hProcess);

    // At most 7200 s are asked for; a longer wait would still stop short of
    // INFINITE.
    const auto wait = static_cast<DWORD>(std::min<std::uint64_t>(request.wait_milliseconds, INFINITE - 1));
    switch (::WaitForSingleObject(process.get(), wait)) {
      case WAIT_OBJECT_0: {
        DWORD code = 0;
        if (!::GetExitCodeProcess(process.get(), &code)) return os_failure(win32::last_error());
        return ElevatedLaunchResult{static_cast<std::int32_t>(code), false};
      }
      case WAIT_TIMEOUT:
        // The installer goes on running; only the wait ends.
        return ElevatedLaunchResult{std::nullopt, true};
      default:
        return os_failure(win32::last_error());
    }
  }
};

}  // namespace detail_elevated_launcher_windows

std::shared_ptr<ElevatedLauncher> system_elevated_launcher() {
  return std::make_shared<detail_elevated_launcher_windows::ShellElevatedLauncher>();
}

}  // namespace kiv::platform
