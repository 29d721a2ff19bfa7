/*
 * Drives the project lock and the pending-mutation marker through the files they keep in a
 * project's `.kiv` folder, comparing both the returned results and the exact bytes on disk. A lock
 * or marker comes back as a handle that is moved into its release or remove call, or acts when it
 * is dropped. The lock tests show that the text in the lock file does not decide whether the lock
 * is held; it only tells a refused caller who holds it. The marker tests take the opposite view:
 * the file's presence and content are the whole state.
 */
#include "project-manager/projects/project_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "project_fixture.hpp"

namespace kiv::project_manager {
namespace project_lock_test {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Channel, profile and time are fixed, so two records differ just in instance and pid. With
// "inst-A" and the default pid the record is the one spelled out in `kLockText`.
LockHolder holder(const std::string& instance, std::uint32_t pid = 4242) {
  return LockHolder{"provider", "default", pid, instance, "2024-05-01T10:00:00.000Z"};
}

// Byte-exact record for `holder("inst-A")`: two-space indentation, fixed key order and no newline
// at the end. The marker test cuts its holder part out of this text too, so a change of layout
// here shows up in both.
const char* const kLockText =
    "{\n"
    "  \"lockVersion\": 1,\n"
    "  \"holder\": {\n"
    "    \"channel\": \"provider\",\n"
    "    \"profile\": \"default\",\n"
    "    \"pid\": 4242,\n"
    "    \"instanceId\": \"inst-A\",\n"
    "    \"acquiredAt\": \"2024-05-01T10:00:00.000Z\"\n"
    "  }\n"
    "}";

// Replaces the content of a file in place, as another writer would.
void overwrite(const fs::path& path, const std::string& text) {
  // "r+" opens an existing file and creates none, so a lock file that is not there fails the next
  // assertion instead of being made here.
  FILE* f = std::fopen(path.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  // "r+" keeps the old content. Without the cut, a short record such as "not json" would leave the
  // tail of the longer one behind it.
  ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

TEST(ProjectLock, AcquireWritesTheHolderRecordAndReleaseEmptiesIt) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  // Just the project folder is made; `.kiv` is left for the acquisition to create.
  fs::create_directory(root);
  auto lock = acquire_project_lock(root, holder("inst-A"));
  ASSERT_TRUE(lock) << lock.error().to_string();
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), root / ".kiv" / "project.lock");
  EXPECT_EQ(read_file(project_lock_path(root)), kLockText);

  // Release consumes the handle and empties the file but leaves it in place, hence the check for
  // existence together with size 0.
  ASSERT_TRUE(release_project_lock_file(std::move(lock).value()));
  EXPECT_TRUE(fs::exists(project_lock_path(root)));
  EXPECT_EQ(fs::file_size(project_lock_path(root)), 0u);

  // An unlocked file with an old record or anything else is simply taken.
  write_file(project_lock_path(root), "garbage from an earlier holder that died");
  auto again = acquire_project_lock(root, holder("inst-A"));
  ASSERT_TRUE(again);
  EXPECT_EQ(read_file(project_lock_path(root)), kLockText);
}

// Both attempts come from one process, so the refusal does not depend on the holder being another
// process. `first` must stay alive until the end of the table below, or the later attempts would
// succeed.
TEST(ProjectLock, ASecondAcquisitionIsRefusedAndNamesTheHolder) {
  TempDir dir;
  auto first = acquire_project_lock(dir.path(), holder("inst-A"));
  ASSERT_TRUE(first);

  auto second = acquire_project_lock(dir.path(), holder("inst-B"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ProjectLockError::Kind::HeldBy);
  // The holder in the error is the one read back from the lock file, not the one asking.
  EXPECT_EQ(second.error().holder, holder("inst-A"));
  EXPECT_EQ(second.error().to_string(), "project mutation lock held by instance inst-A (pid 4242)");
  // A refused attempt must not touch the record, or the next caller would be told the wrong
  // holder.
  EXPECT_EQ(read_file(project_lock_path(dir.path())), kLockText);

  struct Case {
    std::string record;
    ProjectLockError::Kind kind;
  };
  using K = ProjectLockError::Kind;
  // The time "t" is no date, yet the record counts as readable: the field is taken as plain text.
  const std::string valid_holder =
      R"({"channel": "provider", "profile": "default", "pid": 7, "instanceId": "inst-A", "acquiredAt": "t"})";
  // The lock is held throughout; just the record varies. Text that does not parse, a missing
  // holder, version 2 and a negative pid give a holder that is unknown. An unknown extra key,
  // trailing whitespace and the positional array form are still read, so these name the holder.
  const Case cases[] = {
      {"", K::HeldByUnknown},
      {"not json", K::HeldByUnknown},
      {R"({"lockVersion": 1})", K::HeldByUnknown},
      {R"({"lockVersion": 2, "holder": )" + valid_holder + "}", K::HeldByUnknown},
      {R"({"lockVersion": 1, "holder": {"channel": "provider", "profile": "default", "pid": -7, "instanceId": "i", "acquiredAt": "t"}})",
       K::HeldByUnknown},
      {R"({"lockVersion": 1, "extra": true, "holder": )" + valid_holder + "}\n\t ", K::HeldBy},
      {R"([1, ["provider", "default", 7, "inst-A", "t"]])", K::HeldBy},
  };
  for (const auto& c : cases) {
    overwrite(project_lock_path(dir.path()), c.record);
    auto refused = acquire_project_lock(dir.path(), holder("inst-B"));
    ASSERT_FALSE(refused) << c.record;
    EXPECT_EQ(refused.error().kind, c.kind) << c.record;
    EXPECT_EQ(read_file(project_lock_path(dir.path())), c.record);
  }
  // With no holder to name, the message falls back to a general wording without instance or pid.
  const ProjectLockError unknown{K::HeldByUnknown, std::nullopt, {}};
  EXPECT_EQ(unknown.to_string(), "project mutation lock held by another instance");

  // Dropping the held lock lets it go; a moved-from or released lock does nothing more.
  { ProjectLock dropped = std::move(first).value(); }
  auto third = acquire_project_lock(dir.path(), holder("inst-C"));
  ASSERT_TRUE(third);
  ASSERT_TRUE(release_project_lock_file(std::move(third).value()));
}

// A regular file stands where the project folder should be, so no `.kiv` can be made below it.
// Just the start of the message is compared, since the rest depends on the system.
TEST(ProjectLock, FailuresToCreateTheFolderAreIo) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto failed = acquire_project_lock(dir / "file", holder("inst-A"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProjectLockError::Kind::Io);
  EXPECT_EQ(failed.error().to_string().rfind("project lock io error: ", 0), 0u);
}

TEST(ProjectLock, AHolderThatDiesLetsTheLockGo) {
  TempDir dir;
  // The child sends one byte after its attempt, so the parent does not try for the lock before the
  // child has it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child records its own pid, which the parent can compare with the value `fork` returned.
    auto lock = acquire_project_lock(dir.path(), holder("inst-child", static_cast<std::uint32_t>(::getpid())));
    // The outcome goes through the pipe because an assertion that fails in the child would not be
    // counted in the parent.
    const char ok = lock ? '1' : '0';
    (void)::write(ready[1], &ok, 1);
    // Keeps `lock` from going out of scope, so its destructor cannot free the lock; a handled
    // signal would end one `pause`, hence the loop.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  // The parent has closed its own write end, so a child that dies early gives a read of 0 bytes
  // here instead of a wait without end.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');

  auto refused = acquire_project_lock(dir.path(), holder("inst-A"));
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().kind, ProjectLockError::Kind::HeldBy);
  EXPECT_EQ(refused.error().holder->pid, static_cast<std::uint32_t>(child));

  ::kill(child, SIGKILL);
  // `kill` returns before the child is gone. Waiting for it makes sure that its descriptors are
  // closed before the lock is tried again.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // SIGKILL leaves no chance to empty the file, so the dead child's record is still there, and the
  // next acquisition must succeed in spite of it.
  EXPECT_NE(read_file(project_lock_path(dir.path())).find("inst-child"), std::string::npos);
  auto taken = acquire_project_lock(dir.path(), holder("inst-A"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(read_file(project_lock_path(dir.path())), kLockText);
}

TEST(PendingMutationMarker, WriteReadRemove) {
  TempDir dir;
  // An untouched folder without `.kiv` reads as None, not as an error.
  EXPECT_EQ(read_pending_mutation_marker(dir.path()).status, MutationMarkerState::Status::None);

  auto marker = write_pending_mutation_marker(dir.path(), "material_intake", holder("inst-A"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->path(), dir.path() / ".kiv" / "pending-mutation.json");
  const std::string lock_text(kLockText);
  // The expected text is the marker's own two fields followed by `kLockText` from its "holder"
  // line on, so both files write the holder in the same layout.
  EXPECT_EQ(read_file(pending_mutation_marker_path(dir.path())),
            "{\n  \"markerVersion\": 1,\n  \"mutationKind\": \"material_intake\",\n" +
                lock_text.substr(lock_text.find("  \"holder\"")));
  const MutationMarkerState state = read_pending_mutation_marker(dir.path());
  EXPECT_EQ(state, (MutationMarkerState{MutationMarkerState::Status::Leftover,
                                        MutationMarkerV1{1, "material_intake", holder("inst-A")}}));

  // A second marker replaces the first.
  auto replaced = write_pending_mutation_marker(dir.path(), "other_kind", holder("inst-B"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(read_pending_mutation_marker(dir.path()).marker->mutation_kind, "other_kind");

  ASSERT_TRUE(remove_pending_mutation_marker(std::move(replaced).value()));
  EXPECT_FALSE(fs::exists(pending_mutation_marker_path(dir.path())));
  // Both handles name the same path, and removing `replaced` has deleted that file. Removing the
  // older handle therefore reports NotFound.
  auto gone = remove_pending_mutation_marker(std::move(marker).value());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, IoErrorKind::NotFound);

  // A marker dropped without removal deletes its file.
  { auto dropped = write_pending_mutation_marker(dir.path(), "material_intake", holder("inst-A")); }
  EXPECT_FALSE(fs::exists(pending_mutation_marker_path(dir.path())));
}

TEST(PendingMutationMarker, ReadStates) {
  using S = MutationMarkerState::Status;
  const std::string h =
      R"({"channel": "provider", "profile": "default", "pid": 7, "instanceId": "i", "acquiredAt": "t"})";
  struct Case {
    std::string text;
    S status;
  };
  // Key order, an unknown key, trailing whitespace and the array form do not matter. A pid of 1e2
  // is refused although it equals 100, because it is not written as an integer; a repeated key, a
  // null kind, an array with too few or too many items and text after the value are refused as
  // well.
  const Case cases[] = {
      {R"({"markerVersion": 1, "mutationKind": "material_intake", "holder": )" + h + "}", S::Leftover},
      {R"({"holder": )" + h + R"(, "mutationKind": "k", "markerVersion": 1, "x": null} )" + "\r\n\t", S::Leftover},
      {R"([1, "k", ["provider", "default", 7, "i", "t"]])", S::Leftover},
      {R"({"markerVersion": 2, "mutationKind": "k", "holder": )" + h + "}", S::Unreadable},
      {"", S::Unreadable},
      {R"({"markerVersion": 1, "mutationKind": "k"})", S::Unreadable},
      {R"({"markerVersion": 1, "mutationKind": "k", "holder": {"channel": "p", "profile": "d", "pid": 1.5, "instanceId": "i", "acquiredAt": "t"}})",
       S::Unreadable},
      {R"({"markerVersion": 1, "mutationKind": "k", "holder": {"channel": "p", "profile": "d", "pid": 1e2, "instanceId": "i", "acquiredAt": "t"}})",
       S::Unreadable},
      {R"({"markerVersion": 1, "mutationKind": null, "holder": )" + h + "}", S::Unreadable},
      {R"({"markerVersion": 1, "mutationKind": "k", "mutationKind": "k", "holder": )" + h + "}", S::Unreadable},
      {R"([1, "k", ["provider", "default", 7, "i"]])", S::Unreadable},
      {R"([1, "k", ["provider", "default", 7, "i", "t"], 4])", S::Unreadable},
      {R"({"markerVersion": 1, "mutationKind": "k", "holder": )" + h + "} x", S::Unreadable},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(pending_mutation_marker_path(dir.path()), c.text);
    const auto state = read_pending_mutation_marker(dir.path());
    EXPECT_EQ(state.status, c.status) << c.text;
    // The marker is filled in exactly when the status is Leftover, so a caller must look at the
    // status before using it.
    EXPECT_EQ(state.marker.has_value(), c.status == S::Leftover) << c.text;
  }
  fs::remove(pending_mutation_marker_path(dir.path()));
  // Something that exists but cannot be read as a file must not pass for "no marker".
  fs::create_directory(pending_mutation_marker_path(dir.path()));
  EXPECT_EQ(read_pending_mutation_marker(dir.path()).status, S::Unreadable);
  EXPECT_EQ(to_string(S::None), "none");
  EXPECT_EQ(to_string(S::Leftover), "leftover");
  EXPECT_EQ(to_string(S::Unreadable), "unreadable");
}

}  // namespace
}  // namespace kiv::project_manager
