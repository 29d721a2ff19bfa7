// Bringing up Unity's licensing client before the Unity Editor runs.
//
// The system never starts the licensing client itself: when no process of
// that name runs, it starts Unity Hub (which brings the client up), watches
// the process list once a second for up to 90 seconds, and once the client
// is seen gives it 5 seconds more to settle. Every such start-up in the
// process holds one lock from its first look at the process list to its
// answer, so at most one runs at a time. No start-up reports an error: each
// failure answers false and the caller decides what to tell.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kLicensingClientProcessName = "Unity.Licensing.Client.exe";
inline constexpr std::string_view kHubManifestFileName = "AppxManifest.xml";
inline constexpr std::string_view kDefaultHubApplicationId = "UnityHub";
inline constexpr std::string_view kShellAppsFolderPrefix = "shell:AppsFolder\\";
inline constexpr std::chrono::seconds kLicensingClientLongestWait{90};
inline constexpr std::chrono::seconds kLicensingClientCheckInterval{1};
inline constexpr std::chrono::seconds kLicensingClientSettlingTime{5};

// What to start for Unity Hub.
struct UnityHubLaunchTarget {
  enum class Kind : std::uint8_t {
    None,        // not installed, or its location record is incomplete
    Executable,  // "Unity Hub.exe" of a classic install, started directly
    Packaged,    // a packaged install, started through the Windows shell
  };
  Kind kind = Kind::None;
  // The executable's path, or the application user model id
  // (package name "_" publisher id "!" application id).
  std::string text;

  static UnityHubLaunchTarget none() { return {}; }
  static UnityHubLaunchTarget executable(std::string path) { return {Kind::Executable, std::move(path)}; }
  static UnityHubLaunchTarget packaged(std::string id) { return {Kind::Packaged, std::move(id)}; }
  bool operator==(const UnityHubLaunchTarget&) const = default;
};

// The launch target of a located Unity Hub, from the facts of its
// "unity_hub" check item: "exe" (a text) names the executable; with "via"
// "package" the target is the packaged application named by "package" (the
// package's full name) and the application id of the install's manifest.
UnityHubLaunchTarget resolve_unity_hub_launch_target(const json::Value& facts);

// The application id of a packaged install's manifest text: the value of
// the first `Id="` after the first "<Application " (up to the next double
// quote, or to the end of the text). Nothing when either is missing or the
// id is empty.
std::optional<std::string> application_id_from_manifest(std::string_view text);

// The same, read from "AppxManifest.xml" in `install_folder`: nothing when
// the file is not a regular file of at most 4 MiB or is not valid UTF-8.
std::optional<std::string> read_manifest_application_id(const std::filesystem::path& install_folder);

// The names of the running processes, or nothing when they cannot be listed.
using ProcessNameSource = std::function<std::optional<std::vector<std::string>>()>;

// The system's process list (`list_running_process_names`).
ProcessNameSource system_process_names();

// "Unity.Licensing.Client.exe", ignoring ASCII letter case.
bool is_unity_licensing_client_name(std::string_view name);

// A listed process has the licensing client's name; false when the list
// cannot be taken.
bool is_unity_licensing_client_running(const ProcessNameSource& processes);

// Starts Unity Hub without waiting for it.
class UnityHubLauncher {
 public:
  virtual ~UnityHubLauncher() = default;
  // Starts a target that is not none; the operating system's error when it
  // cannot be started.
  virtual Result<void, std::error_code> launch_unity_hub(const UnityHubLaunchTarget& target) = 0;
};

// Starts an executable target with no arguments and a packaged target as
// the Windows shell program "explorer.exe" (by its absolute path in the
// "SystemRoot" folder, never by bare name) with the single argument
// "shell:AppsFolder\" and the id. Standard streams are discarded, the
// credential variables the process runner removes are removed here too,
// and the started Hub outlives the start-up (and this process). A program
// path that is not absolute is refused.
class SystemUnityHubLauncher final : public UnityHubLauncher {
 public:
  Result<void, std::error_code> launch_unity_hub(const UnityHubLaunchTarget& target) override;
};

// The shell program that starts packaged applications: "explorer.exe" in the
// folder named by `system_root` (the "SystemRoot" variable), else in
// "C:\Windows".
std::filesystem::path shell_program_path(const std::optional<std::string>& system_root);

// The time source and sleeper of the start-up's waits, replaceable in tests.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::steady_clock::duration duration) const = 0;
};

std::shared_ptr<const WaitClock> system_wait_clock();

// The start-up of the licensing client through Unity Hub.
class UnityHubStartup {
 public:
  UnityHubStartup(ProcessNameSource processes, std::shared_ptr<UnityHubLauncher> launcher,
                  std::shared_ptr<const WaitClock> clock);

  // True when the licensing client runs at the end: at once when it already
  // runs (nothing is started); false for a target that is none, a launch
  // that fails, or a client not seen within 90 seconds of the launch.
  bool start_unity_hub_for_licensing_client(UnityHubLaunchTarget target) const;

  // The same; the wait also ends with false as soon as `should_stop`
  // answers true (asked once per check, about once a second).
  bool start_unity_hub_for_licensing_client_cancellable(UnityHubLaunchTarget target,
                                                        const std::function<bool()>& should_stop) const;

  const ProcessNameSource& processes() const { return processes_; }

 private:
  ProcessNameSource processes_;
  std::shared_ptr<UnityHubLauncher> launcher_;
  std::shared_ptr<const WaitClock> clock_;
};

// The start-up over the system's process list, launcher and clock.
std::shared_ptr<const UnityHubStartup> make_system_unity_hub_startup();

}  // namespace kiv::provider_host
