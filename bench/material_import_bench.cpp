// The material import of a work project on a generated Unity package of
// about 300 MiB (2,000 assets of 150 KiB, four fifths incompressible bytes
// and one fifth repeated text), against the system tools doing the least
// the import must do with the same file:
//   BM_ImportMaterial  digest, verified extraction, asset checks, copy into "Assets"
//   BM_TarXzfPlusCpR   "tar xzf" of the package, then "cp -r" of the extracted files
// Throughput is MB/s (10^6 bytes per second) of package bytes. Each run
// starts from an empty work project; removals happen outside the timed part.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/time/clock.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"
#include "provider-host/yox_production_adapter/material_import.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "support/unitypackage_builder.hpp"
#include "bench_support.hpp"

namespace material_import_bench {

namespace fs = std::filesystem;
using kiv::orchestrator::AppErrorV1;

// 2,000 assets of 153,600 bytes give 307,200,000 bytes of asset data before compression, about 293
// MiB.
constexpr int kAssets = 2000;
constexpr std::size_t kAssetSize = 150 * 1024;

struct BenchPackage {
  // Members are initialised in the order they are declared, so "folder" has to stay above "base",
  // which reads its path.
  kiv::bench::TempFolder folder{"kiv-material-import-bench"};
  fs::path base = folder.path();
  fs::path package;
  std::uint64_t size = 0;

  // One buffer of kAssetSize bytes is refilled for each asset, so the bench never holds the whole
  // asset data in a buffer of its own.
  BenchPackage() {
    package = base / "Outfit.unitypackage";
    kiv::bench::AssetContent content;
    std::string data(kAssetSize, '\0');
    kiv::test::write_unity_package_streamed(package, [&](const auto& add) {
      for (int i = 0; i < kAssets; ++i) {
        content.fill(data);
        // The offset keeps the ids distinct and nonzero: asset 0 gets 28 zeros followed by "1000",
        // and asset 1999 ends in "17cf".
        const std::string guid = fmt::format("{:032x}", 0x1000 + i);
        // Integer division puts 100 assets in each of 20 folders, so asset 1234 becomes
        // "Assets/Outfit/Tex12/tex1234.png". The path ends at the line break; the "00" after it is
        // a second line of the entry and not part of the name.
        add(guid + "/pathname", fmt::format("Assets/Outfit/Tex{}/tex{}.png\n00", i / 100, i));
        add(guid + "/asset", data);
        add(guid + "/asset.meta", "fileFormatVersion: 2\nguid: " + guid + "\n");
      }
    });
    // The size is the compressed one, read after the writer has returned. The sync that follows
    // pushes the package to disk now, so that its write-back does not compete with the first timed
    // run.
    size = fs::file_size(package);
    ::sync();
  }
};

// Built on the first call and then shared. Both benchmarks call this before their loops, which
// keeps the generation out of the timings and gives them the same file.
BenchPackage& bench_package() {
  static BenchPackage generated;
  return generated;
}

// Fails for whatever path it is given, so no editor counts as verified here.
class NoVerifier final : public kiv::provider_host::EditorVerifier {
 public:
  kiv::Result<kiv::provider_host::VerifiedUnityEditor, kiv::provider_host::EditorVerifyFailure> verify_unity_editor(
      const fs::path&) const override {
    return kiv::Err(kiv::provider_host::EditorVerifyFailure{"kiv.editor_verify.none", "none", {}});
  }
};

// Reports success without starting anything, so a launch request cannot open a window or add load.
class NoLauncher final : public kiv::provider_host::UnityHubLauncher {
 public:
  kiv::Result<void, std::error_code> launch_unity_hub(const kiv::provider_host::UnityHubLaunchTarget&) override {
    return {};
  }
};

std::shared_ptr<kiv::provider_host::YoxProductionAdapter> make_adapter(const fs::path& data) {
  kiv::provider_host::ProductionAdapterServices s;
  s.data_folder = data;
  // The callback returns an optional that holds an empty list, which is different from returning
  // no list at all.
  s.hub_startup = std::make_shared<kiv::provider_host::UnityHubStartup>(
      [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); }, std::make_shared<NoLauncher>(),
      kiv::provider_host::system_wait_clock());
  s.editor_verifier = std::make_shared<NoVerifier>();
  s.lock_probe = std::make_shared<kiv::platform::FakeEditorLockProbe>();
  s.process_runner = std::make_shared<kiv::orchestrator::SystemProcessRunner>();
  s.wait_clock = kiv::provider_host::system_wait_clock();
  s.clock = std::make_shared<kiv::orchestrator::SystemClock>();
  // Four of the checks take the same argument, so they share this one accepting lambda; the others
  // need lambdas with their own signatures.
  auto pass = [](const kiv::json::Value&) -> kiv::Result<void, AppErrorV1> { return {}; };
  s.checks.read_texture_memory_report = pass;
  s.checks.read_face_tracking_evidence = pass;
  s.checks.read_outfit_removal_evidence = pass;
  s.checks.parse_optimizer_warnings = [](kiv::json::Value&, bool) -> kiv::Result<void, AppErrorV1> { return {}; };
  s.checks.parse_recipe_inspection_receipt = pass;
  s.checks.check_footprint_evidence =
      [](const std::vector<kiv::orchestrator::PrefabCandidate>&) -> kiv::Result<void, AppErrorV1> { return {}; };
  s.checks.check_bridge_preview_file = [](const fs::path&, std::string_view) -> kiv::Result<void, AppErrorV1> {
    return {};
  };
  s.checks.read_line_facts_previews = [](const kiv::orchestrator::ProductionRun&) { return std::vector<std::string>{}; };
  return std::make_shared<kiv::provider_host::YoxProductionAdapter>(std::move(s));
}

using kiv::bench::set_rate;

void BM_ImportMaterial(benchmark::State& state) {
  const auto& p = bench_package();
  const fs::path project = p.base / "project";
  // The data folder lies beside the project, so clearing the project between runs leaves it and
  // the adapter in place.
  auto adapter = make_adapter(p.base / "data");
  kiv::orchestrator::ProductionRun line;
  line.run_id = "bench";
  line.project_root = project.string();
  line.steps.push_back({"materials", "Import", "running", "", std::nullopt, std::nullopt});
  kiv::orchestrator::ProductionSource input;
  input.source_id = "s1";
  input.name = "Outfit.unitypackage";
  input.item_name = "Outfit";
  input.path = p.package.string();
  // The key "s1" has to agree with the source id above and with the choice below, since it is what
  // ties the three together.
  const std::map<std::string, kiv::orchestrator::ProductionSource> inputs{{"s1", input}};
  const std::vector<kiv::orchestrator::SourceChoice> choices{{"s1", kiv::orchestrator::SourceRole::Auto}};
  kiv::provider_host::MaterialImportTask task;
  // Success here means "not cancelled", so the import is never stopped early.
  task.fail_if_cancelled = []() -> kiv::Result<void, AppErrorV1> { return {}; };
  task.report_progress = [](kiv::json::Value) {};
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(project, ec);
    fs::create_directories(project / "Assets");
    state.ResumeTiming();
    // Only the statements from here to the end of the loop body are timed; emptying the project
    // happens while the timer is paused.
    auto prepared = kiv::provider_host::import_materials_into_work_project(*adapter, line, choices, inputs,
                                                                           std::nullopt, task);
    if (!prepared) {
      // SkipWithError only marks the run as failed and does not leave a range-based loop, hence
      // the break.
      state.SkipWithError(prepared.error().code.c_str());
      break;
    }
    // One source was chosen, so its result is at index 0. The count guards against a fast figure
    // from an import that left assets out.
    if (prepared->at(0).asset_paths.size() != kAssets) state.SkipWithError("wrong asset count");
    // Counts package bytes rather than extracted ones, as the tar benchmark does, so the two rates
    // compare directly.
    bytes += p.size;
  }
  std::error_code ec;
  fs::remove_all(project, ec);
  set_rate(state, bytes);
}
// Wall time is used because CPU time of this thread would leave out waiting and work done
// elsewhere.
BENCHMARK(BM_ImportMaterial)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The copy keeps the package's own layout of one folder per guid; unlike the import, nothing is
// placed by pathname.
void BM_TarXzfPlusCpR(benchmark::State& state) {
  const auto& p = bench_package();
  const fs::path extracted = p.base / "tar";
  const fs::path copied = p.base / "copy";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(extracted, ec);
    // The target has to be absent: given an existing folder, "cp -r" would copy into "copy/tar"
    // instead of creating "copy".
    fs::remove_all(copied, ec);
    // tar does not create the folder named by "-C", so it must exist beforehand.
    fs::create_directories(extracted);
    state.ResumeTiming();
    // The short circuit makes cp run only after tar has succeeded, and both commands fall inside
    // the timed part.
    if (!kiv::bench::run_quiet_tool({"tar", "-xzf", p.package.string(), "-C", extracted.string()}) ||
        !kiv::bench::run_quiet_tool({"cp", "-r", extracted.string(), copied.string()})) {
      state.SkipWithError("tar or cp failed");
      break;
    }
    bytes += p.size;
  }
  std::error_code ec;
  fs::remove_all(extracted, ec);
  fs::remove_all(copied, ec);
  set_rate(state, bytes);
}
// The work is done in child processes, whose CPU time the default clock of the benchmark does not
// count.
BENCHMARK(BM_TarXzfPlusCpR)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace material_import_bench
