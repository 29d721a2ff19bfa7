#include "orchestrator/records/session_snapshots.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kSoftwareFact = json::record<SoftwareFact>(
    "SoftwareFact", Unknown::Ignore, field("component", &SoftwareFact::component),
    field("presence", &SoftwareFact::presence), field("running", &SoftwareFact::running),
    field("owned", &SoftwareFact::owned));

constexpr auto kPlaySnapshot = json::record<PlaySnapshot>(
    "PlaySnapshot", Unknown::Ignore, field("schemaVersion", &PlaySnapshot::schema_version),
    field("capturedAt", &PlaySnapshot::captured_at), field("route", &PlaySnapshot::route),
    field("state", &PlaySnapshot::state), field("canStop", &PlaySnapshot::can_stop),
    field("issue", &PlaySnapshot::issue), field("software", &PlaySnapshot::software));

constexpr auto kGameWindowState =
    json::enumeration<GameWindowState>("GameWindowState", "absent", "waiting", "ready");

constexpr auto kRectPhysical = json::record<RectPhysical>(
    "RectPhysical", Unknown::Ignore, field("x", &RectPhysical::x), field("y", &RectPhysical::y),
    field("width", &RectPhysical::width), field("height", &RectPhysical::height));

constexpr auto kGameWindowFacts = json::record<GameWindowFacts>(
    "GameWindowFacts", Unknown::Ignore, field("sessionId", &GameWindowFacts::session_id),
    field("rectPhysical", &GameWindowFacts::rect_physical), field("minimized", &GameWindowFacts::minimized),
    field("foreground", &GameWindowFacts::foreground));

constexpr auto kGameWindowObservationV01 = json::record<GameWindowObservationV01>(
    "GameWindowObservationV01", Unknown::Ignore, field("schemaVersion", &GameWindowObservationV01::schema_version),
    field("capturedAt", &GameWindowObservationV01::captured_at), field("state", &GameWindowObservationV01::state),
    field("window", &GameWindowObservationV01::window));

constexpr auto kToolSnapshot = json::record<ToolSnapshot>(
    "ToolSnapshot", Unknown::Ignore, field("schemaVersion", &ToolSnapshot::schema_version),
    field("toolId", &ToolSnapshot::tool_id), field("capturedAt", &ToolSnapshot::captured_at),
    field("presence", &ToolSnapshot::presence), field("steamReady", &ToolSnapshot::steam_ready),
    field("buildId", &ToolSnapshot::build_id), field("running", &ToolSnapshot::running),
    field("canStop", &ToolSnapshot::can_stop), field("activity", &ToolSnapshot::activity),
    field("issue", &ToolSnapshot::issue));

constexpr auto kInstallerToolSnapshot = json::record<InstallerToolSnapshot>(
    "InstallerToolSnapshot", Unknown::Ignore, field("schemaVersion", &InstallerToolSnapshot::schema_version),
    field("toolId", &InstallerToolSnapshot::tool_id), field("capturedAt", &InstallerToolSnapshot::captured_at),
    field("presence", &InstallerToolSnapshot::presence), field("location", &InstallerToolSnapshot::location),
    field("version", &InstallerToolSnapshot::version), field("running", &InstallerToolSnapshot::running),
    field("canStop", &InstallerToolSnapshot::can_stop), field("activity", &InstallerToolSnapshot::activity),
    field("issue", &InstallerToolSnapshot::issue));

}  // namespace

KIV_JSON_RECORD(SoftwareFact, kSoftwareFact)
KIV_JSON_RECORD(PlaySnapshot, kPlaySnapshot)
KIV_JSON_ENUM(GameWindowState, kGameWindowState)
KIV_JSON_RECORD(RectPhysical, kRectPhysical)
KIV_JSON_RECORD(GameWindowFacts, kGameWindowFacts)
KIV_JSON_RECORD(GameWindowObservationV01, kGameWindowObservationV01)
KIV_JSON_RECORD(ToolSnapshot, kToolSnapshot)
KIV_JSON_RECORD(InstallerToolSnapshot, kInstallerToolSnapshot)

std::string_view to_string(GameWindowState value) { return json::wire_name(value, kGameWindowState); }

}  // namespace kiv::orchestrator
