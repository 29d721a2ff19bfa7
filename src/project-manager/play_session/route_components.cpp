#include "project-manager/play_session/route_components.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "orchestrator/environment/software_components.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kDesktopPlay = {"steam", "vrchat"};
constexpr std::array<std::string_view, 4> kPicoPcvr = {"steam", "pico_runtime", "steamvr", "vrchat"};

// The component's executable below `found`, for the components that have
// one.
std::optional<fs::path> executable_below(std::string_view component, std::string_view found) {
  const fs::path base = common::path_from_utf8(found);
  if (component == "steam") return base / "steam.exe";
  if (component == "vrchat" || component == "unity_hub") return base;
  if (component == "steamvr") return base / "bin" / "win64" / "vrmonitor.exe";
  if (component == "pico_runtime") return base / "PICO Connect.exe";
  return std::nullopt;
}

std::optional<std::string> evidence_text(const json::Value& facts) {
  if (!facts.is_object()) return std::nullopt;
  for (const char* key : {"exe", "path", "root"}) {
    const auto it = facts.find(key);
    if (it != facts.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(ComponentPresence presence) {
  switch (presence) {
    case ComponentPresence::Verified: return "verified";
    case ComponentPresence::Unusable: return "unusable";
    case ComponentPresence::Missing: return "missing";
    case ComponentPresence::Unknown: break;
  }
  return "unknown";
}

std::span<const std::string_view> route_component_ids(NetworkRoute route) {
  if (route == NetworkRoute::PicoPcvr) return kPicoPcvr;
  return kDesktopPlay;
}

bool component_executable_is_file(std::string_view component, std::string_view found) {
  const auto executable = executable_below(component, found);
  if (!executable) return false;
  std::error_code error;
  const fs::file_status status = fs::status(*executable, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

RouteComponent derive_route_component(std::string_view component,
                                      std::span<const orchestrator::EnvironmentCheckItemV1> facts) {
  RouteComponent out;
  out.component = std::string(component);
  const orchestrator::EnvironmentCheckItemV1* fact = nullptr;
  for (const auto& item : facts) {
    if (item.check_id == component) {
      fact = &item;
      break;
    }
  }
  if (fact == nullptr) return out;  // unknown, no executable
  const bool present = fact->presence == orchestrator::CheckPresence::Detected;
  const ComponentPresence absent = fact->presence == orchestrator::CheckPresence::NotDetected
                                       ? ComponentPresence::Missing
                                       : ComponentPresence::Unknown;
  const auto found = evidence_text(fact->facts);
  if (!found) {
    out.presence = present ? ComponentPresence::Unusable : absent;
    return out;
  }
  if (present) {
    out.presence = component_executable_is_file(component, *found) ? ComponentPresence::Verified
                                                                    : ComponentPresence::Unusable;
  } else {
    out.presence = absent;
  }
  if (component != "unity_hub") {
    if (auto executable = executable_below(component, *found)) out.executable = executable->string();
  }
  return out;
}

std::vector<RouteComponent> observe_route_components(const orchestrator::EnvironmentDefaults& defaults,
                                                     NetworkRoute route) {
  const auto facts = orchestrator::observe_software_components(defaults);
  std::vector<RouteComponent> components;
  for (std::string_view id : route_component_ids(route)) components.push_back(derive_route_component(id, facts));
  return components;
}

}  // namespace kiv::project_manager
