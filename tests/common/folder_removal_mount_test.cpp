// The folder removal and mount points, with real mounts: a bind mount of a
// folder of the same file system (whose device id is its parent's), a
// read-only one, a tmpfs (another device), a bind-mounted file, and a mount
// at the folder itself. Each case runs in a child process in a new user and
// mount namespace (a multi-threaded process cannot enter a new user
// namespace, so the child is forked first): the mount exists only there and
// goes with the child. The child reports the removal's answer through a pipe;
// the test then looks at the mounted folder from outside: every file still
// there with its mode.
//
// The child gives up the capabilities that override permission bits, so
// that a folder it may not read stops the first attempt and the removal's
// second pass (owner permissions given back) runs across the tree holding
// the mount.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace folder_removal_mount_test {

namespace fs = std::filesystem;
using kiv::test_support::file_mode;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

// What the child saw.
struct ChildReport {
  bool made = false;     // the namespace and the mount could be made
  std::string why_not;   // else why not
  bool removed = false;  // the removal answered success
  std::string message;   // its error's message
  bool mount_kind = false;  // its error is the mount point refusal
  std::string after;     // what `after` found in the child
};

bool write_file_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Takes the capabilities that let a process pass over permission bits out
// of the effective set.
bool drop_permission_overrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The flags a remount of the mount at `path` has to keep (a user namespace
// may not clear the locked ones).
unsigned long kept_mount_flags(const fs::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return 0;
  unsigned long flags = 0;
  if ((vfs.f_flag & ST_NOSUID) != 0) flags |= MS_NOSUID;
  if ((vfs.f_flag & ST_NODEV) != 0) flags |= MS_NODEV;
  if ((vfs.f_flag & ST_NOEXEC) != 0) flags |= MS_NOEXEC;
  if ((vfs.f_flag & ST_NOATIME) != 0) flags |= MS_NOATIME;
  if ((vfs.f_flag & ST_NODIRATIME) != 0) flags |= MS_NODIRATIME;
  if ((vfs.f_flag & ST_RELATIME) != 0) flags |= MS_RELATIME;
  return flags;
}

struct Mount {
  fs::path target;
  std::optional<fs::path> bind_source;  // else a tmpfs
  bool read_only = false;
};

// The child's part; answers why the namespace or mount could not be made, or
// none.
std::optional<std::string> enter_namespace_with(const Mount& mount) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    (void)write_file_text("/proc/self/setgroups", "deny");
    if (!write_file_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot write the user namespace's id maps: " + std::string(std::strerror(errno));
    }
  } else {
    const std::string user_error = std::strerror(errno);
    // Root can make a mount namespace without a user namespace.
    if (uid != 0 || ::unshare(CLONE_NEWNS) != 0) return "no user and mount namespace: " + user_error;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "cannot make the mounts private: " + std::string(std::strerror(errno));
  }
  if (mount.bind_source) {
    if (::mount(mount.bind_source->c_str(), mount.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "cannot bind-mount: " + std::string(std::strerror(errno));
    }
  } else if (::mount("kiv-test", mount.target.c_str(), "tmpfs", 0, "mode=0555") != 0) {
    return "cannot mount a tmpfs: " + std::string(std::strerror(errno));
  }
  if (mount.read_only &&
      ::mount(nullptr, mount.target.c_str(), nullptr,
              MS_REMOUNT | MS_BIND | MS_RDONLY | kept_mount_flags(mount.target), nullptr) != 0) {
    return "cannot make the mount read-only: " + std::string(std::strerror(errno));
  }
  return std::nullopt;
}

using Removal = std::function<kiv::Result<void, kiv::common::FsError>()>;

// Runs, in a forked child in a new user and mount namespace that holds
// `mount`: `prepare` (before the child gives up its permission overrides),
// the removal of `tree` (or `removal`, when given), then `after`.
ChildReport remove_in_namespace(const Mount& mount, const fs::path& tree,
                                const std::function<void()>& prepare = {},
                                const std::function<std::string()>& after = {}, const Removal& removal = {}) {
  ChildReport report;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    report.why_not = "no pipe";
    return report;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    report.why_not = "no fork";
    return report;
  }
  if (child == 0) {
    ::close(fds[0]);
    std::string text;
    if (auto why = enter_namespace_with(mount)) {
      text = "S" + *why;
    } else {
      if (prepare) prepare();
      if (!drop_permission_overrides()) {
        text = "Scannot give up the permission overrides";
      } else {
        auto removed = removal ? removal() : kiv::common::remove_directory_tree_robust(tree);
        text = std::string("R") + (removed ? "1" : "0") +
               (!removed && removed.error().kind == kiv::common::FsErrorKind::MountPoint ? "1" : "0");
        const std::string message = removed ? std::string() : removed.error().message;
        text += std::to_string(message.size()) + "\n" + message + (after ? after() : std::string());
      }
    }
    const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (text.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report.why_not = "the child ended without a report";
    return report;
  }
  if (text[0] == 'S') {
    report.why_not = text.substr(1);
    return report;
  }
  report.made = true;
  report.removed = text[1] == '1';
  report.mount_kind = text[2] == '1';
  const std::size_t newline = text.find('\n');
  const std::size_t length = std::stoul(text.substr(3, newline - 3));
  report.message = text.substr(newline + 1, length);
  report.after = text.substr(newline + 1 + length);
  return report;
}

std::string skip_reason(const ChildReport& report) {
  return "no mount can be made here (" + report.why_not +
         "); the rule itself is tested with made-up mount facts (FileLayer.MountFactsTellAnotherMount)";
}

// The files below `root` with their contents, and the modes of every entry.
struct Snapshot {
  std::map<std::string, std::string> files;
  std::map<std::string, unsigned> modes;
};

Snapshot snapshot_of(const fs::path& root) {
  Snapshot snapshot;
  snapshot.modes["."] = file_mode(root);
  (void)kiv::common::walk_directory(root, [&](const kiv::common::WalkedEntry& entry) {
    snapshot.modes[entry.relative] = file_mode(entry.path);
    if (entry.kind == kiv::common::FileKind::Regular) snapshot.files[entry.relative] = read_text(entry.path);
    return true;
  });
  return snapshot;
}

// A folder outside the tree, to be mounted into it: read-only files and
// folders that a second pass crossing the mount would make writable.
fs::path make_mounted_folder(const fs::path& root) {
  const fs::path outside = root / "outside";
  write_text(outside / "keep.txt", "keep");
  write_text(outside / "ro.txt", "read-only");
  write_text(outside / "sub" / "deep.txt", "deep");
  fs::permissions(outside / "ro.txt", fs::perms(0444));
  fs::permissions(outside / "sub" / "deep.txt", fs::perms(0444));
  fs::permissions(outside / "sub", fs::perms(0555));
  fs::permissions(outside, fs::perms(0555));
  return outside;
}

// Gives the owner write permission back below `root`, for the clean-up.
void make_writable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  (void)kiv::common::walk_directory(root, [](const kiv::common::WalkedEntry& entry) {
    std::error_code ignored;
    if (entry.kind != kiv::common::FileKind::SymbolicLink) {
      fs::permissions(entry.path, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    return true;
  });
}

// A bind mount below the folder, writable or read-only, met by the first
// pass at once or only by the second (behind a folder the first may not
// read): refused with the mount point named, nothing of the mounted folder
// removed or changed.
TEST(FolderRemovalMounts, ABindMountBelowIsNeverCrossed) {
  struct Case {
    const char* label;
    const char* mount_at;  // below the tree
    bool read_only;
    bool behind_locked_folder;
  };
  const Case cases[] = {
      {"met by the first pass", "Mnt", false, false},
      {"met by the second pass only", "locked/Mnt", false, true},
      {"read-only, met by the second pass only", "locked/Mnt", true, true},
      {"read-only, met by the first pass", "a/b/Mnt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kiv::test_support::TempDir dir;
    const fs::path outside = make_mounted_folder(dir.path());
    const Snapshot before = snapshot_of(outside);
    const fs::path tree = dir.path() / "tree";
    const fs::path mount_point = tree / c.mount_at;
    fs::create_directories(mount_point);
    write_text(tree / "beside.txt", "beside");
    write_text(tree / "a" / "b" / "near.txt", "near");
    write_text(mount_point.parent_path() / "sibling.txt", "sibling");
    // A read-only file in the tree: the second pass makes it writable.
    fs::permissions(tree / "a" / "b" / "near.txt", fs::perms(0444));
    if (c.behind_locked_folder) fs::permissions(tree / "locked", fs::perms(0));

    const ChildReport report = remove_in_namespace({mount_point, outside, c.read_only}, tree, {},
                                                   [&] { return read_text(mount_point / "keep.txt"); });
    const unsigned locked_mode = file_mode(tree / "locked");
    make_writable(tree);
    if (!report.made) GTEST_SKIP() << skip_reason(report);

    EXPECT_FALSE(report.removed);
    EXPECT_TRUE(report.mount_kind) << report.message;
    EXPECT_NE(report.message.find(mount_point.string() + " is a mount point"), std::string::npos) << report.message;
    EXPECT_EQ(report.after, "keep");
    const Snapshot after = snapshot_of(outside);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.modes, before.modes);
    // The second pass ran: the locked folder became the owner's again.
    if (c.behind_locked_folder) {
      EXPECT_EQ(locked_mode, 0700u);
    }
    make_writable(outside);
  }
}

// A tmpfs (another device) and a bind-mounted file below the folder, and a
// mount at the folder itself: refused, what is mounted there whole.
TEST(FolderRemovalMounts, OtherMountsBelowAndAtTheFolderAreRefused) {
  // Another file system: the child fills it, then counts what is left.
  {
    SCOPED_TRACE("a tmpfs below");
    kiv::test_support::TempDir dir;
    const fs::path tree = dir.path() / "tree";
    const fs::path mount_point = tree / "locked" / "cloud";
    fs::create_directories(mount_point);
    write_text(tree / "beside.txt", "beside");
    // Met by the second pass only, which must not make it writable.
    fs::permissions(tree / "locked", fs::perms(0));
    const ChildReport report = remove_in_namespace(
        {mount_point, std::nullopt, false}, tree,
        [&] {
          fs::permissions(mount_point, fs::perms(0755));
          write_text(mount_point / "one.txt", "one");
          write_text(mount_point / "sub" / "two.txt", "two");
          fs::permissions(mount_point / "sub", fs::perms(0555));
          fs::permissions(mount_point, fs::perms(0555));
        },
        [&] {
          return read_text(mount_point / "one.txt") + read_text(mount_point / "sub" / "two.txt") + " " +
                 std::to_string(file_mode(mount_point)) + " " + std::to_string(file_mode(mount_point / "sub"));
        });
    make_writable(tree);
    if (!report.made) GTEST_SKIP() << skip_reason(report);
    EXPECT_FALSE(report.removed);
    EXPECT_TRUE(report.mount_kind) << report.message;
    EXPECT_NE(report.message.find(mount_point.string() + " is a mount point"), std::string::npos) << report.message;
    EXPECT_EQ(report.after, "onetwo " + std::to_string(0555) + " " + std::to_string(0555));
  }
  // A file bind-mounted over a file of the tree.
  {
    SCOPED_TRACE("a bind-mounted file below");
    kiv::test_support::TempDir dir;
    const fs::path outside = dir.path() / "secret.txt";
    write_text(outside, "secret");
    fs::permissions(outside, fs::perms(0444));
    const fs::path tree = dir.path() / "tree";
    const fs::path mount_point = tree / "sub" / "config.txt";
    write_text(mount_point, "placeholder");
    const ChildReport report = remove_in_namespace({mount_point, outside, false}, tree);
    if (!report.made) GTEST_SKIP() << skip_reason(report);
    EXPECT_FALSE(report.removed);
    EXPECT_TRUE(report.mount_kind) << report.message;
    EXPECT_NE(report.message.find(mount_point.string() + " is a mount point"), std::string::npos) << report.message;
    EXPECT_EQ(read_text(outside), "secret");
    EXPECT_EQ(file_mode(outside), 0444u);
  }
  // The folder itself is the mount point: nothing is removed.
  {
    SCOPED_TRACE("a bind mount at the folder");
    kiv::test_support::TempDir dir;
    const fs::path outside = make_mounted_folder(dir.path());
    const Snapshot before = snapshot_of(outside);
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree);
    const ChildReport report = remove_in_namespace({tree, outside, false}, tree);
    if (!report.made) GTEST_SKIP() << skip_reason(report);
    EXPECT_FALSE(report.removed);
    EXPECT_TRUE(report.mount_kind) << report.message;
    EXPECT_NE(report.message.find("cannot remove " + tree.string() + ": it is a mount point"), std::string::npos)
        << report.message;
    const Snapshot after = snapshot_of(outside);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.modes, before.modes);
    make_writable(outside);
  }
}

// The entry for a child of an opened folder refuses mounts as the removal
// of a path does: a child that is itself a bind mount, and one below the
// child met by the second pass only; what is mounted stays whole.
TEST(FolderRemovalMounts, AChildOfAnOpenedFolderCrossesNoMount) {
  struct Case {
    const char* label;
    const char* mount_at;  // below the parent
    bool behind_locked_folder;
  };
  const Case cases[] = {
      {"the child is a bind mount", "child", false},
      {"a bind mount below the child, met by the second pass only", "child/locked/Mnt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kiv::test_support::TempDir dir;
    const fs::path outside = make_mounted_folder(dir.path());
    const Snapshot before = snapshot_of(outside);
    const fs::path parent = dir.path() / "parent";
    const fs::path mount_point = parent / c.mount_at;
    fs::create_directories(mount_point);
    write_text(parent / "child" / "beside.txt", "beside");
    if (c.behind_locked_folder) fs::permissions(parent / "child" / "locked", fs::perms(0));
    // The parent is opened inside the child process, once the mount is
    // there.
    const Removal removal = [&]() -> kiv::Result<void, kiv::common::FsError> {
      auto opened = kiv::common::Directory::open(parent);
      if (!opened) return kiv::Err(kiv::common::FsError{kiv::common::FsErrorKind::Io, 0, "cannot open the parent", {}});
      return kiv::common::remove_child_tree_robust(*opened, "child", parent);
    };
    const ChildReport report = remove_in_namespace({mount_point, outside, false}, parent, {},
                                                   [&] { return read_text(mount_point / "keep.txt"); }, removal);
    make_writable(parent);
    if (!report.made) GTEST_SKIP() << skip_reason(report);

    EXPECT_FALSE(report.removed);
    EXPECT_TRUE(report.mount_kind) << report.message;
    const std::string named = c.behind_locked_folder ? mount_point.string() + " is a mount point"
                                                     : "cannot remove " + mount_point.string() + ": it is a mount point";
    EXPECT_NE(report.message.find(named), std::string::npos) << report.message;
    EXPECT_EQ(report.after, "keep");
    const Snapshot after = snapshot_of(outside);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.modes, before.modes);
    make_writable(outside);
  }
}

}  // namespace folder_removal_mount_test
