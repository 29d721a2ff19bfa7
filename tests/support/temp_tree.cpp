/*
 * Makes a private folder on construction, removes it on destruction, and resolves UTF-8 relative
 * names beneath it.
 */
#include "support/temp_tree.hpp"

#include <fstream>
#include <system_error>

#include "common/path_text.hpp"
#include "support/temp_dir.hpp"

namespace kiv::test {

namespace fs = std::filesystem;

TempTree::TempTree() : root_(test_support::make_private_temp_dir("kiv-tree")) {}

TempTree::~TempTree() { test_support::remove_tree(root_); }

// `relative` must not be absolute, since joining an absolute path would replace root_.
fs::path TempTree::operator/(std::string_view relative) const { return root_ / common::path_from_utf8(relative); }

fs::path TempTree::dir(std::string_view relative) const {
  fs::path p = root_ / common::path_from_utf8(relative);
  fs::create_directories(p);
  return p;
}

fs::path TempTree::file(std::string_view relative, std::string_view content) const {
  fs::path p = root_ / common::path_from_utf8(relative);
  fs::create_directories(p.parent_path());
  // An existing file is overwritten; binary mode keeps line ends as given.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace kiv::test
