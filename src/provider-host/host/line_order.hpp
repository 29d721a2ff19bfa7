// The one rule by which the frame loop orders the lines it hands to workers
// and the lines it answers itself, so that every answer is one that a loop
// handling one line at a time could give.
//
// Each line is read for what it touches (`footprint_of`): the library's rows
// as its views show them, the removals' records, the recipe drafts, the
// production lines and their share images, the set of tasks, and the tasks
// it names by id (a download batch's id is its task's). A later line follows
// an earlier one that is still outstanding (`must_follow`) when the earlier
// one creates or changes something the later one reads or changes: it is
// then not begun before the earlier line's answer is written. A line that
// only changes what an earlier outstanding line reads passes it: a read
// never holds up a change. For tasks the read's answer is kept from going
// out older than what the change wrote (event_holds.hpp); the library's
// rows carry no revision, and a read of them may show them before or after
// the change. The recipe drafts are the one exception: their revisions show
// in what their reads answer, so a change of them follows those reads. The shutdown frames follow every earlier change, and
// every later line follows them.
//
// Pure functions over the frame; no state, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "provider-host/protocol/frame_codec.hpp"

namespace kiv::provider_host {

// The objects a line may touch, as bits.
enum LineObject : std::uint32_t {
  kLibraryRows = 1u << 0,  // what the library's views list: copies, entries, products, batches
  kRemovals = 1u << 1,     // the removals' records
  kDrafts = 1u << 2,       // the recipe drafts
  kProduction = 1u << 3,   // the production lines
  kShareImages = 1u << 4,  // the share-image folder
  kTaskSet = 1u << 5,      // the set of tasks: a listing reads it, a new task changes it
  kBatches = 1u << 6,      // the download batches, whose tasks the library's list and checks read
};

struct LineFootprint {
  std::uint32_t reads = 0;    // LineObject bits
  // LineObject bits. A change of kTaskSet is a new task of an id not yet
  // known, one of kBatches a new or changed batch.
  std::uint32_t changes = 0;
  // Tasks named by id that the line reads, and those it creates or changes.
  std::vector<std::string> reads_tasks;
  std::vector<std::string> changes_tasks;
  // The line changes a task it does not name (a removal's task, found by
  // its removal id): every line that names or lists tasks follows it.
  bool changes_unnamed_tasks = false;
  // "prepare_shutdown" and "continue_shutdown".
  bool shutdown = false;

  bool changes_anything() const {
    return changes != 0 || !changes_tasks.empty() || changes_unnamed_tasks || shutdown;
  }
};

// What the frame's line touches; a frame that is no request (but the
// shutdown kinds), and a request of no family the rule knows, touch nothing
// or, for a family's other methods, what the family's methods may touch.
LineFootprint footprint_of(const InboundFrame& frame);

// Whether a line with `later` must not begin before the answer of an
// earlier outstanding line with `earlier` is written.
bool must_follow(const LineFootprint& later, const LineFootprint& earlier);

}  // namespace kiv::provider_host
