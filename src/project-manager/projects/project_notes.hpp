// The note a user attaches to a project that an environment manager lists
// and that carries this system's identity file. Runs as the body of the
// "project.setNote" task; every refusal is a rejection inside the result.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "project-manager/projects/project_service.hpp"

namespace kiv::project_manager {

struct ProjectNoteTask {
  std::string project_path;
  std::optional<std::string> note;  // none clears the note
  std::shared_ptr<const ProjectService> service;
};

// {"kind":"rejected","guard","code":"kiv.project."+guard,"detail"}.
json::Value build_project_guard_rejection(std::string_view guard, std::string_view detail);

// {"schemaVersion":"0.2","operation":"project.setNote","result": the stored
// note {"kind":"note","projectPath","markedAt","note"} or a rejection}.
json::Value run_project_note_task(const ProjectNoteTask& task);

}  // namespace kiv::project_manager
