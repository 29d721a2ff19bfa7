#include "provider-host/production_routes/staging_vpm_generator.hpp"

#include <system_error>

#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
namespace wh = acquisition::warehouse;

std::string generation_run_id(const fs::path& staging_folder) {
  return "genvpm-" + common::sha256_hex(common::path_to_utf8_lossy(staging_folder.filename())).substr(0, 16);
}

std::string_view material_failure_code(std::string_view detail) {
  return detail.substr(0, detail.find(": "));
}

Result<wh::GeneratedVpmPackage, wh::VpmGenerationFailure> StagingVpmGenerator::generate_vpm_through_staging_project(
    const wh::VpmGenerationRequest& request) {
  // A folder of this name that already exists may be anyone's: never reused.
  std::error_code ec;
  if (!fs::create_directory(request.staging_folder, ec) || ec) {
    return Err(wh::VpmGenerationFailure{"kiv.material.staging_failed", false});
  }
  fs::permissions(request.staging_folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Err(wh::VpmGenerationFailure{"kiv.material.staging_failed", false});

  unity_bridge::MaterialExecutorServices services = services_;
  services.staging_root = request.staging_folder / "staging";
  std::vector<unity_bridge::GenerateVpmEntry> entries;
  entries.reserve(request.sources.size());
  for (const auto& source : request.sources) entries.push_back({source.stored_path, source.artifact_sha256});
  static const std::atomic<bool> never_cancelled{false};
  const std::atomic<bool>& cancel = request.cancel ? *request.cancel : never_cancelled;

  auto generated = unity_bridge::generate_vpm_through_staging_project(
      services, entries, request.display_name, request.item_folder, request.staging_folder / "artefacts",
      generation_run_id(request.staging_folder), cancel);
  if (!generated) {
    const auto& failure = generated.error();
    return Err(wh::VpmGenerationFailure{std::string(material_failure_code(failure.detail)),
                                        failure.status == unity_bridge::MaterialOutcomeStatus::Cancelled});
  }
  return wh::GeneratedVpmPackage{std::move(generated->package_id), std::move(generated->artifact.archive_path),
                                 std::move(generated->artifact.archive_sha256)};
}

}  // namespace kiv::provider_host
