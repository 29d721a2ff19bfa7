// The library's requests that the frame loop answers away from itself, each
// with its request's frame id, so that no handshake or task query waits
// behind them. They run in three lanes, one worker thread each, every lane
// in arrival order:
//
// - the whole reads, which may read every stored copy ("library.list",
//   "library.removalPreview", "warehouse.listEntries"): a large library
//   takes them seconds, and one may wait for the kept listing of stored
//   copies that a deleting task builds. One at a time, so that no two of
//   them hold the library's rows at once;
// - the quick reads, answered from a few indexed rows whatever the
//   library's size ("library.productFiles"): they never wait behind a whole
//   read;
// - the commands whose acceptance may read every stored copy or wait for a
//   lock that a deleting task holds while it waits for another program
//   ("library.removeFiles", "library.resolveRemoval", "library.beginDownload",
//   "library.observeDownload", "library.downloadStatus").
//
// Which line waits for which is the frame loop's one rule (line_order.hpp):
// the loop hands a line to its lane only once the earlier lines it must
// follow are answered, or are queued ahead of it in the same lane.
//
// A front end's requests are queued, not refused: a lane refuses only a
// runaway sender, beyond 65,536 outstanding requests or 64 MiB of their
// frames, with its family's busy error (e.g. "kiv.library.busy", message key
// "errors.library.busy", category "conflict", "retryable": true). A request
// that breaks down, and every one still pending when the loop ends, is
// answered with its family's "unavailable" error.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "common/json.hpp"
#include "provider-host/host/request_workers.hpp"
#include "provider-host/protocol/frame_codec.hpp"

namespace kiv::provider_host {

// The bounds of each lane against a runaway sender.
inline constexpr std::size_t kLibraryLaneOutstandingLimit = 65536;
inline constexpr std::size_t kLibraryLaneFrameBytesLimit = std::size_t{64} << 20;

class LibraryRequestLanes : public RequestWorkers {
 public:
  // The lanes, in the order `lane_of` numbers them.
  enum Lane : std::size_t { kWholeReads = 0, kQuickReads = 1, kCommands = 2 };

  // Whether the lanes take the frame: a request (kind "request", payload
  // "contractVersion" "0.1") of one of the lanes' methods, whatever its
  // payload "kind" (their own checks answer a wrong one).
  virtual bool takes(const InboundFrame& frame) const = 0;
  // The lane of a frame the lanes take.
  virtual Lane lane_of(const InboundFrame& frame) const = 0;
};

// Starts the three workers. `answer` answers one request payload of the two
// families with its response envelope (family_routes.hpp
// `library_request_answer`); it is called on the lanes' threads.
std::unique_ptr<LibraryRequestLanes> spawn_library_request_lanes(
    std::function<WorkerPayload(const json::Value&)> answer);

}  // namespace kiv::provider_host
