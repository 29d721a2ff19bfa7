/*
 * Runs the official-tool and PICO Connect installers against the fixture's server, process list
 * and runner. A test first sets the replies and the running processes, then calls an installer,
 * and afterwards compares the error code, the files in the version folder, the progress reports,
 * the requests the server saw and the programs that were run. The catalogue and settings used here
 * are pinned to small made-up installers, while the shipped ones serve as the unpinned case that
 * must be refused.
 */
#include "project-manager/installers/tool_install.hpp"

#include "common/hash.hpp"
#include "project-manager/installers/pico_install.hpp"
#include "project-manager/installers/installer_fixture.hpp"

namespace tool_install_test {

using namespace installer_fixture;

// 2 + 998 = 1000 bytes, the number that the acquisition record below must show as expectedSize.
const std::string kVrcx = "MZ" + std::string(998, 'v');

// Starts from the shipped rows, so ids, file names and versions stay real, and replaces addresses,
// hash and size. Every row is pinned to the same body, which lets one reply serve whichever tool a
// test installs.
pm::InstallerToolCatalogue test_catalogue() {
  pm::InstallerToolCatalogue catalogue = pm::shipped_installer_tool_catalogue();
  for (auto& row : catalogue.entries) {
    row.source_page = "https://github.test/" + row.tool_id;
    row.download_route = "https://github.test/" + row.tool_id + "/releases/download/" + row.file_name;
    row.expected_sha256 = kiv::common::sha256_hex(kVrcx);
    row.expected_size = kVrcx.size();
  }
  // Redirects to hosts outside this list must fail; the tests below use assets.test and
  // objects.test as permitted targets.
  catalogue.redirect_hosts = {"github.test", "assets.test", "objects.test"};
  return catalogue;
}

class OfficialToolInstaller : public InstallerTest {
 protected:
  kiv::Result<void, pm::DeploymentCode> install(std::string_view tool) {
    return pm::install_official_tool(root(), tool, catalogue_, services_, reports_.callback());
  }
  std::filesystem::path folder() const { return root() / "environment" / "official-tools" / "vrcx" / "v2026.09.16"; }
  // GoogleTest builds a new fixture object for each test, so a change to this catalogue does not
  // reach the next test.
  pm::InstallerToolCatalogue catalogue_ = test_catalogue();
};

TEST_F(OfficialToolInstaller, RefusalsBeforeAnythingIsTouched) {
  // An unknown id, a running tool (any letter case), an unpinned row.
  auto unknown = install("VRCX");
  // Ids are matched with their letter case: "VRCX" is refused here while "vrcx" is accepted below.
  // Process names are the opposite, as the next check shows.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), pm::deployment_code::kInvalidIntent);

  set_processes(std::vector<std::string>{"explorer.exe", "VRCX.EXE"});
  auto running = install("vrcx");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), pm::deployment_code::kToolRunning);
  EXPECT_TRUE(reports_.lines.empty());

  set_processes(std::nullopt);  // a list that cannot be taken counts as none running
  auto unpinned = pm::install_official_tool(root(), "vrcx", pm::shipped_installer_tool_catalogue(), services_,
                                            reports_.callback());
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error(), pm::deployment_code::kInstallerUnavailable);
  // Covers all three refusals at once: none of them may have contacted the server or created the
  // root folder.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(OfficialToolInstaller, ACachedInstallerWithoutMzIsMovedAsideAndDownloadedAgain) {
  // The routes look at the request path alone. The redirect leaves github.test for objects.test,
  // so one download costs two requests.
  serve([&](const ts::TlsRequest& r) {
    if (r.target == "/vrcx/releases/download/VRCX_2026.09.16_Setup.exe") {
      return ts::TlsReply{302, {{"Location", "https://objects.test/blob/1"}}, ""};
    }
    if (r.target == "/blob/1") return ts::TlsReply{200, {}, kVrcx};
    return ts::TlsReply{404, {}, ""};
  });
  // Keeps the right length of 1000 bytes, so the size alone cannot reveal that the cached file is
  // wrong.
  std::string zm = kVrcx;
  zm[0] = 'Z';
  zm[1] = 'M';
  ts::write_text(folder() / "VRCX_2026.09.16_Setup.exe", zm);
  ASSERT_TRUE(install("vrcx"));

  // The name contains the fixture's fixed time stamp, which makes it predictable here.
  const std::string rejected = "vrcx-" + std::to_string(kStamp) + ".rejected.exe";
  // An exact list of names, so a partial download left behind would fail this check too.
  EXPECT_EQ(folder_names(folder()),
            (std::vector<std::string>{"VRCX_2026.09.16_Setup.exe", "acquisition.json", rejected}));
  EXPECT_EQ(ts::read_text(folder() / rejected), zm);
  EXPECT_TRUE(reports_.contains("cache_rejected"));
  const auto requests = server_->requests();
  // The route and its redirect target, nothing more. Being an ASSERT, it also guards the indexing
  // that follows.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].user_agent, "KIV-N2");
  EXPECT_EQ(requests[0].referer, "");
  // Compared byte for byte, so key order, indentation and the missing final newline are part of
  // the format. The route is the catalogue's address, not the one the redirect led to.
  EXPECT_EQ(ts::read_text(folder() / "acquisition.json"),
            "{\n"
            "  \"source\": \"official\",\n"
            "  \"sourcePage\": \"https://github.test/vrcx\",\n"
            "  \"downloadRoute\": \"https://github.test/vrcx/releases/download/VRCX_2026.09.16_Setup.exe\",\n"
            "  \"toolId\": \"vrcx\",\n"
            "  \"version\": \"2026.09.16\",\n"
            "  \"mirrorEligible\": true,\n"
            "  \"expectedSize\": 1000,\n"
            "  \"expectedSha256\": \"" + kiv::common::sha256_hex(kVrcx) + "\",\n"
            "  \"fileSha256\": \"" + kiv::common::sha256_hex(kVrcx) + "\"\n"
            "}");
  const auto runs = runner_->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].elevated);
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"/S"}));
}

TEST_F(OfficialToolInstaller, DownloadRulesAndChecks) {
  std::string not_mz = kVrcx;
  not_mz[0] = 'X';
  catalogue_.entries[2].expected_sha256 = kiv::common::sha256_hex(kVrcx);
  // An empty code means that the install must succeed.
  struct Case {
    const char* name;
    std::function<ts::TlsReply(const ts::TlsRequest&)> reply;
    std::string_view code;
  };
  // A path outside "/hop/" counts as hop 0, and substr(5) skips the five characters of "/hop/".
  // With a count of 3 the replies are redirects to hops 1, 2 and 3, then the file: three redirects
  // in four requests. The count is captured by value because the reply function outlives this
  // call.
  auto hops = [](int count) {
    return [count](const ts::TlsRequest& r) {
      const int at = r.target.starts_with("/hop/") ? std::stoi(r.target.substr(5)) : 0;
      if (at < count) return ts::TlsReply{302, {{"Location", "https://assets.test/hop/" + std::to_string(at + 1)}}, ""};
      return ts::TlsReply{200, {}, kVrcx};
    };
  };
  // The same extra byte gives two codes. When the reply announces 1001 bytes instead of 1000, the
  // download itself fails; when no length is announced, the surplus is found later and counts as
  // an integrity failure.
  const std::vector<Case> cases = {
      {"three redirects", hops(3), {}},
      {"a fourth redirect", hops(4), pm::deployment_code::kDownloadFailed},
      {"redirect to another host",
       [](const ts::TlsRequest&) { return ts::TlsReply{302, {{"Location", "https://evil.test/x.exe"}}, ""}; },
       pm::deployment_code::kDownloadFailed},
      {"length one byte off",
       [](const ts::TlsRequest&) { return ts::TlsReply{200, {}, kVrcx + "z"}; },
       pm::deployment_code::kDownloadFailed},
      {"one byte more without length",
       [](const ts::TlsRequest&) { return ts::TlsReply{200, {}, kVrcx + "z", true}; },
       pm::deployment_code::kIntegrityFailed},
      {"status 206", [](const ts::TlsRequest&) { return ts::TlsReply{206, {}, kVrcx}; },
       pm::deployment_code::kDownloadFailed},
      {"no MZ header", [&](const ts::TlsRequest&) { return ts::TlsReply{200, {}, not_mz}; },
       pm::deployment_code::kIntegrityFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a good installer in the cache. Without this removal the later cases
    // could be served from it and never reach their reply.
    std::filesystem::remove_all(root());
    serve(c.reply);
    reports_.lines.clear();
    auto result = install("vrcx");
    if (c.code.empty()) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.code);
    // A failed download may leave nothing in the version folder, neither a partial file nor a
    // record.
    EXPECT_TRUE(folder_names(folder()).empty());
  }
}

TEST_F(OfficialToolInstaller, ElevatedRowAndAToolStartedDuringTheDownload) {
  // The process list changes while the server answers, so the check before the download has
  // already passed. Only a second check, made before the installer is run, can notice the tool.
  serve([&](const ts::TlsRequest&) {
    set_processes(std::vector<std::string>{"SlimeVR.exe"});  // started meanwhile
    return ts::TlsReply{200, {}, kVrcx};
  });
  auto started = install("slimevr");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), pm::deployment_code::kToolRunning);
  EXPECT_FALSE(reports_.contains("installing"));
  set_processes(std::vector<std::string>{});
  // Succeeds from the cached file. Another download would call the handler again, which would put
  // SlimeVR.exe back on the list and bring the same refusal.
  ASSERT_TRUE(install("slimevr"));
  // One run for two attempts: the refused one must not have started the installer.
  ASSERT_EQ(runner_->runs().size(), 1u);
  EXPECT_TRUE(runner_->runs()[0].elevated);
}

TEST(ToolRunning, ProcessNamesComparedInFullLowerCase) {
  // "İ" lower-cases to "i" and a combining dot, so "SLİMEVR.EXE" is another
  // program than "slimevr.exe".
  for (const auto& [process, running] : std::vector<std::pair<std::string, bool>>{
           {"SLIMEVR.EXE", true}, {"SlimeVR.exe", true}, {"SL\xC4\xB0MEVR.EXE", false}, {"slimevr.exe.bak", false}}) {
    pm::InstallerServices services;
    // The name is copied into the function, so it does not depend on the loop's variables.
    services.running_process_names = [name = process]() -> std::optional<std::vector<std::string>> {
      return std::vector<std::string>{name};
    };
    EXPECT_EQ(pm::is_tool_running(services, "slimevr.exe"), running) << process;
  }
}

// PICO Connect: one pinned build per region, side by side.
const std::string kChina = ts::signed_installer("Douyin Vision Co., Ltd.", 3000);
// One byte longer than the China build, so the two regions differ in both size and hash.
const std::string kGlobal = ts::signed_installer("Douyin Vision Co., Ltd.", 3001);

// Each region lists its name, download route, source page, hash and size. The name is also the
// region's folder under pico-connect, so changing it moves the cache.
pm::PicoConnectSettings pico_settings() {
  pm::PicoConnectSettings settings;
  settings.regions[0] = {"china_mainland", "https://pico.test/obj/cn/PICOConnect.exe", "https://store.test/cn/software/pico-link",
                         kiv::common::sha256_hex(kChina), kChina.size()};
  settings.regions[1] = {"other", "https://pico.test/obj/global/PICOConnect.exe",
                         "https://store.test/global/software/pico-link", kiv::common::sha256_hex(kGlobal),
                         kGlobal.size()};
  return settings;
}

using PicoConnectInstaller = InstallerTest;

TEST_F(PicoConnectInstaller, EachRegionHasItsOwnPinnedBuildAndFolder) {
  serve([&](const ts::TlsRequest& r) {
    if (r.target == "/obj/cn/PICOConnect.exe") return ts::TlsReply{200, {}, kChina};
    if (r.target == "/obj/global/PICOConnect.exe") return ts::TlsReply{200, {}, kGlobal};
    return ts::TlsReply{404, {}, ""};
  });
  const auto settings = pico_settings();
  ASSERT_TRUE(pm::install_pico_connect(root(), orch::PicoRegion::ChinaMainland, settings, services_, reports_.callback()));
  ASSERT_TRUE(pm::install_pico_connect(root(), orch::PicoRegion::Other, settings, services_, reports_.callback()));
  const auto base = root() / "environment" / "pico-connect";
  EXPECT_EQ(ts::read_text(base / "china_mainland" / "v10.6.6" / "PICOConnect-v10.6.6-win32-x64.exe"), kChina);
  EXPECT_EQ(ts::read_text(base / "other" / "v10.6.6" / "PICOConnect-v10.6.6-win32-x64.exe"), kGlobal);
  // Unlike the official tools' record, this one names the region and the signer, and has no toolId
  // or mirrorEligible.
  EXPECT_EQ(ts::read_text(base / "other" / "v10.6.6" / "acquisition.json"),
            "{\n"
            "  \"source\": \"official\",\n"
            "  \"sourcePage\": \"https://store.test/global/software/pico-link\",\n"
            "  \"region\": \"other\",\n"
            "  \"downloadRoute\": \"https://pico.test/obj/global/PICOConnect.exe\",\n"
            "  \"version\": \"10.6.6\",\n"
            "  \"expectedSize\": 3001,\n"
            "  \"expectedSha256\": \"" + kiv::common::sha256_hex(kGlobal) + "\",\n"
            "  \"fileSha256\": \"" + kiv::common::sha256_hex(kGlobal) + "\",\n"
            "  \"leafSigner\": \"Douyin Vision Co., Ltd.\"\n"
            "}");
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The region's source page is sent as referer, whereas the official tools send an empty one.
  EXPECT_EQ(requests[0].referer, "https://store.test/cn/software/pico-link");
  ASSERT_EQ(runner_->runs().size(), 2u);
  EXPECT_TRUE(runner_->runs()[1].elevated);

  // One changed byte in the cached build: rejected and fetched again. The
  // other region's build never passes this one's check.
  const auto china = base / "china_mainland" / "v10.6.6" / "PICOConnect-v10.6.6-win32-x64.exe";
  // Cut to 3000 bytes, the length of the China build, so only a check of the content can reject
  // it.
  ts::write_text(china, kGlobal.substr(0, 3000));
  // Cleared so that "cache_rejected" can only come from the install that follows.
  reports_.lines.clear();
  ASSERT_TRUE(pm::install_pico_connect(root(), orch::PicoRegion::ChinaMainland, settings, services_, reports_.callback()));
  EXPECT_TRUE(reports_.contains("cache_rejected"));
  EXPECT_EQ(ts::read_text(china), kChina);
}

TEST_F(PicoConnectInstaller, RefusalsOfTheDownload) {
  auto settings = pico_settings();
  // 3001 bytes against a pinned 3000.
  serve([&](const ts::TlsRequest&) { return ts::TlsReply{200, {}, kChina + "x"}; });
  auto longer = pm::install_pico_connect(root(), orch::PicoRegion::ChinaMainland, settings, services_, reports_.callback());
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), pm::deployment_code::kDownloadFailed);

  serve([&](const ts::TlsRequest&) { return ts::TlsReply{200, {}, ts::signed_installer("Someone Else", 3000)}; });
  // The pin is moved to the foreign file, which also has the pinned size of 3000. Size and hash
  // now match, so the signer is what remains to refuse it. This needs signed_installer to return
  // the same bytes for the same arguments.
  settings.regions[0].expected_sha256 = kiv::common::sha256_hex(ts::signed_installer("Someone Else", 3000));
  auto signer = pm::install_pico_connect(root(), orch::PicoRegion::ChinaMainland, settings, services_, reports_.callback());
  ASSERT_FALSE(signer);
  EXPECT_EQ(signer.error(), pm::deployment_code::kIntegrityFailed);

  // The server has already answered requests in this test, so the count is compared with its
  // earlier value instead of with zero.
  const std::size_t before = server_->requests().size();
  auto unpinned = pm::install_pico_connect(root(), orch::PicoRegion::Other, pm::shipped_pico_connect_settings(),
                                           services_, reports_.callback());
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error(), pm::deployment_code::kInstallerUnavailable);
  EXPECT_EQ(server_->requests().size(), before);
}

}  // namespace tool_install_test
