// A production adapter over a temporary data folder and work project, with
// a verifier that knows listed editors, a lock probe the test holds, the
// fake Unity program as the line's editor, and a library of generated Unity
// packages given to the adapter as its local package inputs.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"
#include "provider-host/yox_production_adapter/material_import.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "provider-host/yox_production_adapter/production_work_project_host.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"

namespace work_project_fixture {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;

// Verifies the editors it lists, by path.
class ListedVerifier final : public kiv::provider_host::EditorVerifier {
 public:
  // Looks the path up as plain text, without touching the disk or resolving links. A path spelled
  // differently from its entry is refused like an unknown editor.
  kiv::Result<kiv::provider_host::VerifiedUnityEditor, kiv::provider_host::EditorVerifyFailure> verify_unity_editor(
      const fs::path& path) const override {
    auto it = versions.find(path.string());
    if (it == versions.end()) return kiv::Err(kiv::provider_host::EditorVerifyFailure{"kiv.editor_verify.x", "no", {}});
    return kiv::provider_host::VerifiedUnityEditor{path.string(), it->second, "/e"};
  }
  // Open to tests, which can add or remove editors after the adapter is built, because the adapter
  // shares this same object.
  std::map<std::string, std::string> versions;
};

class QuietLauncher final : public kiv::provider_host::UnityHubLauncher {
 public:
  // Reports success without starting anything, so no test can open a real Unity Hub.
  kiv::Result<void, std::error_code> launch_unity_hub(const kiv::provider_host::UnityHubLaunchTarget&) override {
    return {};
  }
};

class RecordingStep final : public kiv::orchestrator::ProductionStepContext {
 public:
  std::string step_key() const override { return "inspect"; }
  void report_unity_progress(const kiv::orchestrator::UnityProgress&) override {}
  // Never cancels and drops all progress, so a step run with this context goes on to its own end.
  bool is_work_project_task_cancelled() override { return false; }
  AppErrorV1 task_cancelled_error() override { return {}; }
};

// Meant for errors that carry a text "detail". The params must be present, since they are reached
// without a check; a missing detail or one of another type throws.
inline std::string detail_of(const AppErrorV1& error) { return std::get<std::string>(error.params->at("detail")); }

// A GUID of 32 hex digits made from `n`.
inline std::string guid(int n) { return fmt::format("{:032x}", n); }

// The Editor stand-ins (tests/support/fake_unity and the mono Editor host)
// are built for Linux only: the tests that start one skip on Windows.
#define KIV_REQUIRE_EDITOR_STAND_IN()                                \
  if (!::kiv::test_support::build_paths::kStandInEditor) GTEST_SKIP() \
      << ::kiv::test_support::build_paths::kNoStandInEditor

// Several callbacks made here keep a pointer to this object, so it must stay at its address and
// outlive their use; do not copy or move a fixture.
struct WorkProjectFixture {
  explicit WorkProjectFixture(
      const std::function<void(kiv::provider_host::ProductionAdapterServices&)>& adjust = {}) {
    project = dir.path() / "project";
    data = dir.path() / "data";
    fs::create_directories(project / "Assets");
    fs::create_directories(project / "Packages");
    fs::create_directories(project / "ProjectSettings");
    // An empty but well-formed package manifest, so the project starts without dependencies.
    kiv::test_support::write_text(project / "Packages/vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
    // The version here, the one in the verifier's list and the one in the line's editor must
    // agree; change all three together.
    kiv::test_support::write_text(project / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    verifier->versions[KIV_FAKE_UNITY] = "2022.3.22f1";
    line.run_id = "R";
    line.editor = {KIV_FAKE_UNITY, "2022.3.22f1"};
    line.project_root = project.string();
    line.unity_fingerprint = "fp-1";
    line.steps.push_back({"materials", "Import materials", "running", "", "2026-01-01T00:00:00.000Z", std::nullopt});

    kiv::provider_host::ProductionAdapterServices s;
    s.data_folder = data;
    // The list of running programs is a fixed answer and the launcher does nothing, so the startup
    // check does not depend on what runs on the machine.
    s.hub_startup = std::make_shared<kiv::provider_host::UnityHubStartup>(
        [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{"Unity.Licensing.Client.exe"}); },
        std::make_shared<QuietLauncher>(), kiv::provider_host::system_wait_clock());
    s.editor_verifier = verifier;
    // The adapter and the fixture share one probe, which is how a later hold_project call reaches
    // the adapter.
    s.lock_probe = probe;
    s.process_runner = std::make_shared<kiv::orchestrator::SystemProcessRunner>();
    // The waits use the real system clock, so any waiting done through it takes real time.
    s.wait_clock = kiv::provider_host::system_wait_clock();
    s.clock = std::make_shared<kiv::orchestrator::SystemClock>();
    // Accepts any value, which keeps these checks from refusing data that a test is not about. A
    // test that needs one of them to fail replaces it through `adjust`.
    auto pass = [](const Value&) -> kiv::Result<void, AppErrorV1> { return {}; };
    s.checks.read_texture_memory_report = pass;
    s.checks.read_face_tracking_evidence = pass;
    s.checks.read_outfit_removal_evidence = pass;
    // Unlike its neighbours this one runs the real parser, which takes the data by reference.
    s.checks.parse_optimizer_warnings = [](Value& data, bool strict) {
      return kiv::orchestrator::parse_optimizer_warnings(data, strict);
    };
    s.checks.parse_recipe_inspection_receipt = pass;
    s.checks.check_footprint_evidence =
        [](const std::vector<kiv::orchestrator::PrefabCandidate>&) -> kiv::Result<void, AppErrorV1> { return {}; };
    s.checks.check_bridge_preview_file = [](const fs::path&, std::string_view) -> kiv::Result<void, AppErrorV1> {
      return {};
    };
    s.checks.read_line_facts_previews = [](const kiv::orchestrator::ProductionRun&) {
      return std::vector<std::string>{};
    };
    // Reads the list at the time of each call, so packages added after the adapter was built are
    // found too.
    s.list_local_inputs = [this]() -> kiv::Result<std::vector<kiv::orchestrator::ProductionSource>, AppErrorV1> {
      return inputs;
    };
    // Points the search for installed editors at a folder that is not created here, so editors on
    // the machine stay out of the test.
    s.editors_roots = {dir.path() / "no-editors-here"};
    // Runs after all defaults are set and before the services are moved away, so it can replace
    // any of them. The adapter and host do not exist yet and are still null here.
    if (adjust) adjust(s);
    adapter = std::make_shared<kiv::provider_host::YoxProductionAdapter>(std::move(s));
    host = std::make_shared<kiv::provider_host::ProductionWorkProjectHost>(adapter);
  }

  // Writes a package into the library and lists it as the input `source_id`.
  void add_package(const std::string& source_id, const std::vector<kiv::test::PackageEntry>& entries) {
    const fs::path file = dir.path() / "library" / (source_id + ".unitypackage");
    fs::create_directories(file.parent_path());
    kiv::test::write_unity_package(file, entries);
    // Adding the same id again rewrites the file and refreshes the path, but keeps the entry's
    // place and its other fields, so ids stay unique in the list.
    for (auto& input : inputs) {
      if (input.source_id == source_id) {
        input.path = file.string();
        return;
      }
    }
    kiv::orchestrator::ProductionSource input;
    input.source_id = source_id;
    // All names follow from the id: "hat" gives the item "item-hat", the item name "Item hat" and
    // the file "hat.unitypackage".
    input.item_id = "item-" + source_id;
    input.item_name = "Item " + source_id;
    input.name = source_id + ".unitypackage";
    input.path = file.string();
    inputs.push_back(input);
  }

  std::map<std::string, kiv::orchestrator::ProductionSource> inputs_by_id() const {
    std::map<std::string, kiv::orchestrator::ProductionSource> out;
    // Makes a copy of the present entries, so later calls of add_package do not change a map
    // already handed out.
    for (const auto& input : inputs) out[input.source_id] = input;
    return out;
  }

  kiv::provider_host::MaterialImportTask task() {
    kiv::provider_host::MaterialImportTask hooks;
    // Looks at the flag on each call, so a test can set `cancelled` while an import is running and
    // have it stop at the next check.
    hooks.fail_if_cancelled = [this]() -> kiv::Result<void, AppErrorV1> {
      if (!cancelled) return {};
      AppErrorV1 error;
      error.code = "kiv.task.cancelled";
      return kiv::Err(error);
    };
    // Payloads are kept in the order they were reported and add up over several imports; clear the
    // list to look at one alone.
    hooks.report_progress = [this](Value payload) { progress.push_back(std::move(payload)); };
    return hooks;
  }

  kiv::Result<std::vector<kiv::orchestrator::PreparedSource>, AppErrorV1> import(
      const std::vector<std::string>& source_ids,
      const std::optional<std::vector<kiv::orchestrator::PreparedSource>>& previous = std::nullopt) {
    std::vector<kiv::orchestrator::SourceChoice> choices;
    // The order of the ids is kept, and each role is left to be worked out by the import.
    for (const auto& id : source_ids) choices.push_back({id, kiv::orchestrator::SourceRole::Auto});
    // Goes straight to the import function with the fixture's adapter and line. Pass the result of
    // an earlier call as `previous` to test a repeated import.
    return kiv::provider_host::import_materials_into_work_project(*adapter, line, choices, inputs_by_id(), previous,
                                                                  task());
  }

  // Only the probe's answer for this path changes; no lock file is written into the project.
  void hold_project(bool held) { probe->set_held(project / "Temp/UnityLockfile", held); }

  // Declared first so that it is destroyed last: the adapter and host, which work on paths inside
  // it, are gone before the folder goes.
  kiv::test_support::TempDir dir;
  fs::path project;
  fs::path data;
  kiv::orchestrator::ProductionRun line;
  std::shared_ptr<ListedVerifier> verifier = std::make_shared<ListedVerifier>();
  std::shared_ptr<kiv::platform::FakeEditorLockProbe> probe = std::make_shared<kiv::platform::FakeEditorLockProbe>();
  std::vector<kiv::orchestrator::ProductionSource> inputs;
  std::shared_ptr<kiv::provider_host::YoxProductionAdapter> adapter;
  // Built on the same adapter as the one above, so both see the same services and inputs.
  std::shared_ptr<kiv::provider_host::ProductionWorkProjectHost> host;
  std::vector<Value> progress;
  bool cancelled = false;
};

}  // namespace work_project_fixture
