#include "provider-host/host/shutdown.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "acquisition/library_download/download_service.hpp"
#include "common/checked_lock.hpp"
#include "common/unicode.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/leases.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "project-manager/projects/project_service.hpp"
#include "provider-host/host/environment_service.hpp"

namespace kiv::provider_host {

namespace {

using orchestrator::StoreResult;
using orchestrator::TaskState;

json::Value blocking_entry(const std::string& task_id, std::uint64_t revision, TaskState state) {
  json::Value entry = json::Value::object();
  entry["taskId"] = task_id;
  entry["revision"] = revision;
  entry["state"] = orchestrator::task_state_text(state);
  return entry;
}

// Appends the entry of the stored task `task_id` when it exists and is live.
StoreResult<void> append_stored_if_live(HostState& state, const std::string& task_id,
                                        json::Value& entries) {
  KIV_TRY(auto task, orchestrator::read_stored_task(*state.task_store, task_id));
  if (task && !orchestrator::is_terminal(task->state)) {
    entries.push_back(blocking_entry(task->task_id, task->revision, task->state));
  }
  return ok;
}

// Appends an entry for every task of `runtime` that is live and not left
// for recovery (unfinished when the runtime was built, or its journal failed).
void append_live_snapshots(orchestrator::TaskRuntime& runtime, json::Value& entries) {
  for (const auto& snapshot : orchestrator::list_task_snapshots_sorted(runtime)) {
    if (!orchestrator::is_terminal(snapshot.state) && !snapshot.recovery_required) {
      entries.push_back(blocking_entry(snapshot.task_id, snapshot.revision, snapshot.state));
    }
  }
}

json::Value reply(const char* outcome) {
  json::Value out = json::Value::object();
  out["contractVersion"] = "0.1";
  out["outcome"] = outcome;
  return out;
}

// `ms` milliseconds as nanoseconds, the largest count when that overflows.
std::uint64_t saturating_nanos(std::uint64_t ms) {
  constexpr std::uint64_t kPerMs = 1'000'000;
  return ms > std::numeric_limits<std::uint64_t>::max() / kPerMs
             ? std::numeric_limits<std::uint64_t>::max()
             : ms * kPerMs;
}

// Writes what is gathered, in short turns, until the completion of each of
// `tasks` was written or the patience has passed.
void await_completions(const std::set<std::string>& tasks, const ShutdownWaitTurns& turns) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kShutdownCompletionPatienceMs);
  for (;;) {
    turns.write_gathered();
    const bool all = std::all_of(tasks.begin(), tasks.end(),
                                 [&](const std::string& task) { return turns.completion_written(task); });
    if (all || Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::uint64_t read_shutdown_timeout_ms(const json::Value& payload) {
  if (!payload.is_object()) return 1;
  const auto it = payload.find("timeoutMs");
  if (it == payload.end()) return 1;
  if (it->is_number_unsigned()) return std::max<std::uint64_t>(it->get<std::uint64_t>(), 1);
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    return value < 1 ? 1 : static_cast<std::uint64_t>(value);
  }
  return 1;
}

StoreResult<json::Value> collect_blocking_tasks(HostState& state) {
  json::Value entries = json::Value::array();
  if (state.environment) append_live_snapshots(*state.environment->deployment_runtime, entries);
  if (state.production_jobs) {
    common::CheckedLock lock(state.production_jobs->running_mutex, "running poisoned");
    for (const std::string& task_id : state.production_jobs->running) {
      KIV_TRY_VOID(append_stored_if_live(state, task_id, entries));
    }
  }
  KIV_TRY(auto leases, orchestrator::list_project_mutation_leases(*state.task_store));
  for (const auto& lease : leases) {
    if (lease.owner_instance_id != state.provider_instance_id || lease.recovery_required) continue;
    KIV_TRY_VOID(append_stored_if_live(state, lease.task_id, entries));
  }
  // The library's and the projects' own work: cut, it leaves a half-made
  // entry, a file set aside or a half-copied project until the next start.
  // The library's runtime carries the warehouse imports and maintenance,
  // removals, download batches and adoptions, reconciliations and terms
  // refreshes; the projects' runtime the project creations and imports and
  // the package applies.
  if (state.library_downloads && state.library_downloads->runtime) {
    append_live_snapshots(*state.library_downloads->runtime, entries);
  }
  if (state.projects && state.projects->runtime) append_live_snapshots(*state.projects->runtime, entries);
  return entries;
}

DispatchOutcome check_shutdown_readiness(HostState& state, std::uint64_t timeout_ms, const ShutdownWaitTurns* turns) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const std::uint64_t timeout_ns = saturating_nanos(timeout_ms);
  // Every task that blocked at one of the looks.
  std::set<std::string> blocked;
  for (;;) {
    if (turns != nullptr) turns->write_gathered();
    auto blocking = collect_blocking_tasks(state);
    if (!blocking) return DispatchOutcome::response(code_object("kiv.provider.persistence_failed"));
    if (blocking->empty()) {
      if (turns != nullptr) await_completions(blocked, *turns);
      json::Value out = reply("safe_to_stop");
      out["blockingTasks"] = json::Value::array();
      return DispatchOutcome::shutdown(std::move(out));
    }
    for (const json::Value& entry : *blocking) blocked.insert(entry["taskId"].get<std::string>());
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    const auto elapsed_ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    // A stop asked for from outside the process ends the wait: the loop
    // answers it and then ends as at the end of input.
    const bool stopping = state.stop_notice && state.stop_notice->requested();
    if (elapsed_ns >= timeout_ns || stopping) {
      json::Value out = reply("needs_user_choice");
      out["blockingTasks"] = std::move(*blocking);
      return DispatchOutcome::response(std::move(out));
    }
    const std::uint64_t pause_ns =
        std::min(timeout_ns - elapsed_ns, saturating_nanos(kShutdownRecheckMs));
    std::this_thread::sleep_for(std::chrono::nanoseconds(pause_ns));
  }
}

DispatchOutcome handle_prepare_shutdown(HostState& state, const json::Value& payload, const ShutdownWaitTurns* turns) {
  return check_shutdown_readiness(state, read_shutdown_timeout_ms(payload), turns);
}

DispatchResult handle_continue_shutdown(HostState& state, const json::Value& payload, const ShutdownWaitTurns* turns) {
  const json::Value* decision = nullptr;
  if (payload.is_object()) {
    const auto it = payload.find("decision");
    if (it != payload.end() && it->is_string()) decision = &*it;
  }
  if (decision != nullptr && *decision == "wait") return handle_prepare_shutdown(state, payload, turns);
  if (decision == nullptr || *decision != "force") {
    return DispatchOutcome::response(code_object("kiv.provider.invalid_shutdown_decision"));
  }

  std::string user_decision_id;
  if (const auto it = payload.find("userDecisionId"); it != payload.end() && it->is_string()) {
    user_decision_id = it->get<std::string>();
  }
  if (common::trim_white_space(user_decision_id).empty()) {
    return DispatchOutcome::response(code_object("kiv.provider.force_requires_user_decision"));
  }
  KIV_TRY(json::Value interrupted, collect_blocking_tasks(state));
  KIV_TRY_VOID(orchestrator::mark_own_leases_recovery_required(
      *state.task_store, state.provider_instance_id, state.clock->format_now_rfc3339_millis()));
  json::Value out = reply("forced");
  out["userDecisionId"] = std::move(user_decision_id);
  out["interruptedTasks"] = std::move(interrupted);
  return DispatchOutcome::shutdown(std::move(out));
}

}  // namespace kiv::provider_host
