#include "provider-host/host/library_read_workers.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// The removal's commands and reads: their acceptance writes only the
// removal's own rows in the task database (its task and its record), which
// no library view reads, so no read of the other lanes waits for them.
bool is_removal_request(const InboundFrame& frame) {
  return is_request_of(frame, {"library.removeFiles", "library.resolveRemoval", "library.removalStatus",
                               "library.pendingRemovals"});
}

// The reads of one item that a command outstanding would otherwise hold
// back behind it: answered on the quick lane, after the commands before
// them that may change what they read.
bool is_item_read(const InboundFrame& frame) {
  return is_request_of(frame, {"library.entryMetadata", "warehouse.entryDetail"});
}

// A request of the two families, which a command outstanding holds back.
bool is_follower(const InboundFrame& frame) {
  if (frame.kind != "request" || !frame.payload.is_object()) return false;
  const auto version = frame.payload.find("contractVersion");
  const auto method = frame.payload.find("method");
  if (version == frame.payload.end() || !version->is_string() || *version != "0.1" ||
      method == frame.payload.end() || !method->is_string()) {
    return false;
  }
  const MethodFamily family = route_method(method->get_ref<const std::string&>());
  return family == MethodFamily::Library || family == MethodFamily::Warehouse;
}

json::Value unavailable(std::string_view method, std::string_view request_id, std::string_view correlation_id) {
  return family_unavailable_response(route_method(method), request_id, correlation_id);
}

json::Value busy(std::string_view method, std::string_view request_id, std::string_view correlation_id) {
  const bool warehouse = route_method(method) == MethodFamily::Warehouse;
  return build_busy_response_envelope(
      request_id, correlation_id, warehouse ? "kiv.warehouse.busy" : "kiv.library.busy",
      warehouse ? "errors.warehouse.busy" : "errors.library.busy",
      {{"detail", std::string("The library request queue is full. Retry after pending requests finish.")}});
}

// How far the commands lane has come: the reads of the other lanes wait,
// on their own workers, until the commands queued before them are done.
// The lane answers in arrival order on one worker, so its commands finish
// in the order they were queued.
class CommandOrder {
 public:
  void finished() {
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    changed_.notify_all();
  }
  // Waits until `count` commands are done, or the lanes are closing.
  void wait_for(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= count || closed_; });
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t done_ = 0;  // guarded by mutex_
  bool closed_ = false;     // guarded by mutex_
};

std::unique_ptr<RequestWorkers> spawn_lane(const std::function<WorkerPayload(const json::Value&)>& answer) {
  RequestWorkerSettings settings;
  settings.workers = 1;
  settings.queue_slots = kLibraryLaneOutstandingLimit;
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
      : order_(std::make_shared<CommandOrder>()),
        whole_(spawn_lane(answer)),
        quick_(spawn_lane(answer)),
        commands_(spawn_lane(answer)) {}

  // The workers are not waited for (request_workers.hpp); a read waiting
  // for a command is let go once its lane has stopped.
  ~Lanes() override {
    commands_.reset();
    quick_.reset();
    whole_.reset();
    order_->close();
  }

  bool takes(const InboundFrame& frame) const override {
    return is_whole_read(frame) || is_quick_read(frame) || is_command(frame) ||
           (commands_->outstanding() > 0 && (is_item_read(frame) || is_follower(frame)));
  }

  std::size_t commands_outstanding() const override { return commands_->outstanding(); }

  std::optional<json::Value> enqueue(const InboundFrame& frame, QueuedRequest request) override {
    RequestWorkers* lane = is_whole_read(frame)                      ? whole_.get()
                           : is_quick_read(frame) || is_item_read(frame) ? quick_.get()
                                                                         : nullptr;
    if (lane != nullptr) {
      // It waits for the last command before it that may change what it
      // reads (the commands lane finishes them in order).
      if (commands_->outstanding() > 0 && last_changing_ != 0) {
        request.before = [order = order_, count = last_changing_] { order->wait_for(count); };
      }
      return lane->enqueue(frame, std::move(request));
    }
    request.answered = [order = order_, wake = std::move(request.answered)] {
      order->finished();
      if (wake) wake();
    };
    auto refused = commands_->enqueue(frame, std::move(request));
    if (!refused) {
      ++commands_queued_;
      if (!is_removal_request(frame)) last_changing_ = commands_queued_;
    }
    return refused;
  }

  Result<std::optional<Answer>, std::string> poll(std::chrono::milliseconds limit) override {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (RequestWorkers* lane : {commands_.get(), quick_.get(), whole_.get()}) {
        if (lane->outstanding() == 0) continue;
        auto polled = lane->poll(0ms);
        if (!polled || *polled) return polled;
      }
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= 0ms || outstanding() == 0) return std::optional<Answer>();
      // Waits on the lane that has waited longest for work: the commands,
      // then the others, a turn each.
      for (RequestWorkers* lane : {commands_.get(), quick_.get(), whole_.get()}) {
        if (lane->outstanding() == 0) continue;
        auto polled = lane->poll(std::min<std::chrono::milliseconds>(
            10ms, std::chrono::ceil<std::chrono::milliseconds>(left)));
        if (!polled || *polled) return polled;
        break;
      }
    }
  }

  std::size_t outstanding() const override {
    return whole_->outstanding() + quick_->outstanding() + commands_->outstanding();
  }

  // The lanes stop before the reads waiting for a command are let go, so
  // that none of those is answered after the closing.
  std::vector<Answer> close() override {
    std::vector<Answer> answers = commands_->close();
    for (RequestWorkers* lane : {quick_.get(), whole_.get()}) {
      auto more = lane->close();
      answers.insert(answers.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    order_->close();
    return answers;
  }

 private:
  std::shared_ptr<CommandOrder> order_;
  std::unique_ptr<RequestWorkers> whole_;
  std::unique_ptr<RequestWorkers> quick_;
  std::unique_ptr<RequestWorkers> commands_;
  // Requests queued on the commands lane so far, and the position among
  // them of the last one that may change what the other lanes read (the
  // frame loop's thread only).
  std::uint64_t commands_queued_ = 0;
  std::uint64_t last_changing_ = 0;
};

}  // namespace detail_library_read_workers

std::unique_ptr<LibraryRequestLanes> spawn_library_request_lanes(
    std::function<WorkerPayload(const json::Value&)> answer) {
  return std::make_unique<detail_library_read_workers::Lanes>(answer);
}

}  // namespace kiv::provider_host
