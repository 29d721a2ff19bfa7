#include "project-manager/readers/repo_state_file.hpp"

#include "common/codec_impl.hpp"

namespace kiv::project_manager {

using json::field;

namespace {

constexpr auto kRepoState = json::record<RepoStateFileV1>(
    "RepoStateFileV1", json::Unknown::Ignore,
    field("schemaVersion", &RepoStateFileV1::schema_version),
    field("disabledRepoIds", &RepoStateFileV1::disabled_repo_ids));

}  // namespace

KIV_JSON_RECORD(RepoStateFileV1, kRepoState)

Result<RepoStateFileV1, std::string> parse_repo_state_file(std::string_view bytes) {
  return json::from_text<RepoStateFileV1>(bytes);
}

}  // namespace kiv::project_manager
