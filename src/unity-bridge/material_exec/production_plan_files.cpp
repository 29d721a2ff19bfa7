/*
 * Puts approved production work on disk under the project's `.kiv` folder and builds the bridge
 * command that points at it. Control passes through write_production_plan first, because the
 * WrittenPlan it returns supplies the command's plan reference and hash; the command builder then
 * checks its preconditions before it fills in a field. Staging a source package stands apart from
 * that path and shares just the command id check with it. No state is kept between calls: files
 * and return values carry everything.
 */
#include "unity-bridge/material_exec/production_plan_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"
#include "unity-bridge/material_exec/unity_package.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;

namespace detail_production_plan_files {

// The command id becomes part of a file or folder name; one that could
// name another place ("../x", "a/b") is refused.
bool command_id_names_a_path(std::string_view command_id) {
  // The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal
  // would end before it. "a..b" passes, since without a separator it is an ordinary name.
  return command_id == "." || command_id == ".." ||
         command_id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

constexpr std::string_view kCommandIdPathMessage = "command_id must not contain path separators";

}  // namespace detail_production_plan_files

Result<WrittenPlan, std::string> write_production_plan(const fs::path& project_root,
                                                       std::string_view command_id,
                                                       std::string_view plan_text) {
  if (command_id.empty()) return Err(std::string("command_id is required"));
  if (detail_production_plan_files::command_id_names_a_path(command_id)) {
    return Err(std::string(detail_production_plan_files::kCommandIdPathMessage));
  }
  // Parsing serves the version check alone. The bytes written and hashed below are `plan_text`
  // itself, because a re-serialized document could differ in spacing or key order and so in
  // digest.
  auto parsed = json::parse(plan_text);
  if (!parsed) return Err("计划文档不是合法 JSON：" + parsed.error().to_string());
  const json::Value& plan = *parsed;
  // The tests run in this order because each relies on the one before, and get_ref below needs a
  // string. A numeric 0.3 is refused just like a missing version.
  if (!plan.is_object() || !plan.contains("schemaVersion") || !plan["schemaVersion"].is_string()) {
    return Err(std::string("计划文档缺少 schemaVersion"));
  }
  const auto& version = plan["schemaVersion"].get_ref<const std::string&>();
  if (version != kProductionPlanSchemaVersion) {
    return Err("计划 schemaVersion " + version + " 不在支持集合内");
  }

  const fs::path bridge = project_root / ".kiv" / "bridge";
  if (auto made = common::create_private_directories(bridge); !made) {
    return Err("job 目录创建失败：" + made.error().message);
  }
  const std::string file_name = "plan-" + std::string(command_id) + ".json";
  const fs::path target = bridge / common::path_from_utf8(file_name);
  // The temporary file sits beside the target, so a half-written plan never stands under the name
  // the command refers to. If the write fails, a plan placed earlier under the same id stays as it
  // was.
  const fs::path temp = bridge / common::path_from_utf8(file_name + ".tmp");
  if (auto written = common::write_file_in_place(temp, plan_text); !written) {
    return Err("临时文件写入失败：" + written.error().message);
  }
  if (auto placed = common::replace_file(temp, target); !placed) {
    return Err("计划文件落位失败：" + common::error_text(placed.error()));
  }
  // The reference is relative to the project and uses forward slashes on every platform, unlike
  // `target`.
  return WrittenPlan{".kiv/bridge/" + file_name, digest_bytes_sha256(plan_text)};
}

Result<void, std::string> production_job_request(
    std::string_view command_id, std::string_view project_id, bool dry_run,
    const std::optional<std::string>& expected_project_fingerprint, const WrittenPlan& /*plan*/,
    std::string_view plan_schema_version) {
  if (command_id.empty() || project_id.empty()) return Err(std::string("command_id/project_id 必填"));
  if (plan_schema_version != kProductionPlanSchemaVersion) {
    return Err("计划 schemaVersion " + std::string(plan_schema_version) + " 不在支持集合内");
  }
  // A dry run may leave the fingerprint out. For a real run just its presence is checked here; the
  // value is not compared with the project.
  if (!dry_run && !expected_project_fingerprint) {
    return Err(std::string("实跑必须提供 expectedProjectFingerprint（乐观锁）"));
  }
  return ok;
}

Result<orchestrator::BridgeCommand, std::string> build_production_job_bridge_command(
    std::string_view command_id, std::string_view project_id, bool dry_run,
    const std::optional<std::string>& expected_project_fingerprint, const WrittenPlan& plan,
    std::string_view plan_schema_version) {
  // The checks come first, so a refused request returns its message and no partly filled command.
  KIV_TRY_VOID(production_job_request(command_id, project_id, dry_run, expected_project_fingerprint,
                                      plan, plan_schema_version));
  orchestrator::BridgeCommand command;
  // This is the version of the command record, separate from the plan's own version set in the
  // payload below.
  command.schema_version = 3;
  command.command_id = std::string(command_id);
  command.operation = orchestrator::BridgeOperation::ExecuteProductionJob;
  command.project_id = std::string(project_id);
  command.dry_run = dry_run;
  command.expected_project_fingerprint = expected_project_fingerprint;
  command.payload.plan_hash = plan.plan_hash;
  command.payload.plan_schema_version = std::string(plan_schema_version);
  command.payload.plan_ref = plan.plan_ref;
  return command;
}

Result<StagedImports, std::string> stage_production_imports(const fs::path& source_artifact,
                                                            const fs::path& project_root,
                                                            std::string_view command_id,
                                                            std::string_view expected_digest) {
  if (command_id.empty()) return Err(std::string("command_id 必填"));
  if (detail_production_plan_files::command_id_names_a_path(command_id)) {
    return Err(std::string(detail_production_plan_files::kCommandIdPathMessage));
  }
  auto actual = sha256_file_hex(source_artifact);
  if (!actual) return Err("来源物读取失败：" + actual.error().to_string());
  // The comparison is plain text, so `expected_digest` must have the exact form that
  // sha256_file_hex returns. It precedes the extraction, so a changed package leaves no staging
  // folder behind.
  if (*actual != expected_digest) {
    return Err(fmt::format("来源物哈希漂移（期望 {}，实际 {}）", expected_digest, *actual));
  }
  const fs::path folder = project_root / ".kiv" / "imports" / ("prodjob-" + std::string(command_id));
  if (auto extracted = extract_unity_package(source_artifact, folder); !extracted) {
    return Err("来源物解包失败：" + extracted.error().to_string());
  }
  // The manifest lists the digest and path of each extracted file, so this one digest stands for
  // the staged contents as a whole.
  auto manifest = sha256_file_hex(folder / "manifest.sha256");
  if (!manifest) return Err("manifest 摘要计算失败：" + manifest.error().to_string());
  return StagedImports{common::path_to_utf8_lossy(folder), std::move(manifest).value()};
}

}  // namespace kiv::unity_bridge
