#include "orchestrator/environment/probe_support.hpp"

#include <system_error>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::orchestrator {
namespace {

namespace fs = std::filesystem;

std::optional<fs::file_status> status_of(const fs::path& path) {
  std::error_code ec;
  fs::file_status s = fs::status(path, ec);
  if (ec || s.type() == fs::file_type::not_found || s.type() == fs::file_type::none) return std::nullopt;
  return s;
}

}  // namespace

std::string path_text(const fs::path& path) { return common::path_to_utf8_lossy(path); }

json::Value path_texts_json(const std::vector<fs::path>& paths) {
  json::Value out = json::Value::array();
  for (const auto& p : paths) out.push_back(path_text(p));
  return out;
}

json::Value texts_json(const std::vector<std::string>& texts) {
  json::Value out = json::Value::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

bool path_exists(const fs::path& path) { return status_of(path).has_value(); }

bool is_existing_folder(const fs::path& path) {
  auto s = status_of(path);
  return s && s->type() == fs::file_type::directory;
}

bool is_existing_regular_file(const fs::path& path) {
  auto s = status_of(path);
  return s && s->type() == fs::file_type::regular;
}

bool is_existing_non_folder(const fs::path& path) {
  auto s = status_of(path);
  return s && s->type() != fs::file_type::directory;
}

bool is_regular_file_not_link(const fs::path& path) {
  std::error_code ec;
  fs::file_status s = fs::symlink_status(path, ec);
  return !ec && s.type() == fs::file_type::regular;
}

Result<std::string, std::string> read_outside_file(const fs::path& path) {
  auto content = common::read_file_bounded(path, kOutsideFileMaxBytes);
  if (!content) return Err(std::move(content).error().message);
  return std::move(content).value();
}

EnvironmentCheckItemV1 make_check_item(std::string_view check_id, CheckZone zone, CheckPresence presence,
                                       json::Value facts, std::optional<std::string> error_code) {
  EnvironmentCheckItemV1 item;
  item.check_id = std::string(check_id);
  item.zone = zone;
  item.presence = presence;
  item.error_code = std::move(error_code);
  item.facts = std::move(facts);
  return item;
}

}  // namespace kiv::orchestrator
