/*
 * Stores or clears the note of one project and reports the outcome as JSON. The path must first
 * appear in a new inspection of the managers' settings; only then is the identity file written,
 * and each way the write can fail becomes a rejection with its own guard name. Success and
 * rejection leave through the same task envelope.
 */
#include "project-manager/projects/project_notes.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "project-manager/projects/import_copy.hpp"
#include "project-manager/projects/project_inspection.hpp"

namespace kiv::project_manager {

// The guard is also the end of the code: "not_kiv_native" gives "kiv.project.not_kiv_native", so
// renaming a guard changes both fields that callers may match on.
json::Value build_project_guard_rejection(std::string_view guard, std::string_view detail) {
  json::Value rejection = json::Value::object();
  rejection["kind"] = "rejected";
  rejection["guard"] = std::string(guard);
  rejection["code"] = "kiv.project." + std::string(guard);
  rejection["detail"] = std::string(detail);
  return rejection;
}

namespace {

json::Value note_result(const ProjectNoteTask& task) {
  const ProjectService& service = *task.service;
  // The clock serves the inspection only; the note's own time comes back from the write.
  const auto clock = service.clock ? service.clock : orchestrator::make_system_clock();
  const ProjectInspectionSnapshotV01 snapshot =
      inspect_unity_project(service.vcc_settings_candidates, service.alcom_settings_candidates, *clock);
  // Texts are compared byte for byte, so the listed path with a slash added at its end counts as
  // not listed.
  const bool listed = std::any_of(snapshot.projects.begin(), snapshot.projects.end(),
                                  [&](const ProjectInspectionV01& p) { return p.path == task.project_path; });
  if (!listed) {
    return build_project_guard_rejection(
        "project_not_found", "no registered manager lists this path; the detection registry is the writable world");
  }
  auto written = set_project_identity_note(common::path_from_utf8(task.project_path), task.note);
  if (!written) {
    switch (written.error().kind) {
      case IdentityNoteError::Kind::Absent:
        return build_project_guard_rejection("not_kiv_native",
                                             "project has no KIV identity file; notes attach to KIV-native projects only");
      case IdentityNoteError::Kind::Unreadable:
        return build_project_guard_rejection("identity_unreadable",
                                             "KIV identity file is unreadable; resolve it before editing the note");
      case IdentityNoteError::Kind::WriteFailed:
        return build_project_guard_rejection("execution_failed",
                                             "identity write failed: " + written.error().io.to_string());
    }
  }
  json::Value stored = json::Value::object();
  stored["kind"] = "note";
  stored["projectPath"] = task.project_path;
  stored["markedAt"] = written->marked_at;
  // The key is present even after clearing, then with null, so a reader can tell a cleared note
  // from an empty text.
  stored["note"] = written->note ? json::Value(*written->note) : json::Value(nullptr);
  return stored;
}

}  // namespace

json::Value run_project_note_task(const ProjectNoteTask& task) {
  // A missing service is a programming error, not a refusal, and it must stop here because
  // note_result dereferences the pointer unchecked.
  if (!task.service) fatal("the note task has no project service");
  return project_task_result("project.setNote", note_result(task));
}

}  // namespace kiv::project_manager
