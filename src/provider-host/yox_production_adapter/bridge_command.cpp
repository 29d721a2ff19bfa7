#include "provider-host/yox_production_adapter/bridge_command.hpp"

#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/json_equal.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "platform/editor_lock_probe.hpp"
#include "project-manager/known_packages/known_packages.hpp"
#include "provider-host/yox_production_adapter/asset_identity.hpp"
#include "provider-host/yox_production_adapter/bridge_previews.hpp"
#include "provider-host/yox_production_adapter/bridge_run_poll.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "unity-bridge/bridge/bridge_progress.hpp"
#include "unity-bridge/bridge/bridge_run.hpp"

namespace kiv::provider_host {

using orchestrator::AppErrorV1;
using orchestrator::BridgeOperation;
using orchestrator::new_yox_production_error;
namespace fs = std::filesystem;

namespace detail_bridge_command {

constexpr std::uint64_t kVpmManifestReadLimit = 16ull * 1024 * 1024;
constexpr std::uint64_t kMaterialReadLimit = 4ull * 1024 * 1024;
constexpr std::uint64_t kMaterialsReadTotal = 64ull * 1024 * 1024;

bool expects_fingerprint(BridgeOperation operation) {
  switch (operation) {
    case BridgeOperation::YoxAssemble:
    case BridgeOperation::YoxSdkFix:
    case BridgeOperation::YoxTextureImport:
    case BridgeOperation::YoxFtPatch:
    case BridgeOperation::YoxOutfitRemove:
    case BridgeOperation::YoxOptimizer:
      return true;
    default:
      return false;
  }
}

// The third '/'-piece of a preview path: its command id.
std::optional<std::string> preview_command_id(std::string_view path) {
  std::size_t first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::size_t third = path.find('/', second + 1);
  return std::string(path.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
}

// Package guidance for the materials the receipt found without their shader.
std::vector<orchestrator::Diagnostic> guide_missing_shader_materials(const fs::path& project, const json::Value& data,
                                                                     const std::map<std::string, std::string>& versions) {
  auto listed = data.find("missingShaderMaterials");
  if (listed == data.end() || !listed->is_array()) return {};
  std::vector<std::string> materials;
  std::uint64_t total = 0;
  for (const json::Value& entry : *listed) {
    if (!entry.is_string()) continue;
    const std::string& path = entry.get_ref<const std::string&>();
    if (!is_supported_package_asset_path(path) || !common::ends_with_ignore_ascii_case(path, ".mat")) continue;
    auto target = common::confine(project, path);
    if (!target) continue;
    auto bytes = common::read_file_bounded(*target, kMaterialReadLimit);
    if (!bytes) continue;
    // Past the total the remaining materials are skipped.
    if (total + bytes->size() > kMaterialsReadTotal) break;
    total += bytes->size();
    materials.push_back(std::move(*bytes));
  }
  if (materials.empty()) return {};
  return project_manager::collect_known_package_guid_matches(project_manager::known_package_rows(), materials,
                                                             &versions);
}

}  // namespace detail_bridge_command

std::uint32_t count_expected_import_assets(const std::vector<orchestrator::PreparedSource>& sources) {
  std::set<std::string> seen;
  for (const auto& source : sources) {
    for (const std::string& path : source.asset_paths) {
      seen.insert(path);
      std::string_view prefix = path;
      while (true) {
        std::size_t slash = prefix.rfind('/');
        if (slash == std::string_view::npos) break;
        prefix = prefix.substr(0, slash);
        if (prefix == "Assets") break;
        if (!seen.insert(std::string(prefix)).second) break;
      }
    }
  }
  return seen.size() > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                  : static_cast<std::uint32_t>(seen.size());
}

json::Value build_bridge_source_entries(const std::vector<orchestrator::PreparedSource>& sources) {
  json::Value entries = json::Value::array();
  for (const auto& source : sources) {
    json::Value entry = json::Value::object();
    entry["sourceId"] = source.source_id;
    entry["role"] = json::to_value(source.role);
    entry["assetPaths"] = source.asset_paths;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<json::Value, AppErrorV1> build_production_bridge_plan(const orchestrator::ProductionRun& line,
                                                             const std::optional<orchestrator::AssemblySelection>& selection,
                                                             const ProductionBridgeOptions& options) {
  json::Value plan = json::Value::object();
  plan["schemaVersion"] = "0.1";
  plan["runId"] = line.run_id;
  plan["sources"] = build_bridge_source_entries(line.sources);
  if (selection) {
    json::Value chosen = json::to_value(*selection);
    if (auto outfits = chosen.find("outfits"); outfits != chosen.end() && outfits->is_array()) {
      for (json::Value& outfit : *outfits) {
        if (!outfit.is_object()) continue;
        auto source = outfit.find("sourceId");
        if (source == outfit.end() || !source->is_string()) continue;
        for (const FitRequest& fit : options.fits) {
          if (fit.source_id != source->get_ref<const std::string&>()) continue;
          json::Value objects = json::Value::array();
          for (const auto& object : fit.objects) objects.push_back(json::to_value(object));
          outfit["fit"] = json::Value{{"objects", std::move(objects)}};
          break;
        }
      }
    }
    plan["selection"] = std::move(chosen);
  } else {
    plan["selection"] = nullptr;
  }
  if (options.apply_target) plan["applyTarget"] = json::to_value(*options.apply_target);
  if (options.texture_changes) {
    json::Value changes = json::Value::array();
    for (const auto& change : *options.texture_changes) changes.push_back(json::to_value(change));
    plan["textureChanges"] = std::move(changes);
  }
  if (options.sdk_fixes) plan["sdkFixes"] = *options.sdk_fixes;
  if (options.outfit_removal) plan["outfitRemoval"] = json::to_value(*options.outfit_removal);
  if (options.face_tracking_patch) plan["faceTrackingPatch"] = json::to_value(*options.face_tracking_patch);
  if (options.optimizer_enabled) plan["optimizer"] = json::Value{{"enabled", *options.optimizer_enabled}};
  return plan;
}

Result<void, AppErrorV1> check_observed_selection(json::Value& data) {
  auto observed = data.find("observedSelection");
  if (observed == data.end() || observed->is_null()) return {};
  const json::Value empty = {{"avatarPrefab", ""}, {"outfits", json::Value::array()}};
  if (json::equal_ignoring_member_order(*observed, empty)) {
    *observed = nullptr;
    return {};
  }
  if (observed->is_object()) {
    if (auto outfits = observed->find("outfits"); outfits != observed->end() && outfits->is_array()) {
      const json::Value empty_fit = {{"objects", json::Value::array()}};
      for (json::Value& outfit : *outfits) {
        if (!outfit.is_object()) continue;
        auto fit = outfit.find("fit");
        if (fit == outfit.end()) continue;
        if (!fit->is_null() && !json::equal_ignoring_member_order(*fit, empty_fit)) {
          return Err(new_yox_production_error("receipt_invalid",
                                              "An observed outfit carries unexpected fit request data."));
        }
        outfit.erase("fit");
      }
    }
  }
  auto read = json::from_value<orchestrator::AssemblySelection>(*observed);
  if (!read) return Err(orchestrator::yox_production_error_from_json_error("receipt_invalid", read.error().message));
  if (read->avatar_prefab.empty() || read->outfits.empty() || read->outfits.size() > 64) {
    return Err(new_yox_production_error("receipt_invalid", "Invalid observed scene selection."));
  }
  return {};
}

Result<std::map<std::string, std::string>, AppErrorV1> read_installed_package_versions(const fs::path& project,
                                                                                         std::string_view error_code) {
  auto path = common::confine(project, "Packages/vpm-manifest.json");
  if (!path) return Err(orchestrator::yox_production_error_from_io_error(error_code, path.error()));
  auto text = common::read_file_bounded(*path, detail_bridge_command::kVpmManifestReadLimit);
  if (!text) return Err(orchestrator::yox_production_error_from_io_error(error_code, text.error()));
  auto manifest = json::parse(*text);
  if (!manifest) return Err(orchestrator::yox_production_error_from_json_error(error_code, manifest.error()));
  auto locked = manifest->find("locked");
  if (!manifest->is_object() || locked == manifest->end() || !locked->is_object()) {
    return Err(new_yox_production_error(error_code, "Installed VPM lock is missing."));
  }
  std::map<std::string, std::string> versions;
  for (auto it = locked->begin(); it != locked->end(); ++it) {
    if (!it.value().is_object()) continue;
    auto version = it.value().find("version");
    if (version != it.value().end() && version->is_string()) versions[it.key()] = version->get<std::string>();
  }
  return versions;
}

void remove_stale_unity_lockfile(const YoxProductionAdapter& adapter, const fs::path& project) {
  if (is_work_project_open_in_editor(*adapter.services().lock_probe, project)) return;
  std::error_code ignored;
  fs::remove(project / kUnityLockFile, ignored);
}

void prune_preview_folders(const fs::path& project, const std::vector<std::string>& referenced) {
  std::set<std::string> keep;
  for (const std::string& path : referenced) {
    if (auto id = detail_bridge_command::preview_command_id(path)) keep.insert(std::move(*id));
  }
  // ".kiv" and "previews" are opened without following a link and each
  // folder is removed relative to the opened one: a linked ".kiv" or
  // ".kiv/previews", or one put in place meanwhile, is never entered.
  auto root = common::Directory::open(project, /*follow_link=*/true);
  if (!root) return;
  auto kiv = root->open_child(".kiv");
  if (!kiv) return;
  auto previews = kiv->open_child("previews");
  if (!previews) return;
  auto listed = previews->list(std::numeric_limits<std::size_t>::max());
  if (!listed) return;
  const fs::path shown = project / ".kiv" / "previews";
  for (const common::DirectoryEntry& entry : *listed) {
    if (entry.kind != common::FileKind::Directory) continue;  // files and links stay
    if (keep.count(common::to_utf8_lossy(entry.name)) != 0) continue;
    // Links inside are removed as links, never followed; a mount point
    // inside stays, with what is mounted there.
    (void)common::remove_child_tree_robust(*previews, entry.name, shown);
  }
}

Result<ProductionBridgeReceipt, AppErrorV1> run_production_bridge_command(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line, BridgeOperation operation,
    const std::optional<orchestrator::AssemblySelection>& selection, const ProductionBridgeOptions& options,
    ProductionStepContext& step) {
  const ProductionAdapterServices& services = adapter.services();
  const ProductionReceiptChecks& checks = services.checks;
  const fs::path project = common::path_from_utf8(line.project_root);

  auto editor = require_verified_production_editor(*services.editor_verifier, line.editor.path);
  if (!editor) return Err(std::move(editor.error()));
  if (is_work_project_open_in_editor(*services.lock_probe, project)) {
    return Err(new_yox_production_error("project_open",
                                        "Close this project's Unity Editor, then reinspect before production."));
  }
  remove_stale_unity_lockfile(adapter, project);
  if (auto installed = install_bridge_package(project, services.bridge_tables); !installed) {
    return Err(std::move(installed.error()));
  }
  prune_preview_folders(project, checks.read_line_facts_previews(line));
  (void)adapter.ensure_unity_licensing_client();  // its outcome does not stop the command

  const std::string command_id = line.run_id + "-" + orchestrator::make_time_ordered_uuid_text();
  auto plan = build_production_bridge_plan(line, selection, options);
  if (!plan) return Err(std::move(plan.error()));
  const std::string plan_text = json::write_pretty(*plan);

  const std::string plan_ref = ".kiv/bridge/" + command_id + ".yox-plan.json";
  auto plan_path = common::confine(project, plan_ref);
  if (!plan_path) return Err(orchestrator::yox_production_error_from_io_error("request_failed", plan_path.error()));
  common::AtomicWriteOptions write_options;
  write_options.temp_suffix = ".pending";
  write_options.temp_replaces_extension = true;
  write_options.create_parent_directories = true;
  if (auto written = common::write_file_atomic(*plan_path, plan_text, write_options); !written) {
    return Err(orchestrator::yox_production_error_from_io_error("request_failed", written.error()));
  }

  std::optional<std::uint32_t> total;
  if (operation == BridgeOperation::YoxPrepare && step.step_key() == "inspect") {
    total = count_expected_import_assets(line.sources);
  }
  orchestrator::BridgeCommand request;
  request.schema_version = 5;
  request.command_id = command_id;
  request.operation = operation;
  request.project_id = line.run_id;
  request.dry_run = operation == BridgeOperation::YoxInspect;
  if (detail_bridge_command::expects_fingerprint(operation)) request.expected_project_fingerprint = line.unity_fingerprint;
  request.payload.plan_hash = common::sha256_hex(plan_text);
  request.payload.plan_ref = plan_ref;

  unity_bridge::BridgeRunOptions run_options = new_bridge_run_options(line.editor.path);
  run_options.process_runner = services.process_runner;
  run_options.production_entry = true;

  BridgePollState poll;
  poll.log = unity_bridge::bridge_run_paths(project, command_id, total, services.clock);
  const WaitClock& wait_clock = *services.wait_clock;
  auto run = unity_bridge::run_bridge_command(run_options, project, request,
                                              [&] { return poll_bridge_run(poll, wait_clock, step); });
  remove_stale_unity_lockfile(adapter, project);
  if (!run) return Err(classify_bridge_run_failure(run.error(), step, project, command_id));

  const orchestrator::UnityResult& result = *run;
  if (result.schema_version != 5 || result.command_id != command_id) {
    return Err(new_yox_production_error("receipt_invalid", "Bridge returned another command/version."));
  }
  if (result.status != orchestrator::UnityResultStatus::Succeeded) {
    std::string detail;
    for (std::size_t i = 0; i < result.diagnostics.size(); ++i) {
      if (i > 0) detail += "\n";
      detail += result.diagnostics[i].message;
    }
    return Err(new_yox_production_error("bridge_failed", std::move(detail)));
  }
  auto bytes = common::read_file_bounded(unity_bridge::bridge_result_path(project, command_id),
                                         unity_bridge::kBridgeResultReadLimit);
  if (!bytes) return Err(orchestrator::yox_production_error_from_io_error("receipt_invalid", bytes.error()));
  auto raw = json::parse(*bytes);
  if (!raw) return Err(orchestrator::yox_production_error_from_json_error("receipt_invalid", raw.error()));
  const json::Value operation_text = json::to_value(operation);
  const json::Value returned = raw->is_object() && raw->contains("operation") ? (*raw)["operation"] : json::Value();
  if (!json::equal_ignoring_member_order(returned, operation_text)) {
    return Err(new_yox_production_error("receipt_invalid", "Bridge returned another operation."));
  }

  json::Value data = result.data.is_object() ? result.data : json::Value::object();
  if (data.contains("textureMemory")) {
    if (auto checked = checks.read_texture_memory_report(data["textureMemory"]); !checked) return Err(std::move(checked.error()));
  }
  if (data.contains("faceTracking")) {
    if (auto checked = checks.read_face_tracking_evidence(data["faceTracking"]); !checked) return Err(std::move(checked.error()));
  }
  if (auto checked = checks.read_outfit_removal_evidence(data); !checked) return Err(std::move(checked.error()));
  if (auto checked = checks.parse_optimizer_warnings(data, operation == BridgeOperation::YoxOptimizer); !checked) {
    return Err(std::move(checked.error()));
  }

  auto left_out = collect_bridge_previews(checks.check_bridge_preview_file, data, project, command_id);
  if (!left_out) return Err(std::move(left_out.error()));
  std::vector<orchestrator::Diagnostic> diagnostics = result.diagnostics;
  if (!left_out->empty()) {
    diagnostics.push_back({"yox.preview.failed", orchestrator::DiagnosticSeverity::Warning,
                           fmt::format("{} preview images were left out because their files are missing or too large.",
                                       left_out->size())});
  }
  if (auto checked = checks.parse_recipe_inspection_receipt(data); !checked) return Err(std::move(checked.error()));

  const json::Value prefabs_value = data.contains("prefabs") ? data["prefabs"] : json::Value();
  auto prefabs = json::read_value<std::vector<orchestrator::PrefabCandidate>>(prefabs_value, json::ReadCtx{});
  if (!prefabs) return Err(orchestrator::yox_production_error_from_json_error("receipt_invalid", prefabs.error().message));
  if (auto checked = orchestrator::check_parameter_budget_evidence(*prefabs); !checked) return Err(std::move(checked.error()));
  if (auto checked = checks.check_footprint_evidence(*prefabs); !checked) return Err(std::move(checked.error()));

  auto fingerprint = data.find("projectFingerprint");
  if (fingerprint == data.end() || !fingerprint->is_string() || fingerprint->get_ref<const std::string&>().empty()) {
    return Err(new_yox_production_error("receipt_invalid", "Missing project fingerprint."));
  }
  auto editor_version = data.find("editorVersion");
  if (editor_version == data.end() || !editor_version->is_string()) {
    return Err(new_yox_production_error("receipt_invalid", "Missing actual Editor version."));
  }
  ProductionBridgeReceipt receipt;
  receipt.project_fingerprint = fingerprint->get<std::string>();
  receipt.editor_version = editor_version->get<std::string>();

  auto versions = read_installed_package_versions(project);
  if (!versions) return Err(std::move(versions.error()));
  if (auto checked = check_observed_selection(data); !checked) return Err(std::move(checked.error()));
  for (auto& guide : detail_bridge_command::guide_missing_shader_materials(project, data, *versions)) {
    diagnostics.push_back(std::move(guide));
  }

  receipt.prefabs = std::move(*prefabs);
  json::Value package_versions = json::Value::object();
  for (const auto& [id, version] : *versions) package_versions[id] = version;
  json::Value diagnostic_values = json::Value::array();
  for (const auto& diagnostic : diagnostics) diagnostic_values.push_back(json::to_value(diagnostic));
  receipt.evidence = json::Value::object();
  receipt.evidence["facts"] = std::move(data);
  receipt.evidence["packageVersions"] = std::move(package_versions);
  receipt.evidence["diagnostics"] = std::move(diagnostic_values);
  receipt.evidence["officialSdkChecks"] = "not_run";
  receipt.evidence["visualReview"] = "pending";
  return receipt;
}

}  // namespace kiv::provider_host
