// A path as a JSON string (quoted and escaped), for the settings files that
// tests write as text: a Windows path's "\" would otherwise start an escape.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/path_text.hpp"

namespace kiv::test_support {

inline std::string json_path(const std::filesystem::path& path) {
  return json::write_compact(json::Value(common::path_to_utf8(path)));
}

}  // namespace kiv::test_support
