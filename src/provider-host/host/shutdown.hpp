// The shutdown exchange with the front end: "prepare_shutdown" asks whether
// the host can stop, "continue_shutdown" carries the user's choice ("wait"
// longer, or "force" the stop). An answer that allows the stop is a Shutdown
// outcome (the frame loop checkpoints the store, writes it and ends); an
// answer that asks for the user's choice is an ordinary response, and the
// host keeps serving. No state is kept between frames.
//
// A task blocks the stop while it is live (queued, preparing, running,
// waiting for input, paused) in one of these places: the environment
// service's task runtime (unless it already needs recovery), the production
// jobs' running set, a project mutation lease of this instance that is not
// marked for recovery, and the task runtimes of the library and of the
// projects (unless it already needs recovery). The demo tasks live in the
// task store alone and never block. A forced stop interrupts them as they are: it marks
// this instance's leases as needing recovery, and the next start-up closes
// what was left unfinished.
#pragma once

#include <cstdint>

#include "common/json.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "provider-host/host/dispatcher.hpp"
#include "provider-host/host/host_state.hpp"

namespace kiv::provider_host {

// The longest pause between two looks at the blocking tasks.
inline constexpr std::uint64_t kShutdownRecheckMs = 25;

// The frame payload's "timeoutMs" when it is a JSON integer of at least 1,
// else 1.
std::uint64_t read_shutdown_timeout_ms(const json::Value& payload);

// The blocking tasks as entries {"taskId","revision","state"}, in source
// order (environment runtime, production jobs, leases, library runtime,
// project runtime) with duplicates kept.
orchestrator::StoreResult<json::Value> collect_blocking_tasks(HostState& state);

// How long a "safe_to_stop" answer waits at most, once the tasks that
// blocked have ended, for their completion events to be written first: the
// runtimes hand their events on a moment after the stored state changes.
inline constexpr std::uint64_t kShutdownCompletionPatienceMs = 1000;

// Looks at the blocking tasks at once and then at most every 25 ms until none
// is left ("safe_to_stop", a Shutdown outcome) or `timeout_ms` has passed
// ("needs_user_choice" with the last list, a response), or a stop is asked
// for from outside the process (answered as a passed timeout). A store
// failure is answered {"code":"kiv.provider.persistence_failed"}. With
// `turns`, what was gathered is written before each look, and a
// "safe_to_stop" comes once the completion of every task that blocked was
// written (or after `kShutdownCompletionPatienceMs`).
DispatchOutcome check_shutdown_readiness(HostState& state, std::uint64_t timeout_ms,
                                         const ShutdownWaitTurns* turns = nullptr);

// Answers a "prepare_shutdown" frame whose payload is `payload`.
DispatchOutcome handle_prepare_shutdown(HostState& state, const json::Value& payload,
                                        const ShutdownWaitTurns* turns = nullptr);

// Answers a "continue_shutdown" frame: "wait" as "prepare_shutdown", "force"
// with a non-blank "userDecisionId" as "forced" (a Shutdown outcome), any
// other decision refused. A store failure of a forced stop is returned: it
// ends the host.
DispatchResult handle_continue_shutdown(HostState& state, const json::Value& payload,
                                        const ShutdownWaitTurns* turns = nullptr);

}  // namespace kiv::provider_host
