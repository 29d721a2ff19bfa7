// A backend on a temporary home folder whose HTTP client is a scripted fake.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project-manager/vpm_backend/vpm_backend.hpp"
#include "support/fake_http_client.hpp"
#include "support/temp_dir.hpp"

namespace kiv::project_manager::testing_support {

// The text of a repository listing whose packages each have the given versions.
inline std::string listing_text(std::optional<std::string> id,
                                const std::vector<std::pair<std::string, std::string>>& versions,
                                std::optional<std::string> url = std::nullopt) {
  std::string text = "{";
  if (id) text += "\"id\":\"" + *id + "\",";
  if (url) text += "\"url\":\"" + *url + "\",";
  text += "\"name\":\"Test\",\"packages\":{";
  bool first_package = true;
  for (const auto& [package, version] : versions) {
    if (!first_package) text += ",";
    first_package = false;
    text += "\"" + package + "\":{\"versions\":{\"" + version + "\":{\"name\":\"" + package +
            "\",\"version\":\"" + version + "\"}}}";
  }
  text += "}}";
  return text;
}

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VpmBackendServices services{
        [this](const platform::HttpClientOptions& options)
            -> Result<std::shared_ptr<platform::HttpClient>, std::string> {
          client_options.push_back(options);
          return std::shared_ptr<platform::HttpClient>(http);
        },
        [](const char*) -> std::optional<std::string> { return std::nullopt; }};
    auto opened = open_vpm_backend(dir.path() / "vpm-environment", false, services);
    ASSERT_TRUE(opened);
    auto built = build_vpm_http_client(std::move(opened).value());
    ASSERT_TRUE(built);
    backend = std::move(built).value();
  }
  const std::filesystem::path& home() const { return backend.home; }

  test_support::TempDir dir;
  std::shared_ptr<test_support::FakeHttpClient> http = std::make_shared<test_support::FakeHttpClient>();
  std::vector<platform::HttpClientOptions> client_options;
  VpmBackend backend;
};

// The text parameter `name` of an error record ("<none>" when it has none).
inline std::string param_of(const AppErrorV1& error, const std::string& name) {
  if (!error.params) return "<none>";
  auto it = error.params->find(name);
  if (it == error.params->end()) return "<none>";
  return std::get<std::string>(it->second);
}

// The "reason" parameter of an error record ("" when it has none).
inline std::string reason_of(const AppErrorV1& error) {
  if (!error.params) return "";
  auto it = error.params->find("reason");
  if (it == error.params->end()) return "";
  return std::get<std::string>(it->second);
}

}  // namespace kiv::project_manager::testing_support
