#include "project-manager/installers/tool_install.hpp"

#include <algorithm>

#include "common/unicode.hpp"
#include "project-manager/installers/acquisition_records.hpp"

namespace kiv::project_manager {
namespace {

constexpr std::string_view kCapitalIWithDot = "\xC4\xB0";  // U+0130
constexpr std::string_view kSmallSigma = "\xCF\x83";       // U+03C3
constexpr std::string_view kFinalSigma = "\xCF\x82";       // U+03C2
constexpr std::string_view kCapitalSigma = "\xCE\xA3";     // U+03A3

// The code point that starts at `text[at]`, for the letter test only.
char32_t code_point_at(std::string_view text, std::size_t at) {
  const std::u32string decoded = common::decode_utf8_lossy(text.substr(at, 4));
  return decoded.empty() ? U'\0' : decoded.front();
}

// The code point that ends right before `text[end]`.
char32_t code_point_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return U'\0';
  --start;
  return code_point_at(text.substr(0, end), start);
}

bool is_letter(char32_t cp) { return cp != U'\0' && common::is_letter(cp); }

}  // namespace

std::string full_lower_case(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t dotted = text.find(kCapitalIWithDot, from);
    const std::size_t sigma = text.find(kCapitalSigma, from);
    const std::size_t next = std::min(dotted, sigma);
    out += common::to_lower(text.substr(from, next - from));
    if (next == std::string_view::npos) break;
    if (next == dotted) {
      out += "i\xCC\x87";  // i and U+0307
    } else {
      const std::size_t after = next + kCapitalSigma.size();
      const bool final = is_letter(code_point_before(text, next)) &&
                         !(after < text.size() && is_letter(code_point_at(text, after)));
      out += final ? kFinalSigma : kSmallSigma;
    }
    from = next + 2;
  }
  return out;
}

bool is_tool_running(const InstallerServices& services, std::string_view exe_name_lower) {
  if (!services.running_process_names) return false;
  const auto names = services.running_process_names();
  if (!names) return false;
  for (const std::string& name : *names) {
    if (full_lower_case(name) == exe_name_lower) return true;
  }
  return false;
}

Result<void, DeploymentCode> install_official_tool(const std::filesystem::path& data_root,
                                                   std::string_view tool_id,
                                                   const InstallerToolCatalogue& catalogue,
                                                   const InstallerServices& services, const StepCallback& report) {
  const InstallerToolEntry* entry = catalogue.lookup(tool_id);
  if (entry == nullptr) return Err(DeploymentCode(deployment_code::kInvalidIntent));
  if (is_tool_running(services, entry->exe_name_lower)) return Err(DeploymentCode(deployment_code::kToolRunning));
  if (!is_pinned(*entry)) {
    // No published file is known for this row: nothing is fetched or run.
    orchestrator::DeploymentActivity failed;
    failed.phase = orchestrator::ActivityPhase::SourceFailed;
    failed.source = orchestrator::EditorDownloadSource::Official;
    failed.cause = DeploymentCode(deployment_code::kInstallerUnavailable);
    if (auto answered = report(failed)) return Err(*answered);
    return Err(DeploymentCode(deployment_code::kInstallerUnavailable));
  }
  const std::uint64_t size = *entry->expected_size;
  InstallerRoad road;
  road.installer = data_root / "environment" / "official-tools" / entry->tool_id / ("v" + entry->version) /
                   entry->file_name;
  road.stem = entry->tool_id;
  road.check.min_size = std::max<std::uint64_t>(64, size);
  road.check.max_size = size;
  road.check.expected_sha256 = entry->expected_sha256;
  road.check.require_mz = true;
  road.download.url = entry->download_route;
  road.download.user_agent = "KIV-N2";
  road.download.total_timeout = std::chrono::seconds(3600);
  road.download.min_content_length = 0;
  road.download.max_content_length = kMaxInstallerContentLength;
  road.download.exact_content_length = size;
  road.download.max_body_bytes = size;
  road.download.redirect_rule =
      installer_redirect_rule(3, catalogue.redirect_hosts, "unreviewed official-tool installer redirect");
  road.acquisition_text = [entry, size](const std::string& file_sha256) {
    ToolAcquisitionRecord record;
    record.source_page = entry->source_page;
    record.download_route = entry->download_route;
    record.tool_id = entry->tool_id;
    record.version = entry->version;
    record.mirror_eligible = entry->mirror_eligible;
    record.expected_size = size;
    record.expected_sha256 = entry->expected_sha256;
    record.file_sha256 = file_sha256;
    return acquisition_text(record);
  };
  road.elevated = entry->run_elevated;
  road.before_run = [&services, entry]() -> std::optional<DeploymentCode> {
    if (is_tool_running(services, entry->exe_name_lower)) return DeploymentCode(deployment_code::kToolRunning);
    return std::nullopt;
  };
  return run_installer_road(road, services, report);
}

}  // namespace kiv::project_manager
