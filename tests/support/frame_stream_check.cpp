/*
 * Follows both directions of a frame stream and collects a text for each rule it finds broken.
 * Written bytes are cut into lines and become numbered requests; each line read becomes either a
 * task event or an answer, which is compared with those requests and with what earlier lines said
 * of the same task. Two counters give the order in time: one numbers requests as they are sent,
 * the other counts frames as they are read. The two public entry points take the lock and the
 * private steps run under it. A request has to be passed in before its answer, or that answer
 * counts as one to an unknown id.
 */
#include "support/frame_stream_check.hpp"

#include <algorithm>
#include <utility>

namespace kiv::test {

namespace {

using Json = nlohmann::ordered_json;

// Lines longer than this are checked by their frame id and kind alone.
constexpr std::size_t kParsedLineLimit = std::size_t{8} << 20;

// Whether the answers to `method` are left out of the revision rule: the
// production read queries, answered by their workers when they finish, and
// the production family's records, whose "revision" is the line's own.
bool revisions_unchecked(std::string_view method) { return method.starts_with("yox."); }

// The members of `value`, which is an object, are exactly `keys`.
bool has_exactly(const Json& value, const std::vector<std::string_view>& keys) {
  // Equal size plus every key present means no extra member, as long as `keys` holds no
  // duplicates. An empty key list would match an empty object, so callers rule that out first.
  if (!value.is_object() || value.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return value.contains(key); });
}

// One row of the table below. A progress payload passes if its "kind" is among `kinds`, or if its
// members are exactly those of `copy`.
struct ProgressKinds {
  std::string_view method;
  std::vector<std::string_view> kinds;
  // The members of the copy progress, whose "operation" is the method; none
  // where the task reports none.
  std::vector<std::string_view> copy;
};

// The progress that each warehouse task may report.
const std::vector<std::string_view> kImportKinds = {
    "warehouse.import.cancelled", "warehouse.import.generationSubmitted", "warehouse.import.generationSubmitFailed",
    "warehouse.import.folderImported"};
// The rows copy kImportKinds when they are initialized, so that list has to stay defined above
// this table in the same source file.
const ProgressKinds kProgressKinds[] = {
    {"library.importFolders", kImportKinds, {"operation", "files", "bytes"}},
    {"library.importPaths", kImportKinds, {"operation", "files", "bytes"}},
    {"warehouse.import", kImportKinds, {}},
    {"library.importGroups",
     {"warehouse.migration.cancelled", "warehouse.import.generationSubmitFailed", "warehouse.migration.groupImported"},
     {"operation", "group", "files", "bytes"}},
    {"warehouse.importDownloads",
     {"warehouse.importDownloads.downloadAdopted", "warehouse.importDownloads.cancelled"},
     {}},
    {"warehouse.deleteOriginals",
     {"warehouse.deleteOriginals.originalDeleted", "warehouse.deleteOriginals.cancelled"},
     {}},
};

// Whether the tasks `method` starts report a fixed set of progress.
bool has_fixed_progress(std::string_view method) {
  // Neither method has a row: the first is checked by the shape of its payload, the second borrows
  // the row of "warehouse.deleteOriginals". Both have to be named here to count as fixed.
  if (method == "warehouse.generateVpm" || method == "warehouse.deleteOriginalsByProduct") return true;
  return std::any_of(std::begin(kProgressKinds), std::end(kProgressKinds),
                     [&](const ProgressKinds& row) { return row.method == method; });
}

// The text member `key` of `value`, or empty.
std::string text_of(const Json& value, const char* key) {
  // A missing member, one of another type and an empty text all give the same empty result, so
  // callers need a single test for them.
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The frame id and kind of a frame line as the provider writes it
// ({"frameVersion":"0.1","frameId":"...","kind":"...",...}), read without
// parsing the rest; false for any other line.
bool frame_head(std::string_view line, std::string& frame_id, std::string& kind) {
  // The match is byte for byte: other spacing or another member order makes the line no frame, and
  // it is then passed over without a fault.
  constexpr std::string_view kStart = R"({"frameVersion":"0.1","frameId":)";
  if (!line.starts_with(kStart)) return false;
  // The id up to the first unescaped quote, its escapes kept as JSON reads
  // them.
  std::size_t at = kStart.size();
  const std::size_t open = at;
  if (at >= line.size() || line[at] != '"') return false;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    // Steps over the character after a backslash, so the quote in "a\"b" does not end the id. A
    // backslash at the very end pushes `at` past the line, which the check after the loop catches.
    if (line[at] == '\\') ++at;
  }
  if (at >= line.size()) return false;
  // Parses the id with both its quotes, so that JSON undoes the escapes and the result equals the
  // id taken from the sent frame. With exceptions off, a bad escape gives a discarded value, which
  // is not a string.
  const Json id = Json::parse(line.substr(open, at - open + 1), nullptr, false);
  if (!id.is_string()) return false;
  frame_id = id.get<std::string>();
  constexpr std::string_view kKind = R"(,"kind":")";
  // `at` is below the line's size here, so `at + 1` is at most the size and substr cannot throw; a
  // line that ends after the id just compares unequal.
  if (line.substr(at + 1, kKind.size()) != kKind) return false;
  const std::size_t kind_start = at + 1 + kKind.size();
  const std::size_t kind_end = line.find('"', kind_start);
  if (kind_end == std::string_view::npos) return false;
  kind = std::string(line.substr(kind_start, kind_end - kind_start));
  return true;
}

}  // namespace

// Runs with mutex_ already held by the public caller. The mutex is not recursive, so locking it
// here again would deadlock.
void FrameStreamCheck::fault(std::string text) { faults_.push_back(std::move(text)); }

// Pieces may split lines anywhere: "ab" and then "c\nde" hands on "abc" and keeps "de" until its
// newline comes.
void FrameStreamCheck::sent(std::string_view data) {
  std::lock_guard lock(mutex_);
  pending_.append(data);
  std::size_t start = 0;
  for (std::size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', start)) {
    // The line is a view into pending_, so nothing may change pending_ until the loop is done; the
    // consumed part is erased once, afterwards.
    sent_line(std::string_view(pending_).substr(start, nl - start));
    start = nl + 1;
  }
  pending_.erase(0, start);
}

void FrameStreamCheck::sent_line(std::string_view line) {
  if (line.size() > kParsedLineLimit) return;
  // A line that is not JSON gives a discarded value, neither object nor array, so no id is found
  // and the line is ignored.
  const Json frame = Json::parse(line, nullptr, false);
  // A frame is an object or, as the reader also takes it, an array of its
  // members in order.
  const Json* id = nullptr;
  const Json* payload = nullptr;
  if (frame.is_object()) {
    if (const auto it = frame.find("frameId"); it != frame.end()) id = &*it;
    if (const auto it = frame.find("payload"); it != frame.end()) payload = &*it;
  } else if (frame.is_array() && frame.size() >= 2) {
    // In array form the place stands for the name: index 1 is the frame id and index 3 the
    // payload, which may be absent.
    id = &frame[1];
    if (frame.size() >= 4) payload = &frame[3];
  }
  if (id == nullptr || !id->is_string()) return;
  const std::string frame_id = id->get<std::string>();
  // A count rather than a flag, because an id may be sent again: two sends allow two answers, and
  // a third is a fault.
  ++unanswered_[frame_id];
  // The order starts at 1, which leaves 0 free to mean "no request" in first_named_by. `sent_at`
  // is the number of frames read so far, to be compared with a task's first_event_at.
  Request request{payload != nullptr ? text_of(*payload, "method") : std::string(), frames_read_, ++requests_sent_,
                  false, payload != nullptr && text_of(*payload, "kind") == "command", {}};
  if (payload != nullptr && payload->is_object()) {
    const auto params = payload->find("params");
    if (params != payload->end() && params->is_object()) {
      for (const char* key : {"taskId", "batchId", "removalId", "draftId", "entryId"}) {
        if (std::string id = text_of(*params, key); !id.empty()) request.ids.push_back(std::move(id));
      }
    }
  }
  // A frame id sent again answers for its newest request only.
  if (const auto earlier = requests_.find(frame_id); earlier != requests_.end() && earlier->second.command) {
    // Has to happen before the new request replaces the old one in requests_, since the old order
    // is the key to remove. Left in place, the old command would look unanswered for good.
    for (const std::string& id : earlier->second.ids) open_commands_[id].erase(earlier->second.order);
  }
  if (request.command) {
    for (const std::string& id : request.ids) open_commands_[id].emplace(request.order, frame_id);
  }
  if (const std::string command = payload != nullptr ? text_of(*payload, "commandId") : std::string();
      !command.empty()) {
    // insert reports false when the same method and command id were seen before, and that makes
    // this request a replay. The newline keeps the two parts apart in the key.
    request.replay = !commands_.insert(request.method + "\n" + command).second;
  }
  requests_[frame_id] = std::move(request);
}

void FrameStreamCheck::received(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::string frame_id;
  std::string kind;
  if (!frame_head(line, frame_id, kind)) return;
  // Every frame with a readable head counts, including kinds that are not looked at further, so
  // that sent_at and first_event_at share one clock.
  ++frames_read_;
  if (kind != "event" && kind != "response" && kind != "protocol_error") return;
  Json frame;
  // For a longer line `frame` stays null and so does `payload`: an answer is still counted against
  // its request, but its content is not checked.
  if (line.size() <= kParsedLineLimit) {
    frame = Json::parse(line, nullptr, false);
    if (!frame.is_object()) {
      fault("a frame that is not JSON: " + std::string(line.substr(0, 200)));
      return;
    }
  }
  const Json* payload = nullptr;
  if (frame.is_object()) {
    const auto it = frame.find("payload");
    if (it != frame.end()) payload = &*it;
  }
  if (kind == "event") {
    if (payload != nullptr && payload->is_object() && payload->contains("taskId")) event(*payload, frame_id);
    return;
  }
  answer(frame_id, payload);
}

void FrameStreamCheck::event(const Json& payload, const std::string& frame_id) {
  const std::string task_id = text_of(payload, "taskId");
  const auto revision_member = payload.find("revision");
  if (task_id.empty() || revision_member == payload.end() || !revision_member->is_number_unsigned()) {
    fault("a task event without its task id or revision: " + payload.dump());
    return;
  }
  const auto revision = revision_member->get<std::uint64_t>();
  // Task "t1" at revision 3 must carry "sqlite-t1-3" both as frame id and as event id.
  const std::string id = "sqlite-" + task_id + "-" + std::to_string(revision);
  if (frame_id != id || text_of(payload, "eventId") != id) {
    fault("event " + id + " came with frame id " + frame_id + " and event id " + text_of(payload, "eventId"));
  }
  TaskSeen& task = tasks_[task_id];
  if (task.last_revision != 0) {
    // After revision 4 only 5 passes: 6 is reported as a gap, and 4 or anything lower as a repeat.
    if (revision != task.last_revision + 1) {
      fault("task " + task_id + ": event revision " + std::to_string(revision) + " after " +
            std::to_string(task.last_revision) + (revision > task.last_revision + 1 ? " (a gap)" : " (a repeat)"));
    }
  } else {
    task.first_event_at = frames_read_;
    // A task whose receipt this stream carried began here, at revision 1.
    if (task.answered && !task.method.empty() && revision != 1) {
      fault("task " + task_id + ": its first event has revision " + std::to_string(revision));
    }
  }
  // Taking the maximum keeps a repeat from lowering the mark: after 5 and a stray 3, the next
  // event is still expected to be 6.
  task.last_revision = std::max(task.last_revision, revision);
  if (text_of(payload, "kind") == "task.progressed") {
    const auto inner = payload.find("payload");
    if (inner != payload.end()) progress(task, task_id, *inner);
  }
}

void FrameStreamCheck::progress(const TaskSeen& task, const std::string& task_id, const Json& payload) {
  // The method is known only for a task whose receipt was read before its events; the progress of
  // any other task is not judged.
  if (task.method.empty()) return;
  std::string method = task.method;
  if (method == "warehouse.deleteOriginalsByProduct") method = "warehouse.deleteOriginals";
  if (method == "warehouse.generateVpm") {
    // Its one progress payload is its result.
    if (!payload.is_object() || payload.contains("kind") || !payload.contains("packageId")) {
      fault("task " + task_id + " (" + method + "): progress " + payload.dump());
    }
    return;
  }
  for (const ProgressKinds& row : kProgressKinds) {
    if (row.method != method) continue;
    const std::string kind = text_of(payload, "kind");
    const bool listed = !kind.empty() && std::find(row.kinds.begin(), row.kinds.end(), kind) != row.kinds.end();
    // The copy form is told by its shape, not by a "kind". For "library.importPaths" it has
    // exactly "operation", "files" and "bytes", with "operation" equal to that method.
    const bool copy = !row.copy.empty() && has_exactly(payload, row.copy) && text_of(payload, "operation") == method;
    if (!listed && !copy) fault("task " + task_id + " (" + method + "): progress " + payload.dump());
    return;
  }
}

void FrameStreamCheck::answer(const std::string& frame_id, const Json* payload) {
  if (frame_id != "invalid") {
    const auto it = unanswered_.find(frame_id);
    if (it == unanswered_.end() || it->second == 0) {
      fault("an answer to frame id \"" + frame_id + "\", which was not sent or is answered already");
    } else {
      --it->second;
    }
  }
  const auto request = requests_.find(frame_id);
  const Request* sent = request != requests_.end() ? &request->second : nullptr;
  if (sent != nullptr && payload != nullptr && payload->is_object()) refusal(*sent, frame_id, *payload);
  // Any answer closes the command, a refusal or one without a payload included, so this comes
  // before the early returns below.
  if (sent != nullptr && sent->command) {
    for (const std::string& id : sent->ids) {
      const auto open = open_commands_.find(id);
      if (open != open_commands_.end()) open->second.erase(sent->order);
    }
  }
  if (payload == nullptr || !payload->is_object()) return;
  const auto value = payload->find("value");
  if (value == payload->end()) return;
  // The receipt: the first answer that names a task, to a command sent
  // before any event of that task was read, comes before those events.
  const std::string task_id = text_of(*value, "taskId");
  if (!task_id.empty() && sent != nullptr && sent->command && !sent->replay) {
    // A command's answer gives the id of its task: no answer to a request
    // sent after the command may have named that task before it.
    const TaskSeen& task = tasks_[task_id];
    // If the command has order 3 and a query with order 4 was answered first and named the task,
    // first_named_by is 4 and 4 > 3 is a fault. A value of 0, not named yet, never triggers it.
    if (task.first_named_by > sent->order) {
      fault("task " + task_id + ": an answer to a request sent after " + frame_id + " (" + sent->method +
            ") named it before that command's answer");
    }
  }
  if (!task_id.empty()) {
    TaskSeen& task = tasks_[task_id];
    // Only the first answer naming the task can be its receipt. An answer to a request that is not
    // a command qualifies by an "acceptedRevision" or by a method with fixed progress.
    const bool receipt = sent != nullptr && !task.answered &&
                         (sent->command || value->contains("acceptedRevision") || has_fixed_progress(sent->method));
    // A request sent after 5 frames has sent_at 5. If the task's first event is frame 6, then 5 <
    // 6 and the event overtook the receipt; had the event been frame 5, the test could already
    // have known the task.
    if (receipt && task.last_revision != 0 && sent->sent_at < task.first_event_at) {
      fault("task " + task_id + ": its events came before the answer to " + frame_id + " (" + sent->method +
            ") that names it");
    }
    // Recorded only while no event has been read. This turns on both the progress check and the
    // rule that the first event has revision 1.
    if (receipt && task.last_revision == 0) task.method = sent->method;
    task.answered = true;
  }
  // An idempotent command sent again is answered with its first answer.
  if (sent == nullptr || (!sent->replay && !revisions_unchecked(sent->method))) claims(*value, frame_id);
}

namespace {

// The lowest and the highest revision `value` names each task at.
void named_revisions(const Json& value, std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& named) {
  if (value.is_array()) {
    for (const Json& item : value) named_revisions(item, named);
    return;
  }
  if (!value.is_object()) return;
  const std::string task_id = text_of(value, "taskId");
  const auto revision = value.find("revision");
  if (!task_id.empty() && revision != value.end() && revision->is_number_unsigned()) {
    const std::uint64_t at = revision->get<std::uint64_t>();
    // Both ends of the range start at the first revision found and widen from there: a task named
    // at 5 and, deeper down, at 2 ends as {2, 5}.
    auto [it, added] = named.try_emplace(task_id, at, at);
    if (!added) it->second = {std::min(it->second.first, at), std::max(it->second.second, at)};
  }
  for (const auto& [key, member] : value.items()) {
    (void)key;
    if (member.is_structured()) named_revisions(member, named);
  }
}

}  // namespace

// Compares the lowest revision named with what was read before, and keeps the highest for later
// answers. Different revisions of a task within one answer are therefore not held against each
// other.
void FrameStreamCheck::claims(const Json& value, const std::string& frame_id) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> named;
  named_revisions(value, named);
  const auto request = requests_.find(frame_id);
  const std::uint64_t order = request != requests_.end() ? request->second.order : 0;
  for (const auto& [task_id, range] : named) {
    TaskSeen& seen = tasks_[task_id];
    // Set once, by the first answer with a known request; an unknown request gives order 0 and
    // leaves the field unset.
    if (seen.first_named_by == 0) seen.first_named_by = order;
    // Equal revisions pass: after event 4, naming 4 is fine and 3 is a fault. The event is tested
    // first, so one answer gives at most one fault per task here.
    if (range.first < seen.last_revision) {
      fault("the answer to " + frame_id + " names task " + task_id + " at revision " + std::to_string(range.first) +
            ", after its event " + std::to_string(seen.last_revision));
    } else if (range.first < seen.answered_revision) {
      fault("the answer to " + frame_id + " names task " + task_id + " at revision " + std::to_string(range.first) +
            ", after an answer named it at " + std::to_string(seen.answered_revision));
    }
    seen.answered_revision = std::max(seen.answered_revision, range.second);
  }
}

void FrameStreamCheck::refusal(const Request& sent, const std::string& frame_id, const Json& payload) {
  if (sent.ids.empty()) return;
  const auto error = payload.find("error");
  if (error == payload.end() || !error->is_object()) return;
  const std::string code = text_of(*error, "code");
  // Only the ending counts, so any prefix before "not_found" or "conflict" is accepted; other
  // errors say nothing about order.
  if (!code.ends_with("not_found") && !code.ends_with("conflict")) return;
  for (const std::string& id : sent.ids) {
    const auto open = open_commands_.find(id);
    if (open == open_commands_.end() || open->second.empty()) continue;
    // The map is sorted by order, so its first entry is the oldest open command. If that one was
    // not sent before this request, none was. With command 3 open on an id, a "not_found" for
    // request 5 on that id is a fault.
    const auto& [order, command] = *open->second.begin();
    if (order >= sent.order) continue;
    fault("the answer to " + frame_id + " (" + sent.method + ") is " + code + " for " + id +
          ", which the command " + command + " sent before it names and is not answered yet");
  }
}

}  // namespace kiv::test
