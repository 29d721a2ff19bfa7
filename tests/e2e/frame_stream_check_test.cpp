// The stream check that every end-to-end test's frames pass: each rule it
// keeps, shown by a small stream that breaks it and one that keeps it.
#include "support/frame_stream_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace frame_stream_check_test {

using kiv::test::FrameStreamCheck;

// Replays short hand-written streams through a FrameStreamCheck and compares its fault list with
// the expected one. The builders produce request, receipt, status and event lines whose ids and
// revisions fit together, and faults_of feeds them in the order given, since order often decides
// whether a rule is kept. A request opens an id that one answer may use; receipts, statuses and
// events then name tasks whose revisions are held against each other.
std::string request(const std::string& id, const std::string& method) {
  // The kind follows from the name: library.removalStatus becomes a query and library.importPaths
  // a command. Requests that need a commandId or params are written out by hand in the streams.
  const std::string kind = method.starts_with("task.") || method.ends_with("Status") ? "query" : "command";
  // A sent line carries its newline and may be fed in pieces; the received lines are given without
  // one.
  return R"({"frameVersion":"0.1","frameId":")" + id +
         R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":")" + id + R"(","kind":")" + kind +
         R"(","method":")" + method + "\"}}\n";
}

std::string receipt(const std::string& id, const std::string& task) {
  return R"({"frameVersion":"0.1","frameId":")" + id +
         R"(","kind":"response","payload":{"contractVersion":"0.1","requestId":")" + id +
         R"(","ok":true,"value":{"schemaVersion":"0.1","taskId":")" + task +
         R"(","acceptedRevision":1,"initialState":"queued"}}})";
}

// The revision is what matters here: it is held against the events and answers already seen for
// the task.
std::string status(const std::string& id, const std::string& task, int revision) {
  return R"({"frameVersion":"0.1","frameId":")" + id +
         R"(","kind":"response","payload":{"contractVersion":"0.1","requestId":")" + id +
         R"(","ok":true,"value":{"taskId":")" + task + R"(","revision":)" + std::to_string(revision) + "}}}";
}

// The progress argument is raw JSON. Left at "null" it gives a task.stateChanged event; other text
// gives task.progressed with that payload.
std::string event(const std::string& task, int revision, const std::string& progress = "null") {
  // Revision 3 of task-1 gives sqlite-task-1-3, used as both the frame id and the event id,
  // because the check reports an event that comes under another id.
  const std::string id = "sqlite-" + task + "-" + std::to_string(revision);
  return R"({"frameVersion":"0.1","frameId":")" + id + R"(","kind":"event","payload":{"contractVersion":"0.1","eventId":")" +
         id + R"(","taskId":")" + task + R"(","revision":)" + std::to_string(revision) +
         R"(,"occurredAt":"2026-01-01T00:00:00.000Z","correlationId":"c","kind":")" +
         (progress == "null" ? "task.stateChanged" : "task.progressed") + R"(","state":"running","payload":)" +
         progress + "}}";
}

// One step of a stream: a line the test writes (`out`) or reads.
struct Step {
  bool out;
  std::string line;
};

std::vector<std::string> faults_of(const std::vector<Step>& steps) {
  // A new check for each stream keeps one case from affecting another that reuses f1 and task-1.
  FrameStreamCheck check;
  for (const Step& step : steps) {
    if (step.out) {
      check.sent(step.line);
    } else {
      check.received(step.line);
    }
  }
  return check.faults();
}

TEST(FrameStreamCheck, PassesAStreamThatKeepsTheRules) {
  // The answer to f2 names revision 2 after event 2, so an equal revision is accepted. The answer
  // to c2 names revision 3 after event 4 and passes because c2 repeats the commandId k1 that c1
  // was answered for. task-old may start at 7 because no answer in this stream accepted it.
  const std::vector<Step> steps = {
      {true, request("f1", "library.importFolders")},
      {true, request("f2", "task.get")},
      {false, receipt("f1", "task-1")},
      {false, event("task-1", 1)},
      {false, event("task-1", 2, R"({"operation":"library.importFolders","files":1,"bytes":3})")},
      {false, status("f2", "task-1", 2)},
      {false, event("task-1", 3, R"({"kind":"warehouse.import.folderImported","folder":"/a","entryId":"w",)"
                                 R"("foldersImported":1})")},
      // A task of an earlier run goes on at its own revision.
      {false, event("task-old", 7)},
      {false, event("task-old", 8)},
      // An idempotent command sent again answers its first answer.
      {true, R"({"frameVersion":"0.1","frameId":"c1","kind":"request","payload":{"method":"task.requestCancellation",)"
             R"("commandId":"k1"}})" "\n"},
      {false, status("c1", "task-1", 3)},
      {false, event("task-1", 4)},
      {true, R"(["0.1","c2","request",{"method":"task.requestCancellation","commandId":"k1"}])" "\n"},
      {false, status("c2", "task-1", 3)},
      // A line that is no frame, answered "invalid", and output that is no
      // frame at all.
      {true, "not json\n"},
      {false, R"({"frameVersion":"0.1","frameId":"invalid","kind":"protocol_error","payload":{"code":"x"}})"},
      {false, "kiv: some other line"},
  };
  // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
  // faults found.
  EXPECT_EQ(faults_of(steps), std::vector<std::string>());
}

TEST(FrameStreamCheck, FindsEachBrokenRule) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* fault;
  };
  // The repeat case may begin at revision 4 because no receipt names task-1 there, while the
  // receipt for f1 makes a first event at revision 2 a fault. For a task named too early, the
  // fault text names f1, which only the receipt links to the task. The not-found case turns on
  // order: b1 names the id and is still unanswered when g1 is refused.
  const std::vector<Case> cases = {
      {"a gap",
       {{true, request("f1", "library.removeFiles")},
        {false, receipt("f1", "task-1")},
        {false, event("task-1", 1)},
        {false, event("task-1", 3)}},
       "task task-1: event revision 3 after 1 (a gap)"},
      {"a repeat",
       {{false, event("task-1", 4)}, {false, event("task-1", 4)}},
       "task task-1: event revision 4 after 4 (a repeat)"},
      {"a first event past revision 1 of a task this stream accepted",
       {{true, request("f1", "library.removeFiles")}, {false, receipt("f1", "task-1")}, {false, event("task-1", 2)}},
       "task task-1: its first event has revision 2"},
      {"an event before its receipt",
       {{true, request("f1", "library.removeFiles")}, {false, event("task-1", 1)}, {false, receipt("f1", "task-1")}},
       "task task-1: its events came before the answer to f1 (library.removeFiles) that names it"},
      {"an answer older than an event",
       {{false, event("task-1", 1)},
        {false, event("task-1", 2)},
        {true, request("f2", "library.removalStatus")},
        {false, status("f2", "task-1", 1)}},
       "the answer to f2 names task task-1 at revision 1, after its event 2"},
      {"a progress kind the import does not report",
       {{true, request("f1", "library.importPaths")},
        {false, receipt("f1", "task-1")},
        {false, event("task-1", 1)},
        {false, event("task-1", 2, R"({"kind":"warehouse.import.entryCreated","entryId":"w"})")}},
       R"(task task-1 (library.importPaths): progress {"kind":"warehouse.import.entryCreated","entryId":"w"})"},
      {"an answer to a frame never sent",
       {{false, status("f9", "task-1", 1)}},
       "an answer to frame id \"f9\", which was not sent or is answered already"},
      {"an answer given twice",
       {{true, request("f1", "task.get")}, {false, status("f1", "task-1", 1)}, {false, status("f1", "task-1", 1)}},
       "an answer to frame id \"f1\", which was not sent or is answered already"},
      {"an answer older than an earlier answer",
       {{true, request("f1", "task.get")},
        {true, request("f2", "library.downloadStatus")},
        {false, status("f1", "task-1", 4)},
        {false, status("f2", "task-1", 3)}},
       "the answer to f2 names task task-1 at revision 3, after an answer named it at 4"},
      {"a task named by a later request's answer before its receipt",
       {{true, request("f1", "library.removeFiles")},
        {true, request("f2", "task.list")},
        {false, status("f2", "task-1", 1)},
        {false, receipt("f1", "task-1")}},
       "task task-1: an answer to a request sent after f1 (library.removeFiles) named it before that command's "
       "answer"},
      {"a not-found for the id of a command still unanswered",
       {{true, R"({"frameVersion":"0.1","frameId":"b1","kind":"request","payload":{"kind":"command",)"
               R"("method":"library.beginDownload","params":{"batchId":"library-download-x"}}})" "\n"},
        {true, R"({"frameVersion":"0.1","frameId":"g1","kind":"request","payload":{"kind":"query",)"
               R"("method":"task.get","params":{"taskId":"library-download-x"}}})" "\n"},
        {false, R"({"frameVersion":"0.1","frameId":"g1","kind":"response","payload":{"ok":false,)"
                R"("error":{"code":"kiv.task.not_found"}}})"}},
       "the answer to g1 (task.get) is kiv.task.not_found for library-download-x, which the command b1 sent before "
       "it names and is not answered yet"},
      {"an event under another frame id",
       {{false, R"({"frameVersion":"0.1","frameId":"e1","kind":"event","payload":{"eventId":"e1","taskId":"t",)"
                R"("revision":1,"kind":"task.accepted"}})"}},
       "event sqlite-t-1 came with frame id e1 and event id e1"},
  };
  for (const Case& c : cases) {
    // The whole list is compared, so a second fault from the same stream fails the case as well.
    EXPECT_EQ(faults_of(c.steps), std::vector<std::string>({c.fault})) << c.name;
  }
}

// The production read queries are answered when they finish, so they may
// name a task older than an event written meanwhile; a line sent in pieces
// is read whole.
TEST(FrameStreamCheck, LateProductionReadsAndLinesSentInPieces) {
  const std::string line = request("f1", "yox.production.list");
  // An answer at revision 1 after event 2 is a fault for library.removalStatus in the cases above;
  // the same answer passes here because the method is yox.production.list.
  const std::vector<Step> steps = {
      {false, event("task-1", 1)},
      {false, event("task-1", 2)},
      {true, line.substr(0, 10)},
      {true, line.substr(10)},
      {false, status("f1", "task-1", 1)},
  };
  // If the two pieces, cut after ten characters, counted as separate lines, f1 would not be known
  // as sent and its answer would add a fault.
  EXPECT_EQ(faults_of(steps), std::vector<std::string>());
}

}  // namespace frame_stream_check_test
