#include "provider-host/yox_production_routes/read_worker_pool.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/bounded_queue.hpp"
#include "common/channel.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/yox_production_routes/production_router.hpp"

namespace kiv::provider_host {

namespace detail_read_worker_pool {

std::string text_member_or_invalid(const json::Value& payload, const char* key) {
  if (!payload.is_object()) return "invalid";
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string("invalid");
}

json::Value unavailable_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.yox_production.unavailable",
                                       "errors.yoxProduction.unavailable", "unavailable", {});
}

json::Value busy_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(
      request_id, correlation_id, "kiv.yox_production.busy", "errors.yoxProduction.failed", "conflict",
      {{"detail", std::string("The material read queue is full. Retry after pending reads finish.")}});
}

struct ReadJob {
  json::Value fallback;
  json::Value payload;
  std::uint64_t sequence = 0;
};

using ReadResult = std::pair<std::uint64_t, json::Value>;

struct PendingRead {
  std::string frame_id;
  std::string request_id;
  std::string correlation_id;
};

// What the workers share with the pool.
struct WorkerShared {
  common::BoundedQueue<ReadJob> queue{kYoxReadQueueSlots};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> live_workers{0};
  YoxReadQuery query;
};

void run_read_worker(const std::shared_ptr<WorkerShared>& shared, common::Sender<ReadResult> results) {
  for (;;) {
    std::optional<ReadJob> job = shared->queue.pop();
    if (!job) break;
    // After the closing a queued job was already answered.
    if (shared->stop.load()) continue;
    json::Value response;
    try {
      response = shared->query(job->payload);
    } catch (...) {
      // A query that breaks down answers its fallback; the worker goes on.
      response = std::move(job->fallback);
    }
    if (!results.send(ReadResult{job->sequence, std::move(response)})) break;
  }
  shared->live_workers.fetch_sub(1);
}

class ReadWorkerPool final : public YoxReadWorkers {
 public:
  explicit ReadWorkerPool(YoxReadQuery query) : shared_(std::make_shared<WorkerShared>()) {
    shared_->query = std::move(query);
    auto [sender, receiver] = common::make_channel<ReadResult>();
    results_ = std::move(receiver);
    try {
      for (std::size_t i = 0; i < kYoxReadWorkerCount; ++i) {
        shared_->live_workers.fetch_add(1);
        threads_.emplace_back(run_read_worker, shared_, sender);
      }
    } catch (const std::exception&) {
      fatal("failed to spawn thread");
    }
    // Only the workers hold senders now: when both have ended the channel
    // reports it.
  }

  // Dropping the pool closes the read queue: the workers drop what is still
  // queued and end after the query they may be running. They are not
  // waited for, so a slow read never holds up the shutdown; everything they
  // touch is shared with them.
  ~ReadWorkerPool() override {
    shared_->stop.store(true);
    shared_->queue.close();
    for (auto& thread : threads_) thread.detach();
  }

  std::optional<json::Value> enqueue(const InboundFrame& frame) override {
    const json::Value& payload = frame.payload;
    std::string request_id = text_member_or_invalid(payload, "requestId");
    std::string correlation_id = text_member_or_invalid(payload, "correlationId");
    if (pending_.size() >= kYoxReadOutstandingLimit) return busy_response(request_id, correlation_id);
    const std::uint64_t sequence = next_sequence_++;
    if (shared_->live_workers.load() == 0) return unavailable_response(request_id, correlation_id);
    ReadJob job{unavailable_response(request_id, correlation_id), payload, sequence};
    switch (shared_->queue.try_push(std::move(job))) {
      case common::TryPushStatus::Queued:
        pending_.emplace(sequence, PendingRead{frame.frame_id, std::move(request_id), std::move(correlation_id)});
        return std::nullopt;
      case common::TryPushStatus::Full:
        return busy_response(request_id, correlation_id);
      case common::TryPushStatus::Closed:
        break;
    }
    return unavailable_response(request_id, correlation_id);
  }

  Result<std::optional<Answer>, std::string> poll(std::chrono::milliseconds limit) override {
    ReadResult result;
    switch (results_.recv_for(result, limit)) {
      case common::RecvStatus::Timeout:
        return std::optional<Answer>();
      case common::RecvStatus::Disconnected:
        if (!pending_.empty()) return Err(std::string("YOX read workers ended"));
        return std::optional<Answer>();
      case common::RecvStatus::Message:
        break;
    }
    const auto it = pending_.find(result.first);
    // A read the closing already answered.
    if (it == pending_.end()) return std::optional<Answer>();
    Answer answer{std::move(it->second.frame_id), std::move(result.second)};
    pending_.erase(it);
    return std::optional<Answer>(std::move(answer));
  }

  std::size_t outstanding() const override { return pending_.size(); }

  std::vector<Answer> close() override {
    shared_->stop.store(true);
    std::vector<Answer> answers;
    for (auto& [sequence, read] : pending_) {
      (void)sequence;
      answers.push_back(Answer{read.frame_id, unavailable_response(read.request_id, read.correlation_id)});
    }
    pending_.clear();
    return answers;
  }

 private:
  std::shared_ptr<WorkerShared> shared_;
  common::Receiver<ReadResult> results_;
  std::vector<std::thread> threads_;
  std::map<std::uint64_t, PendingRead> pending_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace detail_read_worker_pool

json::Value execute_yox_read_query(const std::shared_ptr<const YoxProductionRoutes>& routes,
                                   const json::Value& payload) {
  namespace d = detail_read_worker_pool;
  std::string method;
  if (payload.is_object()) {
    const auto it = payload.find("method");
    if (it != payload.end() && it->is_string()) method = it->get<std::string>();
  }
  return dispatch_yox_production_request(routes, method, payload, d::text_member_or_invalid(payload, "requestId"),
                                         d::text_member_or_invalid(payload, "correlationId"));
}

std::unique_ptr<YoxReadWorkers> spawn_yox_read_workers(YoxReadQuery query) {
  return std::make_unique<detail_read_worker_pool::ReadWorkerPool>(std::move(query));
}

std::unique_ptr<YoxReadWorkers> spawn_yox_read_workers(std::shared_ptr<const YoxProductionRoutes> routes) {
  return spawn_yox_read_workers(
      [routes = std::move(routes)](const json::Value& payload) { return execute_yox_read_query(routes, payload); });
}

}  // namespace kiv::provider_host
