/*
 * Stores and reads the number of parallel production jobs in a small JSON file. Saving is strict
 * and reports errors, while reading never fails and falls back to the default.
 */
#include "orchestrator/yox_production/lines/line_capacity.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"

namespace kiv::orchestrator {

namespace detail_line_capacity {

// Larger than any settings file this system writes.
constexpr std::uint64_t kMaxSettingsBytes = 64 * 1024;

std::filesystem::path settings_path(const ProductionService& service) {
  return service.data_folder() / "settings.json";
}

}  // namespace detail_line_capacity

Result<void, AppErrorV1> save_production_capacity_setting(const ProductionService& service, std::uint64_t capacity) {
  if (capacity < 1 || capacity > 3) return Err(new_yox_production_error("params_invalid", "Capacity must be 1, 2 or 3."));
  if (auto made = common::create_private_directories(service.data_folder()); !made) {
    return Err(yox_store_error_from_io_error(made.error()));
  }
  // Built from scratch, not merged: any other member in an existing file is lost on saving.
  json::Value settings = json::Value::object();
  settings["capacity"] = capacity;
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  auto written =
      common::write_file_atomic(detail_line_capacity::settings_path(service), json::write_pretty(settings), options);
  if (!written) return Err(yox_store_error_from_io_error(written.error()));
  return ok;
}

// The default hides the cause, so callers cannot tell a missing file from a damaged one.
std::uint32_t read_production_capacity_setting(const ProductionService& service) {
  auto text = common::read_file_bounded(detail_line_capacity::settings_path(service),
                                        detail_line_capacity::kMaxSettingsBytes);
  if (!text) return kDefaultProductionCapacity;
  auto settings = json::parse(*text);
  if (!settings || !settings->is_object()) return kDefaultProductionCapacity;
  const auto member = settings->find("capacity");
  // A negative number, a fraction such as 2.0 and the string "2" all fail this test.
  if (member == settings->end() || !member->is_number_unsigned()) return kDefaultProductionCapacity;
  const auto capacity = member->get<std::uint64_t>();
  // The range is checked at 64 bits before narrowing; cast first, 4294967297 would turn into 1 and
  // pass.
  if (capacity < 1 || capacity > 3) return kDefaultProductionCapacity;
  return static_cast<std::uint32_t>(capacity);
}

}  // namespace kiv::orchestrator
