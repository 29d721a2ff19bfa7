// The Unity Editor install road against a loopback server, a fake signer
// and a fake runner that leaves an editor of a chosen version behind.
#include "project-manager/deployment/unity_editor_install.hpp"

#include "common/hash.hpp"
#include "project-manager/deployment/unity_install.hpp"
#include "project-manager/installers/installer_fixture.hpp"
#include "support/pe_version_builder.hpp"

namespace unity_editor_install_test {

using namespace installer_fixture;
namespace fs = std::filesystem;
using orch::EditorDownloadSource;
using orch::EditorEdition;

const std::string kChinaSigner =
    "\xE4\xBC\x98\xE4\xB8\x89\xE7\xBC\x94\xE7\xA7\x91\xE6\x8A\x80\xEF\xBC\x88\xE4\xB8\x8A\xE6\xB5\xB7"
    "\xEF\xBC\x89\xE6\x9C\x89\xE9\x99\x90\xE5\x85\xAC\xE5\x8F\xB8";
// Both hosts use the same path, so handlers tell the two addresses apart by host.
const std::string kPath = "/download_unity/887be4894c44/Windows64EditorInstaller/UnitySetup64-2022.3.22f1.exe";

// Tests seed the installer cache or serve replies, call install(), and then read the reports, the
// recorded runs and the folders. The fake runner stands in for the installer by writing an editor
// executable into the folder it is given.
class EditorInstaller : public InstallerTest {
 protected:
  // The body may use global_ and china_ although they are declared further down, because member
  // initializers run before the constructor body.
  EditorInstaller() {
    settings_.global_installer_url = "https://assets.test" + kPath;
    settings_.china_installer_url = "https://objects.test" + kPath;
    settings_.release_notes_url = "https://store.test/releases/editor/whats-new/2022.3.22f1";
    settings_.mirror_page_url = "https://github.test/download?v=unityhub%3A%2F%2F2022.3.22f1%2F887be4894c44";
    settings_.china_download_domain = "objects.test";
    // The MD5s are taken from the two fake installers, so the bytes that arrive decide which
    // edition was received.
    settings_.global_md5 = kiv::common::md5_hex(global_);
    settings_.china_md5 = kiv::common::md5_hex(china_);
    // The handler captures this and reads run_error_ and leave_version_ at the time of the run, so
    // a test can set them after construction.
    runner_->set_handler([this](const orch::ChildProcessOptions& o, const orch::StopCheck&)
                             -> kiv::Result<orch::ProcessOutput, orch::ProcessError> {
      // A scripted error returns before anything is written, so a failed run leaves no editor
      // behind.
      if (run_error_) return kiv::Err(*run_error_);
      const fs::path target = *o.nsis_install_dir;
      // By default the editor gets the version named by its folder: a target of
      // editors/2022.3.22f1c1 yields 2022.3.22f1c1, which passes the check after the install.
      // Setting leave_version_ creates a mismatch.
      const std::string version = leave_version_.empty() ? target.filename().string() : leave_version_;
      ts::write_text(target / "Editor" / "Unity.exe", ts::build_editor_executable(version));
      orch::ProcessOutput out;
      out.exit_code = 0;
      out.job_drained = true;
      return out;
    });
  }
  // The defaults try the official source with the Global edition before the China one. Several
  // tests rely on that order, and on both editions being allowed.
  kiv::Result<fs::path, pm::DeploymentCode> install(std::vector<EditorDownloadSource> sources = {EditorDownloadSource::Official},
                                                    std::vector<EditorEdition> editions = {EditorEdition::Global,
                                                                                          EditorEdition::China}) {
    pm::UnityEditorInstallRequest request;
    request.data_root = root();
    request.editor_root = editors().string();
    request.policy.sources = std::move(sources);
    request.policy.editor_editions = std::move(editions);
    request.settings = settings_;
    return pm::install_unity_editor(request, services_, reports_.callback());
  }
  fs::path editors() const { return dir_.path() / "editors"; }
  fs::path cache(EditorEdition e) const { return pm::unity_editor_installer_path(root(), e).parent_path(); }

  // The lengths differ so that a progress report shows which installer it belongs to: 7000 bytes
  // means the China one.
  const std::string global_ = ts::signed_installer("Unity Technologies ApS", 6000);
  const std::string china_ = ts::signed_installer(kChinaSigner, 7000);
  pm::EditorInstallerSettings settings_;
  std::string leave_version_;
  std::optional<orch::ProcessError> run_error_;
};

TEST_F(EditorInstaller, ACachedInstallerIsInstalledWithoutNetwork) {
  ts::write_text(pm::unity_editor_installer_path(root(), EditorEdition::Global), global_);
  auto folder = install();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, editors() / "2022.3.22f1");
  EXPECT_TRUE(server_->requests().empty());
  // There is no acquisition.json here, because that record is written for a download and this
  // installer was already in the cache.
  EXPECT_EQ(folder_names(cache(EditorEdition::Global)), std::vector<std::string>{"UnitySetup64-2022.3.22f1.exe"});
  const auto runs = runner_->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].arguments, std::vector<std::string>{"/S"});
  // The target folder travels in its own field, not in the argument list, which holds just /S.
  EXPECT_EQ(runs[0].nsis_install_dir, editors() / "2022.3.22f1");
  EXPECT_EQ(runs[0].run_time_limit, std::chrono::seconds(1800));
  EXPECT_NE(runs[0].program_fd, kiv::common::kNoFileHandle);
  EXPECT_EQ(reports_.lines.back(), R"({"phase":"inspecting","editorVersion":"2022.3.22f1"})");
}

TEST_F(EditorInstaller, TheChinaDigestGoesIntoTheChinaFolder) {
  serve([&](const ts::TlsRequest& r) {
    // The Global address deliberately serves the China installer. Its MD5 matches china_md5, so it
    // is accepted as that edition instead of being rejected as a damaged Global one.
    if (r.host == "assets.test" && r.target == kPath) return ts::TlsReply{200, {}, china_};
    return ts::TlsReply{404, {}, ""};
  });
  auto folder = install();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, editors() / "2022.3.22f1c1");
  const auto requests = server_->requests();
  // A single request shows that the bytes are kept for the China edition and not fetched a second
  // time.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].user_agent, "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KIV-N1");
  EXPECT_EQ(requests[0].referer, settings_.release_notes_url);
  EXPECT_TRUE(folder_names(cache(EditorEdition::Global)).empty());  // no partial left
  EXPECT_EQ(folder_names(cache(EditorEdition::China)),
            (std::vector<std::string>{"UnitySetup64-2022.3.22f1.exe", "acquisition.json"}));
  // Version, edition and expectedMd5 follow the bytes that arrived, while downloadRoute keeps the
  // Global address they came from. The text is compared as a whole, so key order and indentation
  // count too.
  EXPECT_EQ(ts::read_text(cache(EditorEdition::China) / "acquisition.json"),
            "{\n"
            "  \"source\": \"official\",\n"
            "  \"sourcePage\": \"" + settings_.release_notes_url + "\",\n"
            "  \"downloadRoute\": \"https://assets.test" + kPath + "\",\n"
            "  \"version\": \"2022.3.22f1c1\",\n"
            "  \"edition\": \"china\",\n"
            "  \"requestedChangeset\": \"887be4894c44\",\n"
            "  \"expectedMd5\": \"" + settings_.china_md5 + "\",\n"
            "  \"fileSha256\": \"" + kiv::common::sha256_hex(china_) + "\"\n"
            "}");
  EXPECT_TRUE(reports_.contains(R"({"phase":"verifying","editorVersion":"2022.3.22f1c1","completedBytes":7000,"totalBytes":7000})"));
  EXPECT_TRUE(reports_.contains(R"({"phase":"installing","editorVersion":"2022.3.22f1c1"})"));
}

TEST_F(EditorInstaller, AWrongVersionAfterExitZeroEndsInHubFallback) {
  serve([&](const ts::TlsRequest& r) {
    if (r.host == "assets.test" && r.target == kPath) return ts::TlsReply{200, {}, china_};
    return ts::TlsReply{404, {}, ""};
  });
  // The run targets 2022.3.22f1c1 but leaves 2022.3.21f1 there, so the version has to be read from
  // the executable and not taken from the folder name or the exit code.
  leave_version_ = "2022.3.21f1";
  EXPECT_EQ(install().error(), pm::kHubFallbackRequired);
  // The China edition was started already and is not tried again.
  EXPECT_EQ(runner_->runs().size(), 1u);
  // The precise cause goes into the report, while the caller gets the general fallback code.
  EXPECT_EQ(reports_.last(),
            R"({"phase":"installation_failed","editorVersion":"2022.3.22f1c1","cause":"kiv.deployment.verification_failed"})");
}

TEST_F(EditorInstaller, ARejectedCacheIsMovedAsideAndDownloadedAgain) {
  // One appended byte changes the MD5, so the cached file matches neither edition.
  ts::write_text(pm::unity_editor_installer_path(root(), EditorEdition::Global), global_ + "x");
  serve([&](const ts::TlsRequest&) { return ts::TlsReply{200, {}, global_}; });
  ASSERT_TRUE(install());
  EXPECT_TRUE(reports_.contains(
      R"({"phase":"cache_rejected","editorVersion":"2022.3.22f1","cause":"kiv.deployment.editor_integrity_failed"})"));
  // The rejected file stays in the folder under another name, which frees the normal name for the
  // new download.
  EXPECT_EQ(folder_names(cache(EditorEdition::Global)),
            (std::vector<std::string>{"UnitySetup64-1700000000123456789.rejected.exe", "UnitySetup64-2022.3.22f1.exe",
                                      "acquisition.json"}));
}

TEST_F(EditorInstaller, SourcesFailOneAfterAnother) {
  serve([&](const ts::TlsRequest& r) {
    if (r.host == "github.test") {
      // The page loads, but its link has another path than the configured installer address. That
      // counts as a changed source, not as a failed request.
      return ts::TlsReply{200, {}, R"(<a href="https://assets.test/download_unity/000000000000/x.exe">x</a>)"};
    }
    // The body is complete and correct, yet status 206 is refused: the status is checked as well
    // as the bytes.
    return ts::TlsReply{206, {}, global_};
  });
  EXPECT_EQ(install({EditorDownloadSource::Official, EditorDownloadSource::Nounitycn}, {EditorEdition::Global}).error(),
            pm::kHubFallbackRequired);
  EXPECT_TRUE(reports_.contains(
      R"({"phase":"source_failed","editorVersion":"2022.3.22f1","source":"official","cause":"kiv.deployment.editor_http_failed"})"));
  EXPECT_EQ(reports_.last(),
            R"({"phase":"source_failed","editorVersion":"2022.3.22f1","source":"nounitycn","cause":"kiv.deployment.editor_source_changed"})");
  // With nothing cached, the second half below has to download again.
  EXPECT_TRUE(folder_names(cache(EditorEdition::Global)).empty());

  // The mirror's link to the official installer is downloaded.
  serve([&](const ts::TlsRequest& r) {
    // The link sits in loose text, so the page does not have to be well-formed HTML for the
    // address to be found.
    if (r.host == "github.test") return ts::TlsReply{200, {}, "x href=\"" + settings_.global_installer_url + "\" y"};
    // Both sources end at the same installer address, and the referer tells them apart. The
    // official request names the release notes page and falls through to 404; the mirror's request
    // names the mirror page and gets the bytes.
    if (r.referer == settings_.mirror_page_url) return ts::TlsReply{200, {}, global_};
    return ts::TlsReply{404, {}, ""};
  });
  ASSERT_TRUE(install({EditorDownloadSource::Official, EditorDownloadSource::Nounitycn}, {EditorEdition::Global}));
  EXPECT_NE(ts::read_text(cache(EditorEdition::Global) / "acquisition.json").find("\"source\": \"nounitycn\""),
            std::string::npos);
}

TEST_F(EditorInstaller, DownloadAnswersAndFatalCodes) {
  struct Case {
    const char* name;
    ts::TlsReply reply;
    std::string_view cause;
  };
  // The redirect's host decides the cause: cdn.objects.test lies under the configured China domain
  // objects.test and is reported as regional, while evil.test does not. A redirect without a
  // target counts like one that leads elsewhere.
  const std::vector<Case> cases = {
      {"length 0", {200, {{"Content-Length", "0"}}, ""}, pm::kEditorDownloadFailed},
      {"regional", {300, {{"Location", "http://cdn.objects.test/x.exe"}}, ""}, pm::kEditorRegionalRedirect},
      {"elsewhere", {300, {{"Location", "http://evil.test/x.exe"}}, ""}, pm::kEditorRedirectFailed},
      {"no location", {300, {}, ""}, pm::kEditorRedirectFailed},
  };
  for (const Case& c : cases) {
    // Two cases expect the same cause, so a line kept from the earlier one would let the later one
    // pass unnoticed.
    reports_.lines.clear();
    serve([&](const ts::TlsRequest&) { return c.reply; });
    EXPECT_EQ(install({EditorDownloadSource::Official}, {EditorEdition::Global}).error(), pm::kHubFallbackRequired)
        << c.name;
    // The closing quote is part of the search text, so a longer code that begins the same way does
    // not match.
    EXPECT_TRUE(reports_.contains(std::string(R"("cause":")") + std::string(c.cause) + "\"")) << c.name << " " << reports_.last();
  }
  // With no edition allowed there is nothing to try, and the road ends in the same fallback.
  EXPECT_EQ(install({EditorDownloadSource::Official}, {}).error(), pm::kHubFallbackRequired);

  // A target folder that exists already: nothing is run.
  ts::write_text(pm::unity_editor_installer_path(root(), EditorEdition::Global), global_);
  fs::create_directories(editors() / "2022.3.22f1");
  EXPECT_EQ(install().error(), "kiv.deployment.plan_changed");
  EXPECT_TRUE(runner_->runs().empty());
  // This removes a folder only if it is empty, which holds because no installer ran. The cached
  // installer stays for the next call.
  fs::remove(editors() / "2022.3.22f1");
  // A declined elevation prompt ends the road before the China edition.
  run_error_ = orch::ProcessError::os(std::error_code(1223, std::system_category()));
  EXPECT_EQ(install().error(), pm::deployment_code::kElevationDeclined);
  // The refused install above added no run, so this one is the Global attempt.
  EXPECT_EQ(runner_->runs().size(), 1u);
}

}  // namespace unity_editor_install_test
