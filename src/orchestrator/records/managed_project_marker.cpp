#include "orchestrator/records/managed_project_marker.hpp"

#include "common/codec_impl.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kManagedProjectMarker = json::record<ManagedProjectMarker>(
    "ManagedProjectMarker", Unknown::Ignore,
    field("id", &ManagedProjectMarker::id),
    field("root", &ManagedProjectMarker::root));

}  // namespace

KIV_JSON_RECORD(ManagedProjectMarker, kManagedProjectMarker)

Result<std::string, std::string> write_managed_project_marker(std::string_view id,
                                                              const std::filesystem::path& root) {
  if (!common::path_is_valid_utf8(root)) return Err(std::string("path contains invalid UTF-8 characters"));
  return json::to_pretty(ManagedProjectMarker{std::string(id), common::path_to_utf8(root)});
}

}  // namespace kiv::orchestrator
