// The adapter's licensing-client start: the Unity Hub locator's item turned
// into a launch target, the Hub started through the shared start-up.
#include "provider-host/yox_production_adapter/production_adapter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "orchestrator/time/clock.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"

namespace production_adapter_test {

namespace hub = kiv::provider_host;
using kiv::json::Value;

// Time moves only when sleep_for is called, so a wait that sleeps between polls reaches its
// deadline at once in real time.
class StepClock final : public hub::WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void sleep_for(std::chrono::steady_clock::duration d) const override { now_ += d; }

 private:
  // Mutable because both overrides are const, yet sleeping has to advance the time.
  mutable std::chrono::steady_clock::time_point now_{};
};

// Starts no process: it notes each target and reports success. The list is also the state the
// fixture's process listing reads, so a launch noted here changes what that listing shows next.
class RecordingLauncher final : public hub::UnityHubLauncher {
 public:
  kiv::Result<void, std::error_code> launch_unity_hub(const hub::UnityHubLaunchTarget& target) override {
    launched.push_back(target);
    return kiv::ok;
  }
  std::vector<hub::UnityHubLaunchTarget> launched;
};

class NoEditor final : public hub::EditorVerifier {
 public:
  kiv::Result<hub::VerifiedUnityEditor, hub::EditorVerifyFailure> verify_unity_editor(
      const std::filesystem::path&) const override {
    return kiv::Err(hub::EditorVerifyFailure{"kiv.editor_verify.x", "no", {}});
  }
};

// The licensing client appears once the Hub was launched.
struct Fixture {
  std::unique_ptr<hub::YoxProductionAdapter> adapter(hub::UnityHubLocator locator) {
    hub::ProductionAdapterServices s;
    s.hub_locator = std::move(locator);
    // The listing captures the fixture by pointer, so a Fixture has to outlive the adapters it
    // made.
    s.hub_startup = std::make_shared<hub::UnityHubStartup>(
        [this]() -> std::optional<std::vector<std::string>> {
          // Before a launch the listing holds only explorer.exe; after one it holds only the
          // licensing client. The client can therefore be seen only if this launcher was called.
          if (launcher->launched.empty()) return std::vector<std::string>{"explorer.exe"};
          return std::vector<std::string>{"Unity.Licensing.Client.exe"};
        },
        launcher, std::make_shared<StepClock>());
    s.editor_verifier = std::make_shared<NoEditor>();
    s.lock_probe = std::make_shared<kiv::platform::FakeEditorLockProbe>();
    s.process_runner = std::make_shared<kiv::orchestrator::SystemProcessRunner>();
    // A separate instance from the start-up's clock: sleeping on one does not move the other.
    s.wait_clock = std::make_shared<StepClock>();
    s.clock = std::make_shared<kiv::orchestrator::SystemClock>();
    // An empty-brace Result<void> is success, so this one lambda serves the four checks that take
    // a single Value.
    auto pass = [](const Value&) -> kiv::Result<void, kiv::orchestrator::AppErrorV1> { return {}; };
    s.checks.read_texture_memory_report = pass;
    s.checks.read_face_tracking_evidence = pass;
    s.checks.read_outfit_removal_evidence = pass;
    s.checks.parse_optimizer_warnings = [](const Value&, bool) -> kiv::Result<void, kiv::orchestrator::AppErrorV1> {
      return {};
    };
    s.checks.parse_recipe_inspection_receipt = pass;
    s.checks.check_footprint_evidence =
        [](const std::vector<kiv::orchestrator::PrefabCandidate>&) -> kiv::Result<void, kiv::orchestrator::AppErrorV1> {
      return {};
    };
    s.checks.check_bridge_preview_file = [](const std::filesystem::path&,
                                            std::string_view) -> kiv::Result<void, kiv::orchestrator::AppErrorV1> {
      return {};
    };
    s.checks.read_line_facts_previews = [](const kiv::orchestrator::ProductionRun&) {
      return std::vector<std::string>{};
    };
    return std::make_unique<hub::YoxProductionAdapter>(std::move(s));
  }

  // The item is reported as Detected whatever the facts are, so a test varies only the facts. An
  // empty object gives a detected Hub without an exe entry.
  static hub::UnityHubLocator locating(Value facts) {
    return [facts = std::move(facts)] {
      kiv::orchestrator::EnvironmentCheckItemV1 item;
      item.check_id = "unity_hub";
      item.presence = kiv::orchestrator::CheckPresence::Detected;
      // Copied, not moved, so the locator gives the same item on each call.
      item.facts = facts;
      return item;
    };
  }

  // Shared with the start-up, so the launches can still be read after the adapter is destroyed.
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

TEST(LicensingClientStart, TheLocatedHubIsStarted) {
  Fixture f;
  // The adapter is a temporary that ends with this statement; the checks below read the launcher
  // the fixture still holds.
  EXPECT_TRUE(f.adapter(Fixture::locating({{"exe", "/opt/hub/Unity Hub.exe"}}))->ensure_unity_licensing_client());
  ASSERT_EQ(f.launcher->launched.size(), 1u);
  EXPECT_EQ(f.launcher->launched[0], hub::UnityHubLaunchTarget::executable("/opt/hub/Unity Hub.exe"));
}

TEST(LicensingClientStart, NoLocatorOrNoHubStartsNothing) {
  Fixture without_locator;
  // The result alone would not show that the launcher was left alone, so both halves also check
  // that its list is empty.
  EXPECT_FALSE(without_locator.adapter(nullptr)->ensure_unity_licensing_client());
  EXPECT_TRUE(without_locator.launcher->launched.empty());

  Fixture hub_not_found;
  // Detected but with no facts: there is no exe to build a launch target from, so the start has to
  // report false.
  EXPECT_FALSE(hub_not_found.adapter(Fixture::locating(Value::object()))->ensure_unity_licensing_client());
  EXPECT_TRUE(hub_not_found.launcher->launched.empty());
}

}  // namespace production_adapter_test
