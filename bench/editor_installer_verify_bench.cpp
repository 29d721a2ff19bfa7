// Checking a Unity Editor installer (MD5 and SHA-256 together in one pass
// of 256 KiB blocks) against `md5sum` then `sha256sum` reading the same
// 1 GiB file. All read from the page cache after the first pass; the target
// is at most 1.1 times the summed time of the two programs.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/hash.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "project-manager/deployment/unity_editor_install.hpp"
#include "bench_support.hpp"

namespace editor_installer_verify_bench {

namespace pm = kiv::project_manager;

constexpr std::uint64_t kFileBytes = 1ull << 30;

// Every file counts as signed by Unity: the signer check is not measured.
class UnitySigned final : public kiv::platform::SignatureVerifier {
 public:
  std::optional<std::string> trusted_leaf_signer(int) const override { return "Unity Technologies ApS"; }
};

struct Fixture {
  kiv::bench::TempFolder folder;
  std::filesystem::path dir = folder.path();
  std::filesystem::path file;
  std::string md5;
  std::string sha256;

  Fixture() {
    file = dir / "UnitySetup64-2022.3.22f1.exe";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    kiv::common::Md5Hasher md5_hasher;
    kiv::common::Sha256Hasher sha_hasher;
    for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) {
      for (std::size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j / 64);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      md5_hasher.update(block);
      sha_hasher.update(block);
    }
    md5 = kiv::common::to_hex_lower(md5_hasher.finish());
    sha256 = kiv::common::to_hex_lower(sha_hasher.finish());
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_VerifyEditorInstaller(benchmark::State& state) {
  const Fixture& f = fixture();
  pm::EditorInstallerSettings settings;
  settings.global_md5 = f.md5;
  pm::InstallerServices services;
  services.signatures = std::make_shared<UnitySigned>();
  const pm::StepCallback report = [](const kiv::orchestrator::DeploymentActivity&) {
    return std::optional<pm::DeploymentCode>();
  };
  for (auto _ : state) {
    auto checked = pm::verify_editor_installer_file(f.file, kiv::orchestrator::EditorEdition::Global, settings,
                                                    services, report);
    if (!checked || checked->sha256 != f.sha256) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_VerifyEditorInstaller)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// md5sum, then sha256sum, as two runs of one iteration.
void BM_Md5sumThenSha256sum(benchmark::State& state) {
  const Fixture& f = fixture();
  kiv::orchestrator::SystemProcessRunner runner;
  auto options = kiv::orchestrator::new_child_process_options();
  options.arguments = {f.file.string()};
  options.run_time_limit = std::chrono::seconds(300);
  options.output_limit_bytes = 4096;
  for (auto _ : state) {
    options.program = "md5sum";
    auto md5 = runner.run_process(options);
    if (!md5 || md5->exit_code != 0 || md5->stdout_text.substr(0, 32) != f.md5) state.SkipWithError("md5sum failed");
    options.program = "sha256sum";
    auto sha = runner.run_process(options);
    if (!sha || sha->exit_code != 0 || sha->stdout_text.substr(0, 64) != f.sha256) {
      state.SkipWithError("sha256sum failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_Md5sumThenSha256sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace editor_installer_verify_bench
