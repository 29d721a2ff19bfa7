// The session lock on Windows: a named mutex in the session namespace.
#include "platform/named_mutex.hpp"

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

#include "common/windows/os_path.hpp"
#include "platform/windows/win32_support.hpp"

namespace kiv::platform {
namespace detail_named_mutex_windows {

// The names this process holds. A thread that owns a mutex would take it
// again (Windows counts the owner's re-entries); such a second attempt is
// refused like any other.
std::mutex g_held_names_mutex;
std::set<std::string, std::less<>> g_held_names;

class MutexHold final : public NamedMutexHold {
 public:
  MutexHold(HANDLE mutex, std::string name) : mutex_(mutex), name_(std::move(name)) {}
  ~MutexHold() override {
    ::ReleaseMutex(mutex_.get());
    std::lock_guard lock(g_held_names_mutex);
    g_held_names.erase(name_);
  }

 private:
  win32::Handle mutex_;
  std::string name_;
};

}  // namespace detail_named_mutex_windows

NamedMutexAttempt try_acquire_named_mutex(std::string_view name, const std::filesystem::path&) {
  namespace d = detail_named_mutex_windows;
  const std::wstring full = L"Local\\" + common::windows::wide_from_utf8(name);
  win32::Handle mutex(::CreateMutexW(nullptr, FALSE, full.c_str()));
  if (!mutex.valid()) return {NamedMutexOutcome::Unavailable, nullptr};
  switch (::WaitForSingleObject(mutex.get(), 0)) {
    case WAIT_OBJECT_0: {
      std::lock_guard lock(d::g_held_names_mutex);
      if (!d::g_held_names.emplace(name).second) {
        ::ReleaseMutex(mutex.get());
        return {NamedMutexOutcome::Busy, nullptr};
      }
      return {NamedMutexOutcome::Acquired, std::make_unique<d::MutexHold>(mutex.release(), std::string(name))};
    }
    case WAIT_ABANDONED:
      // Taken over from an owner that ended: given back at once.
      ::ReleaseMutex(mutex.get());
      return {NamedMutexOutcome::Abandoned, nullptr};
    default:
      return {NamedMutexOutcome::Busy, nullptr};
  }
}

}  // namespace kiv::platform
