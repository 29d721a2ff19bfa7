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
//   "library.observeDownload", "library.downloadStatus"); while any of them
//   is outstanding, every other request of the "library." and "warehouse."
//   families that no other lane takes joins this lane behind it, so that a
//   front end's requests of those families are still answered in the order
//   they were sent.
//
// A read waits, on its own worker, for the commands that came before it and
// may change what it reads, so that it sees what they did: not for the
// removal's requests ("library.removeFiles", "library.resolveRemoval",
// "library.removalStatus", "library.pendingRemovals"), whose acceptance
// writes only the removal's own rows in the task database. While a command
// is outstanding, the reads of one item ("library.entryMetadata",
// "warehouse.entryDetail") take the quick lane in the same way rather than
// join the commands lane. A request that needs the answer of an earlier one
// is the front end's to order.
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
  // Whether the lanes take the frame now: a request (kind "request", payload
  // "contractVersion" "0.1") of one of the lanes' methods, whatever its
  // payload "kind" (their own checks answer a wrong one), or, while a
  // command is outstanding, any other request of the two families.
  virtual bool takes(const InboundFrame& frame) const = 0;
  // How many commands are queued or running.
  virtual std::size_t commands_outstanding() const = 0;
};

// Starts the three workers. `answer` answers one request payload of the two
// families with its response envelope (family_routes.hpp
// `library_request_answer`); it is called on the lanes' threads.
std::unique_ptr<LibraryRequestLanes> spawn_library_request_lanes(
    std::function<WorkerPayload(const json::Value&)> answer);

}  // namespace kiv::provider_host
