#include "project-manager/scenario/play_setup.hpp"

#include "common/codec_impl.hpp"

namespace kiv::project_manager {

using json::field;

namespace {

constexpr auto kSelection = json::record<PlaySetupSelection>(
    "PlaySetupSelection", json::Unknown::Refuse,
    field("platform", &PlaySetupSelection::platform),
    field("device", &PlaySetupSelection::device),
    field("connection", &PlaySetupSelection::connection));

}  // namespace

KIV_JSON_RECORD(PlaySetupSelection, kSelection)

}  // namespace kiv::project_manager
