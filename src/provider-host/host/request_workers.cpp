/*
 * Runs request answers on worker threads and hands them back to the one thread that calls the
 * pool. A queued request leaves two traces under one sequence number: a job in the bounded queue,
 * which the workers take, and a pending entry, which stays with the calling thread. A worker sends
 * its result through a channel, and polling matches it to the pending entry by that number. The
 * pending map and its byte total have no lock, so queueing, polling and closing must all happen on
 * the same thread; the workers touch only the shared block and the channel.
 */
#include "provider-host/host/request_workers.hpp"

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

namespace kiv::provider_host {

namespace detail_request_workers {

// Owns copies of all the worker needs, so a running job does not depend on the frame it came from.
// The fallback is built beforehand, because the payload's answer may throw at any point.
struct ReadJob {
  json::Value fallback;
  json::Value payload;
  std::uint64_t sequence = 0;
  QueuedRequest request;
};

struct ReadResult {
  std::uint64_t sequence = 0;
  WorkerPayload payload;
};

// Kept apart from the job so that closing can answer a request while a worker still holds its job.
struct PendingRead {
  std::string frame_id;
  std::uint64_t line = 0;
  // Its answer should the closing come first.
  json::Value unavailable;
  std::size_t frame_bytes = 0;
};

// What the workers share with the pool.
struct WorkerShared {
  explicit WorkerShared(std::size_t slots) : queue(slots) {}
  common::BoundedQueue<ReadJob> queue;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> live_workers{0};
  std::function<WorkerPayload(const json::Value& payload)> answer;
};

void run_read_worker(const std::shared_ptr<WorkerShared>& shared, common::Sender<ReadResult> results) {
  for (;;) {
    std::optional<ReadJob> job = shared->queue.pop();
    if (!job) break;
    // After the closing a queued job was already answered.
    if (shared->stop.load()) continue;
    WorkerPayload response;
    try {
      const orchestrator::TaskMentionScope mentions(job->request.hold.get());
      response = shared->answer(job->payload);
    } catch (...) {
      // A query that breaks down answers its fallback; the worker goes on.
      response = std::move(job->fallback);
    }
    // A failed send means the receiver has gone with the pool, so no later answer could be
    // delivered either.
    if (!results.send(ReadResult{job->sequence, std::move(response)})) break;
    // Called only after the send: a loop woken earlier could poll, find nothing and go back to
    // waiting.
    if (job->request.answered) job->request.answered();
  }
  shared->live_workers.fetch_sub(1);
}

class ReadWorkerPool final : public RequestWorkers {
 public:
  explicit ReadWorkerPool(RequestWorkerSettings settings)
      : shared_(std::make_shared<WorkerShared>(settings.queue_slots)),
        outstanding_limit_(settings.outstanding_limit),
        outstanding_bytes_limit_(settings.outstanding_bytes_limit),
        unavailable_(std::move(settings.unavailable)),
        busy_(std::move(settings.busy)) {
    shared_->answer = std::move(settings.answer);
    auto [sender, receiver] = common::make_channel<ReadResult>();
    results_ = std::move(receiver);
    try {
      for (std::size_t i = 0; i < settings.workers; ++i) {
        // Counted before the thread starts, so that an immediate enqueue sees a live worker and an
        // early exit cannot take the unsigned count below zero.
        shared_->live_workers.fetch_add(1);
        // The thread keeps its own copies of the shared pointer and the sender, which is what lets
        // it outlive the pool.
        threads_.emplace_back(run_read_worker, shared_, sender);
      }
    } catch (const std::exception&) {
      fatal("failed to spawn thread");
    }
    // Only the workers hold senders now: when all have ended the channel
    // reports it.
  }

  // Dropping the pool closes the read queue: the workers drop what is still
  // queued and end after the query they may be running. They are not
  // waited for, so a slow read never holds up the shutdown; everything they
  // touch is shared with them.
  ~ReadWorkerPool() override {
    // Set before the queue closes; the other way round, a worker could still start a queued job in
    // between.
    shared_->stop.store(true);
    shared_->queue.close();
    // Destroying a std::thread that is still joinable would terminate the process.
    for (auto& thread : threads_) thread.detach();
  }

  std::optional<json::Value> enqueue(const InboundFrame& frame, QueuedRequest request) override {
    const json::Value& payload = frame.payload;
    const std::string request_id = request_text_member_or_invalid(payload, "requestId");
    const std::string correlation_id = request_text_member_or_invalid(payload, "correlationId");
    std::string method = request_text_member_or_invalid(payload, "method");
    if (method == "invalid") method.clear();
    const std::size_t frame_bytes = request.frame_bytes;
    // The byte bound is inclusive: with a limit of 100 and 80 pending, a frame of 20 is queued and
    // one of 21 is answered busy. A frame larger than the whole limit is refused even when nothing
    // is pending.
    if (pending_.size() >= outstanding_limit_ ||
        (outstanding_bytes_limit_ != 0 && pending_bytes_ + frame_bytes > outstanding_bytes_limit_)) {
      return busy_(method, request_id, correlation_id);
    }
    const std::uint64_t sequence = next_sequence_++;
    json::Value unavailable = unavailable_(method, request_id, correlation_id);
    if (shared_->stop.load() || shared_->live_workers.load() == 0) return unavailable;
    // Read now, because the request is moved into the job on the next line.
    const std::uint64_t line = request.line;
    ReadJob job{unavailable, payload, sequence, std::move(request)};
    switch (shared_->queue.try_push(std::move(job))) {
      case common::TryPushStatus::Queued:
        // A fast worker may have sent its result before this entry exists. That is harmless, since
        // only a poll on this same thread looks the entry up.
        pending_.emplace(sequence, PendingRead{frame.frame_id, line, std::move(unavailable), frame_bytes});
        pending_bytes_ += frame_bytes;
        return std::nullopt;
      case common::TryPushStatus::Full:
        return busy_(method, request_id, correlation_id);
      case common::TryPushStatus::Closed:
        break;
    }
    return unavailable;
  }

  Result<std::optional<Answer>, std::string> poll(std::chrono::milliseconds limit) override {
    ReadResult result;
    // A zero limit looks without waiting, so that it costs no system call.
    const common::RecvStatus received =
        limit.count() <= 0 ? results_.try_recv(result) : results_.recv_for(result, limit);
    switch (received) {
      case common::RecvStatus::Timeout:
        return std::optional<Answer>();
      case common::RecvStatus::Disconnected:
        // The channel ending is an error only while someone still waits for an answer; after a
        // close the map is empty and this reads as nothing finished.
        if (!pending_.empty()) return Err(std::string("request workers ended"));
        return std::optional<Answer>();
      case common::RecvStatus::Message:
        break;
    }
    // Sequence numbers are not reused, so a late result cannot be mistaken for the answer to a
    // newer request.
    const auto it = pending_.find(result.sequence);
    // A read the closing already answered.
    if (it == pending_.end()) return std::optional<Answer>();
    Answer answer{std::move(it->second.frame_id), std::move(result.payload.value), std::move(result.payload.text),
                  it->second.line};
    pending_bytes_ -= it->second.frame_bytes;
    pending_.erase(it);
    return std::optional<Answer>(std::move(answer));
  }

  std::size_t outstanding() const override { return pending_.size(); }

  std::vector<Answer> close() override {
    shared_->stop.store(true);
    std::vector<Answer> answers;
    // The map is ordered by sequence number, which gives the answers in the order of submission.
    for (auto& [sequence, read] : pending_) {
      (void)sequence;
      answers.push_back(Answer{read.frame_id, std::move(read.unavailable), {}, read.line});
    }
    // Forgetting the entries is what makes later results count as already answered. The queue
    // itself stays open until the destructor runs; meanwhile workers discard the jobs they pop.
    pending_.clear();
    pending_bytes_ = 0;
    return answers;
  }

 private:
  std::shared_ptr<WorkerShared> shared_;
  std::size_t outstanding_limit_;
  std::size_t outstanding_bytes_limit_;
  RequestFallback unavailable_;
  RequestFallback busy_;
  common::Receiver<ReadResult> results_;
  std::vector<std::thread> threads_;
  std::map<std::uint64_t, PendingRead> pending_;
  // The sum of the frame bytes over the pending entries; it must change whenever an entry is added
  // or removed.
  std::size_t pending_bytes_ = 0;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace detail_request_workers

std::string request_text_member_or_invalid(const json::Value& payload, const char* key) {
  if (!payload.is_object()) return "invalid";
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string("invalid");
}

bool is_request_of(const InboundFrame& frame, std::initializer_list<std::string_view> methods) {
  if (frame.kind != "request" || !frame.payload.is_object()) return false;
  const json::Value& payload = frame.payload;
  const auto version = payload.find("contractVersion");
  const auto method = payload.find("method");
  // The type checks come before the text is taken, as get_ref throws on a member of another type.
  // The version must be the text "0.1"; the number 0.1 does not match.
  if (version == payload.end() || !version->is_string() || version->get_ref<const std::string&>() != "0.1" ||
      method == payload.end() || !method->is_string()) {
    return false;
  }
  const std::string& name = method->get_ref<const std::string&>();
  for (std::string_view candidate : methods) {
    if (name == candidate) return true;
  }
  return false;
}

std::unique_ptr<RequestWorkers> spawn_request_workers(RequestWorkerSettings settings) {
  return std::make_unique<detail_request_workers::ReadWorkerPool>(std::move(settings));
}

}  // namespace kiv::provider_host
