// The installer download step on the loopback HTTPS server: the reports of a
// quick download, the byte cap that leaves the crossing chunk unwritten, and
// a refused first report that sends nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/file_io.hpp"
#include "project-manager/installers/installer_road.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_loopback_server.hpp"

namespace download_step_test {

namespace pm = kiv::project_manager;
namespace ts = kiv::test_support;
namespace orch = kiv::orchestrator;

class DownloadStep : public ::testing::Test {
 protected:
  DownloadStep() {
    if (ts::kTlsLoopbackServer) {
      server_ = std::make_unique<ts::TlsLoopbackServer>(std::vector<std::string>{"files.test"},
                                                        [this](const ts::TlsRequest&) {
                                                          ts::TlsReply reply{200, {}, body_};
                                                          reply.chunked = chunked_;
                                                          return reply;
                                                        });
    }
    download_.url = "https://files.test/setup.exe";
    download_.user_agent = "KIV-N2";
    download_.min_content_length = 0;
    download_.max_content_length = 1000;
    download_.max_body_bytes = 1000;
    download_.redirect_rule = pm::installer_redirect_rule(3, {"files.test"}, "unreviewed");
  }
  kiv::Result<void, pm::DeploymentCode> run(const pm::StepCallback& report) {
    auto options = pm::installer_client_options(download_);
    options.loopback = server_->routes();
    auto client = kiv::platform::make_curl_exchange_client(options);
    EXPECT_TRUE(client);
    auto file = kiv::common::File::open(
        dir_.path() / "setup.partial",
        {.access = kiv::common::FileAccess::Write, .creation = kiv::common::FileCreation::CreateOrTruncate});
    EXPECT_TRUE(file);
    return pm::download_installer(**client, download_, file.value().native_handle(), services_, report);
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << ts::kNoTlsLoopbackServer;
  }
  std::uintmax_t written() const { return std::filesystem::file_size(dir_.path() / "setup.partial"); }

  std::string body_ = std::string(1000, 'b');
  bool chunked_ = false;
  ts::TempDir dir_;
  std::unique_ptr<ts::TlsLoopbackServer> server_;
  pm::InstallerDownload download_;
  pm::InstallerServices services_;
};

TEST_F(DownloadStep, AQuickDownloadReportsThreeTimes) {
  std::vector<std::string> reports;
  auto done = run([&](const orch::DeploymentActivity& a) {
    reports.push_back(a.completed_bytes ? std::to_string(*a.completed_bytes) + "/" +
                                              (a.total_bytes ? std::to_string(*a.total_bytes) : "-")
                                        : "start");
    return std::optional<pm::DeploymentCode>();
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(reports, (std::vector<std::string>{"start", "0/1000", "1000/1000"}));
  EXPECT_EQ(written(), 1000u);
}

TEST_F(DownloadStep, TheChunkOverTheCapIsNotWritten) {
  body_ = std::string(1001, 'b');
  chunked_ = true;  // no stated length: only the cap stops it
  auto done = run([](const orch::DeploymentActivity&) { return std::optional<pm::DeploymentCode>(); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), pm::deployment_code::kIntegrityFailed);
  EXPECT_LE(written(), 1000u);
}

TEST_F(DownloadStep, ARefusedFirstReportSendsNothing) {
  auto done = run([](const orch::DeploymentActivity&) { return std::optional<pm::DeploymentCode>("kiv.deployment.cancelled"); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "kiv.deployment.cancelled");
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace download_step_test
