#include "project-manager/installers/steam_install.hpp"

#include "common/hash.hpp"
#include "project-manager/installers/installer_fixture.hpp"
#include "platform/signature_verifier.hpp"
#include "support/file_system_traits.hpp"

namespace steam_install_test {

using namespace installer_fixture;

const pm::SteamInstallerSettings kSettings{"https://steam.test/client/installer/SteamSetup.exe",
                                           "https://store.test/about/"};

class SteamInstaller : public InstallerTest {
 protected:
  kiv::Result<void, pm::DeploymentCode> install() {
    return pm::install_steam_client(root(), kSettings, services_, reports_.callback());
  }
  std::filesystem::path folder() const { return root() / "environment" / "steam"; }
};

TEST_F(SteamInstaller, DownloadsChecksRecordsAndRunsThenReusesTheCachedInstaller) {
  const std::string body = ts::signed_installer("Valve Corp.", 5000);
  serve([&](const ts::TlsRequest& r) {
    if (r.target == "/client/installer/SteamSetup.exe") return ts::TlsReply{200, {}, body};
    return ts::TlsReply{404, {}, ""};
  });
  ASSERT_TRUE(install());

  const std::string v0 = R"({"phase":"verifying","source":"official","completedBytes":0,"totalBytes":5000})";
  const std::string v1 = R"({"phase":"verifying","source":"official","completedBytes":5000,"totalBytes":5000})";
  EXPECT_EQ(reports_.lines, (std::vector<std::string>{
                                R"({"phase":"downloading"})",
                                R"({"phase":"downloading","completedBytes":0,"totalBytes":5000})",
                                R"({"phase":"downloading","completedBytes":5000,"totalBytes":5000})",
                                v0, v1,  // the partial file
                                v0, v1,  // the published installer
                                R"({"phase":"installing","source":"official"})",
                                R"({"phase":"inspecting","source":"official"})",
                            }));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].user_agent, "KIV-N1");
  EXPECT_EQ(requests[0].referer, "https://store.test/about/");

  const auto runs = runner_->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, folder() / "SteamSetup.exe");
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"/S"}));
  EXPECT_TRUE(runs[0].elevated);
  EXPECT_EQ(runs[0].run_time_limit, std::chrono::seconds(1800));
  EXPECT_EQ(runs[0].output_limit_bytes, 65536u);
  EXPECT_NE(runs[0].program_fd, kiv::common::kNoFileHandle);

  const std::string record = ts::read_text(folder() / "acquisition.json");
  EXPECT_EQ(record, "{\n"
                    "  \"source\": \"official\",\n"
                    "  \"sourcePage\": \"https://store.test/about/\",\n"
                    "  \"downloadRoute\": \"https://steam.test/client/installer/SteamSetup.exe\",\n"
                    "  \"fileSha256\": \"" + kiv::common::sha256_hex(body) + "\",\n"
                    "  \"leafSigner\": \"Valve Corp.\"\n"
                    "}");
  EXPECT_EQ(folder_names(folder()), (std::vector<std::string>{"SteamSetup.exe", "acquisition.json"}));
  EXPECT_EQ(ts::read_text(folder() / "SteamSetup.exe"), body);

  // A rerun asks nothing of the network and leaves the record alone; the
  // cached installer is checked twice.
  ts::write_text(folder() / "acquisition.json", "kept");
  reports_.lines.clear();
  ASSERT_TRUE(install());
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(ts::read_text(folder() / "acquisition.json"), "kept");
  EXPECT_EQ(reports_.lines, (std::vector<std::string>{v0, v1, v0, v1, R"({"phase":"installing","source":"official"})",
                                                      R"({"phase":"inspecting","source":"official"})"}));
  EXPECT_EQ(runner_->runs().size(), 2u);
}

TEST_F(SteamInstaller, DownloadFailuresLeaveNoFiles) {
  const std::string good = ts::signed_installer("Valve Corp.");
  const std::string limit_body = ts::signed_installer("Valve Corp.", pm::kSteamInstallerMaxBytes);
  struct Case {
    const char* name;
    ts::TlsReply reply;
    std::string_view code;
  };
  const std::vector<Case> cases = {
      {"partial content", {206, {}, good}, pm::deployment_code::kDownloadFailed},
      {"not modified", {304, {}, ""}, pm::deployment_code::kDownloadFailed},
      {"server error", {500, {}, "x"}, pm::deployment_code::kDownloadFailed},
      {"zero length", {200, {}, ""}, pm::deployment_code::kDownloadFailed},
      {"stated length above 32 MiB", {200, {}, limit_body + "y"}, pm::deployment_code::kDownloadFailed},
      {"empty body without length", {200, {}, "", true}, pm::deployment_code::kIntegrityFailed},
      {"33,554,433 bytes without length", {200, {}, limit_body + "y", true}, pm::deployment_code::kIntegrityFailed},
      {"redirect to another host",
       {302, {{"Location", "https://evil.test/SteamSetup.exe"}}, ""},
       pm::deployment_code::kDownloadFailed},
      {"redirect to plain http",
       {302, {{"Location", "http://steam.test/SteamSetup.exe"}}, ""},
       pm::deployment_code::kDownloadFailed},
      {"unsigned installer", {200, {}, "MZ unsigned"}, pm::deployment_code::kIntegrityFailed},
      {"another signer", {200, {}, ts::signed_installer("valve corp.")}, pm::deployment_code::kIntegrityFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve([&](const ts::TlsRequest&) { return c.reply; });
    reports_.lines.clear();
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.code);
    EXPECT_EQ(reports_.last(),
              R"({"phase":"source_failed","source":"official","cause":")" + std::string(c.code) + "\"}");
    EXPECT_TRUE(folder_names(folder()).empty());
  }
  EXPECT_TRUE(runner_->runs().empty());

  // Exactly 32 MiB passes, sent without a length.
  serve([&](const ts::TlsRequest&) { return ts::TlsReply{200, {}, limit_body, true}; });
  EXPECT_TRUE(install());
}

TEST_F(SteamInstaller, RedirectsStayOnTheDownloadHostForTwoHops) {
  const std::string body = ts::signed_installer("Valve Corp.");
  int hops = 2;
  serve([&](const ts::TlsRequest& r) {
    const int at = r.target == "/client/installer/SteamSetup.exe" ? 0 : std::stoi(r.target.substr(1));
    if (at < hops) return ts::TlsReply{302, {{"Location", "https://steam.test/" + std::to_string(at + 1)}}, ""};
    return ts::TlsReply{200, {}, body};
  });
  auto two = install();
  EXPECT_TRUE(two) << two.error() << " " << reports_.last();
  std::filesystem::remove(folder() / "SteamSetup.exe");
  hops = 3;  // the third redirect is refused
  auto third = install();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), pm::deployment_code::kDownloadFailed);
}

TEST_F(SteamInstaller, RunOutcomes) {
  ts::write_text(folder() / "SteamSetup.exe", ts::signed_installer("Valve Corp."));
  using Run = kiv::Result<orch::ProcessOutput, orch::ProcessError>;
  auto os = [](int code) { return Run(kiv::Err(orch::ProcessError::os(std::error_code(code, std::system_category())))); };
  auto exited = [](std::optional<int> code, bool timed_out = false, bool stopped = false) {
    orch::ProcessOutput out;
    out.exit_code = code;
    out.time_limit_reached = timed_out;
    out.stopped_on_request = stopped;
    return Run(out);
  };
  struct Case {
    Run run;
    std::string_view code;
    bool reported;  // an "installation_failed" activity
  };
  const std::vector<Case> cases = {
      {os(1223), pm::deployment_code::kElevationDeclined, false},
      {os(740), pm::deployment_code::kElevationRequired, false},
      {os(2), pm::deployment_code::kProcessFailed, true},
      {Run(kiv::Err(orch::ProcessError::other("elevated installer launch is not supported on this system"))),
       pm::deployment_code::kProcessFailed, true},
      {exited(std::nullopt, true), pm::deployment_code::kTimedOut, true},
      {exited(std::nullopt, false, true), pm::deployment_code::kCancelled, false},
      {exited(1), pm::deployment_code::kInstallFailed, true},
      {exited(std::nullopt), pm::deployment_code::kInstallFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code));
    runner_->set_handler([&](const orch::ChildProcessOptions&, const orch::StopCheck&) { return c.run; });
    reports_.lines.clear();
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.code);
    EXPECT_EQ(reports_.contains("installation_failed"), c.reported);
    if (c.reported) {
      EXPECT_EQ(reports_.last(),
                R"({"phase":"installation_failed","source":"official","cause":")" + std::string(c.code) + "\"}");
    }
  }
}

TEST_F(SteamInstaller, CancelWhileDownloadingRemovesThePartialFile) {
  serve([&](const ts::TlsRequest&) { return ts::TlsReply{200, {}, ts::signed_installer("Valve Corp.")}; });
  reports_.cancel_at = 2;  // the report after the head
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), pm::deployment_code::kCancelled);
  EXPECT_FALSE(reports_.contains("source_failed"));
  EXPECT_TRUE(folder_names(folder()).empty());
}

TEST_F(SteamInstaller, ACachedInstallerFailingItsCheckIsMovedAsideAndReplaced) {
  ts::write_text(folder() / "SteamSetup.exe", ts::signed_installer("Valve Corporation"));
  const std::string body = ts::signed_installer("Valve Corp.");
  serve([&](const ts::TlsRequest&) { return ts::TlsReply{200, {}, body}; });
  ASSERT_TRUE(install());
  EXPECT_TRUE(reports_.contains(
      R"({"phase":"cache_rejected","source":"official","cause":"kiv.deployment.installer_integrity_failed"})"));
  const std::string rejected = "SteamSetup-" + std::to_string(kStamp) + ".rejected.exe";
  EXPECT_EQ(folder_names(folder()), (std::vector<std::string>{rejected, "SteamSetup.exe", "acquisition.json"}));
  EXPECT_EQ(ts::read_text(folder() / "SteamSetup.exe"), body);
  EXPECT_EQ(ts::read_text(folder() / rejected), ts::signed_installer("Valve Corporation"));
}

TEST_F(SteamInstaller, AFileSwappedAfterItsCheckIsNotWhatRuns) {
  const std::string verified = ts::signed_installer("Valve Corp.");
  ts::write_text(folder() / "SteamSetup.exe", verified);
  ts::write_text(dir_.path() / "evil.exe", "MZ something else");
  std::string ran;
  runner_->set_handler([&](const orch::ChildProcessOptions& options, const orch::StopCheck&) {
    // Another process replaces the file between the check and the start.
    std::filesystem::rename(dir_.path() / "evil.exe", options.program);
    ran = read_descriptor(options.program_fd);
    return kiv::Result<orch::ProcessOutput, orch::ProcessError>(orch::ProcessOutput{{}, {}, 0});
  });
  ASSERT_TRUE(install());
  EXPECT_EQ(ran, verified);
}

TEST_F(SteamInstaller, LocationAndPlatformRefusals) {
  // A data root reached through a symbolic link: refused before anything is created.
  std::filesystem::create_directories(dir_.path() / "real");
  if (!kiv::test_support::make_symlink(dir_.path() / "real", dir_.path() / "link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  auto linked = pm::install_steam_client(dir_.path() / "link" / "data", kSettings, services_, reports_.callback());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), pm::deployment_code::kInvalidLocation);
  EXPECT_TRUE(reports_.lines.empty());
  EXPECT_TRUE(folder_names(dir_.path() / "real").empty());

  // This system's signer check trusts nothing, so Steam never runs here.
  services_.signatures = kiv::platform::system_signature_verifier();
  ts::write_text(folder() / "SteamSetup.exe", ts::signed_installer("Valve Corp."));
  serve([&](const ts::TlsRequest&) { return ts::TlsReply{200, {}, ts::signed_installer("Valve Corp.")}; });
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pm::deployment_code::kIntegrityFailed);
  EXPECT_TRUE(runner_->runs().empty());
}

}  // namespace steam_install_test
