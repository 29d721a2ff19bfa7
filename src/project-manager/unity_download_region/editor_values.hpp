// Where a Unity Editor installer came from, as written into the installer's
// acquisition record and the deployment plan: the edition downloaded
// ("global" or "china") and the site it came from ("official" or
// "nounitycn", a mirror Unity does not run).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/codec.hpp"
#include "orchestrator/records/deployment_records.hpp"

namespace kiv::project_manager {

using orchestrator::EditorEdition;
using EditorSource = orchestrator::EditorDownloadSource;

// The China edition when it is asked for, the global one otherwise.
constexpr EditorEdition editor_edition_for(bool china_requested) {
  return china_requested ? EditorEdition::China : EditorEdition::Global;
}

// The Unity Editor version of an edition: "2022.3.22f1" or "2022.3.22f1c1".
std::string_view editor_version_of(EditorEdition edition);

// The JSON text values: "global" / "china", "official" / "nounitycn".
json::Value serialize_unity_download_region(EditorEdition edition);
json::Value serialize_unity_editor_source_kind(EditorSource source);

}  // namespace kiv::project_manager
