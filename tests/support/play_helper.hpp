// The compiled stand-in for Steam and the game (play_helper_program()),
// installed under a test's temp tree. A copy, not a link: a process's image
// path is the file it was started from, and a link would show its target.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_tree.hpp"
#include "support/provider_command.hpp"

namespace kiv::test {

// Copies the helper to `relative` under `tree` as an executable; returns its path.
inline std::filesystem::path install_play_helper(const TempTree& tree, const std::string& relative) {
  const std::filesystem::path target = tree / relative;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(play_helper_program(), target);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  return target;
}

}  // namespace kiv::test
