#include "orchestrator/records/unity_progress.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kUnityStage = json::enumeration<UnityStage>(
    "UnityStage", "starting", "license", "packages", "importing", "compiling", "bridge", "previews",
    "finishing", "fingerprint");

constexpr auto kUnityProgress = json::record<UnityProgress>(
    "UnityProgress", Unknown::Ignore,
    field("stage", &UnityProgress::stage),
    field("current", &UnityProgress::current).omit_when_absent(),
    field("total", &UnityProgress::total).omit_when_absent(),
    field("lastActivityAt", &UnityProgress::last_activity_at));

}  // namespace

KIV_JSON_ENUM(UnityStage, kUnityStage)
KIV_JSON_RECORD(UnityProgress, kUnityProgress)

std::string_view to_string(UnityStage value) { return json::wire_name(value, kUnityStage); }

}  // namespace kiv::orchestrator
