#include "provider-host/host/frame_loop.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/checked_lock.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "provider-host/host/demo_tasks.hpp"
#include "provider-host/host/dispatcher.hpp"
#include "provider-host/host/library_read_workers.hpp"
#include "provider-host/host/shutdown.hpp"
#include "provider-host/host/task_events.hpp"
#include "provider-host/host/yox_read_workers.hpp"
#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"

namespace kiv::provider_host {

namespace {

using namespace std::chrono_literals;

constexpr auto kTurn = 100ms;
// How long a stop asked for from outside waits for the worker requests.
constexpr auto kStopRequestWorkerPatience = 1000ms;

// What handling one line decided.
enum class LineEnd { Continue, Shutdown };

class FrameLoop {
 public:
  FrameLoop(FrameOutput& out, HostState& state) : out_(out), state_(state) {}

  Result<void, HostError> run(StdinReader reader) {
    if (state_.spawn_yox_read_workers) pools_.push_back({is_yox_worker_frame, state_.spawn_yox_read_workers()});
    if (state_.spawn_recipe_draft_workers) {
      pools_.push_back({is_recipe_draft_worker_frame, state_.spawn_recipe_draft_workers()});
    }
    if (state_.spawn_library_request_lanes) {
      std::unique_ptr<LibraryRequestLanes> lanes = state_.spawn_library_request_lanes();
      library_lanes_ = lanes.get();
      pools_.push_back({[lanes = library_lanes_](const InboundFrame& frame) { return lanes->takes(frame); },
                        std::move(lanes)});
    }
    auto [sender, receiver] = common::make_channel<FrameMessage>();
    wake_ = sender;
    start_stdin_reader_thread(std::move(reader), std::move(sender));
    // A stop asked for from outside reaches the loop as one more message.
    struct Detach {
      StopNotice* notice;
      ~Detach() {
        if (notice != nullptr) notice->detach();
      }
    } detach{state_.stop_notice.get()};
    if (state_.stop_notice) {
      state_.stop_notice->attach([wake = *wake_]() mutable { wake.send(FrameMessage(StopRequested{})); });
    }

    // One wait per turn, for the next line or a worker's wake-up; a turn that
    // times out also looks at the pools with requests outstanding (a pool
    // whose workers are gone says so there). The answers ready are written
    // before the task events: a command answered on a worker is told of
    // before the events of the task it accepted, as on the loop.
    for (;;) {
      KIV_TRY_VOID(write_ready_read_answers());
      KIV_TRY_VOID(write_task_event_frames(state_, out_));
      FrameMessage message;
      switch (receiver.recv_for(message, kTurn)) {
        case common::RecvStatus::Timeout:
          KIV_TRY_VOID(write_ready_read_answers());
          continue;
        case common::RecvStatus::Disconnected:
          return end_of_input(receiver);
        case common::RecvStatus::Message:
          break;
      }
      if (std::holds_alternative<WorkerAnswerReady>(message)) {
        KIV_TRY_VOID(write_ready_read_answers());
        continue;
      }
      if (std::holds_alternative<EndOfInput>(message)) return end_of_input(receiver);
      if (std::holds_alternative<StopRequested>(message)) return end_of_input(receiver, true);
      if (auto* error = std::get_if<std::error_code>(&message)) {
        return Err(HostError::io(*error));
      }
      KIV_TRY(const LineEnd end, handle_line(std::get<std::string>(message)));
      if (end == LineEnd::Shutdown) return ok;
    }
  }

 private:
  Result<void, HostError> write(std::string_view frame_id, std::string_view kind,
                                const json::Value& payload) {
    return out_.write_frame(frame_id, kind, payload);
  }

  // Writes a worker's answer; its hold goes with it, so the events of the
  // tasks it names follow it from the next write of events on.
  Result<void, HostError> write_answer(RequestWorkers::Answer answer) {
    if (!answer.payload_text.empty()) return out_.write_frame_text(answer.frame_id, "response", answer.payload_text);
    return write(answer.frame_id, "response", answer.payload);
  }

  // Writes the answers of the worker requests that finished, without waiting.
  Result<void, HostError> write_ready_read_answers() {
    for (const WorkerPool& pool : pools_) {
      while (pool.workers->outstanding() > 0) {
        auto polled = pool.workers->poll(0ms);
        if (!polled) return Err(HostError::io(std::move(polled).error()));
        if (!*polled) break;
        KIV_TRY_VOID(write_answer(std::move(**polled)));
      }
    }
    return ok;
  }

  Result<LineEnd, HostError> handle_line(std::string line) {
    if (line.size() > kFrameLineCap) return Err(HostError::oversized_frame());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

    // A step that fails in the store (a full disk) does not end the host:
    // the line's request is answered with the failure, and the demo tasks
    // are stepped again on the next line.
    auto stepped = advance_demo_tasks(state_);
    if (stepped) {
      for (auto& event : *stepped) state_.runtime_events->push(std::move(event));
    }
    KIV_TRY_VOID(write_task_event_frames(state_, out_));
    KIV_TRY_VOID(write_pending_download_intents(state_, out_));

    auto parsed = read_inbound_frame(line);
    if (!parsed) {
      KIV_TRY_VOID(write("invalid", "protocol_error", code_object("kiv.provider.invalid_frame")));
      return LineEnd::Continue;
    }
    const InboundFrame& frame = *parsed;
    if (frame.frame_version != kFrameVersion || frame.frame_id.empty()) {
      KIV_TRY_VOID(write(frame.frame_id, "protocol_error",
                         code_object("kiv.provider.unsupported_frame_version")));
      return LineEnd::Continue;
    }
    if (!stepped && frame.kind == "request") return act_on(frame.frame_id, answer_task_store_failure(frame, stepped.error()));
    for (const WorkerPool& pool : pools_) {
      if (!pool.takes(frame)) continue;
      QueuedRequest queued([wake = *wake_]() mutable { wake.send(FrameMessage(WorkerAnswerReady{})); });
      queued.frame_bytes = line.size();
      queued.hold = state_.event_holds->open();
      if (auto answer = pool.workers->enqueue(frame, std::move(queued))) {
        KIV_TRY_VOID(write(frame.frame_id, "response", *answer));
      }
      return LineEnd::Continue;
    }
    // A stop is decided on the tasks that live once the commands taken
    // before it are accepted or refused.
    if (frame.kind == "prepare_shutdown" || frame.kind == "continue_shutdown") KIV_TRY_VOID(wait_for_commands());

    // A shutdown frame's wait writes, in each of its turns, what came
    // meanwhile; the first failed write ends the loop once it returns.
    std::optional<HostError> wait_failure;
    std::unordered_set<std::string> completions;
    const ShutdownWaitTurns turns{[&] {
                                    if (wait_failure) return;
                                    auto written = write_task_event_frames(state_, out_, &completions);
                                    if (written) written = write_ready_read_answers();
                                    if (!written) wait_failure = std::move(written).error();
                                  },
                                  [&](const std::string& task_id) { return completions.count(task_id) != 0; }};
    auto dispatched = dispatch_frame(state_, frame, &turns);
    if (wait_failure) return Err(std::move(*wait_failure));
    if (!dispatched) return act_on(frame.frame_id, answer_task_store_failure(frame, dispatched.error()));
    return act_on(frame.frame_id, std::move(*dispatched));
  }

  // Writes answers and task events in turns until the library's commands
  // taken so far are answered.
  Result<void, HostError> wait_for_commands() {
    while (library_lanes_ != nullptr && library_lanes_->commands_outstanding() > 0) {
      KIV_TRY_VOID(write_ready_read_answers());
      KIV_TRY_VOID(write_task_event_frames(state_, out_));
      if (library_lanes_->commands_outstanding() == 0) break;
      auto polled = library_lanes_->poll(kTurn);
      if (!polled) return Err(HostError::io(std::move(polled).error()));
      if (*polled) KIV_TRY_VOID(write_answer(std::move(**polled)));
    }
    return ok;
  }

  Result<LineEnd, HostError> act_on(const std::string& frame_id, DispatchOutcome outcome) {
    if (auto* response = std::get_if<DispatchOutcome::Response>(&outcome.value)) {
      KIV_TRY_VOID(write(frame_id, "response", response->payload));
    } else if (auto* error = std::get_if<DispatchOutcome::ProtocolError>(&outcome.value)) {
      KIV_TRY_VOID(write(frame_id, "protocol_error", error->payload));
    } else if (auto* both = std::get_if<DispatchOutcome::ResponseThenEvent>(&outcome.value)) {
      KIV_TRY_VOID(write(frame_id, "response", both->response));
      KIV_TRY_VOID(write(both->event_frame_id, "event", both->event));
    } else {
      auto& shutdown = std::get<DispatchOutcome::Shutdown>(outcome.value);
      KIV_TRY_VOID(shutdown_sequence(frame_id, shutdown.payload));
      return LineEnd::Shutdown;
    }
    return LineEnd::Continue;
  }

  // Answers the outstanding worker requests as unavailable, folds the
  // store's write-ahead log into the database, writes the task events
  // queued by then (a task that ended while the stop waited is told of
  // before the stop), then the shutdown response. Download intents still
  // queued are not written.
  Result<void, HostError> shutdown_sequence(const std::string& frame_id,
                                            const json::Value& payload) {
    for (const WorkerPool& pool : pools_) {
      for (auto& answer : pool.workers->close()) KIV_TRY_VOID(write_answer(std::move(answer)));
    }
    pools_.clear();
    library_lanes_ = nullptr;
    auto checkpointed = orchestrator::checkpoint_task_store_wal(*state_.task_store);
    if (!checkpointed) return Err(HostError::store(checkpointed.error().to_string()));
    KIV_TRY_VOID(write_task_event_frames(state_, out_));
    return write(frame_id, "response", payload);
  }

  // Waits for the worker requests still outstanding (for their wake-ups, in
  // turns), then writes what is queued. After a stop asked for from outside
  // (`stop_requested`, or one that comes during the wait) the requests are
  // waited for only as long as such a stop can afford (a console that closes
  // gives the whole process about five seconds); those still outstanding
  // then are answered "unavailable", as at an accepted shutdown.
  Result<void, HostError> end_of_input(FrameReceiver& receiver, bool stop_requested = false) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (stop_requested) deadline = Clock::now() + kStopRequestWorkerPatience;
    for (;;) {
      KIV_TRY_VOID(write_ready_read_answers());
      bool busy = false;
      for (const WorkerPool& pool : pools_) busy = busy || pool.workers->outstanding() > 0;
      if (!busy) break;
      auto turn = std::chrono::duration_cast<std::chrono::milliseconds>(kTurn);
      if (deadline) {
        const auto now = Clock::now();
        if (now >= *deadline) break;
        turn = std::min(turn, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
      }
      KIV_TRY_VOID(write_task_event_frames(state_, out_));
      FrameMessage message;
      if (receiver.recv_for(message, turn) == common::RecvStatus::Message &&
          std::holds_alternative<StopRequested>(message) && !deadline) {
        deadline = Clock::now() + kStopRequestWorkerPatience;
      }
    }
    for (const WorkerPool& pool : pools_) {
      for (auto& answer : pool.workers->close()) KIV_TRY_VOID(write_answer(std::move(answer)));
    }
    pools_.clear();
    library_lanes_ = nullptr;
    KIV_TRY_VOID(write_task_event_frames(state_, out_));
    return write_pending_download_intents(state_, out_);
  }

  // A worker pool and the frames it answers.
  struct WorkerPool {
    std::function<bool(const InboundFrame&)> takes;
    std::unique_ptr<RequestWorkers> workers;
  };

  FrameOutput& out_;
  HostState& state_;
  std::vector<WorkerPool> pools_;
  // The library's lanes among the pools, while they serve.
  LibraryRequestLanes* library_lanes_ = nullptr;
  // Feeds the loop's own channel: a worker whose answer is ready wakes the
  // loop through a copy of it.
  std::optional<FrameSender> wake_;
};

// "intentSeq" when it is an integer from 0 to 2^64 - 1, else 0.
std::uint64_t intent_sequence_of(const json::Value& intent) {
  if (!intent.is_object()) return 0;
  const auto it = intent.find("intentSeq");
  if (it == intent.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  return 0;
}

std::string download_id_of(const json::Value& intent) {
  if (!intent.is_object()) return "?";
  const auto it = intent.find("downloadId");
  if (it == intent.end() || !it->is_string()) return "?";
  return it->get<std::string>();
}

}  // namespace

Result<void, HostError> run_frame_loop(StdinReader reader, FrameOutput& out, HostState& state) {
  return FrameLoop(out, state).run(std::move(reader));
}

Result<void, HostError> write_task_event_frames(HostState& state, FrameOutput& out,
                                                std::unordered_set<std::string>* completions) {
  std::vector<orchestrator::TaskEvent> events;
  if (state.production_jobs) {
    common::CheckedLock lock(state.production_jobs->completed_mutex, "completed events poisoned");
    events.swap(state.production_jobs->completed_events);
  }
  auto runtime = take_runtime_events(state);
  if (events.empty()) {
    events = std::move(runtime);
  } else {
    for (auto& event : runtime) events.push_back(std::move(event));
  }
  events = state.event_holds->release(std::move(events));
  for (const auto& event : events) {
    const std::string id = task_event_id(event);
    KIV_TRY_VOID(out.write_frame(id, "event", build_task_event_payload(id, event)));
    if (completions != nullptr && event.kind == orchestrator::TaskEventKind::Completed) {
      completions->insert(event.task_id);
    }
  }
  return ok;
}

Result<void, HostError> write_pending_download_intents(HostState& state, FrameOutput& out) {
  if (!state.downloads) return ok;
  common::CheckedLock lock(state.downloads->pending_mutex, "pending intents poisoned");
  std::vector<json::Value> intents;
  intents.swap(state.downloads->pending_intents);
  for (const auto& intent : intents) {
    const std::string id = "download-intent-" + download_id_of(intent) + "-" +
                           std::to_string(intent_sequence_of(intent));
    KIV_TRY_VOID(out.write_frame(id, "event", intent));
  }
  return ok;
}

}  // namespace kiv::provider_host
