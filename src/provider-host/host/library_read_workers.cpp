/*
 * Sorts library and warehouse requests by method into three queues with one worker each, and
 * gathers their answers behind one interface. `lane_of` picks the queue for `enqueue`, `poll`
 * returns finished answers one at a time, and `close` joins what the three lanes hand back.
 * `takes` has to be asked first, because `lane_of` puts every frame it does not recognise among
 * the commands. All lanes share one `answer` callable, which must therefore bear being run on
 * three threads at once.
 */
#include "provider-host/host/library_read_workers.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_library_read_workers {

using namespace std::chrono_literals;

bool is_whole_read(const InboundFrame& frame) {
  return is_request_of(frame, {"library.list", "library.removalPreview", "warehouse.listEntries"});
}

bool is_quick_read(const InboundFrame& frame) { return is_request_of(frame, {"library.productFiles"}); }

bool is_command(const InboundFrame& frame) {
  return is_request_of(frame, {"library.removeFiles", "library.resolveRemoval", "library.beginDownload",
                               "library.observeDownload", "library.downloadStatus"});
}

json::Value unavailable(std::string_view method, std::string_view request_id, std::string_view correlation_id) {
  return family_unavailable_response(route_method(method), request_id, correlation_id);
}

// The error's family comes from the request's method, not from its lane: "warehouse.listEntries"
// shares a lane with "library.list", yet each must be refused with its own family's code.
json::Value busy(std::string_view method, std::string_view request_id, std::string_view correlation_id) {
  const bool warehouse = route_method(method) == MethodFamily::Warehouse;
  return build_busy_response_envelope(
      request_id, correlation_id, warehouse ? "kiv.warehouse.busy" : "kiv.library.busy",
      warehouse ? "errors.warehouse.busy" : "errors.library.busy",
      {{"detail", std::string("The library request queue is full. Retry after pending requests finish.")}});
}

std::unique_ptr<RequestWorkers> spawn_lane(const std::function<WorkerPayload(const json::Value&)>& answer) {
  RequestWorkerSettings settings;
  // A second worker would let two requests of one lane run at once, and the line order counts on a
  // request queued behind another in the same lane being answered after it.
  settings.workers = 1;
  settings.queue_slots = kLibraryLaneOutstandingLimit;
  // The bounds hold for each lane by itself, so the three together may hold 3 x 65,536 = 196,608
  // requests and 192 MiB of frames.
  settings.outstanding_limit = kLibraryLaneOutstandingLimit;
  settings.outstanding_bytes_limit = kLibraryLaneFrameBytesLimit;
  settings.answer = answer;
  settings.unavailable = unavailable;
  settings.busy = busy;
  return spawn_request_workers(std::move(settings));
}

class Lanes final : public LibraryRequestLanes {
 public:
  explicit Lanes(const std::function<WorkerPayload(const json::Value&)>& answer)
      : whole_(spawn_lane(answer)), quick_(spawn_lane(answer)), commands_(spawn_lane(answer)) {}

  bool takes(const InboundFrame& frame) const override {
    return is_whole_read(frame) || is_quick_read(frame) || is_command(frame);
  }

  Lane lane_of(const InboundFrame& frame) const override {
    return is_whole_read(frame) ? kWholeReads : is_quick_read(frame) ? kQuickReads : kCommands;
  }

  std::optional<json::Value> enqueue(const InboundFrame& frame, QueuedRequest request) override {
    return lane(lane_of(frame)).enqueue(frame, std::move(request));
  }

  Result<std::optional<Answer>, std::string> poll(std::chrono::milliseconds limit) override {
    // The deadline is fixed once, so the short waits below add up to `limit` instead of starting
    // it anew. A limit of zero still gets one full sweep over the lanes.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (RequestWorkers* lane : {commands_.get(), quick_.get(), whole_.get()}) {
        if (lane->outstanding() == 0) continue;
        auto polled = lane->poll(0ms);
        // An error or a finished answer ends the call; an empty result only means that this lane
        // has nothing ready, and the sweep goes on.
        if (!polled || *polled) return polled;
      }
      const auto left = until - std::chrono::steady_clock::now();
      // With nothing outstanding there is no answer to wait for, so the call returns empty before
      // its time is up.
      if (left <= 0ms || outstanding() == 0) return std::optional<Answer>();
      // Waits on the lane that has waited longest for work: the commands,
      // then the others, a turn each.
      for (RequestWorkers* lane : {commands_.get(), quick_.get(), whole_.get()}) {
        if (lane->outstanding() == 0) continue;
        // Rounding up keeps a last fraction of a millisecond from becoming a zero wait that spins:
        // 3.2 ms left waits 4 ms, while 25 ms left is cut to 10 ms.
        auto polled = lane->poll(std::min<std::chrono::milliseconds>(
            10ms, std::chrono::ceil<std::chrono::milliseconds>(left)));
        if (!polled || *polled) return polled;
        // Only the first lane with outstanding requests is waited on; the next sweep then looks at
        // all three, so an answer ready in another lane is held up by about one such wait.
        break;
      }
    }
  }

  std::size_t outstanding() const override {
    return whole_->outstanding() + quick_->outstanding() + commands_->outstanding();
  }

  std::vector<Answer> close() override {
    // The joined answers stand lane by lane, not in the order in which the requests arrived.
    std::vector<Answer> answers = commands_->close();
    for (RequestWorkers* lane : {quick_.get(), whole_.get()}) {
      auto more = lane->close();
      answers.insert(answers.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return answers;
  }

 private:
  RequestWorkers& lane(Lane which) {
    switch (which) {
      case kWholeReads:
        return *whole_;
      case kQuickReads:
        return *quick_;
      case kCommands:
        break;
    }
    return *commands_;
  }

  std::unique_ptr<RequestWorkers> whole_;
  std::unique_ptr<RequestWorkers> quick_;
  std::unique_ptr<RequestWorkers> commands_;
};

}  // namespace detail_library_read_workers

std::unique_ptr<LibraryRequestLanes> spawn_library_request_lanes(
    std::function<WorkerPayload(const json::Value&)> answer) {
  return std::make_unique<detail_library_read_workers::Lanes>(answer);
}

}  // namespace kiv::provider_host
