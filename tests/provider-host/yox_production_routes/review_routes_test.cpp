// The line reviews and the preview image route: parameter order, the busy
// test of the reviews, the interrupted line and the preview path rule.
#include <gtest/gtest.h>

#include <fstream>

#include "routes_fixture.hpp"
#include "support/fake_production_neighbours.hpp"

namespace review_routes_test {

using routes_fixture::envelope_detail;
using routes_fixture::Gate;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;
namespace ko = kiv::orchestrator;
namespace fs = std::filesystem;

// The tests send review and preview queries about one saved line, r1, and read from the error
// which check answered first. ReviewFixture saves the line with one avatar whose preview lies in
// the set "front"; the preview file itself is written only by the tests that need it. The busy
// test holds work on that line with a Gate, and some tests add fake Recipe services and reopen the
// routes to get past the missing-services answer. The constant is the PNG signature, to which
// tests append a few bytes to form a small file.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

struct ReviewFixture {
  // Must stay above line: members are initialized in the order of their declaration, and line is
  // made by calling routes.
  RoutesFixture routes;
  ko::ProductionRun line = routes.line("r1");

  ReviewFixture() {
    // A finished line is the starting point. Tests that need another state change the member and
    // save it again, since a change to the member alone does not reach the store.
    line.phase = "ready";
    ko::PrefabCandidate avatar;
    avatar.source_id = "s1";
    avatar.path = "Assets/Mika/Mika.prefab";
    avatar.is_avatar = true;
    // The path is stored relative to the project root. write_preview uses the same path, so the
    // file it writes is the one the line reports.
    avatar.preview = ".kiv/previews/front/cover.png";
    line.prefabs = {avatar};
    routes.save(line);
  }
  void write_preview(const std::string& bytes) const {
    const fs::path file = fs::path(line.project_root) / ".kiv/previews/front/cover.png";
    fs::create_directories(file.parent_path());
    // Binary mode keeps the line-feed and carriage-return bytes of the signature unchanged on
    // Windows. The stream is a temporary that closes at the end of the statement, so the bytes are
    // written out before the next query; an earlier file is replaced.
    std::ofstream(file, std::ios::binary) << bytes;
  }
  Value query(const std::string& method, const std::string& params) {
    return routes.query(method, Value::parse(params));
  }
};

TEST(ReviewRoutes, ParametersInOrder) {
  ReviewFixture fixture;
  struct Case {
    std::string method;
    std::string params;
    std::string detail;
  };
  // The JSON text holds the escape for a zero character, not the character itself. The text stays
  // valid and the zero appears in the source id only after parsing.
  const std::string nul_source = std::string(R"({"runId":"r1","sourceId":"a)") + "\\u0000" + "\"}";
  // Where runId is empty as well, the detail shows which check comes first. Platform and rank, the
  // form of the source id and the form of the revision id are each tested before runId, but an
  // empty sourceId or menuId is reported only when runId is present.
  const std::vector<Case> cases = {
      {"planTextureMemory", R"({"runId":"","platform":"ios","targetRank":"good"})", "Choose PC or Android."},
      {"planTextureMemory", R"({"runId":"r1","platform":{"android":true},"targetRank":"good"})",
       "Choose PC or Android."},
      {"planTextureMemory", R"({"runId":"","platform":"pc","targetRank":"Excellent"})",
       "Choose a target texture rank."},
      {"planTextureMemory", R"({"runId":"r1","platform":"pc","targetRank":"very_poor"})",
       "Choose Excellent, Good, Medium or Poor."},
      {"planTextureMemory", R"({"runId":"","platform":{"android":null},"targetRank":"good"})", "Missing runId."},
      {"planOutfitRemoval", R"({"runId":"","sourceId":")" + std::string(257, 's') + "\"}",
       "Invalid outfit source identity."},
      {"planOutfitRemoval", nul_source, "Invalid outfit source identity."},
      {"planOutfitRemoval", R"({"runId":"r1","sourceId":""})", "Missing sourceId."},
      {"faceTrackingPlan", R"({"runId":"","menuId":""})", "Missing runId."},
      {"faceTrackingPlan", R"({"runId":"r1","menuId":""})", "Missing menuId."},
      {"revisionPlan", R"({"runId":"","revisionId":"a/b"})", "Invalid version record identity."},
      {"revisionPlan", R"({"runId":"","revisionId":")" + std::string(129, 'r') + "\"}",
       "Invalid version record identity."},
      {"plan", R"({"runId":"r1","selection":[]})", ""},
      {"previewImage", R"({"runId":"","path":"x"})", "Missing runId."},
  };
  for (const Case& c : cases) {
    // Cut to 120 characters because some rows hold ids of more than a hundred characters.
    SCOPED_TRACE(c.method + " " + c.params.substr(0, 120));
    const Value answer = fixture.query(c.method, c.params);
    ASSERT_TRUE(answer.contains("error"));
    if (c.detail.empty()) {
      EXPECT_EQ(answer["error"]["code"], "kiv.yox_production.selection_invalid");
    } else {
      EXPECT_EQ(envelope_detail(answer), c.detail);
    }
  }
  // Checks passed: a 256-character source reaches the review, which needs
  // the Recipe services.
  const std::string longest = R"({"runId":"r1","sourceId":")" + std::string(256, 's') + "\"}";
  EXPECT_EQ(fixture.query("planOutfitRemoval", longest)["error"]["code"], "kiv.yox_production.unavailable");
  fixture.routes.recipes = std::make_shared<kiv::test::FakeRecipeServices>();
  // The same query is sent before and after the services are added. Its error changes from
  // unavailable to the review's own demand for an inspection, which shows that the id was let
  // through both times.
  fixture.routes.reopen();
  const Value passed = fixture.query("planOutfitRemoval", longest);
  EXPECT_EQ(envelope_detail(passed), "Inspect the completed line before removing an outfit.");
}

// Each review answers what its service answers, unchanged.
TEST(ReviewRoutes, ReviewsAnswerTheirServices) {
  ReviewFixture fixture;
  fixture.routes.recipes = std::make_shared<kiv::test::FakeRecipeServices>();
  fixture.routes.reopen();
  struct Case {
    std::string method;
    std::string params;
    std::string code;
    std::string detail;
  };
  // These rows pass the parameter checks and find the line free, so the error is the one the
  // review itself gives. For the unknown line "nobody", the missing line is reported and not the
  // missing revision.
  const std::vector<Case> cases = {
      {"planOutfitRemoval", R"({"runId":"r1","sourceId":"s2"})", "inspect_required",
       "Inspect the completed line before removing an outfit."},
      {"faceTrackingPlan", R"({"runId":"r1","menuId":"m"})", "inspect_required",
       "Inspect a completed line before adding face tracking."},
      {"revisionPlan", R"({"runId":"r1","revisionId":"rev-9"})", "revision_missing",
       "This version record is no longer retained. Review the line's current versions."},
      {"revisionPlan", R"({"runId":"nobody","revisionId":"rev-9"})", "run_not_found", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    const Value answer = fixture.query(c.method, c.params);
    EXPECT_EQ(answer["error"]["code"], "kiv.yox_production." + c.code) << answer.dump();
    if (!c.detail.empty()) {
      EXPECT_EQ(envelope_detail(answer), c.detail);
    }
  }
}

TEST(ReviewRoutes, ReviewsRefuseABusyLineButThePreviewIsRead) {
  ReviewFixture fixture;
  fixture.write_preview(kPng + "ab");
  Gate gate;
  fixture.routes.submit(gate, "r1", "yox.production.assemble");
  // Each review gets well-formed parameters, so nothing but the held work can refuse it. The line
  // lacks what some of them ask for, such as the revision "rev-1", but the busy answer comes
  // before that is looked at.
  const std::vector<std::pair<std::string, std::string>> reviews = {
      {"plan", R"({"runId":"r1","selection":{"avatarPrefab":"A","outfits":[]}})"},
      {"planLighting", R"({"runId":"r1"})"},
      {"planTextureMemory", R"({"runId":"r1","platform":"pc","targetRank":"good"})"},
      {"planOutfitRemoval", R"({"runId":"r1","sourceId":"s2"})"},
      {"faceTrackingPlan", R"({"runId":"r1","menuId":"m"})"},
      {"rollbackPlan", R"({"runId":"r1"})"},
      {"revisionPlan", R"({"runId":"r1","revisionId":"rev-1"})"},
  };
  for (const auto& [method, params] : reviews) {
    SCOPED_TRACE(method);
    const Value answer = fixture.query(method, params);
    EXPECT_EQ(answer["error"]["code"], "kiv.yox_production.busy");
    EXPECT_EQ(envelope_detail(answer), "This line has work running or waiting.");
  }
  // Read while the gate is still closed. The signature and "ab" are 10 bytes, which base64 writes
  // as 16 characters ending in "==".
  const Value preview = fixture.query("previewImage", R"({"runId":"r1","path":".kiv/previews/front/cover.png"})");
  ASSERT_TRUE(preview.contains("value")) << preview.dump();
  EXPECT_EQ(preview["value"], Value::parse(R"({"schemaVersion":"0.1","runId":"r1","path":".kiv/previews/front/cover.png",
      "mediaType":"image/png","data":"iVBORw0KGgphYg=="})"));
  gate.open();
  // Lets the held job end before the gate and the fixture are destroyed.
  ASSERT_TRUE(fixture.routes.lane_reaches(0, 0));
}

TEST(ReviewRoutes, PlanOnAnInterruptedLineAsksForAReinspection) {
  ReviewFixture fixture;
  // The saved line claims to be in the middle of an assembly, with a task id and a running step,
  // but nothing has been submitted to the lane. That makes it interrupted rather than busy, and
  // the answer is inspect_required.
  fixture.line.phase = "assembling";
  fixture.line.task_id = "task-gone";
  fixture.line.steps = {{"assemble", "Assemble the Avatar", "running", "", "2023-11-14T22:13:00.000Z", std::nullopt}};
  fixture.routes.save(fixture.line);
  const Value answer = fixture.query("plan", R"({"runId":"r1","selection":{"avatarPrefab":"A","outfits":[]}})");
  EXPECT_EQ(answer["error"]["code"], "kiv.yox_production.inspect_required");
  EXPECT_EQ(envelope_detail(answer), "Reinspect interrupted work before planning.");
}

TEST(ReviewRoutes, PreviewPathsAndFiles) {
  ReviewFixture fixture;
  const std::string rule = "A preview path names a PNG under .kiv/previews.";
  // The first five paths break the form: no set directory, one directory too many, an upper-case
  // extension, a file name that starts with a dot, and a path that climbs out first. "back" has
  // the right form but is not the set the line reports, so it gets another message. The last path
  // is right and fails only because the file does not exist.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {".kiv/previews/cover.png", rule},
      {".kiv/previews/a/b/c.png", rule},
      {".kiv/previews/front/cover.PNG", rule},
      {".kiv/previews/front/.cover.png", rule},
      {"../.kiv/previews/front/cover.png", rule},
      {".kiv/previews/back/cover.png", "This run reports another set of previews. Read the run again."},
      {".kiv/previews/front/cover.png", ""},  // no file yet
  };
  for (const auto& [path, detail] : paths) {
    SCOPED_TRACE(path);
    const Value answer = fixture.query("previewImage", R"({"runId":"r1","path":")" + path + "\"}");
    ASSERT_TRUE(answer.contains("error"));
    // For the path without a file only the presence of an error is checked, not its text.
    if (!detail.empty()) {
      EXPECT_EQ(envelope_detail(answer), detail);
    }
  }
  // The path is now accepted and the file exists, so the refusal comes from its content: the .png
  // name is not enough without the signature.
  fixture.write_preview("not a png at all");
  const Value invalid = fixture.query("previewImage", R"({"runId":"r1","path":".kiv/previews/front/cover.png"})");
  EXPECT_EQ(envelope_detail(invalid), "The preview file is not a bounded PNG image.");
  fixture.write_preview(kPng + "\xfb\xff");  // base64 holding "+" and "/"
  const Value read = fixture.query("previewImage", R"({"runId":"r1","path":".kiv/previews/front/cover.png"})");
  // The last byte, 0xff, stands alone in its group and becomes "/w==", so the result must use the
  // standard base64 alphabet with padding, not the one for URLs.
  EXPECT_EQ(read["value"]["data"], "iVBORw0KGgr7/w==");
}

}  // namespace review_routes_test
