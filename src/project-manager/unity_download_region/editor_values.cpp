#include "project-manager/unity_download_region/editor_values.hpp"

#include "common/codec_io.hpp"

namespace kiv::project_manager {

std::string_view editor_version_of(EditorEdition edition) {
  return edition == EditorEdition::China ? "2022.3.22f1c1" : "2022.3.22f1";
}

json::Value serialize_unity_download_region(EditorEdition edition) { return json::to_value(edition); }

json::Value serialize_unity_editor_source_kind(EditorSource source) { return json::to_value(source); }

}  // namespace kiv::project_manager
