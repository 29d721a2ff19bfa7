// The note task: its refusals and a stored, then cleared, note.
#include "project-manager/projects/project_notes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "project-manager/projects/import_copy.hpp"
#include "project-manager/projects/managed_folders.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project_fixture.hpp"

namespace kiv::project_manager {
namespace project_notes_test {

using namespace testing;

// Takes one listed project through the refusals in order, from no identity file to a foreign one,
// and then to a stored and a cleared note.
TEST(ProjectNotes, RefusalsAndStoredNotes) {
  TempDir dir;
  const fs::path listed = dir / "Listed";
  const fs::path unlisted = dir / "Unlisted";
  fs::create_directories(listed);
  // This folder has a valid identity but no listing, so its refusal rests on the listing alone.
  ASSERT_TRUE(mark_project_identity(unlisted, "2024-01-01T00:00:00.000Z"));
  write_file(dir / "vcc.json", R"({"userProjects":[)" + json_path(listed) + "]}");
  auto service = std::make_shared<ProjectService>();
  service->vcc_settings_candidates = {dir / "vcc.json"};
  // Each call builds a fresh request on the same service; an empty `note` asks for the note to be
  // cleared.
  const auto run = [&](const fs::path& path, std::optional<std::string> note) {
    return run_project_note_task({path.string(), std::move(note), service});
  };

  const json::Value not_found = run(unlisted, "x");
  EXPECT_EQ(not_found["schemaVersion"], "0.2");
  EXPECT_EQ(not_found["operation"], "project.setNote");
  EXPECT_EQ(not_found["result"],
            json::parse(R"({"kind":"rejected","guard":"project_not_found","code":"kiv.project.project_not_found",)"
                        R"("detail":"no registered manager lists this path; the detection registry is the writable world"})")
                .value());
  // Listed, but without an identity file so far.
  EXPECT_EQ(run(listed, "x")["result"]["guard"], "not_kiv_native");

  // A managed-project marker in the identity file's place.
  write_file(identity_file_path(listed), serialize_project_marker({"proj-1", listed}).value());
  EXPECT_EQ(run(listed, "x")["result"]["guard"], "identity_unreadable");

  // Marking replaces the foreign document, after which notes are accepted.
  ASSERT_TRUE(mark_project_identity(listed, "2024-03-03T00:00:00.000Z"));
  // `markedAt` is the time of the marking; storing a note does not move it.
  const auto stored = json::parse(R"({"kind":"note","projectPath":)" + json_path(listed) +
                                  R"(,"markedAt":"2024-03-03T00:00:00.000Z","note":"a note"})");
  ASSERT_TRUE(stored);
  EXPECT_EQ(run(listed, "a note")["result"], *stored);
  const json::Value cleared = run(listed, std::nullopt)["result"];
  EXPECT_TRUE(cleared["note"].is_null());
  EXPECT_EQ(cleared["markedAt"], "2024-03-03T00:00:00.000Z");
  // Read from disk again, to show that the clearing was written and not just reported.
  const auto reread = read_project_identity_file(listed);
  ASSERT_TRUE(reread.document);
  EXPECT_EQ(reread.document->note, std::nullopt);
}

}  // namespace
}  // namespace kiv::project_manager
