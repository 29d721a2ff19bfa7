// The work-project preparation: the exact files of a new project, the
// package requests and repository registrations made in the isolated
// package environment (recorded by a fake), and the refusals.
#include "provider-host/yox_production_adapter/work_project_preparation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "project-manager/known_packages/known_packages.hpp"
#include "provider-host/yox_production_adapter/package_environment.hpp"
#include "support/fake_http_client.hpp"
#include "work_project_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace work_project_preparation_test {

namespace fs = std::filesystem;
using kiv::orchestrator::AppErrorV1;
using kiv::project_manager::ChangePreviewV1;
using kiv::project_manager::PackageRequestV1;
using kiv::test_support::read_text;
using work_project_fixture::detail_of;
using work_project_fixture::WorkProjectFixture;

// A loopback address, so no outside host is involved. The tests expect it back unchanged in the
// register call, which shows that the configured value is used.
constexpr const char* kMaIndex = "https://127.0.0.1:9/vpm.json";

// What the package environment was asked, one text per call.
struct EnvironmentLog {
  // Kept in the order of the calls, because the tests compare the whole sequence and not just
  // which calls were made.
  std::vector<std::string> calls;
  // The answer the fake gives to a preview. A test fills it in before preparing, to play conflicts
  // or a destructive change.
  ChangePreviewV1 preview;
  // When set, opening the environment fails with this error and no environment is created.
  std::optional<AppErrorV1> open_error;
};

// Writes each request as a space, the id, an @ and the version, with "-" when no version was asked
// for. The leading space lets the result be appended straight to "preview" or "apply"; two
// unpinned packages a and b give " a@- b@-".
std::string requests_text(const std::vector<PackageRequestV1>& requests) {
  std::string out;
  for (const auto& r : requests) out += " " + r.package_id + "@" + r.version.value_or("-");
  return out;
}

// Writes its calls to a log it shares with the test. The environment itself is handed over in a
// unique_ptr, so the test has no hold on it afterwards and can read only the log.
class RecordingEnvironment final : public kiv::provider_host::PackageEnvironment {
 public:
  explicit RecordingEnvironment(std::shared_ptr<EnvironmentLog> log) : log_(std::move(log)) {}
  kiv::Result<void, AppErrorV1> ensure_official_repository() override {
    log_->calls.push_back("official");
    return {};
  }
  kiv::Result<void, AppErrorV1> register_repository(std::string_view url, std::string_view name) override {
    log_->calls.push_back("register " + std::string(name) + " " + std::string(url));
    return {};
  }
  kiv::Result<ChangePreviewV1, AppErrorV1> preview_changes(const fs::path&,
                                                          const std::vector<PackageRequestV1>& requests) override {
    log_->calls.push_back("preview" + requests_text(requests));
    // Conflicts are not refused here: the fake returns them as data, and the preparation has to
    // decide to stop.
    return log_->preview;
  }
  kiv::Result<void, AppErrorV1> apply_changes_if_preview_unchanged(const fs::path&,
                                                                  const std::vector<PackageRequestV1>& requests,
                                                                  const std::string& digest) override {
    // The digest goes into the text, so an expected "apply ... d1" shows that the digest of the
    // preview was passed on to the apply step.
    log_->calls.push_back("apply" + requests_text(requests) + " " + digest);
    return {};
  }

 private:
  std::shared_ptr<EnvironmentLog> log_;
};

// Joins the fixture to the recording environment and points the line at a project folder that does
// not exist yet. Tests change the log, the line or the cancelled flag after building it and then
// call prepare.
struct Preparation {
  Preparation()
      : f([this](kiv::provider_host::ProductionAdapterServices& s) {
          s.modular_avatar_index_url = kMaIndex;
          s.open_package_environment =
              [log = log](const fs::path&) -> kiv::Result<std::unique_ptr<kiv::provider_host::PackageEnvironment>,
                                                          AppErrorV1> {
            // Read when the environment is opened, so a test can still set the error after this
            // object has been built.
            if (log->open_error) return kiv::Err(*log->open_error);
            return std::unique_ptr<kiv::provider_host::PackageEnvironment>(std::make_unique<RecordingEnvironment>(log));
          };
        }) {
    // Only the path is set; the folder is not created, because anything already there would be
    // refused. It is done in the body since it needs the fixture's temporary folder.
    root = f.dir.path() / "lines" / "R";
    f.line.project_root = root.string();
    log->preview.digest = "d1";
  }

  // Passes a cancellation check that reads the flag each time it is called, so the flag counts
  // even when it is set after construction.
  kiv::Result<void, AppErrorV1> prepare() {
    return kiv::provider_host::prepare_work_project(*f.adapter, f.line, [this]() -> kiv::Result<void, AppErrorV1> {
      if (!cancelled) return {};
      AppErrorV1 error;
      error.code = "kiv.task.cancelled";
      return kiv::Err(error);
    });
  }

  // Must stay declared above the fixture. Members are initialized in declaration order, and the
  // lambda given to the fixture copies this pointer; declared below, it would be read before it
  // exists.
  std::shared_ptr<EnvironmentLog> log = std::make_shared<EnvironmentLog>();
  WorkProjectFixture f;
  fs::path root;
  bool cancelled = false;
};

// Checks the files byte for byte, then the sequence of package calls, and at last that the
// finished project blocks a second run.
TEST(WorkProjectPreparation, WritesTheProjectAndResolvesTheDefaultPackages) {
  Preparation p;
  auto prepared = p.prepare();
  ASSERT_TRUE(prepared) << detail_of(prepared.error());
  EXPECT_EQ(read_text(p.root / "ProjectSettings/ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n");
  // 17 characters up to and including the space, 11 for the version and 1 for the line break make
  // 29. A Windows line ending would make it 30, which a comparison of text alone could hide.
  EXPECT_EQ(fs::file_size(p.root / "ProjectSettings/ProjectVersion.txt"), 29u);
  const std::string golden = read_text(fs::path(KIV_SOURCE_DIR) /
                                       "tests/provider-host/yox_production_adapter/golden/default_manifest.json");
  // Checks the reference file itself, so a copy whose line endings were converted is noticed here
  // and not taken for a fault in the manifest.
  EXPECT_EQ(golden.size(), 1499u);
  EXPECT_EQ(read_text(p.root / "Packages/manifest.json"), golden);
  EXPECT_EQ(read_text(p.root / "Packages/vpm-manifest.json"), "{\"dependencies\":{},\"locked\":{}}\n");
  EXPECT_EQ(read_text(p.root / ".kiv/yox-run.txt"), "R");
  EXPECT_TRUE(fs::is_directory(p.root / ".kiv/bridge"));
  EXPECT_TRUE(fs::is_directory(p.root / ".kiv/snapshots"));
  EXPECT_TRUE(fs::is_regular_file(p.root / ".kiv/project.json"));
  EXPECT_TRUE(fs::is_directory(p.root / "Assets"));
  EXPECT_FALSE(fs::is_empty(p.root / "Packages/com.tu-m.kiv"));
  // The repositories come before the preview, which needs them to find the packages. Without pins
  // both default packages are requested with no version, and the apply step repeats the previewed
  // requests exactly.
  const std::vector<std::string> expected = {
      "official",
      std::string("register Modular Avatar ") + kMaIndex,
      "preview com.vrchat.avatars@- osmire.dev.modular-avatar@-",
      "apply com.vrchat.avatars@- osmire.dev.modular-avatar@- d1",
  };
  EXPECT_EQ(p.log->calls, expected);

  // A second preparation stops at the existing project.
  auto again = p.prepare();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "kiv.yox_production.project_exists");
}

// Each case pairs a set of pins with the full call sequence. Pins replace the default requests and
// do not add to them: the first case pins one package and asks for that one only. Modular Avatar's
// repository is registered in the three cases, although none of them pins it.
TEST(WorkProjectPreparation, PinsDecideRequestsAndRegisteredRepositories) {
  // Takes the address from the table of known packages, so the test keeps no copy that could fall
  // behind. An id without a row gives an empty text.
  auto url_of = [](std::string_view id) {
    for (const auto& row : kiv::project_manager::known_package_rows()) {
      if (row.package_id == id) return std::string(row.repository_url);
    }
    return std::string();
  };
  const std::string ma = std::string("register Modular Avatar ") + kMaIndex;
  const struct {
    kiv::orchestrator::TextMap pins;
    // The requests are expected sorted by id and not in the order written: the second case lists
    // the jp. package first, yet the com. one leads the preview.
    std::vector<std::string> calls;
  } cases[] = {
      {{{"com.vrchat.avatars", "3.7.0"}},
       {"official", ma, "preview com.vrchat.avatars@3.7.0", "apply com.vrchat.avatars@3.7.0 d1"}},
      // lilToon carries legacy-install evidence; VRCFury is of another class.
      {{{"jp.kerupa.liltoon", "1.8.0"}, {"com.vrcfury.vrcfury", "1.0.0"}},
       {"official", ma, "register lilToon " + url_of("jp.kerupa.liltoon"),
        "preview com.vrcfury.vrcfury@1.0.0 jp.kerupa.liltoon@1.8.0",
        "apply com.vrcfury.vrcfury@1.0.0 jp.kerupa.liltoon@1.8.0 d1"}},
      // The optimizer row is registered without legacy evidence.
      {{{"com.belvor9.avatar-optimizer", "1.9.21"}, {"osmire.dev.ndmf", "1.8.0"}},
       {"official", ma, "register QVO: Avatar Optimizer " + url_of("com.belvor9.avatar-optimizer"),
        "preview com.belvor9.avatar-optimizer@1.9.21 osmire.dev.ndmf@1.8.0",
        "apply com.belvor9.avatar-optimizer@1.9.21 osmire.dev.ndmf@1.8.0 d1"}},
  };
  for (const auto& c : cases) {
    // A new project for each case, because a second preparation at the same root would be refused.
    Preparation p;
    p.f.line.package_pins = c.pins;
    auto prepared = p.prepare();
    ASSERT_TRUE(prepared) << detail_of(prepared.error());
    EXPECT_EQ(p.log->calls, c.calls);
  }
}

// Each block starts from a fresh preparation and breaks one thing. Besides the error, it checks
// how far the work had gone, which shows where in the sequence the refusal happens.
TEST(WorkProjectPreparation, Refusals) {
  {
    // Anything at the root stops it, a dangling link included; nothing is written.
    Preparation p;
    // An empty folder is already enough to be refused.
    fs::create_directories(p.root);
    EXPECT_EQ(p.prepare().error().code, "kiv.yox_production.project_exists");
    EXPECT_EQ(detail_of(p.prepare().error()), "Preparation will not overwrite an existing project.");
    EXPECT_TRUE(fs::is_empty(p.root));
    // Frees the path for the link that follows.
    fs::remove(p.root);
    // The link's target does not exist. fs::exists follows links and would report nothing there,
    // so the preparation has to look at the link itself. Where no link can be made, this check is
    // skipped.
    if (kiv::test_support::make_symlink(p.f.dir.path() / "nowhere", p.root)) {
      EXPECT_EQ(p.prepare().error().code, "kiv.yox_production.project_exists");
    }
    // The refusals came before the package environment was asked for anything.
    EXPECT_TRUE(p.log->calls.empty());
  }
  {
    Preparation p;
    p.f.line.editor.path = "/no/such/Unity";
    EXPECT_EQ(p.prepare().error().code, "kiv.yox_production.editor_unavailable");
    // The editor is checked before the first write, so a wrong path leaves no half-made project
    // that would block the next attempt.
    EXPECT_FALSE(fs::exists(p.root));
  }
  // Either reason is enough alone: a destructive change without conflicts, or conflicts without a
  // destructive change. The first therefore shows an empty list in its detail.
  const struct {
    std::vector<std::string> conflicts;
    bool destructive;
    const char* detail;
  } conflict_cases[] = {
      {{}, true, "Package preparation needs explicit conflict handling: []"},
      {{"a", "b"}, false, "Package preparation needs explicit conflict handling: [\"a\", \"b\"]"},
  };
  for (const auto& c : conflict_cases) {
    Preparation p;
    p.log->preview.conflicts = c.conflicts;
    p.log->preview.destructive = c.destructive;
    auto refused = p.prepare();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production.dependencies_conflict");
    EXPECT_EQ(detail_of(refused.error()), c.detail);
    // The preview may be made, since it changes nothing, but the apply step must not follow it.
    EXPECT_FALSE(p.log->calls.back().starts_with("apply"));
    EXPECT_FALSE(fs::exists(p.root / "Packages/com.tu-m.kiv")) << "the bridge comes after the packages";
  }
  {
    Preparation p;
    // Set before the start, yet the project files are still written: the check takes effect after
    // them and before a preview is made.
    p.cancelled = true;
    EXPECT_EQ(p.prepare().error().code, "kiv.task.cancelled");
    EXPECT_FALSE(p.log->calls.back().starts_with("preview"));
    EXPECT_EQ(read_text(p.root / ".kiv/yox-run.txt"), "R") << "what was written stays";
  }
  {
    Preparation p;
    AppErrorV1 opened;
    opened.code = "kiv.vpm.environment_failed";
    p.log->open_error = opened;
    // The code comes back unchanged and is not wrapped in one of the adapter's own.
    EXPECT_EQ(p.prepare().error().code, "kiv.vpm.environment_failed");
  }
}

TEST(WorkProjectPreparation, TheVpmEnvironmentPassesItsOwnErrors) {
  // The isolated environment with a client that reaches nothing: the
  // official repository cannot be fetched, and that error comes back as is.
  WorkProjectFixture f([](kiv::provider_host::ProductionAdapterServices& s) {
    // Replaces only the HTTP client and leaves the opening of the environment as the fixture sets
    // it up, so the recording fake is not involved in this test.
    s.vpm_services.make_http_client = [](const kiv::platform::HttpClientOptions&) {
      return std::make_shared<kiv::test_support::FakeHttpClient>();
    };
  });
  f.line.project_root = (f.dir.path() / "new").string();
  auto prepared = kiv::provider_host::prepare_work_project(
      *f.adapter, f.line, []() -> kiv::Result<void, AppErrorV1> { return {}; });
  ASSERT_FALSE(prepared);
  // Only the prefix is checked, since the point is which part reported the error. The code is
  // printed when the check fails.
  EXPECT_TRUE(prepared.error().code.starts_with("kiv.vpm.")) << prepared.error().code;
  EXPECT_FALSE(fs::exists(f.dir.path() / "new/Packages/com.tu-m.kiv"));
}

}  // namespace work_project_preparation_test
