// The machine itself: free disk space, network reachability of the
// configured endpoints, the Windows release and the display adapters; and
// the fact objects of manager diagnostics and Unity Editor installs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/editor_targets/editor_targets.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "orchestrator/records/environment_records.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kWindowsVersionKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";
inline constexpr std::string_view kDisplayAdapterClassKey =
    R"(SYSTEM\CurrentControlSet\Control\Class\{4d36e968-e325-11ce-bfc1-08002be10318})";
inline constexpr std::chrono::milliseconds kConnectTimeLimit{3000};

// "disk_space" of the volume holding `folder`: detected with "target",
// "freeBytes" (available to this user) and "totalBytes"; detection_failed
// with "target" alone when the query fails.
EnvironmentCheckItemV1 observe_disk_space(const std::filesystem::path& folder, CheckZone zone);

// The "DriverDesc" text of one display adapter subkey ("0000"...), or nothing.
std::optional<std::string> read_display_adapter_driver_desc(const EnvironmentDefaults& defaults,
                                                            std::string_view subkey);

// [{"code", "severity", "detail"}, ...] in list order.
json::Value manager_diagnostics_to_fact_objects(const std::vector<ManagerDiagnostic>& diagnostics);

// [{"version", "path", "classification", "guidanceCode"}, ...] in list order.
json::Value unity_editors_to_fact_objects(const std::vector<UnityEditorInstall>& editors);

// Whether "host:port" accepts a TCP connection: the text is an IP address
// with port ("1.2.3.4:443", "[::1]:443") or a host name, a colon and a
// port; each resolved address is tried in order for at most `limit`, the
// connection is closed at once and nothing is sent. No port: unreachable
// without any attempt.
bool is_endpoint_reachable(std::string_view endpoint, std::chrono::milliseconds limit = kConnectTimeLimit);

// "network": {"reachable": [...], "unreachable": [...]}; detected when one
// endpoint is reachable.
EnvironmentCheckItemV1 observe_network(const EnvironmentDefaults& defaults);

// "windows": {"productName", "displayVersion", "build"} (null when absent),
// or not_detected with "registryKey" when none of the three exists.
EnvironmentCheckItemV1 observe_windows_version(const EnvironmentDefaults& defaults);

// "gpu": {"gpus": the descriptions of adapter subkeys "0000" to "0009"}.
EnvironmentCheckItemV1 observe_display_adapters(const EnvironmentDefaults& defaults);

}  // namespace kiv::orchestrator
