// The frame loop: the serving host's main loop and the only writer of
// standard output.
//
// In turns of at most 100 ms it writes the task events that services
// queued and the answers of the requests that finished on worker threads
// (production reads, draft checks, the library's lanes), each as its holds
// let it (event_holds.hpp): a command's answer before the events of the task
// it accepted, no frame older than one already written for its task; it
// takes the lines the standard-input reader thread delivers and, for each,
// steps the demo tasks, writes the queued task events and download intents,
// parses the line and begins it, on a worker or here, once the earlier lines
// it must follow are answered (line_order.hpp). A task-store failure while stepping the demo tasks or
// dispatching (a full disk) answers the line's request with the persistence
// error and the loop goes on. It ends with success at the end of input,
// after an accepted shutdown, or when a stop is asked for from outside the
// process (the host's stop notice: it then ends as at the end of input,
// waiting for its worker requests a second at most), and with a HostError
// on an output failure, an oversized line or a read error of standard
// input. A shutdown frame begins once every change sent before it is
// answered, and every line after it waits for its answer; while it waits
// for the tasks that block the stop, the loop writes the task events and
// worker answers that come meanwhile in every turn of the wait, and those
// of an accepted stop before its answer.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"
#include "provider-host/host/event_holds.hpp"
#include "provider-host/host/host_error.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/protocol/frame_codec.hpp"

namespace kiv::provider_host {

// Runs the loop until it ends. The reader moves into a detached reader
// thread that is never joined (it ends at the end of input or with the
// process).
Result<void, HostError> run_frame_loop(StdinReader reader, FrameOutput& out, HostState& state);

// Takes the production jobs' completed events, then the runtime events, as
// the "event" frames to write, with the frame id "sqlite-{taskId}-{revision}".
// Each list is taken whole under its own lock.
std::vector<QueuedEvent> take_queued_events(HostState& state);

// Writes the queued download intents as "event" frames with the frame id
// "download-intent-{downloadId}-{intentSeq}", holding the "pending intents"
// lock while they are written.
Result<void, HostError> write_pending_download_intents(HostState& state, FrameOutput& out);

}  // namespace kiv::provider_host
