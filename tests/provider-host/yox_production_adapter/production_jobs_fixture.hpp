// What the tests that carry a line through the production jobs share: a
// package environment that resolves at once (with a hook on the project, as
// the real one changes it), and the production service over a work-project
// fixture's adapter with the given analyses and the inspection in Unity as
// the jobs' recheck.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/yox_production_adapter/package_environment.hpp"
#include "provider-host/yox_production_routes/production_setup.hpp"
#include "support/fake_production_neighbours.hpp"
#include "work_project_fixture.hpp"

namespace production_jobs_fixture {

namespace fs = std::filesystem;
using kiv::orchestrator::AppErrorV1;

class ResolvingEnvironment final : public kiv::provider_host::PackageEnvironment {
 public:
  using ProjectHook = std::function<void(const fs::path& project)>;
  ResolvingEnvironment(ProjectHook on_preview, ProjectHook on_apply)
      : on_preview_(std::move(on_preview)), on_apply_(std::move(on_apply)) {}

  kiv::Result<void, AppErrorV1> ensure_official_repository() override { return {}; }
  kiv::Result<void, AppErrorV1> register_repository(std::string_view, std::string_view) override { return {}; }
  kiv::Result<kiv::project_manager::ChangePreviewV1, AppErrorV1> preview_changes(
      const fs::path& project, const std::vector<kiv::project_manager::PackageRequestV1>&) override {
    if (on_preview_) on_preview_(project);
    kiv::project_manager::ChangePreviewV1 preview;
    preview.digest = "d1";
    return preview;
  }
  kiv::Result<void, AppErrorV1> apply_changes_if_preview_unchanged(
      const fs::path& project, const std::vector<kiv::project_manager::PackageRequestV1>&, const std::string&) override {
    if (on_apply_) on_apply_(project);
    return {};
  }

 private:
  ProjectHook on_preview_;
  ProjectHook on_apply_;
};

// The adapter services' hook that opens a `ResolvingEnvironment`.
inline auto open_resolving_environment(ResolvingEnvironment::ProjectHook on_preview,
                                       ResolvingEnvironment::ProjectHook on_apply) {
  return [on_preview, on_apply](const fs::path&)
             -> kiv::Result<std::unique_ptr<kiv::provider_host::PackageEnvironment>, AppErrorV1> {
    return std::unique_ptr<kiv::provider_host::PackageEnvironment>(
        std::make_unique<ResolvingEnvironment>(on_preview, on_apply));
  };
}

// The adapter services of the serving host for lines the Editor stand-in
// runs: its receipt checks, the system's lock probe, no reachable Modular
// Avatar listing, and a package environment that resolves at once and lets
// `lock` write what the resolve leaves in the project.
inline auto serving_host_services(ResolvingEnvironment::ProjectHook lock) {
  return [lock](kiv::provider_host::ProductionAdapterServices& s) {
    s.checks = kiv::provider_host::production_receipt_checks();
    s.lock_probe = kiv::platform::system_editor_lock_probe();
    s.modular_avatar_index_url = "https://127.0.0.1:9/vpm.json";
    s.open_package_environment = open_resolving_environment({}, lock);
  };
}

inline std::shared_ptr<kiv::orchestrator::ProductionService> production_service_over(
    work_project_fixture::WorkProjectFixture& f,
    std::shared_ptr<const kiv::orchestrator::ProductionAnalyses> analyses) {
  namespace orch = kiv::orchestrator;
  auto clock = std::make_shared<orch::SystemClock>();
  orch::ProductionServiceParts parts;
  parts.data_folder = f.dir.path() / "yox-production";
  parts.adapter = f.host;
  parts.clock = clock;
  parts.analyses = std::move(analyses);
  parts.recipes = std::make_shared<kiv::test::FakeRecipeServices>();
  parts.steps = std::make_shared<orch::ProductionSteps>(
      orch::ProductionStepsParts{clock, orch::inspect_run_in_unity_and_record_facts, parts.analyses, parts.recipes});
  auto opened = orch::open_production_service(std::move(parts));
  if (!opened) std::abort();
  return std::move(opened).value();
}

// A new line `run_id` of the Avatar source "s1" and the outfit source "s2"
// on `editor`, in its project folder of the service, saved to be prepared.
inline kiv::orchestrator::ProductionRun new_line(const kiv::orchestrator::ProductionService& service,
                                                 const std::string& run_id, const std::string& editor) {
  namespace orch = kiv::orchestrator;
  orch::ProductionRun line;
  line.schema_version = "0.1";
  line.created_at = "2026-03-01T10:00:00.000Z";
  line.run_id = run_id;
  line.phase = "preparing";
  line.editor = {editor, "2022.3.22f1"};
  line.project_root = (service.projects_folder() / run_id).string();
  line.choices = {{"s1", orch::SourceRole::Avatar}, {"s2", orch::SourceRole::Outfit}};
  if (!orch::save_production_run(service, line)) std::abort();
  return line;
}

}  // namespace production_jobs_fixture
