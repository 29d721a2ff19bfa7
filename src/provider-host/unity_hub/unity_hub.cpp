#include "provider-host/unity_hub/unity_hub.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/environment.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/process/command_line.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "platform/child_process.hpp"
#include "platform/process_names.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;

namespace {

// Manifests are small; anything larger is not read.
constexpr std::uint64_t kManifestMaxBytes = 4u << 20;

std::optional<std::string> unity_hub_text_member(const json::Value& facts, const char* key) {
  if (!facts.is_object()) return std::nullopt;
  const auto it = facts.find(key);
  if (it == facts.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The parent of a path, or nothing when it ends in its root or is empty.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (path.empty() || path.relative_path().empty()) return std::nullopt;
  return path.parent_path();
}

// The one lock of every start-up in this process.
std::mutex& unity_hub_startup_lock() {
  static std::mutex lock;
  return lock;
}

class SystemWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::steady_clock::duration duration) const override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

UnityHubLaunchTarget resolve_unity_hub_launch_target(const json::Value& facts) {
  auto exe = unity_hub_text_member(facts, "exe");
  if (!exe) return UnityHubLaunchTarget::none();
  const auto via = unity_hub_text_member(facts, "via");
  if (!via || *via != "package") return UnityHubLaunchTarget::executable(std::move(*exe));

  const auto package = unity_hub_text_member(facts, "package");
  if (!package) return UnityHubLaunchTarget::none();
  const auto underscore = package->find('_');
  const auto publisher_mark = package->rfind("__");
  if (underscore == std::string::npos || publisher_mark == std::string::npos) {
    return UnityHubLaunchTarget::none();
  }
  const std::string package_name = package->substr(0, underscore);
  const std::string publisher_id = package->substr(publisher_mark + 2);

  // The executable lies in the install folder's "app" folder.
  const auto app_folder = parent_of(common::path_from_utf8(*exe));
  if (!app_folder) return UnityHubLaunchTarget::none();
  const auto install_folder = parent_of(*app_folder);
  if (!install_folder) return UnityHubLaunchTarget::none();

  const std::string application_id =
      read_manifest_application_id(*install_folder).value_or(std::string(kDefaultHubApplicationId));
  return UnityHubLaunchTarget::packaged(package_name + "_" + publisher_id + "!" + application_id);
}

std::optional<std::string> application_id_from_manifest(std::string_view text) {
  const auto element = text.find("<Application ");
  if (element == std::string_view::npos) return std::nullopt;
  const auto id = text.find("Id=\"", element);
  if (id == std::string_view::npos) return std::nullopt;
  const auto start = id + 4;
  const auto end = text.find('"', start);
  std::string value(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> read_manifest_application_id(const fs::path& install_folder) {
  auto content = common::read_file_bounded(install_folder / kHubManifestFileName, kManifestMaxBytes);
  if (!content || !common::is_valid_utf8(*content)) return std::nullopt;
  return application_id_from_manifest(*content);
}

ProcessNameSource system_process_names() {
  return [] { return platform::list_running_process_names(); };
}

bool is_unity_licensing_client_name(std::string_view name) {
  return common::equals_ignore_ascii_case(name, kLicensingClientProcessName);
}

bool is_unity_licensing_client_running(const ProcessNameSource& processes) {
  const auto names = processes();
  if (!names) return false;
  for (const auto& name : *names) {
    if (is_unity_licensing_client_name(name)) return true;
  }
  return false;
}

fs::path shell_program_path(const std::optional<std::string>& system_root) {
  const fs::path root = system_root ? common::path_from_utf8(*system_root) : fs::path("C:\\Windows");
  return root / "explorer.exe";
}

Result<void, std::error_code> SystemUnityHubLauncher::launch_unity_hub(const UnityHubLaunchTarget& target) {
  platform::SpawnRequest request;
  switch (target.kind) {
    case UnityHubLaunchTarget::Kind::None:
      return Err(std::make_error_code(std::errc::invalid_argument));
    case UnityHubLaunchTarget::Kind::Executable:
      request.program = target.text;
      break;
    case UnityHubLaunchTarget::Kind::Packaged: {
      std::optional<std::string> system_root;
      if (auto value = common::environment_variable("SystemRoot"); value && common::is_valid_utf8(*value)) {
        system_root = std::move(value);
      }
      request.program = common::path_to_utf8(shell_program_path(system_root));
      request.arguments.push_back(std::string(kShellAppsFolderPrefix) + target.text);
      break;
    }
  }
  // Programs are named by absolute path only, so no search order applies.
  if (request.program.find('\0') != std::string::npos || !common::path_from_utf8(request.program).is_absolute()) {
    return Err(std::make_error_code(std::errc::invalid_argument));
  }
  request.environment = orchestrator::build_child_environment(
      common::environment_entries(), orchestrator::new_child_process_options().removed_environment, {});
  request.break_away = true;
  auto child = platform::spawn_child(request);
  if (!child) return Err(child.error());
  // Dropping a break-away child leaves it running; it is reaped in the background.
  return ok;
}

std::shared_ptr<const WaitClock> system_wait_clock() { return std::make_shared<SystemWaitClock>(); }

UnityHubStartup::UnityHubStartup(ProcessNameSource processes, std::shared_ptr<UnityHubLauncher> launcher,
                                 std::shared_ptr<const WaitClock> clock)
    : processes_(std::move(processes)), launcher_(std::move(launcher)), clock_(std::move(clock)) {}

bool UnityHubStartup::start_unity_hub_for_licensing_client(UnityHubLaunchTarget target) const {
  return start_unity_hub_for_licensing_client_cancellable(std::move(target), [] { return false; });
}

bool UnityHubStartup::start_unity_hub_for_licensing_client_cancellable(
    UnityHubLaunchTarget target, const std::function<bool()>& should_stop) const {
  std::lock_guard lock(unity_hub_startup_lock());
  if (is_unity_licensing_client_running(processes_)) return true;
  if (target.kind == UnityHubLaunchTarget::Kind::None) return false;
  if (!launcher_->launch_unity_hub(target)) return false;

  const auto launched_at = clock_->now();
  for (;;) {
    if (clock_->now() - launched_at >= kLicensingClientLongestWait) return false;
    if (should_stop()) return false;
    if (is_unity_licensing_client_running(processes_)) break;
    clock_->sleep_for(kLicensingClientCheckInterval);
  }
  clock_->sleep_for(kLicensingClientSettlingTime);
  return true;
}

std::shared_ptr<const UnityHubStartup> make_system_unity_hub_startup() {
  return std::make_shared<const UnityHubStartup>(system_process_names(),
                                                 std::make_shared<SystemUnityHubLauncher>(),
                                                 system_wait_clock());
}

}  // namespace kiv::provider_host
