// Installer tests run against the loopback HTTPS server with a fake signer,
// the fake process runner, a fixed wall clock and a scripted process list.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/process/fake_process_runner.hpp"
#include "project-manager/installers/installer_road.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_loopback_server.hpp"

namespace installer_fixture {

namespace pm = kiv::project_manager;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;

inline constexpr std::uint64_t kStamp = 1'700'000'000'123'456'789ULL;

inline std::vector<std::string> hosts() {
  return {"steam.test", "store.test", "pico.test", "github.test", "assets.test", "objects.test", "evil.test"};
}

// Every report as compact JSON, in order; answers `cancel_at` (1-based) with
// the cancellation code.
struct Reports {
  std::vector<std::string> lines;
  std::size_t cancel_at = 0;
  std::string cancel_phase;  // or: cancel at the first report of this phase

  pm::StepCallback callback() {
    return [this](const orch::DeploymentActivity& a) -> std::optional<pm::DeploymentCode> {
      const std::string line = kiv::json::to_compact(a);
      lines.push_back(line);
      if (cancel_at == lines.size() || (!cancel_phase.empty() && line.find(cancel_phase) != std::string::npos)) {
        return pm::DeploymentCode(pm::deployment_code::kCancelled);
      }
      return std::nullopt;
    };
  }
  std::string last() const { return lines.empty() ? std::string() : lines.back(); }
  bool contains(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    if (ts::kTlsLoopbackServer) {
      server_ = std::make_unique<ts::TlsLoopbackServer>(hosts(), [this](const ts::TlsRequest& r) {
        std::lock_guard lock(mu_);
        return handler_ ? handler_(r) : ts::TlsReply{404, {}, ""};
      });
    }
    runner_ = std::make_shared<orch::FakeProcessRunner>();
    services_.runner = runner_;
    services_.signatures = std::make_shared<ts::FakeSignatureVerifier>();
    auto routes = server_ ? server_->routes() : nullptr;
    services_.http = [routes](const kiv::platform::HttpExchangeOptions& options) {
      auto with_routes = options;
      with_routes.loopback = routes;
      return kiv::platform::make_curl_exchange_client(with_routes);
    };
    services_.running_process_names = [this] {
      std::lock_guard lock(processes_mu_);
      return processes_;
    };
    services_.wall_clock = [] {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(kStamp)));
    };
  }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << ts::kNoTlsLoopbackServer;
  }

  void serve(ts::TlsHandler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  void set_processes(std::optional<std::vector<std::string>> names) {
    std::lock_guard lock(processes_mu_);
    processes_ = std::move(names);
  }

  std::filesystem::path root() const { return dir_.path() / "data"; }

  std::vector<std::string> folder_names(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(kiv::common::path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  ts::TempDir dir_;
  std::mutex mu_;
  std::mutex processes_mu_;
  ts::TlsHandler handler_;
  std::optional<std::vector<std::string>> processes_ = std::vector<std::string>{};
  std::unique_ptr<ts::TlsLoopbackServer> server_;
  std::shared_ptr<orch::FakeProcessRunner> runner_;
  pm::InstallerServices services_;
  Reports reports_;
};

// The bytes of an open file handle, read from its start (through a copy of
// the handle, so the caller's stays as it is).
inline std::string read_descriptor(kiv::common::NativeFileHandle handle) {
  std::string out;
  auto file = kiv::common::duplicate_handle(handle);
  if (!file) return out;
  char buffer[65536];
  for (std::uint64_t at = 0;;) {
    auto n = file.value().read_at(at, buffer, sizeof buffer);
    if (!n || n.value() == 0) break;
    out.append(buffer, n.value());
    at += n.value();
  }
  return out;
}

}  // namespace installer_fixture
