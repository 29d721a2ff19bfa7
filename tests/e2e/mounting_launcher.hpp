// Starting a program where a bind mount exists: the end-to-end tests that
// show what the provider does beside a mount start it through this.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/subprocess.hpp"

namespace kiv::test {

// What the provider is started through so that a bind mount exists where it
// runs: `unshare` makes a new mount namespace (in a new user namespace, or
// as root without one) and a shell step mounts `source` on `target` there
// before it becomes the provider. Empty `program`, with why, where no such
// namespace can be made here.
struct MountingLauncher {
  std::string program;
  std::vector<std::string> flags;
  std::string why_not;

  static constexpr const char* kScript = R"(mount --bind "$1" "$2" && shift 2 && exec "$@")";

  std::vector<std::string> arguments(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::vector<std::string> command) const {
    std::vector<std::string> all = flags;
    for (std::string part : {std::string("--"), std::string("/bin/sh"), std::string("-c"), std::string(kScript),
                             std::string("sh"), source.string(), target.string()}) {
      all.push_back(std::move(part));
    }
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // Tries the launcher on `source` and `target` with /bin/true in place of
  // the provider.
  static MountingLauncher find(const std::filesystem::path& source, const std::filesystem::path& target) {
    MountingLauncher launcher;
    launcher.program = "/usr/bin/unshare";
    if (!std::filesystem::exists(launcher.program)) return {"", {}, "no unshare program"};
    std::string errors;
    for (const std::vector<std::string>& flags : {std::vector<std::string>{"-Urm"}, std::vector<std::string>{"-m"}}) {
      launcher.flags = flags;
      kiv::test::Subprocess probe(launcher.program, launcher.arguments(source, target, {"/bin/true"}));
      probe.close_stdin();
      auto status = probe.wait(std::chrono::seconds(20));
      if (status && status->exit_code == 0) return launcher;
      errors += probe.stderr_text();
    }
    return {"", {}, "no mount namespace can be made here: " + errors};
  }
};

}  // namespace kiv::test
