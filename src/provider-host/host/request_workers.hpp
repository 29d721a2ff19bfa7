// Worker threads that answer requests away from the frame loop, so that a
// slow one never holds up the others: the loop queues a request without
// waiting and writes its answer, with the request's own frame id, on a later
// turn. The production read queries and share-image methods, the
// recipe-draft methods that hash stored copies and the library's lanes
// (library_read_workers.hpp) are answered this way.
//
// A pool has a bounded read queue, a bound of outstanding requests (queued
// or running) and, where it is given one, a bound of the frame bytes its
// outstanding requests came in; beyond any of them the request is answered
// at once with the pool's "busy" answer. Answers come back through an unbounded channel
// in whatever order the workers finish. A request that breaks down inside a
// worker is answered with the pool's "unavailable" answer and the worker
// goes on. Closing answers every pending request "unavailable" in arrival
// order; queued requests are then dropped unrun and late answers ignored.
//
// Threads: the frame loop (queueing, polling, closing, the pending map) and
// the workers; the read queue's lock is the "read queue".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/sqlite_task_store/task_mentions.hpp"
#include "provider-host/protocol/frame_codec.hpp"

namespace kiv::provider_host {

// A worker's answer payload: a value, or, for an answer too large to stand
// whole as one, its compact text (written by the JSON layer's writers) in
// pieces, one after another, when `text` is not empty.
struct WorkerPayload {
  WorkerPayload() = default;
  WorkerPayload(json::Value payload) : value(std::move(payload)) {}  // NOLINT: every value answer
  json::Value value;
  std::vector<std::string> text;
};

// What the frame loop hands over with a request beside its frame.
struct QueuedRequest {
  QueuedRequest() = default;
  QueuedRequest(std::function<void()> wake) : answered(std::move(wake)) {}  // NOLINT: the common case
  // Called on the worker's thread once the answer can be polled.
  std::function<void()> answered;
  // The length of the frame's line: what the request costs while it waits.
  std::size_t frame_bytes = 0;
  // The frame loop's number of the line, handed back with its answer.
  std::uint64_t line = 0;
  // Hears of every task the answer creates or reads while it is built (a
  // task-mention scope on the worker's thread); the loop lets it go once the
  // answer is written (event_holds.hpp).
  std::shared_ptr<orchestrator::TaskMentionSink> hold;
};

class RequestWorkers {
 public:
  // A finished request: the frame id and line number it came with and its
  // answer payload, or the pieces of the payload's compact text when
  // `payload_text` is not empty.
  struct Answer {
    std::string frame_id;
    json::Value payload;
    std::vector<std::string> payload_text;
    std::uint64_t line = 0;
  };

  virtual ~RequestWorkers() = default;

  // Queues the request of `frame`. Returns nothing when it was queued (its
  // answer comes through `poll`), or the answer to write at once (a bound is
  // reached, or the workers are gone).
  virtual std::optional<json::Value> enqueue(const InboundFrame& frame, QueuedRequest request) = 0;

  // Waits at most `limit` for one finished request (a zero limit only looks).
  // Nothing when none finished; an error text ("request workers ended") when
  // the workers are gone while requests are outstanding.
  virtual Result<std::optional<Answer>, std::string> poll(std::chrono::milliseconds limit) = 0;

  // How many requests are queued or running.
  virtual std::size_t outstanding() const = 0;

  // Stops the workers without waiting and returns, in submission order, the
  // "unavailable" answer of every request still outstanding. A request
  // queued after the closing is answered "unavailable" at once.
  virtual std::vector<Answer> close() = 0;
};

// The response envelope of a request answered by a family's fallback, for
// its method and its request and correlation ids ("invalid" where the
// payload has none as text; the method empty).
using RequestFallback =
    std::function<json::Value(std::string_view method, std::string_view request_id, std::string_view correlation_id)>;

struct RequestWorkerSettings {
  std::size_t workers = 1;
  std::size_t queue_slots = 1;
  std::size_t outstanding_limit = 1;
  // The most frame bytes the outstanding requests may have come in; 0: no
  // such bound.
  std::size_t outstanding_bytes_limit = 0;
  // Answers one request (its payload) with its response envelope. It may
  // throw; the worker then answers `unavailable`.
  std::function<WorkerPayload(const json::Value& payload)> answer;
  RequestFallback unavailable;
  RequestFallback busy;
};

// Starts the pool's worker threads. They are never joined: dropping the pool
// closes its queue, and they end after the request they may be running.
std::unique_ptr<RequestWorkers> spawn_request_workers(RequestWorkerSettings settings);

// The payload's member `key` when it is text, else "invalid".
std::string request_text_member_or_invalid(const json::Value& payload, const char* key);

// Whether `frame` is a request (kind "request", payload "contractVersion"
// "0.1") of one of `methods`.
bool is_request_of(const InboundFrame& frame, std::initializer_list<std::string_view> methods);

}  // namespace kiv::provider_host
