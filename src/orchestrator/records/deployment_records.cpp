#include "orchestrator/records/deployment_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;

namespace {

constexpr auto kDeploymentAction = json::enumeration<DeploymentAction>(
    "DeploymentAction", "retain", "manual_install", "inspect", "install_editor",
    "add_android_modules", "install_unity_cli", "install_steam", "install_pico_runtime",
    "install_official_tool");
constexpr auto kDeploymentReason = json::enumeration<DeploymentReason>(
    "DeploymentReason", "verified", "missing", "unsuitable", "detection_failed");
constexpr auto kInstallerKind = json::enumeration<InstallerKind>(
    "DeploymentInstallerKind", "unity_cli", "hub_cli", "unity_cli_bootstrap");
constexpr auto kDownloadRegion = json::enumeration<DownloadRegion>(
    "DownloadRegion", "china_mainland", "other", "unknown");
constexpr auto kEditorDownloadSource = json::enumeration<EditorDownloadSource>(
    "EditorDownloadSource", "official", "nounitycn");
constexpr auto kEditorEdition = json::enumeration<EditorEdition>("EditorEdition", "global", "china");

constexpr auto kDeploymentIntent = json::record<DeploymentIntent>(
    "DeploymentIntent", json::Unknown::Refuse,
    field("purposes", &DeploymentIntent::purposes).defaulted(),
    field("tools", &DeploymentIntent::tools).defaulted().omit_when_empty(),
    field("reinstallTools", &DeploymentIntent::reinstall_tools).defaulted().omit_when_empty(),
    field("editorRoot", &DeploymentIntent::editor_root),
    field("useMirrors", &DeploymentIntent::use_mirrors).defaulted(+[] { return true; }),
    field("picoRegion", &DeploymentIntent::pico_region).null_refused().omit_when_absent());

constexpr auto kDeploymentObservation = json::record<DeploymentObservation>(
    "DeploymentObservation", json::Unknown::Refuse, field("component", &DeploymentObservation::component),
    field("presence", &DeploymentObservation::presence),
    field("location", &DeploymentObservation::location).null_when_absent(),
    field("version", &DeploymentObservation::version).null_when_absent());

constexpr auto kDeploymentStep = json::record<DeploymentStep>(
    "DeploymentStep", json::Unknown::Refuse, field("component", &DeploymentStep::component),
    field("action", &DeploymentStep::action), field("reason", &DeploymentStep::reason),
    field("location", &DeploymentStep::location).null_when_absent(),
    field("version", &DeploymentStep::version).null_when_absent(),
    field("officialUrl", &DeploymentStep::official_url).null_when_absent());

constexpr auto kDeploymentInstaller = json::record<DeploymentInstaller>(
    "DeploymentInstaller", json::Unknown::Refuse, field("kind", &DeploymentInstaller::kind),
    field("location", &DeploymentInstaller::location), field("version", &DeploymentInstaller::version),
    field("fileSha256", &DeploymentInstaller::file_sha256),
    field("editorRoot", &DeploymentInstaller::editor_root));

constexpr auto kEditorDownloadPolicy = json::record<EditorDownloadPolicy>(
    "EditorDownloadPolicy", json::Unknown::Refuse, field("region", &EditorDownloadPolicy::region),
    field("mirrorsEnabled", &EditorDownloadPolicy::mirrors_enabled),
    field("sources", &EditorDownloadPolicy::sources),
    field("editorEditions", &EditorDownloadPolicy::editor_editions),
    field("hubFallbackUrl", &EditorDownloadPolicy::hub_fallback_url));

constexpr auto kDeploymentPlan = json::record<DeploymentPlan>(
    "DeploymentPlan", json::Unknown::Refuse, field("schemaVersion", &DeploymentPlan::schema_version),
    field("intent", &DeploymentPlan::intent), field("steps", &DeploymentPlan::steps),
    field("digest", &DeploymentPlan::digest),
    field("prerequisitesReady", &DeploymentPlan::prerequisites_ready),
    field("installer", &DeploymentPlan::installer).null_when_absent(),
    field("downloadPolicy", &DeploymentPlan::download_policy).null_when_absent());

constexpr auto kActivityPhase = json::enumeration<ActivityPhase>(
    "ActivityPhase", "resolving_source", "downloading", "verifying", "installing", "inspecting",
    "registering", "source_failed", "installation_failed", "cache_rejected");

constexpr auto kDeploymentActivity = json::record<DeploymentActivity>(
    "DeploymentActivity", json::Unknown::Refuse, field("phase", &DeploymentActivity::phase),
    field("editorVersion", &DeploymentActivity::editor_version).omit_when_absent(),
    field("source", &DeploymentActivity::source).omit_when_absent(),
    field("completedBytes", &DeploymentActivity::completed_bytes).omit_when_absent(),
    field("totalBytes", &DeploymentActivity::total_bytes).omit_when_absent(),
    field("cause", &DeploymentActivity::cause).omit_when_absent());

}  // namespace

KIV_JSON_ENUM(ActivityPhase, kActivityPhase)
KIV_JSON_RECORD(DeploymentActivity, kDeploymentActivity)
KIV_JSON_ENUM(DeploymentAction, kDeploymentAction)
KIV_JSON_ENUM(DeploymentReason, kDeploymentReason)
KIV_JSON_ENUM(InstallerKind, kInstallerKind)
KIV_JSON_ENUM(DownloadRegion, kDownloadRegion)
KIV_JSON_ENUM(EditorDownloadSource, kEditorDownloadSource)
KIV_JSON_ENUM(EditorEdition, kEditorEdition)
KIV_JSON_RECORD(DeploymentIntent, kDeploymentIntent)
KIV_JSON_RECORD(DeploymentObservation, kDeploymentObservation)
KIV_JSON_RECORD(DeploymentStep, kDeploymentStep)
KIV_JSON_RECORD(DeploymentInstaller, kDeploymentInstaller)
KIV_JSON_RECORD(EditorDownloadPolicy, kEditorDownloadPolicy)
KIV_JSON_RECORD(DeploymentPlan, kDeploymentPlan)

EditorDownloadPolicy build_editor_download_policy(DownloadRegion region, bool use_mirrors) {
  EditorDownloadPolicy policy;
  policy.region = region;
  policy.mirrors_enabled = use_mirrors;
  policy.sources = {EditorDownloadSource::Official};
  if (use_mirrors) policy.sources.push_back(EditorDownloadSource::Nounitycn);
  policy.editor_editions = {EditorEdition::Global, EditorEdition::China};
  policy.hub_fallback_url = std::string(kEditorHubFallbackUrl);
  return policy;
}

std::string_view to_string(ActivityPhase value) { return json::wire_name(value, kActivityPhase); }
std::string_view to_string(DeploymentAction value) { return json::wire_name(value, kDeploymentAction); }
std::string_view to_string(DeploymentReason value) { return json::wire_name(value, kDeploymentReason); }
std::string_view to_string(InstallerKind value) { return json::wire_name(value, kInstallerKind); }
std::string_view to_string(DownloadRegion value) { return json::wire_name(value, kDownloadRegion); }
std::string_view to_string(EditorDownloadSource value) {
  return json::wire_name(value, kEditorDownloadSource);
}
std::string_view to_string(EditorEdition value) { return json::wire_name(value, kEditorEdition); }

namespace {
void put_name(json::Value& object, std::string_view key, std::string_view name) {
  if (!object.is_object()) fatal("enumeration member put into a value that is not an object");
  object[std::string(key)] = std::string(name);
}
}  // namespace

void put_enum_member(json::Value& object, std::string_view key, PicoRegion value) {
  put_name(object, key, to_string(value));
}
void put_enum_member(json::Value& object, std::string_view key, EditorDownloadSource value) {
  put_name(object, key, to_string(value));
}

}  // namespace kiv::orchestrator
