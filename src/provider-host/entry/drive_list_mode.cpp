#include "provider-host/entry/drive_list_mode.hpp"

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/json.hpp"

namespace kiv::provider_host {

std::string drive_list_document(const std::vector<std::string>& roots) {
  json::Value doc = json::Value::object();
  doc["schemaVersion"] = "0.1";
  doc["drives"] = json::Value::array();
  for (const auto& root : roots) doc["drives"].push_back(root);
  return json::write_compact(doc);
}

Result<void, std::string> run_drive_list_mode(platform::DriveLister& drives, common::NativeFileHandle output_fd) {
  auto roots = drives.list_logical_drives();
  if (!roots) return Err(common::error_text(roots.error()));
  auto written = common::write_all_to(output_fd, drive_list_document(*roots) + "\n");
  if (!written) return Err(common::error_text(written.error()));
  return ok;
}

}  // namespace kiv::provider_host
