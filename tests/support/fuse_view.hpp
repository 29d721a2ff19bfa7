// A FUSE view of a folder, for the tests that show what happens to files on
// a FUSE file system: bindfs (Debian's package, installed by
// scripts/setup-deps.sh) mounts `source` at `target` while this lives and
// unmounts it when it goes. Where none can be made (no bindfs, no
// /dev/fuse, no right to mount, or Windows) `why_not` says why, for the
// test's skip. Made after the temporary folder that holds `target`, so
// that it is unmounted before that folder is removed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>

#include "support/subprocess.hpp"
#endif

namespace kiv::test_support {

class FuseView {
 public:
  FuseView(const std::filesystem::path& source, const std::filesystem::path& target) : target_(target) {
#ifdef _WIN32
    (void)source;
    why_not_ = "FUSE is a Linux file system";
#else
    if (!std::filesystem::exists("/usr/bin/bindfs")) {
      why_not_ = "no bindfs here (scripts/setup-deps.sh installs it)";
      return;
    }
    if (!std::filesystem::exists("/dev/fuse")) {
      why_not_ = "no /dev/fuse here: FUSE file systems cannot be mounted";
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    struct stat before {};
    if (::stat(target.c_str(), &before) != 0) {
      why_not_ = "the mount point " + target.string() + " cannot be made";
      return;
    }
    kiv::test::Subprocess mount("/usr/bin/bindfs", {source.string(), target.string()});
    mount.close_stdin();
    auto status = mount.wait(std::chrono::seconds(20));
    struct stat after {};
    if (!status || status->exit_code != 0 || ::stat(target.c_str(), &after) != 0 || after.st_dev == before.st_dev) {
      why_not_ = "bindfs cannot mount here: " + mount.stderr_text();
      return;
    }
    mounted_ = true;
#endif
  }
  ~FuseView() {
#ifndef _WIN32
    if (!mounted_) return;
    for (const char* program : {"/usr/bin/fusermount3", "/usr/bin/umount", "/bin/umount"}) {
      if (!std::filesystem::exists(program)) continue;
      kiv::test::Subprocess unmount(program, {std::string(program).ends_with("fusermount3") ? "-u" : "-l",
                                              target_.string()});
      unmount.close_stdin();
      auto status = unmount.wait(std::chrono::seconds(20));
      if (status && status->exit_code == 0) return;
    }
#endif
  }
  FuseView(const FuseView&) = delete;
  FuseView& operator=(const FuseView&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path target_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace kiv::test_support
