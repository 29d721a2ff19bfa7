// The production read workers as the frame loop drives them: read-only
// production queries ("yox.production.list", "yox.production.recipeMaterialPlan")
// are answered on worker threads so that a slow read never holds up the
// loop. The workers come with the production service; the host state says
// how to start them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "provider-host/protocol/frame_codec.hpp"

namespace kiv::provider_host {

class YoxReadWorkers {
 public:
  // A finished query: the frame id it came with and its answer payload.
  struct Answer {
    std::string frame_id;
    json::Value payload;
  };

  virtual ~YoxReadWorkers() = default;

  // Queues the query of `frame`. Returns nothing when it was queued (its
  // answer comes through `poll`), or the answer to write at once (the queue
  // is full, or the workers are gone).
  virtual std::optional<json::Value> enqueue(const InboundFrame& frame) = 0;

  // Waits at most `limit` for one finished query. Nothing when none
  // finished; an error text ("YOX read workers ended") when the workers are
  // gone while queries are outstanding.
  virtual Result<std::optional<Answer>, std::string> poll(std::chrono::milliseconds limit) = 0;

  // How many queries are queued or running.
  virtual std::size_t outstanding() const = 0;

  // Stops the workers without waiting and returns, in submission order, the
  // "unavailable" answer of every query still outstanding.
  virtual std::vector<Answer> close() = 0;
};

// Whether the frame is a production read query: kind "request", payload
// "contractVersion" "0.1", payload "kind" "query", and payload "method" one
// of the two read-only production methods.
bool is_yox_read_query_frame(const InboundFrame& frame);

}  // namespace kiv::provider_host
