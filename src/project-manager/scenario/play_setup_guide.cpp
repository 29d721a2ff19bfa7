#include "project-manager/scenario/play_setup_guide.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>

#include "common/codec_impl.hpp"

namespace kiv::project_manager {

using json::field;
using orchestrator::HeadsetStore;
using orchestrator::PlayConnectionId;
using orchestrator::PlayDeviceId;
using orchestrator::PlayPlatformId;

namespace detail_play_setup_guide {

constexpr auto kPlaySopActor = json::enumeration<PlaySopActor>("PlaySopActor", "kiv", "open", "player");
constexpr auto kPlayEngineKind = json::enumeration<PlayEngineKind>("PlayEngineKind", "route", "tool", "headset");

constexpr auto kPlayEngine = json::record<PlayEngine>(
    "PlayEngine", json::Unknown::Refuse, field("kind", &PlayEngine::kind),
    field("route", &PlayEngine::route).omit_when_absent(), field("toolId", &PlayEngine::tool_id).omit_when_absent());

constexpr auto kPlaySopStep = json::record<PlaySopStepV02>(
    "PlaySopStepV02", json::Unknown::Refuse, field("id", &PlaySopStepV02::id), field("actor", &PlaySopStepV02::actor),
    field("title", &PlaySopStepV02::title), field("explanation", &PlaySopStepV02::explanation),
    field("expectedResult", &PlaySopStepV02::expected_result), field("automatic", &PlaySopStepV02::automatic),
    field("verification", &PlaySopStepV02::verification), field("onFailure", &PlaySopStepV02::on_failure));

constexpr auto kPlaySopVersions = json::record<PlaySopVersions>(
    "PlaySopVersions", json::Unknown::Refuse, field("platform", &PlaySopVersions::platform),
    field("device", &PlaySopVersions::device), field("connection", &PlaySopVersions::connection));

constexpr auto kPlaySopVerification = json::record<PlaySopVerification>(
    "PlaySopVerification", json::Unknown::Refuse, field("date", &PlaySopVerification::date),
    field("environment", &PlaySopVerification::environment),
    field("softwareVersions", &PlaySopVerification::software_versions));

constexpr auto kPlaySopSource = json::record<PlaySopSource>(
    "PlaySopSource", json::Unknown::Refuse, field("label", &PlaySopSource::label), field("url", &PlaySopSource::url));

constexpr std::string_view kSteamStoreHost = "https://store.steampowered.com";

constexpr std::array<PlayPlatformEntry, 3> kPlatforms = {{
    {PlayPlatformId::Vrchat, "438100", "/app/438100/VRChat/"},
    {PlayPlatformId::Chilloutvr, "661130", "/app/661130/ChilloutVR/"},
    {PlayPlatformId::Reborn, "2089520", "/app/2089520/Reborn/"},
}};

// The texts of one guide step. Each "{}" is filled with the arguments the
// builder names for that member, in order; everything else is literal.
struct StepTexts {
  std::string_view id;
  std::string_view title;
  std::string_view explanation;
  std::string_view expected_result;
  std::string_view verification;
  std::string_view on_failure;
};

constexpr StepTexts kStoreInstall = {
    "store-install",
    "Install {} on the headset",
    "Open {} inside the headset and install {}. No PC streaming software is needed.",
    "{} appears in the headset's installed library.",
    "Check the headset library in {} to confirm {} finished downloading.",
    "Check headset Wi-Fi connectivity and available storage in {}, then retry the download.",
};
constexpr StepTexts kStoreLaunch = {
    "store-launch",
    "Open {} in the headset",
    "Launch {} directly on the headset and sign in through the official in-headset flow.",
    "{} opens in standalone mode and enters the home world.",
    "Confirm audio, controller tracking and sign-in inside the headset.",
    "Restart the application on the headset and review official account linking guidance if sign-in fails.",
};
constexpr StepTexts kSteam = {
    "steam",
    "Install Steam on this computer",
    "Install the official Steam client if it is not already present on Windows.",
    "Steam is installed and can open on Windows.",
    "Check local software presence for component `steam`.",
    "Open the official Steam installer page from KIV and complete the Windows installation.",
};
constexpr StepTexts kSteamSignIn = {
    "steam-sign-in",
    "Sign in to Steam",
    "Sign in with your own Steam account inside the official Steam window. KIV never receives your password.",
    "Steam shows your signed-in library.",
    "Confirm the Steam client main library window is signed in and online.",
    "Complete Steam Guard verification or password recovery in the official Steam client.",
};
constexpr StepTexts kPlatform = {
    "platform",
    "Install {} in Steam",
    "Ensure {} is installed in your Steam library before starting play.",
    "{} is installed and ready in Steam.",
    "Check local software presence for component `{}`.",
    "Open {} in Steam and finish downloading any pending update.",
};
// The verification is one of the two below, by whether the connection has
// a component.
constexpr StepTexts kConnectionPc = {
    "connection-pc",
    "Prepare {} on the computer",
    "Install and open {} (and SteamVR) on this PC following {}.",
    "{} and SteamVR are ready on the PC.",
    "",
    "Open {} to install or repair {} and verify SteamVR is installed in Steam.",
};
constexpr std::string_view kConnectionPcComponentCheck = "Check local software presence for `{}` and `steamvr`.";
constexpr std::string_view kConnectionPcCompanionCheck =
    "Check local software presence for `steamvr` and confirm the companion app is ready.";
constexpr StepTexts kConnectionHeadset = {
    "connection-headset",
    "Connect the headset through {}",
    "Put on the headset, connect by cable or local network as required by {}, and enter the SteamVR environment.",
    "SteamVR reports the headset as connected and displays the PC VR view inside the headset.",
    "Confirm the headset icon is active in SteamVR and the VR compositor is visible in the headset.",
    "Reconnect the cable or local Wi-Fi session in {}, then restart SteamVR before launching the game.",
};
constexpr StepTexts kLaunchDesktop = {
    "launch",
    "Launch {} in desktop mode",
    "Start {} on your computer screen without a headset.",
    "The {} desktop window opens.",
    "Observe the running play session or external tool process state in KIV.",
    "Recheck the preceding connection and Steam steps before requesting launch again.",
};
constexpr StepTexts kLaunchVr = {
    "launch",
    "Launch {} in VR",
    "Start {} once the headset is active in SteamVR.",
    "{} opens inside the connected headset.",
    kLaunchDesktop.verification,
    kLaunchDesktop.on_failure,
};

constexpr std::string_view kSteamSourceLabel = "{} on Steam";
constexpr std::string_view kStandaloneSourceLabel = "{} standalone getting started";

constexpr std::string_view kSopVersion = "0.2.0";
constexpr std::string_view kVerificationDate = "2026-11-07";
constexpr std::string_view kRouteVerification = "Windows 11 play-route flow and official upstream documentation";
constexpr std::string_view kCatalogVerification =
    "Official upstream documentation catalog review (no unverified hardware session claim)";

using Args = std::initializer_list<std::string_view>;

// `text` with each "{}" replaced by the next of `args`, in order. The step
// tables use exactly as many "{}" as their builders pass; a mismatch is a
// programming error.
std::string fill_step_text(std::string_view text, Args args) {
  std::string out;
  out.reserve(text.size() + 64);
  auto arg = args.begin();
  for (std::size_t at = 0;;) {
    const std::size_t hole = text.find("{}", at);
    if (hole == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    if (arg == args.end()) fatal("a guide text has more places than arguments");
    out.append(text.substr(at, hole - at));
    out.append(*arg++);
    at = hole + 2;
  }
  if (arg != args.end()) fatal("a guide text has fewer places than arguments");
  return out;
}

// The arguments of each member of a step's texts, in the order of their "{}".
struct StepArgs {
  Args title;
  Args explanation;
  Args expected_result;
  Args verification;
  Args on_failure;
};

PlaySopStepV02 fill_step(const StepTexts& texts, PlaySopActor actor, const StepArgs& args) {
  return new_play_sop_step(std::string(texts.id), actor, fill_step_text(texts.title, args.title),
                           fill_step_text(texts.explanation, args.explanation),
                           fill_step_text(texts.expected_result, args.expected_result),
                           fill_step_text(texts.verification, args.verification),
                           fill_step_text(texts.on_failure, args.on_failure));
}

// The three validation rules of a play setup.
bool is_valid_play_setup(const PlaySetupSelection& selection) {
  if (selection.platform == PlayPlatformId::Reborn && selection.device == PlayDeviceId::Pc) return false;
  const auto allowed = orchestrator::select_connections_for_platform(
      play_device_entry(selection.device).connections, selection.platform);
  if (allowed.empty()) return !selection.connection.has_value();
  return selection.connection && std::find(allowed.begin(), allowed.end(), *selection.connection) != allowed.end();
}

std::vector<PlaySopStepV02> standalone_steps(std::string_view game, std::string_view store) {
  return {
      fill_step(kStoreInstall, PlaySopActor::Player,
                {{game}, {store, game}, {game}, {store, game}, {store}}),
      fill_step(kStoreLaunch, PlaySopActor::Player, {{game}, {game}, {game}, {}, {}}),
  };
}

std::vector<PlaySopStepV02> streamed_steps(const PlaySetupSelection& selection, std::string_view game) {
  const std::string_view platform_id = orchestrator::to_string(selection.platform);
  std::vector<PlaySopStepV02> steps;
  steps.push_back(fill_step(kSteam, PlaySopActor::Open, {}));
  steps.push_back(fill_step(kSteamSignIn, PlaySopActor::Player, {}));
  steps.push_back(fill_step(kPlatform, PlaySopActor::Kiv, {{game}, {game}, {game}, {platform_id}, {game}}));
  if (selection.connection) {
    const auto& connection = play_connection_entry(*selection.connection);
    const std::string_view name = connection.name;
    const std::string_view url = connection.url;
    PlaySopStepV02 pc = fill_step(kConnectionPc, connection.component ? PlaySopActor::Open : PlaySopActor::Player,
                                  {{name}, {name, url}, {name}, {}, {url, name}});
    pc.verification = connection.component ? fill_step_text(kConnectionPcComponentCheck, {*connection.component})
                                           : std::string(kConnectionPcCompanionCheck);
    steps.push_back(std::move(pc));
    steps.push_back(fill_step(kConnectionHeadset, PlaySopActor::Player, {{name}, {name}, {}, {}, {name}}));
  }
  const StepTexts& launch = selection.device == PlayDeviceId::Pc ? kLaunchDesktop : kLaunchVr;
  steps.push_back(fill_step(launch, PlaySopActor::Kiv, {{game}, {game}, {game}, {}, {}}));
  return steps;
}

std::vector<PlaySopSource> guide_sources(const PlaySetupSelection& selection, std::string_view game) {
  std::vector<PlaySopSource> sources;
  sources.push_back({fill_step_text(kSteamSourceLabel, {game}), play_platform_store_url(selection.platform)});
  if (selection.connection) {
    const auto& connection = play_connection_entry(*selection.connection);
    std::string label = connection.name.empty() ? fill_step_text(kStandaloneSourceLabel, {game})
                                                : std::string(connection.name);
    sources.push_back({std::move(label), std::string(connection.url)});
  }
  return sources;
}

}  // namespace detail_play_setup_guide

namespace dpg = detail_play_setup_guide;

KIV_JSON_ENUM(PlaySopActor, dpg::kPlaySopActor)
KIV_JSON_ENUM(PlayEngineKind, dpg::kPlayEngineKind)
KIV_JSON_RECORD(PlayEngine, dpg::kPlayEngine)
KIV_JSON_RECORD(PlaySopStepV02, dpg::kPlaySopStep)
KIV_JSON_RECORD(PlaySopVersions, dpg::kPlaySopVersions)
KIV_JSON_RECORD(PlaySopVerification, dpg::kPlaySopVerification)
KIV_JSON_RECORD(PlaySopSource, dpg::kPlaySopSource)

std::string_view to_string(PlaySopActor value) { return json::wire_name(value, dpg::kPlaySopActor); }

PlaySopStepV02 new_play_sop_step(std::string id, PlaySopActor actor, std::string title, std::string explanation,
                                 std::string expected_result, std::string verification, std::string on_failure) {
  return PlaySopStepV02{std::move(id),           actor, std::move(title), std::move(explanation),
                        std::move(expected_result), actor == PlaySopActor::Kiv, std::move(verification),
                        std::move(on_failure)};
}

const PlayPlatformEntry& play_platform_entry(PlayPlatformId platform) {
  for (const PlayPlatformEntry& entry : dpg::kPlatforms) {
    if (entry.id == platform) return entry;
  }
  fatal("a game missing from the platform catalogue");
}

const orchestrator::PlayDeviceEntry& play_device_entry(PlayDeviceId device) {
  for (const auto& entry : orchestrator::headset_table()) {
    if (entry.id == device) return entry;
  }
  fatal("a device missing from the device catalogue");
}

const orchestrator::PlayConnectionEntry& play_connection_entry(PlayConnectionId connection) {
  for (const auto& entry : orchestrator::play_tool_table()) {
    if (entry.id == connection) return entry;
  }
  fatal("a connection missing from the connection catalogue");
}

std::string_view headset_store_name(HeadsetStore store) {
  switch (store) {
    case HeadsetStore::Pico: return "PICO Store";
    case HeadsetStore::Meta: return "Meta Horizon Store";
    case HeadsetStore::Viveport: return "VIVEPORT";
  }
  fatal("a headset store without a name");
}

std::string play_platform_store_url(PlayPlatformId platform) {
  return std::string(dpg::kSteamStoreHost) + std::string(play_platform_entry(platform).store_page_path);
}

PlayEngine select_scenario_play_route(const PlaySetupSelection& selection) {
  if (selection.connection == PlayConnectionId::Standalone) return PlayEngine::headset();
  if (selection.platform == PlayPlatformId::Vrchat) {
    if (selection.device == PlayDeviceId::Pc) return PlayEngine::of_route(orchestrator::NetworkRoute::DesktopPlay);
    if (selection.connection == PlayConnectionId::PicoConnect) {
      return PlayEngine::of_route(orchestrator::NetworkRoute::PicoPcvr);
    }
  }
  return PlayEngine::of_tool(std::string(orchestrator::to_string(selection.platform)));
}

std::vector<std::string> collect_play_setup_requirements(const PlaySetupSelection& selection) {
  if (selection.connection == PlayConnectionId::Standalone) return {};
  std::set<std::string> ids = {"steam", std::string(orchestrator::to_string(selection.platform))};
  if (selection.device != PlayDeviceId::Pc) ids.insert("steamvr");
  if (selection.connection) {
    if (const auto& component = play_connection_entry(*selection.connection).component) {
      ids.insert(std::string(*component));
    }
  }
  return {ids.begin(), ids.end()};
}

Result<json::Value, std::string> build_scenario_guide(const PlaySetupSelection& selection) {
  if (!dpg::is_valid_play_setup(selection)) return Err(std::string("kiv.scenario.invalid_params"));

  const std::string_view game = orchestrator::play_platform_name(selection.platform);
  const PlayEngine engine = select_scenario_play_route(selection);
  const bool standalone = engine.kind == PlayEngineKind::Headset;
  std::vector<PlaySopStepV02> steps;
  if (standalone) {
    const auto store = play_device_entry(selection.device).store;
    steps = dpg::standalone_steps(game, store ? headset_store_name(*store) : std::string_view());
  } else {
    steps = dpg::streamed_steps(selection, game);
  }
  const PlaySopVersions versions{std::string(dpg::kSopVersion), std::string(dpg::kSopVersion),
                                 selection.connection ? std::optional<std::string>(dpg::kSopVersion) : std::nullopt};
  const PlaySopVerification verification{
      std::string(dpg::kVerificationDate),
      std::string(engine.kind == PlayEngineKind::Route ? dpg::kRouteVerification : dpg::kCatalogVerification), {}};

  json::Value guide = json::Value::object();
  guide["schemaVersion"] = std::string(kPlaySetupGuideSchemaVersion);
  guide["selection"] = to_json_value(selection);
  guide["engine"] = to_json_value(engine);
  guide["requirements"] = collect_play_setup_requirements(selection);
  json::Value step_values = json::Value::array();
  for (const PlaySopStepV02& step : steps) step_values.push_back(to_json_value(step));
  guide["steps"] = std::move(step_values);
  guide["performed"] = "sop_only";
  guide["nextAction"] = standalone ? "follow_sop" : "check_environment";
  guide["sopVersions"] = to_json_value(versions);
  guide["lastVerification"] = to_json_value(verification);
  json::Value source_values = json::Value::array();
  for (const PlaySopSource& source : dpg::guide_sources(selection, game)) source_values.push_back(to_json_value(source));
  guide["sources"] = std::move(source_values);
  return guide;
}

}  // namespace kiv::project_manager
