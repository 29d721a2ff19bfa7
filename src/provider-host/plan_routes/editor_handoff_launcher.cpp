#include "provider-host/plan_routes/editor_handoff_launcher.hpp"

#include <array>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "unity-bridge/editor_package/bridge_package_files.hpp"

namespace kiv::provider_host {

namespace detail_editor_handoff_launcher {

constexpr std::uint64_t kHandshakeReadLimit = 16 * 1024;
constexpr std::string_view kHandshakeMethod = "Kiv.Editor.Bridge.BridgeEntryPoint.Handshake";

// The Editor's handshake once it is whole: the bridge writes it through a
// temporary name, so a file that reads as an object naming its version is
// the complete answer.
bool handshake_arrived(const std::filesystem::path& file) {
  auto text = common::read_file_bounded(file, kHandshakeReadLimit);
  if (!text) return false;
  auto value = json::parse(*text);
  return value && has_schema_version(*value, "0.1");
}

class EditorHandoffLauncher final : public ReleaseHandoffLauncher {
 public:
  EditorHandoffLauncher(std::chrono::milliseconds limit, project_manager::ToolSpawn spawn,
                        std::shared_ptr<const platform::EditorLockProbe> probe)
      : limit_(limit), spawn_(std::move(spawn)), probe_(std::move(probe)) {}

  Result<bool, std::string> launch_and_await_handshake(const HandoffLaunch& launch) override {
    namespace fs = std::filesystem;
    const fs::path& project = launch.project_path;
    // Unity would make a new, empty project in a missing folder.
    std::error_code missing;
    if (!fs::is_directory(project, missing)) {
      return Err("The project folder is missing: " + common::path_to_utf8_lossy(project));
    }
    // A second Editor would refuse the project; its handshake never comes.
    if (is_work_project_open_in_editor(*probe_, project)) {
      return Err(std::string("Unity already has this project open. Close that Editor, then open the hand-off again."));
    }
    // The core bridge files carry the handshake; a plan project may lack
    // the production files, which are not written here.
    const std::array<std::span<const unity_bridge::BridgePackageFile>, 1> core = {
        unity_bridge::core_bridge_package_files()};
    if (auto installed = install_bridge_package(project, core); !installed) {
      const auto& params = installed.error().params;
      std::string detail = installed.error().code;
      if (params) {
        if (auto it = params->find("detail"); it != params->end()) {
          if (const auto* text = std::get_if<std::string>(&it->second)) detail = "bridge package: " + *text;
        }
      }
      return Err(std::move(detail));
    }
    // One handshake file per launch, in the project's bridge folder, where
    // the bridge writes its answers.
    const fs::path folder = project / ".kiv" / "bridge";
    if (auto made = common::create_private_directories(folder); !made) {
      return Err("handshake folder: " + made.error().message);
    }
    const fs::path handshake = folder / ("handoff-" + std::to_string(sequence_.fetch_add(1) + 1) + "-" +
                                         std::to_string(common::current_process_id()) + ".json");
    std::error_code ec;
    fs::remove(handshake, ec);

    platform::SpawnRequest request;
    request.program = common::path_to_utf8_lossy(launch.editor_exe);
    request.arguments = {"-projectPath", common::path_to_utf8_lossy(project), "-executeMethod",
                         std::string(kHandshakeMethod), "-kivResult", common::path_to_utf8_lossy(handshake)};
    request.break_away = true;
    auto spawned = spawn_(request);
    if (!spawned) return Err(std::move(spawned).error());

    const auto deadline = std::chrono::steady_clock::now() + limit_;
    while (std::chrono::steady_clock::now() < deadline) {
      if (handshake_arrived(handshake)) {
        fs::remove(handshake, ec);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::chrono::milliseconds limit_;
  project_manager::ToolSpawn spawn_;
  std::shared_ptr<const platform::EditorLockProbe> probe_;
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace detail_editor_handoff_launcher

std::shared_ptr<ReleaseHandoffLauncher> make_editor_handoff_launcher(
    std::chrono::milliseconds limit, project_manager::ToolSpawn spawn,
    std::shared_ptr<const platform::EditorLockProbe> lock_probe) {
  if (!lock_probe) lock_probe = platform::system_editor_lock_probe();
  return std::make_shared<detail_editor_handoff_launcher::EditorHandoffLauncher>(limit, std::move(spawn),
                                                                                  std::move(lock_probe));
}

}  // namespace kiv::provider_host
