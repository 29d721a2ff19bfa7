#include "project-manager/projects/product_name.hpp"

#include <optional>
#include <string>

#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "project-manager/projects/project_files.hpp"

namespace kiv::project_manager {

namespace {

constexpr std::string_view kProductNameKey = "productName:";
// The settings file of a Unity project is small; anything far larger is not one.
constexpr std::uint64_t kProjectSettingsLimit = 64 * 1024 * 1024;

}  // namespace

std::optional<std::string> replace_product_name_lines(std::string_view text, std::string_view product_name) {
  std::string out;
  out.reserve(text.size() + product_name.size());
  bool replaced = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      end = text.size();
    } else {
      line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    start = end + 1;
    const std::string_view rest = common::trim_white_space_start(line);
    if (rest.size() >= kProductNameKey.size() && rest.substr(0, kProductNameKey.size()) == kProductNameKey) {
      out.append(line.substr(0, line.size() - rest.size()));
      out.append("productName: ");
      json::append_string(out, product_name);
      replaced = true;
    } else {
      out.append(line);
    }
    out.push_back('\n');
  }
  if (!replaced) return std::nullopt;
  return out;
}

Result<void, orchestrator::AppErrorV1> rewrite_project_product_name(const std::filesystem::path& settings_path,
                                                                    std::string_view product_name) {
  auto text = read_utf8_file(settings_path, kProjectSettingsLimit);
  if (!text) return ok;
  auto replaced = replace_product_name_lines(*text, product_name);
  if (!replaced) return ok;
  // The user's settings file keeps its permission bits.
  auto written = common::write_file_atomic(settings_path, *replaced, {.keep_target_mode = true});
  if (!written) {
    auto error = orchestrator::new_app_error("kiv.vpm.template_missing", orchestrator::ErrorCategory::ExternalFailure,
                                             "errors.vpm.templateCopyFailed", "corr-vpm-create");
    return Err(orchestrator::app_error_with_param(std::move(error), "reason", written.error().message));
  }
  return ok;
}

}  // namespace kiv::project_manager
