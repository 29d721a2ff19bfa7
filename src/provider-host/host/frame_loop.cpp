#include "provider-host/host/frame_loop.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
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
#include "provider-host/host/line_order.hpp"
#include "provider-host/host/shutdown.hpp"
#include "provider-host/host/task_events.hpp"
#include "provider-host/host/yox_read_workers.hpp"
#include "provider-host/protocol/method_routes.hpp"
#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"

namespace kiv::provider_host {

namespace {

using namespace std::chrono_literals;

constexpr auto kTurn = 100ms;
// How long a stop asked for from outside waits for the worker requests.
constexpr auto kStopRequestWorkerPatience = 1000ms;

// What handling one line decided.
enum class LineEnd { Continue, Shutdown };

// The writer of the frames that name tasks: events through the holds, and
// the answers whose holds let them go (event_holds.hpp).
class FrameLoop {
 public:
  FrameLoop(FrameOutput& out, HostState& state) : out_(out), state_(state), holds_(*state.event_holds) {}

  Result<void, HostError> run(StdinReader reader) {
    if (state_.spawn_yox_read_workers) {
      pools_.push_back({is_yox_worker_frame, nullptr, state_.spawn_yox_read_workers()});
    }
    if (state_.spawn_recipe_draft_workers) {
      // One worker: its requests are answered in arrival order.
      pools_.push_back({is_recipe_draft_worker_frame, [](const InboundFrame&) { return std::size_t{0}; },
                        state_.spawn_recipe_draft_workers()});
    }
    if (state_.spawn_library_request_lanes) {
      std::unique_ptr<LibraryRequestLanes> lanes = state_.spawn_library_request_lanes();
      LibraryRequestLanes* library = lanes.get();
      pools_.push_back({[library](const InboundFrame& frame) { return library->takes(frame); },
                        [library](const InboundFrame& frame) { return std::size_t{library->lane_of(frame)}; },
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

    // One wait per turn, for the next line or a worker's wake-up; every
    // turn first writes what may be written (task events, the answers
    // ready, the lines that may now begin).
    for (;;) {
      KIV_TRY_VOID(advance());
      if (ended_) return ok;
      FrameMessage message;
      switch (receiver.recv_for(message, kTurn)) {
        case common::RecvStatus::Timeout:
          continue;
        case common::RecvStatus::Disconnected:
          return end_of_input(receiver);
        case common::RecvStatus::Message:
          break;
      }
      if (std::holds_alternative<WorkerAnswerReady>(message)) continue;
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
  // A worker pool, the frames it answers and, for a pool that answers some
  // of them in arrival order, the number of the queue a frame joins.
  struct WorkerPool {
    std::function<bool(const InboundFrame&)> takes;
    std::function<std::size_t(const InboundFrame&)> queue_of;
    std::unique_ptr<RequestWorkers> workers;
  };

  // A line taken and not yet answered.
  struct Line {
    enum class Stage { Waiting, Running, Ready };
    InboundFrame frame;
    std::size_t frame_bytes = 0;
    LineFootprint footprint;
    std::optional<std::size_t> pool;
    // The queue of its pool that answers in arrival order, as pool and queue.
    std::optional<std::pair<std::size_t, std::size_t>> queue;
    Stage stage = Stage::Waiting;
    // While waiting: the earlier line it was last found to follow.
    std::uint64_t waits_for = 0;
    std::shared_ptr<EventHolds::Hold> hold;
    // The answer, once ready.
    std::string kind;
    json::Value payload;
    std::vector<std::string> payload_text;
    std::optional<QueuedEvent> then_event;
    TaskClaims claims;
  };

  Result<void, HostError> write(std::string_view frame_id, std::string_view kind, const json::Value& payload) {
    return out_.write_frame(frame_id, kind, payload);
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
    KIV_TRY_VOID(write_events());
    KIV_TRY_VOID(write_pending_download_intents(state_, out_));

    auto parsed = read_inbound_frame(line);
    if (!parsed) {
      KIV_TRY_VOID(write("invalid", "protocol_error", code_object("kiv.provider.invalid_frame")));
      return LineEnd::Continue;
    }
    InboundFrame& frame = *parsed;
    if (frame.frame_version != kFrameVersion || frame.frame_id.empty()) {
      KIV_TRY_VOID(write(frame.frame_id, "protocol_error", code_object("kiv.provider.unsupported_frame_version")));
      return LineEnd::Continue;
    }
    const std::uint64_t number = ++lines_taken_;
    Line& taken = lines_[number];
    taken.frame_bytes = line.size();
    taken.footprint = footprint_of(frame);
    if (!stepped && frame.kind == "request") {
      taken.frame = std::move(frame);
      set_ready(taken, answer_task_store_failure(taken.frame, stepped.error()));
      KIV_TRY_VOID(advance());
      return ended_ ? LineEnd::Shutdown : LineEnd::Continue;
    }
    for (std::size_t i = 0; i < pools_.size(); ++i) {
      if (!pools_[i].takes(frame)) continue;
      taken.pool = i;
      if (pools_[i].queue_of) taken.queue = std::make_pair(i, pools_[i].queue_of(frame));
      break;
    }
    taken.frame = std::move(frame);
    taken.waits_for = first_to_follow(number, taken);
    if (taken.waits_for == 0) KIV_TRY_VOID(begin(number, taken));
    KIV_TRY_VOID(advance());
    return ended_ ? LineEnd::Shutdown : LineEnd::Continue;
  }

  // The earliest line before `number`, not yet answered, that the line must
  // follow and may not pass (one queued ahead of it in the same queue of a
  // pool that answers in arrival order may be passed to that queue); 0 for
  // none.
  std::uint64_t first_to_follow(std::uint64_t number, const Line& line) const {
    for (auto it = lines_.begin(); it != lines_.end() && it->first < number; ++it) {
      const Line& earlier = it->second;
      if (!must_follow(line.footprint, earlier.footprint)) continue;
      if (earlier.stage != Line::Stage::Waiting && line.queue && earlier.queue == line.queue) continue;
      return it->first;
    }
    return 0;
  }

  // Begins a line: hands it to its pool, or dispatches it here.
  Result<void, HostError> begin(std::uint64_t number, Line& line) {
    if (line.pool) {
      const WorkerPool& pool = pools_[*line.pool];
      QueuedRequest queued([wake = *wake_]() mutable { wake.send(FrameMessage(WorkerAnswerReady{})); });
      queued.frame_bytes = line.frame_bytes;
      queued.line = number;
      line.hold = holds_.open(number);
      queued.hold = line.hold;
      line.stage = Line::Stage::Running;
      if (auto answer = pool.workers->enqueue(line.frame, std::move(queued))) {
        set_ready(line, DispatchOutcome::response(std::move(*answer)));
      }
      return ok;
    }
    const bool shutdown = line.footprint.shutdown;
    // The events queued so far go out before what the line reads.
    KIV_TRY_VOID(write_events());
    std::optional<HostError> wait_failure;
    std::unordered_set<std::string> completions;
    // A shutdown frame's wait writes, in each of its turns, what came
    // meanwhile; the first failed write ends the loop once it returns.
    const ShutdownWaitTurns turns{[&] {
                                    if (wait_failure) return;
                                    auto written = advance(false, &completions);
                                    if (!written) wait_failure = std::move(written).error();
                                  },
                                  [&](const std::string& task_id) { return completions.count(task_id) != 0; }};
    line.stage = Line::Stage::Running;
    // A shutdown frame names the tasks it waits for as they end: it holds
    // none of them back.
    if (!shutdown) line.hold = holds_.open(number, true);
    DispatchResult dispatched = [&] {
      const orchestrator::TaskMentionScope mentions(line.hold.get());
      return dispatch_frame(state_, line.frame, &turns);
    }();
    if (wait_failure) return Err(std::move(*wait_failure));
    if (!dispatched) {
      set_ready(line, answer_task_store_failure(line.frame, dispatched.error()));
      return ok;
    }
    if (auto* stop = std::get_if<DispatchOutcome::Shutdown>(&dispatched->value)) {
      KIV_TRY_VOID(shutdown_sequence(line.frame.frame_id, stop->payload));
      ended_ = true;
      return ok;
    }
    set_ready(line, std::move(*dispatched));
    return ok;
  }

  // The answer of a line is ready: what it writes and the tasks it names.
  void set_ready(Line& line, DispatchOutcome outcome) {
    line.stage = Line::Stage::Ready;
    if (auto* response = std::get_if<DispatchOutcome::Response>(&outcome.value)) {
      line.kind = "response";
      line.payload = std::move(response->payload);
    } else if (auto* error = std::get_if<DispatchOutcome::ProtocolError>(&outcome.value)) {
      line.kind = "protocol_error";
      line.payload = std::move(error->payload);
    } else if (auto* both = std::get_if<DispatchOutcome::ResponseThenEvent>(&outcome.value)) {
      line.kind = "response";
      line.payload = std::move(both->response);
      QueuedEvent event;
      event.frame_id = std::move(both->event_frame_id);
      event.payload = std::move(both->event);
      event.task_id = json::text_member(event.payload, "taskId");
      event.completion = json::text_member(event.payload, "kind") == "task.completed";
      if (event.payload.is_object()) {
        const auto revision = event.payload.find("revision");
        if (revision != event.payload.end() && revision->is_number_unsigned()) {
          event.revision = revision->get<std::uint64_t>();
        }
      }
      line.then_event = std::move(event);
    }
    claim(line);
  }

  // Reads the tasks a ready answer names and narrows its hold to them. The
  // production family's records carry a line's revision, not a task's, and
  // an answer in pieces of text names no task.
  void claim(Line& line) {
    const bool production = route_method(request_text_member_or_invalid(line.frame.payload, "method")) ==
                            MethodFamily::YoxProduction;
    line.claims.clear();
    if (!production && line.payload_text.empty()) {
      const auto value = line.payload.is_object() ? line.payload.find("value") : line.payload.end();
      if (line.payload.is_object() && value != line.payload.end()) line.claims = task_claims_of(*value);
    }
    if (line.hold) holds_.ready(*line.hold, line.claims);
  }

  // Writes whatever may be written, until nothing more may: the task events
  // no hold keeps, the answers ready whose turn it is, and (unless
  // `begin_lines` is false, inside a shutdown frame's wait) the lines that
  // may now begin. `completions` hears of the tasks whose completion event
  // was written.
  Result<void, HostError> advance(bool begin_lines = true, std::unordered_set<std::string>* completions = nullptr) {
    for (bool moved = true; moved && !ended_;) {
      moved = false;
      KIV_TRY_VOID(write_events(completions));
      KIV_TRY(const bool polled, take_worker_answers());
      KIV_TRY(const bool written, write_ready_answers());
      moved = polled || written;
      if (begin_lines && !ended_) {
        KIV_TRY(const bool begun, begin_free_lines());
        moved = moved || begun;
      }
    }
    return write_events(completions);
  }

  // Takes the answers that finished on the workers, without waiting.
  Result<bool, HostError> take_worker_answers() {
    bool taken = false;
    for (const WorkerPool& pool : pools_) {
      while (pool.workers->outstanding() > 0) {
        auto polled = pool.workers->poll(0ms);
        if (!polled) return Err(HostError::io(std::move(polled).error()));
        if (!*polled) break;
        take_answer(std::move(**polled));
        taken = true;
      }
    }
    return taken;
  }

  void take_answer(RequestWorkers::Answer answer) {
    const auto it = lines_.find(answer.line);
    if (it == lines_.end() || it->second.stage != Line::Stage::Running) return;
    Line& line = it->second;
    line.stage = Line::Stage::Ready;
    line.kind = "response";
    line.payload = std::move(answer.payload);
    line.payload_text = std::move(answer.payload_text);
    claim(line);
  }

  // Whether a ready answer's turn has come: no earlier line it must follow
  // is unanswered (one queued ahead of it in its queue), and no other hold
  // keeps it back. `held_by_ready` tells whether only ready answers' holds
  // keep it back.
  bool answer_may_go(std::uint64_t number, const Line& line, bool& held_by_ready) const {
    held_by_ready = false;
    for (auto it = lines_.begin(); it != lines_.end() && it->first < number; ++it) {
      if (must_follow(line.footprint, it->second.footprint)) return false;
    }
    const std::vector<std::uint64_t> blockers = holds_.blockers(number, line.claims);
    if (blockers.empty()) return true;
    held_by_ready = std::all_of(blockers.begin(), blockers.end(), [&](std::uint64_t other) {
      const auto found = lines_.find(other);
      return found != lines_.end() && found->second.stage == Line::Stage::Ready;
    });
    return false;
  }

  // Writes the ready answers whose turn has come, in line order. Where every
  // ready answer waits only for other ready ones (two answers that each read
  // one task before and another after the other did), the earliest goes.
  Result<bool, HostError> write_ready_answers() {
    bool written = false;
    for (bool again = true; again && !ended_;) {
      again = false;
      std::optional<std::uint64_t> earliest_held;
      bool only_ready_hold = true;
      bool any_ready = false;
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (it->second.stage != Line::Stage::Ready) continue;
        any_ready = true;
        bool held_by_ready = false;
        if (answer_may_go(it->first, it->second, held_by_ready)) {
          KIV_TRY_VOID(write_answer(it->first));
          written = again = true;
          break;
        }
        if (!held_by_ready) {
          only_ready_hold = false;
        } else if (!earliest_held) {
          earliest_held = it->first;
        }
      }
      if (!again && any_ready && only_ready_hold && earliest_held) {
        KIV_TRY_VOID(write_answer(*earliest_held));
        written = again = true;
      }
    }
    return written;
  }

  // Writes a ready answer; its hold goes, and an event it carries joins the
  // events to write (after the events of its task below its revision).
  Result<void, HostError> write_answer(std::uint64_t number) {
    auto node = lines_.extract(number);
    Line& line = node.mapped();
    if (!line.claims.empty()) KIV_TRY_VOID(write_events());
    if (!line.payload_text.empty()) {
      KIV_TRY_VOID(out_.write_frame_text(line.frame.frame_id, line.kind, line.payload_text));
    } else {
      KIV_TRY_VOID(write(line.frame.frame_id, line.kind, line.payload));
    }
    if (line.hold) holds_.drop(*line.hold);
    if (line.then_event) loop_events_.push_back(std::move(*line.then_event));
    return ok;
  }

  // Begins, in line order, the waiting lines that may now begin.
  Result<bool, HostError> begin_free_lines() {
    bool begun = false;
    for (auto it = lines_.begin(); it != lines_.end() && !ended_;) {
      const std::uint64_t number = it->first;
      Line& line = it->second;
      ++it;
      if (line.stage != Line::Stage::Waiting) continue;
      // Looked at again only once the line it waited for has moved.
      const auto waited = lines_.find(line.waits_for);
      if (waited != lines_.end() &&
          (waited->second.stage == Line::Stage::Waiting || !line.queue || waited->second.queue != line.queue)) {
        continue;
      }
      line.waits_for = first_to_follow(number, line);
      if (line.waits_for != 0) continue;
      KIV_TRY_VOID(begin(number, line));
      begun = true;
      // A dispatch may have answered and removed lines: start again.
      it = lines_.upper_bound(number);
    }
    return begun;
  }

  // Writes the task events that no hold keeps.
  Result<void, HostError> write_events(std::unordered_set<std::string>* completions = nullptr) {
    std::vector<QueuedEvent> fresh = take_queued_events(state_);
    if (!loop_events_.empty()) {
      fresh.insert(fresh.end(), std::make_move_iterator(loop_events_.begin()),
                   std::make_move_iterator(loop_events_.end()));
      loop_events_.clear();
    }
    for (const QueuedEvent& event : holds_.release(std::move(fresh))) {
      KIV_TRY_VOID(out_.write_frame(event.frame_id, "event", event.payload));
      if (completions != nullptr && event.completion) completions->insert(event.task_id);
    }
    return ok;
  }

  // Closes the pools: every request still outstanding is answered
  // "unavailable", and every hold goes.
  void close_pools() {
    for (const WorkerPool& pool : pools_) {
      for (auto& answer : pool.workers->close()) take_answer(std::move(answer));
    }
    for (auto& [number, line] : lines_) {
      (void)number;
      if (line.hold) holds_.drop(*line.hold);
      line.claims.clear();
    }
  }

  // Writes every answer ready, in line order.
  Result<void, HostError> write_all_ready() {
    for (auto it = lines_.begin(); it != lines_.end();) {
      const std::uint64_t number = it->first;
      const bool ready = it->second.stage == Line::Stage::Ready;
      ++it;
      if (ready) KIV_TRY_VOID(write_answer(number));
    }
    return ok;
  }

  // Answers the outstanding worker requests as unavailable and writes every
  // answer ready, folds the store's write-ahead log into the database,
  // writes the task events queued by then (a task that ended while the stop
  // waited is told of before the stop, and so are the events an answer kept
  // back), then the shutdown response. The lines after the shutdown frame
  // are not answered; download intents still queued are not written.
  Result<void, HostError> shutdown_sequence(const std::string& frame_id, const json::Value& payload) {
    close_pools();
    KIV_TRY_VOID(write_all_ready());
    pools_.clear();
    auto checkpointed = orchestrator::checkpoint_task_store_wal(*state_.task_store);
    if (!checkpointed) return Err(HostError::store(checkpointed.error().to_string()));
    KIV_TRY_VOID(write_events());
    return write(frame_id, "response", payload);
  }

  // Whether a line waits or runs on a worker.
  bool lines_outstanding() const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [](const auto& entry) { return entry.second.stage != Line::Stage::Ready; });
  }

  // Waits for the lines still outstanding (for their wake-ups, in turns),
  // then writes what is queued. After a stop asked for from outside
  // (`stop_requested`, or one that comes during the wait) the requests are
  // waited for only as long as such a stop can afford (a console that closes
  // gives the whole process about five seconds); those still outstanding
  // then are answered "unavailable", as at an accepted shutdown.
  Result<void, HostError> end_of_input(FrameReceiver& receiver, bool stop_requested = false) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (stop_requested) deadline = Clock::now() + kStopRequestWorkerPatience;
    for (;;) {
      KIV_TRY_VOID(advance());
      if (ended_) return ok;
      if (!lines_outstanding()) break;
      auto turn = std::chrono::duration_cast<std::chrono::milliseconds>(kTurn);
      if (deadline) {
        const auto now = Clock::now();
        if (now >= *deadline) break;
        turn = std::min(turn, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
      }
      FrameMessage message;
      if (receiver.recv_for(message, turn) == common::RecvStatus::Message &&
          std::holds_alternative<StopRequested>(message) && !deadline) {
        deadline = Clock::now() + kStopRequestWorkerPatience;
      }
    }
    // The lines still waiting then begin, those of the pools answered
    // "unavailable" at once.
    close_pools();
    KIV_TRY_VOID(advance());
    if (ended_) return ok;
    KIV_TRY_VOID(write_all_ready());
    pools_.clear();
    KIV_TRY_VOID(write_events());
    return write_pending_download_intents(state_, out_);
  }

  FrameOutput& out_;
  HostState& state_;
  EventHolds& holds_;
  std::vector<WorkerPool> pools_;
  // Every line taken and not yet answered, by its number (from 1).
  std::map<std::uint64_t, Line> lines_;
  std::uint64_t lines_taken_ = 0;
  // Events of the loop's own answers, to be written through the holds.
  std::vector<QueuedEvent> loop_events_;
  bool ended_ = false;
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

std::vector<QueuedEvent> take_queued_events(HostState& state) {
  std::vector<orchestrator::TaskEvent> events;
  if (state.production_jobs) {
    common::CheckedLock lock(state.production_jobs->completed_mutex, "completed events poisoned");
    events.swap(state.production_jobs->completed_events);
  }
  auto runtime = take_runtime_events(state);
  std::vector<QueuedEvent> out;
  out.reserve(events.size() + runtime.size());
  for (const auto& event : events) out.push_back(queued_event_of(event));
  for (const auto& event : runtime) out.push_back(queued_event_of(event));
  return out;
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
