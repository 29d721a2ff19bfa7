/*
 * Carries out one approved plan: it checks the stored plan and recipe, sends the plan to the
 * bridge under the project lock, compares the returned steps with the planned jobs and stores one
 * build record. run_plan_execution_task drives the sequence and returns at the first error, so its
 * checks come before the plan file is written or the bridge runs. The lock covers just the plan
 * file and the bridge call; reconciliation and the record work on the returned data after its
 * release. A run the bridge reports as unsuccessful is still recorded, with status "failed".
 */
#include "provider-host/plan_routes/plan_execution.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/editor_targets/editor_targets.hpp"
#include "orchestrator/records/production_evidence.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project-manager/projects/project_lock.hpp"
#include "unity-bridge/bridge/bridge_runner.hpp"
#include "unity-bridge/material_exec/production_plan_files.hpp"

namespace kiv::provider_host {

using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;

namespace detail_plan_execution {

AppErrorV1 error(const char* code, ErrorCategory category, const char* key, const std::string& correlation_id) {
  return orchestrator::new_app_error(code, category, key, correlation_id);
}

AppErrorV1 error_with_detail(const char* code, ErrorCategory category, const char* key,
                             const std::string& correlation_id, std::string detail) {
  return orchestrator::app_error_with_param(error(code, category, key, correlation_id), "detail",
                                            orchestrator::ParamValue(std::move(detail)));
}

// The pointer leads into the given value, so it holds only while that value lives unchanged. A
// member that is present with null gives a pointer to that null, not nullptr; callers that treat
// null as missing must test for it.
const json::Value* member(const json::Value& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const json::Value& value, const char* key) {
  const json::Value* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Keeps the key present in the record even when the source lacks it, with null as its value.
json::Value copy_or_null(const json::Value& value, const char* key) {
  const json::Value* found = member(value, key);
  return found ? *found : json::Value(nullptr);
}

// Equality is exact down to the build and the China revision, so 2022.3.22f1 does not satisfy
// 2022.3.22f2; no range or newer-is-fine rule applies.
bool same_versions(const orchestrator::UnityVersion& a, const orchestrator::UnityVersion& b) {
  return a.year == b.year && a.minor == b.minor && a.patch == b.patch && a.release_letter == b.release_letter &&
         a.build == b.build && a.china_revision == b.china_revision;
}

std::string now_text() { return orchestrator::format_rfc3339_millis(orchestrator::precise_system_now()); }

// Both members missing, or both present and equal as JSON values.
bool same_pair(const json::Value& a, const json::Value& b, const char* key) {
  const json::Value* x = member(a, key);
  const json::Value* y = member(b, key);
  // A member missing on one side differs from a null on the other: {} against {"artifactSha256":
  // null} is not the same pair.
  if (!x || !y) return !x && !y;
  return *x == *y;
}

std::string text_or(const json::Value* value, const char* fallback) {
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// The bridge's answer together with what is derived from it once, so that the record and the
// reconciliation use the same status, diagnostics and error code.
struct BridgeOutcome {
  orchestrator::UnityResult result;
  // One of "succeeded", "succeeded_with_warnings" and "failed".
  std::string overall_status;
  json::Value diagnostics = json::Value::array();
  // The code of the first Error diagnostic in the bridge's order; it becomes the rejectReason of
  // failed jobs.
  std::optional<std::string> first_error_code;
};

// Writes the plan file and runs the bridge command, holding the project lock
// from before the plan file until the bridge has answered, so that no other
// job or material change drives this project meanwhile.
Result<BridgeOutcome, AppErrorV1> run_bridge_command(const PlanExecutionInputs& inputs, const json::Value& plan,
                                                     const std::string& command_id, const std::string& recipe_id,
                                                     const std::string& plan_schema_version) {
  const std::string& correlation_id = inputs.correlation_id;
  const std::string plan_text = json::write_pretty(plan);

  KIV_TRY(project_manager::ProjectLock held,
          acquire_bridge_project_lock(inputs.project_path, inputs.provider_instance_id, correlation_id));
  // The guard is declared after the lock it points to and is therefore destroyed first, while the
  // lock still exists. Each return below, with or without an error, releases the lock through it.
  ProjectLockRelease release{&held};

  auto written = unity_bridge::write_production_plan(inputs.project_path, command_id, plan_text);
  if (!written) {
    return Err(error_with_detail("kiv.job.plan_file_failed", ErrorCategory::Internal, "errors.job.planFileFailed",
                                 correlation_id, written.error()));
  }
  // The fingerprint is optional: a plan without a text at fingerprint.expectedProjectFingerprint
  // sends the command with none, and that is not an error.
  std::optional<std::string> expected_fingerprint;
  if (const json::Value* fingerprint = member(plan, "fingerprint")) {
    if (const std::string* text = text_member(*fingerprint, "expectedProjectFingerprint")) {
      expected_fingerprint = *text;
    }
  }
  auto command = unity_bridge::build_production_job_bridge_command(
      command_id, recipe_id, false, expected_fingerprint, *written, plan_schema_version);
  if (!command) {
    return Err(error_with_detail("kiv.job.command_failed", ErrorCategory::Internal, "errors.job.commandFailed",
                                 correlation_id, command.error()));
  }
  // If the bridge gives no result, the task ends with this error and no build record is stored,
  // although the plan file has already been written.
  auto ran = inputs.bridge_runner->run(inputs.project_path, *command);
  if (!ran) {
    return Err(error_with_detail("kiv.job.bridge_failed", ErrorCategory::ExternalFailure, "errors.job.bridgeFailed",
                                 correlation_id, ran.error().to_string()));
  }
  BridgeOutcome outcome;
  outcome.result = std::move(ran).value();
  bool warning = false;
  for (const auto& diagnostic : outcome.result.diagnostics) {
    if (diagnostic.severity == orchestrator::DiagnosticSeverity::Warning) warning = true;
    // Later errors do not replace the first code; they still reach the record through the
    // diagnostics array.
    if (diagnostic.severity == orchestrator::DiagnosticSeverity::Error && !outcome.first_error_code) {
      outcome.first_error_code = diagnostic.code;
    }
    outcome.diagnostics.push_back(json::to_value(diagnostic));
  }
  // Only the bridge's own status decides failure. Warnings merely split the success case, so a
  // failed run with warnings is plain "failed".
  if (outcome.result.status != orchestrator::UnityResultStatus::Succeeded) {
    outcome.overall_status = "failed";
  } else {
    outcome.overall_status = warning ? "succeeded_with_warnings" : "succeeded";
  }
  return outcome;
}

}  // namespace detail_plan_execution

// Text for the error parameter of a refused plan; a status that is missing or not a text reads as
// "unknown".
std::string plan_status_param(const json::Value& plan) {
  const std::string* status = detail_plan_execution::text_member(plan, "status");
  return status ? *status : std::string("unknown");
}

Result<void, AppErrorV1> check_plan_environment(const json::Value& recipe, const ProductionEditorState& editor,
                                                const std::string& correlation_id) {
  using namespace detail_plan_execution;
  // Compares the recipe's Unity version constraint with the editor state. It passes only when
  // there is no usable constraint or a confirmed editor matches it exactly; the other states each
  // end in an error with their own detail text.
  const json::Value* environment = member(recipe, "environment");
  const std::string* constraint_text = environment ? text_member(*environment, "unityVersionConstraint") : nullptr;
  // A recipe without a constraint text, or with one that does not parse, sets no requirement here,
  // so the editor state is not looked at.
  if (!constraint_text) return ok;
  auto constraint = orchestrator::parse_unity_version(*constraint_text);
  if (!constraint) return ok;

  // Gives each mismatch the same code and the required version, leaving the detail text to tell
  // them apart. It captures constraint_text by reference, which points into the recipe, so it must
  // not outlive this call.
  auto unmet = [&](std::string reason) {
    AppErrorV1 out = error("kiv.job.environment_unmet", ErrorCategory::Validation, "errors.job.environmentUnmet",
                           correlation_id);
    out = orchestrator::app_error_with_param(std::move(out), "requiredVersion",
                                             orchestrator::ParamValue(*constraint_text));
    return orchestrator::app_error_with_param(std::move(out), "detail", orchestrator::ParamValue(std::move(reason)));
  };
  if (const auto* confirmed = std::get_if<EditorConfirmed>(&editor)) {
    // The version is taken from the editor's path, not asked of the program, so an installation
    // folder without a version in its name cannot meet a constraint.
    auto found = orchestrator::find_unity_version_in_path(common::path_from_utf8(confirmed->executable_path));
    // Empty both when the path holds no version and when the one found does not parse. Past the
    // next check, found is therefore set and may be dereferenced.
    auto version = found ? orchestrator::parse_unity_version(*found) : std::nullopt;
    if (!version) {
      return Err(unmet("the confirmed editor path carries no parseable Unity version; the constraint cannot be "
                       "verified and the editor is never silently used"));
    }
    if (!same_versions(*version, *constraint)) {
      return Err(unmet("the confirmed editor carries version " + *found + ", but the recipe requires " +
                       *constraint_text));
    }
    return ok;
  }
  if (const auto* awaiting = std::get_if<EditorAwaitingConfirmation>(&editor)) {
    return Err(unmet("the detected production-target editor (" + awaiting->version_text +
                     ") awaits the first-use confirmation in setup; production execution stays unavailable"));
  }
  if (std::holds_alternative<EditorNoneDetected>(editor)) {
    return Err(unmet("no Unity editor installation detected on this machine"));
  }
  if (const auto* off = std::get_if<EditorOffTarget>(&editor)) {
    std::string joined;
    // The separator goes before each text but the first, so two editors read as "a, b".
    for (const std::string& text : off->detected) joined += (joined.empty() ? "" : ", ") + text;
    return Err(unmet("the detected editors are off target: " + joined +
                     "; install the production target or confirm a verified editor in setup"));
  }
  // The one state left. std::get throws for another alternative, so a new editor state needs its
  // own branch above this line.
  const auto& failed = std::get<EditorCheckFailed>(editor);
  // Here the detection itself failed and nothing is known about the version, hence a separate code
  // instead of the unmet one.
  AppErrorV1 out = error_with_detail("kiv.job.environment_check_failed", ErrorCategory::ExternalFailure,
                                     "errors.job.environmentCheckFailed", correlation_id, failed.error);
  out.recoverable = true;
  return Err(std::move(out));
}

Reconciliation reconcile_receipt(const json::Value& plan, const json::Value& result_data,
                                 const ReceiptInputs& receipt) {
  using namespace detail_plan_execution;
  // Static, so that the references below have an empty array to bind to when the plan or the
  // result carries no usable list.
  static const json::Value kEmpty = json::Value::array();
  // Steps are matched to jobs by position, not by id. Executed and failed steps become job
  // entries; differences become deviations. For three jobs answered by executed, failed and
  // skipped, two entries result, the skip after the failure adds no guard_skip, and one
  // partial_completion names the third job with "2 of 3".
  const json::Value* jobs_member = member(plan, "jobs");
  const json::Value& jobs = jobs_member && jobs_member->is_array() ? *jobs_member : kEmpty;
  const json::Value* steps_member = member(result_data, "steps");
  const json::Value& steps = steps_member && steps_member->is_array() ? *steps_member : kEmpty;

  Reconciliation out;
  auto deviation = [&out](json::Value job_id, const char* kind, std::string detail) {
    json::Value entry = json::Value::object();
    entry["jobId"] = std::move(job_id);
    entry["deviationKind"] = kind;
    entry["detail"] = std::move(detail);
    out.deviations.push_back(std::move(entry));
  };
  bool failed_step = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const json::Value& step = steps[i];
    // Surplus steps are reported once for the whole receipt, hence the break. With three jobs and
    // five steps, this happens at index 3 and names the last job's id; a fresh id stands in when
    // there is no job or the last one has no jobId.
    if (i >= jobs.size()) {
      json::Value job_id = !jobs.empty() && member(jobs.back(), "jobId")
                               ? *member(jobs.back(), "jobId")
                               : json::Value(orchestrator::make_time_ordered_uuid_text());
      deviation(std::move(job_id), "partial_completion",
                "bridge returned " + std::to_string(steps.size()) + " steps but the plan declares " +
                    std::to_string(jobs.size()) + " jobs; surplus steps have no planned identity");
      break;
    }
    const json::Value& job = jobs[i];
    const std::string* status = text_member(step, "status");
    // A step without a status text, like one with an unknown status below, leaves no entry; it
    // shows up only in the shortfall counted after the loop.
    if (!status) continue;
    std::string entry_status;
    if (*status == "skipped" || *status == "pending") {
      // After a failed step, skipped and pending steps are taken as its consequence. Only a skip
      // before the first failure is reported as a guard_skip of its own.
      if (!failed_step) {
        const std::string* warning = text_member(step, "warning");
        deviation(copy_or_null(job, "jobId"), "guard_skip",
                  warning && !warning->empty() ? *warning : "bridge skipped this job before execution");
      }
      continue;
    }
    if (*status == "failed") {
      // Never reset, so it holds for the rest of the steps.
      failed_step = true;
      entry_status = "failed";
    } else if (*status == "executed") {
      entry_status = "succeeded";
    } else {
      continue;
    }

    std::optional<json::Value> declared;
    if (const json::Value* inputs = member(job, "inputs")) {
      if (const json::Value* source = member(*inputs, "resolvedSource")) declared = *source;
    }
    // Starts from the planned source, which stands if the receipt names none. A job that declares
    // no source counts as using the original without an artifact hash.
    json::Value used = declared ? *declared : json::Value{{"sourceKind", "original"}, {"artifactSha256", nullptr}};
    // Removed from the copy only; declared stays whole for the comparison below.
    if (used.is_object()) json::swap_remove(used, "fallbackUsed");
    const json::Value* received = member(step, "resolvedSource");
    if (received && !received->is_null()) {
      // A source reported for a job that declared none also counts as a deviation. Only the kind
      // and the hash are compared, so a different warehouseItemId alone raises nothing.
      const bool same = declared && same_pair(*declared, *received, "sourceKind") &&
                        same_pair(*declared, *received, "artifactSha256");
      if (!same) {
        const std::string declared_kind =
            declared ? text_or(member(*declared, "sourceKind"), "no declared source") : "no declared source";
        deviation(copy_or_null(job, "jobId"), "source_fallback",
                  "receipt consumed sourceKind=" + text_or(member(*received, "sourceKind"), "unknown") +
                      " artifactSha256=" + text_or(member(*received, "artifactSha256"), "null") +
                      " but the plan declares " + declared_kind);
      }
      // What the receipt reports replaces the planned source, whether or not the two agree. Only
      // these three members are kept, each null when the receipt lacks it.
      used = json::Value::object();
      used["sourceKind"] = copy_or_null(*received, "sourceKind");
      used["artifactSha256"] = copy_or_null(*received, "artifactSha256");
      used["warehouseItemId"] = copy_or_null(*received, "warehouseItemId");
    }

    json::Value entry = json::Value::object();
    entry["jobId"] = copy_or_null(job, "jobId");
    entry["kind"] = copy_or_null(job, "kind");
    entry["commandId"] = receipt.command_id;
    entry["planHash"] = receipt.plan_hash;
    entry["dryRun"] = false;
    entry["replayed"] = receipt.replayed;
    entry["status"] = entry_status;
    entry["resolvedSourceUsed"] = std::move(used);
    // The paths belong to the whole run, so each entry carries the same full list; they cannot be
    // attributed to a single job from here.
    entry["changedPaths"] = receipt.changed_paths;
    // The run's diagnostics are likewise not split by job: a failed entry gets all of them, a
    // succeeded one an empty array.
    entry["diagnostics"] = entry_status == "failed" ? receipt.diagnostics : json::Value::array();
    if (entry_status == "failed") entry["rejectReason"] = receipt.first_error_code.value_or("unknown");
    out.jobs.push_back(std::move(entry));
  }
  // The comparison also keeps the index below in range. With no steps at all and two planned jobs,
  // it names the first job and says "0 of 2".
  if (out.jobs.size() < jobs.size()) {
    deviation(copy_or_null(jobs[out.jobs.size()], "jobId"), "partial_completion",
              "receipt prefix covers " + std::to_string(out.jobs.size()) + " of " + std::to_string(jobs.size()) +
                  " planned jobs (top-level status: " + receipt.overall_status + ")");
  }
  return out;
}

std::string compute_local_resolution_digest(const json::Value& plan) {
  using namespace detail_plan_execution;
  // The digest covers each job's inputs in plan order and the target's resolved source, nothing
  // else: a changed job id or kind leaves it as it is, while reordered jobs with different inputs
  // change it.
  json::Value inputs = json::Value::array();
  if (const json::Value* jobs = member(plan, "jobs"); jobs && jobs->is_array()) {
    for (const json::Value& job : *jobs) {
      const json::Value* value = member(job, "inputs");
      // A job without inputs is hashed as null instead of being left out, so the number and
      // positions of the jobs still count.
      inputs.push_back(value ? *value : json::Value(nullptr));
    }
  }
  json::Value target(nullptr);
  if (const json::Value* plan_target = member(plan, "target")) {
    if (const json::Value* source = member(*plan_target, "resolvedSource")) target = *source;
  }
  json::Value subject = json::Value::object();
  subject["jobs"] = std::move(inputs);
  subject["target"] = std::move(target);
  return orchestrator::digest_json_value_sha256(subject);
}

Result<json::Value, AppErrorV1> run_plan_execution_task(const PlanExecutionInputs& inputs) {
  using namespace detail_plan_execution;
  const std::string& correlation_id = inputs.correlation_id;

  // 1-3: the plan is stored, approved and unchanged since approval.
  auto read = orchestrator::read_approved_plan(*inputs.plans, inputs.plan_id);
  if (!read) {
    return Err(error_with_detail("kiv.plan.store_failed", ErrorCategory::Internal, "errors.plan.storeFailed",
                                 correlation_id, read.error().text));
  }
  // Two layers are unwrapped: the outer result tells whether the store could be read, the inner
  // optional whether the plan exists.
  if (!*read) return Err(error("kiv.plan.not_found", ErrorCategory::Validation, "errors.plan.notFound", correlation_id));
  // Moved out once and constant from here on, because pointers into it, such as status and
  // recipe_id_text, are held across the steps below.
  const json::Value plan = std::move(**read);
  const std::string* status = text_member(plan, "status");
  if (!status || *status != "approved") {
    return Err(orchestrator::app_error_with_param(
        error("kiv.plan.not_approved", ErrorCategory::Conflict, "errors.plan.notApproved", correlation_id), "status",
        orchestrator::ParamValue(plan_status_param(plan))));
  }
  // Computed from the document as read now and compared with the hash stored in it. A plan without
  // a planHash text is refused like one whose hash differs. The computed value goes on into the
  // job entries and the record.
  const std::string plan_hash = orchestrator::compute_plan_hash(plan);
  const std::string* stored_hash = text_member(plan, "planHash");
  if (!stored_hash || *stored_hash != plan_hash) {
    return Err(error("kiv.plan.hash_mismatch", ErrorCategory::Conflict, "errors.plan.hashMismatch", correlation_id));
  }

  // 4-6: the stored recipe is at the revision the plan was made for.
  const std::string* recipe_id_text = text_member(plan, "recipeId");
  const std::string recipe_id = recipe_id_text ? *recipe_id_text : std::string();
  // Revision 1 is assumed unless the plan holds an unsigned JSON integer; a negative number or a
  // text also leaves 1.
  std::uint64_t expected_revision = 1;
  if (const json::Value* revision = member(plan, "recipeRevision"); revision && revision->is_number_unsigned()) {
    expected_revision = revision->get<std::uint64_t>();
  }
  auto recipe = orchestrator::read_stored_recipe_document(*inputs.recipes, recipe_id);
  if (!recipe) {
    return Err(error_with_detail("kiv.recipe.store_failed", ErrorCategory::Internal, "errors.recipe.storeFailed",
                                 correlation_id, recipe.error().to_string()));
  }
  if (!*recipe) {
    return Err(error("kiv.recipe.not_found", ErrorCategory::Validation, "errors.recipe.notFound", correlation_id));
  }
  const orchestrator::StoredRecipeDocument& stored_recipe = **recipe;
  // Must be equal, so a recipe that has moved on is refused too: a plan made for revision 3 meets
  // a stored revision 4 and reports both numbers.
  if (stored_recipe.revision != expected_revision) {
    AppErrorV1 out = error("kiv.recipe.revision_conflict", ErrorCategory::Conflict, "errors.recipe.revisionConflict",
                           correlation_id);
    out = orchestrator::app_error_with_param(std::move(out), "currentRevision",
                                             orchestrator::ParamValue(stored_recipe.revision));
    return Err(orchestrator::app_error_with_param(std::move(out), "expectedRevision",
                                                  orchestrator::ParamValue(expected_revision)));
  }

  // 7-11.
  KIV_TRY_VOID(check_plan_environment(stored_recipe.recipe, inputs.editor, correlation_id));
  // Digests of the recipe and of the plan's resolved inputs as used for this run; nothing is
  // compared with them here, they only go into the record.
  const std::string recipe_digest = orchestrator::digest_json_value_sha256(stored_recipe.recipe);
  const std::string local_resolution_digest = compute_local_resolution_digest(plan);
  const std::string* schema_text = text_member(plan, "schemaVersion");
  const std::string plan_schema_version = schema_text ? *schema_text : std::string("0.3");
  // New for each run, so repeated runs of one plan have different command ids. The same id is
  // given to the plan file, the bridge command and the job entries.
  const std::string command_id = "job-" + orchestrator::make_time_ordered_uuid_text();
  // Taken before the lock is requested, so the recorded span includes locking and writing the plan
  // file.
  const std::string started_at = now_text();

  // 12.
  KIV_TRY(BridgeOutcome bridge,
          run_bridge_command(inputs, plan, command_id, recipe_id, plan_schema_version));

  // 13.
  ReceiptInputs receipt{command_id,
                        plan_hash,
                        bridge.overall_status,
                        bridge.diagnostics,
                        bridge.first_error_code,
                        bridge.result.changed_paths,
                        bridge.result.replayed.value_or(false)};
  // Deviations are only recorded: they neither change the status derived from the bridge nor stop
  // the task.
  Reconciliation reconciled = reconcile_receipt(plan, bridge.result.data, receipt);

  // 14.
  json::Value recovery_points = json::Value::array();
  // Without a snapshot id from the bridge the array stays empty, and the record still has the
  // member.
  if (bridge.result.snapshot_id) {
    recovery_points.push_back(
        json::Value{{"snapshotId", *bridge.result.snapshot_id}, {"phase", "pre_job"}, {"createdAt", now_text()}});
  }
  const std::string* resolution = text_member(plan, "localResolutionId");
  auto evidence = orchestrator::load_production_evidence(inputs.production_evidence_folder,
                                                         resolution ? *resolution : std::string());
  // From here on the bridge has already run, so an error return leaves that run without a build
  // record.
  if (!evidence) {
    return Err(error_with_detail("kiv.record.store_failed", ErrorCategory::Internal, "errors.record.storeFailed",
                                 correlation_id, "evidence listing failed: " + evidence.error().message));
  }
  const std::string finished_at = now_text();
  const std::string build_id = orchestrator::make_time_ordered_uuid_text();

  json::Value record = json::Value::object();
  // The version of the record's own layout, independent of planSchemaVersion, which repeats the
  // plan's.
  record["schemaVersion"] = "0.3";
  record["buildId"] = build_id;
  record["recipeId"] = copy_or_null(plan, "recipeId");
  const json::Value* plan_revision = member(plan, "recipeRevision");
  record["recipeRevision"] = plan_revision ? *plan_revision : json::Value(1);
  record["planId"] = inputs.plan_id;
  record["planHash"] = plan_hash;
  record["planSchemaVersion"] = plan_schema_version;
  record["environmentId"] = copy_or_null(plan, "environmentId");
  record["startedAt"] = started_at;
  record["finishedAt"] = finished_at;
  record["status"] = bridge.overall_status;
  record["inputs"] = json::Value{{"recipeDigest", recipe_digest},
                                 {"localResolutionDigest", local_resolution_digest},
                                 {"planHash", plan_hash}};
  // Jobs and deviations are copied, not moved, because the result below still reads their sizes.
  record["jobs"] = reconciled.jobs;
  record["planDeviations"] = reconciled.deviations;
  record["recoveryPoints"] = std::move(recovery_points);
  record["evidenceSummary"] = json::Value{{"evidenceIds", *evidence}};
  // What the release hand-off opens: the project the job ran in, by its
  // identity, and the version of the Editor that ran it. A project whose
  // identity cannot be taken leaves the member out, as does an Editor of no
  // known version; the record is stored all the same.
  if (auto project_id = project_manager::compute_project_identity(inputs.project_path)) {
    record["projectId"] = std::move(project_id).value();
  }
  if (std::string version = production_editor_version(inputs.editor); !version.empty()) {
    record["unityEditorVersion"] = std::move(version);
  }
  // The record is complete before it is written, and this single write is its only one; build_id
  // is both its key in the store and its buildId member.
  auto stored = orchestrator::write_plan_build_record(*inputs.build_records, build_id, record);
  if (!stored) {
    return Err(error_with_detail("kiv.record.store_failed", ErrorCategory::Internal, "errors.record.storeFailed",
                                 correlation_id, stored.error().text));
  }

  json::Value result = json::Value::object();
  result["buildId"] = build_id;
  // The task succeeds even when this says "failed", so a caller has to read the status to learn
  // how the run went.
  result["status"] = bridge.overall_status;
  result["jobsRecorded"] = reconciled.jobs.size();
  result["deviationsRecorded"] = reconciled.deviations.size();
  return result;
}

Result<project_manager::ProjectLock, AppErrorV1> acquire_bridge_project_lock(const std::filesystem::path& project_path,
                                                                           const std::string& instance_id,
                                                                           const std::string& correlation_id) {
  using namespace detail_plan_execution;
  // Who holds the lock, written for others who meet it: the instance id is what they get back as
  // the "holder" parameter when the lock is taken.
  project_manager::LockHolder holder{"provider", "default", common::current_process_id(), instance_id,
                                     now_text()};
  auto lock = project_manager::acquire_project_lock(project_path, holder);
  // The caller owns the returned lock and has to see to its release, as run_bridge_command does
  // with ProjectLockRelease.
  if (lock) return std::move(lock).value();
  const auto& failure = lock.error();
  // An input or output failure says nothing about another owner, so it gets its own code. Both
  // failures are marked recoverable.
  if (failure.kind == project_manager::ProjectLockError::Kind::Io) {
    AppErrorV1 out = error_with_detail("kiv.project.lock_failed", ErrorCategory::ExternalFailure,
                                       "errors.project.lockFailed", correlation_id, failure.io.to_string());
    out.recoverable = true;
    return Err(std::move(out));
  }
  AppErrorV1 out = orchestrator::app_error_with_param(
      error("kiv.project.lock_held", ErrorCategory::Conflict, "errors.project.lockHeld", correlation_id), "holder",
      orchestrator::ParamValue(failure.holder ? failure.holder->instance_id : std::string("unknown")));
  out.recoverable = true;
  return Err(std::move(out));
}

ProjectLockRelease::~ProjectLockRelease() {
  // A null pointer releases nothing. The lock is moved from, so it must not be used after the
  // guard ends, and the outcome of the release is dropped because a destructor has no way to
  // return it.
  if (held != nullptr) (void)project_manager::release_project_lock_file(std::move(*held));
}

}  // namespace kiv::provider_host
