// Checks the frame stream between a test and the provider against the rules
// a front end relies on, whatever the test itself looks at:
//
// - per task, event frames with revisions 1..n in order, no gap and no
//   repeat (a task from an earlier run, whose receipt this stream never
//   carried, may start at any revision), each with the frame id and the
//   "eventId" "sqlite-{taskId}-{revision}";
// - no event of a task before the answer that gives its id, where the test
//   sent that command before it could know the task, nor an answer to a
//   request sent after that command that names the task first;
// - no answer naming a task ("taskId" with "revision", at any depth of its
//   value) at a revision below an event of that task already read, or below
//   one an earlier answer named it at, but for an idempotent command sent
//   again (answered with its first answer) and the production family (its
//   read queries are answered when they finish, and its records' "revision"
//   is a line's);
// - no "...not_found" or "...conflict" error for an id ("taskId",
//   "batchId", "removalId", "draftId", "entryId" of its params) that a
//   command sent before it names while that command is still unanswered:
//   the later request passed the command it depends on;
// - for the task kinds whose progress is a fixed set (the warehouse's
//   imports and maintenance), only those progress payloads;
// - every answer ("response" or "protocol_error") to a frame id the test
//   sent, no more often than it was sent ("invalid" answers a line that was
//   no frame).
//
// Fed with what the test writes (`sent`, any pieces of lines) and each line
// it reads (`received`); lines that are no frame are passed over, so it can
// watch any child's pipes. Each broken rule is one text in `faults`. A test
// may write on one thread and read on another: each call takes the check's
// lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::test {

class FrameStreamCheck {
 public:
  void sent(std::string_view data);
  void received(std::string_view line);

  std::vector<std::string> faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
  }

 private:
  struct Request {
    std::string method;
    std::uint64_t sent_at = 0;  // how many frames had been read when it was sent
    std::uint64_t order = 0;    // how many requests were sent before it
    bool replay = false;        // the method and "commandId" of an earlier request
    bool command = false;       // its payload "kind" is "command"
    std::vector<std::string> ids;  // the ids its params name
  };
  struct TaskSeen {
    std::uint64_t last_revision = 0;   // of the last event read; 0: none yet
    std::uint64_t first_event_at = 0;  // the frame count at its first event
    bool answered = false;             // an answer named it
    std::uint64_t answered_revision = 0;  // the highest revision an answer named it at
    std::uint64_t first_named_by = 0;     // the order of the request whose answer named it first
    // The method of the command whose answer first named it, before any
    // event of it: a task begun in this stream.
    std::string method;
  };

  void sent_line(std::string_view line);
  void event(const nlohmann::ordered_json& payload, const std::string& frame_id);
  void answer(const std::string& frame_id, const nlohmann::ordered_json* payload);
  void claims(const nlohmann::ordered_json& value, const std::string& frame_id);
  void refusal(const Request& sent, const std::string& frame_id, const nlohmann::ordered_json& payload);
  void progress(const TaskSeen& task, const std::string& task_id, const nlohmann::ordered_json& payload);
  void fault(std::string text);

  mutable std::mutex mutex_;
  std::string pending_;  // a line the test has not ended yet
  std::uint64_t frames_read_ = 0;
  // Frame ids sent and not yet answered, with their count.
  std::unordered_map<std::string, std::size_t> unanswered_;
  // The requests by frame id (the last one sent under each id).
  std::unordered_map<std::string, Request> requests_;
  // "<method>\n<commandId>" of every request sent with a command id.
  std::unordered_set<std::string> commands_;
  std::unordered_map<std::string, TaskSeen> tasks_;
  std::uint64_t requests_sent_ = 0;
  // Per id, the commands that name it and are not answered yet: their order
  // and frame id.
  std::unordered_map<std::string, std::map<std::uint64_t, std::string>> open_commands_;
  std::vector<std::string> faults_;
};

}  // namespace kiv::test
