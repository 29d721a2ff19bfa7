#include "provider-host/plan_routes/editor_handoff_launcher.hpp"

#include <atomic>

#include <thread>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/timestamp.hpp"

namespace kiv::provider_host {

namespace detail_editor_handoff_launcher {

class EditorHandoffLauncher final : public ReleaseHandoffLauncher {
 public:
  EditorHandoffLauncher(std::chrono::milliseconds limit, project_manager::ToolSpawn spawn)
      : limit_(limit), spawn_(std::move(spawn)) {}

  Result<bool, std::string> launch_and_await_handshake(const HandoffLaunch& launch) override {
    namespace fs = std::filesystem;
    // One handshake file per launch, in the project's own bridge folder.
    const fs::path folder = launch.project_path / ".kiv" / "handoff";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err("handshake folder: " + ec.message());
    const fs::path handshake = folder / ("handoff-" + std::to_string(sequence_.fetch_add(1) + 1) + "-" +
                                         std::to_string(common::current_process_id()) + ".json");
    fs::remove(handshake, ec);

    platform::SpawnRequest request;
    request.program = common::path_to_utf8_lossy(launch.editor_exe);
    request.arguments = {"-projectPath", common::path_to_utf8_lossy(launch.project_path), "-kivResult",
                         common::path_to_utf8_lossy(handshake)};
    request.break_away = true;
    auto spawned = spawn_(request);
    if (!spawned) return Err(std::move(spawned).error());

    const auto deadline = std::chrono::steady_clock::now() + limit_;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(handshake, ec)) {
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
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace detail_editor_handoff_launcher

std::shared_ptr<ReleaseHandoffLauncher> make_editor_handoff_launcher(std::chrono::milliseconds limit,
                                                                     project_manager::ToolSpawn spawn) {
  return std::make_shared<detail_editor_handoff_launcher::EditorHandoffLauncher>(limit, std::move(spawn));
}

}  // namespace kiv::provider_host
