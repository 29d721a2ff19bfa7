// Preview paths of a line: their form, the checks of the file they name,
// and the order in which a line lists them.
#include "orchestrator/yox_production/lines/line_previews.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "production_service_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace line_previews_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using production_service_fixture::detail_of;

// Follows a preview path through its stages: the form of the text, the file it leads to inside a
// work project, and the list a line makes of such paths. The form check works on text alone, while
// check_bridge_preview_file also resolves links and looks at the kind and size of the entry.
// PreviewFiles gives the file tests a project folder inside a temporary folder, leaving room
// beside it for targets that lie outside the project. Each kind of refusal has its own error code,
// so the tests can tell which stage said no.
TEST(LinePreviews, PathForm) {
  const std::string prefix = ".kiv/previews/abc/";
  struct Case {
    std::string path;
    bool valid;
  };
  // A valid path has exactly one folder below .kiv/previews, which is not "." or "..", and a file
  // name with something before a lower-case ".png". Spaces, backslashes and non-ASCII bytes are
  // refused. The last two rows set the length limit: the prefix has 18 characters, so 18 + 490 + 4
  // makes 512 and passes, while one more "x" makes 513 and fails.
  const std::vector<Case> cases = {
      {".kiv/previews/abc/front.png", true},
      {".kiv/previews/a_b-c.d/x.y.png", true},
      {".kiv/previews/-/_.png", true},
      {".kiv/previews/front.png", false},
      {".kiv/previews/a/b/front.png", false},
      {".kiv/previews/abc/front.PNG", false},
      {".kiv/previews/abc/.png", false},
      {".kiv/previews/../front.png", false},
      {".kiv/previews/../../x.png", false},
      {".kiv/previews/./front.png", false},
      {".kiv/previews/abc/", false},
      {".kiv/previews/abc/front.png/", false},
      {".kiv/previews//front.png", false},
      {".kiv/previews/abc\\front.png", false},
      {".kiv\\previews\\abc\\front.png", false},
      {".kiv/previews/abc/fr\xc3\xb6nt.png", false},
      {".kiv/previews/abc/front png.png", false},
      {"/.kiv/previews/abc/front.png", false},
      {".KIV/previews/abc/front.png", false},
      {"", false},
      {prefix + std::string(512 - prefix.size() - 4, 'x') + ".png", true},
      {prefix + std::string(513 - prefix.size() - 4, 'x') + ".png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_preview_path(c.path), c.valid) << c.path;
}

class PreviewFiles : public ::testing::Test {
 protected:
  PreviewFiles() {
    project_ = dir_.path() / "project";
    fs::create_directories(project_ / ".kiv" / "previews" / "abc");
  }
  // Fills the file with the letter "p", not image data. That is enough because the check accepts a
  // file by its kind and size and does not look at the content.
  void write_preview(const std::string& name, std::size_t bytes) {
    kiv::test_support::write_text(project_ / ".kiv" / "previews" / "abc" / name, std::string(bytes, 'p'));
  }

  kiv::test_support::TempDir dir_;
  fs::path project_;
};

TEST_F(PreviewFiles, SizesAndKindsOfEntries) {
  write_preview("zero.png", 0);
  write_preview("one.png", 1);
  // The largest size accepted is 655360 bytes, which is 640 * 1024; one byte more is refused, and
  // so is an empty file.
  write_preview("max.png", 655360);
  write_preview("over.png", 655361);
  fs::create_directory(project_ / ".kiv" / "previews" / "abc" / "dir.png");
  // The target, one.png, is accepted under its own name, so a refusal here can only come from the
  // entry being a link.
  if (!kiv::test_support::make_symlink(project_ / ".kiv" / "previews" / "abc" / "one.png", project_ / ".kiv" / "previews" / "abc" / "link.png")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  // Opening a pipe for reading waits until there is a writer, and this one has none. The check has
  // to look at the kind of the entry before opening it, or the test would hang.
  if (!kiv::test_support::make_fifo(project_ / ".kiv" / "previews" / "abc" / "pipe.png")) {
    GTEST_SKIP() << kiv::test_support::kNoFifos;
  }
  struct Case {
    const char* name;
    const char* code;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"one.png", ""},
      {"max.png", ""},
      {"zero.png", "kiv.yox_production.preview_unusable"},
      {"over.png", "kiv.yox_production.preview_unusable"},
      {"dir.png", "kiv.yox_production.preview_unusable"},
      {"link.png", "kiv.yox_production.preview_unusable"},
      {"pipe.png", "kiv.yox_production.preview_unusable"},
      {"gone.png", "kiv.yox_production.preview_missing"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(".kiv/previews/abc/") + c.name;
    SCOPED_TRACE(path);
    auto checked = check_bridge_preview_file(project_, path);
    if (*c.code == '\0') {
      ASSERT_TRUE(checked) << detail_of(checked.error());
      // The result is built on the resolved project path, so the expected value needs canonical
      // too: the temporary folder may itself be reached through a link.
      EXPECT_EQ(*checked, fs::canonical(project_) / ".kiv" / "previews" / "abc" / c.name);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, c.code);
    // An unusable file gets a fixed sentence with the path at the end. A missing one gets the path
    // followed by the system's own error text.
    if (std::string_view(c.code).ends_with("unusable")) {
      EXPECT_EQ(detail_of(checked.error()), "A preview is not a bounded image file: " + path);
    } else {
      EXPECT_EQ(detail_of(checked.error()), path + ": No such file or directory");
    }
  }
}

TEST_F(PreviewFiles, PathsAndRootsResolvedBeforeComparing) {
  write_preview("front.png", 10);
  // The project reached through a link still matches its resolved self.
  if (!kiv::test_support::make_symlink(project_, dir_.path() / "linked-project")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  auto through_link = check_bridge_preview_file(dir_.path() / "linked-project", ".kiv/previews/abc/front.png");
  ASSERT_TRUE(through_link) << detail_of(through_link.error());
  EXPECT_EQ(*through_link, fs::canonical(project_) / ".kiv/previews/abc/front.png");

  // A preview folder that is a link out of the project resolves outside it.
  const fs::path outside = dir_.path() / "outside";
  // The file is of an acceptable kind and size, so only its location can cause the refusal.
  kiv::test_support::write_text(outside / "front.png", "image");
  if (!kiv::test_support::make_symlink(outside, project_ / ".kiv" / "previews" / "out")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  // A sibling folder whose name extends the project's is not inside it.
  const fs::path sibling = dir_.path() / "project-b";
  // "project-b" begins with the text "project", so comparing the resolved paths as plain strings
  // would take this file for one inside the project. The comparison has to go by whole path
  // segments.
  kiv::test_support::write_text(sibling / "front.png", "image");
  if (!kiv::test_support::make_symlink(sibling, project_ / ".kiv" / "previews" / "sib")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  // Both paths have a valid form, so the refusal comes only after the links are resolved. The
  // message still shows the path as it was given, not where it leads.
  for (const char* path : {".kiv/previews/out/front.png", ".kiv/previews/sib/front.png"}) {
    auto checked = check_bridge_preview_file(project_, path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error().code, "kiv.yox_production.preview_invalid");
    EXPECT_EQ(detail_of(checked.error()),
              std::string("A preview path is outside the work project's preview folder: ") + path);
  }

  // The form alone refuses this one, with the same code as a path that resolves outside the
  // preview folder.
  auto malformed = check_bridge_preview_file(project_, ".kiv/previews/../front.png");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code, "kiv.yox_production.preview_invalid");

  // The project folder is resolved before the preview is looked for, so a missing project is
  // reported as such and not as preview_missing.
  auto no_project = check_bridge_preview_file(dir_.path() / "missing", ".kiv/previews/abc/front.png");
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().code, "kiv.yox_production.project_missing");
  EXPECT_EQ(detail_of(no_project.error()), "No such file or directory");
}

TEST(LinePreviews, LineListsFactsFirstThenCandidates) {
  // The fixture is a temporary that ends with this statement; the line is a value of its own and
  // lives on without it.
  ProductionRun line = production_service_fixture::ServiceFixture().line("line-1");
  // Only objects whose "path" is text count: the number and the bare string are skipped. The
  // repeated front.png is listed twice, as duplicates are kept.
  line.result = kiv::json::Value::parse(R"({"facts":{"previews":[
      {"path":".kiv/previews/a/front.png","view":"front"},
      {"path":3},
      ".kiv/previews/a/bare.png",
      {"path":".kiv/previews/a/front.png"}]}})");
  PrefabCandidate with;
  with.path = "Assets/A.prefab";
  with.preview = ".kiv/previews/a/cand.png";
  PrefabCandidate without;
  without.path = "Assets/B.prefab";
  // The candidate without a preview stands first to show that it adds nothing to the list, not
  // even an empty entry.
  line.prefabs = {without, with};
  EXPECT_EQ(read_line_facts_previews(line),
            (std::vector<std::string>{".kiv/previews/a/front.png", ".kiv/previews/a/front.png",
                                      ".kiv/previews/a/cand.png"}));

  // "previews" is an object here and not an array, so the facts give nothing, but the candidate's
  // preview is still listed.
  line.result = kiv::json::Value::parse(R"({"facts":{"previews":{"path":".kiv/previews/a/x.png"}}})");
  EXPECT_EQ(read_line_facts_previews(line), (std::vector<std::string>{".kiv/previews/a/cand.png"}));
  line.result = nullptr;
  line.prefabs.clear();
  EXPECT_TRUE(read_line_facts_previews(line).empty());
}

}  // namespace line_previews_test
