#include "support/temp_tree.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kiv::test {

namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "kiv-tree-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
}

TempTree::~TempTree() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path TempTree::dir(std::string_view relative) const {
  fs::path p = root_ / relative;
  fs::create_directories(p);
  return p;
}

fs::path TempTree::file(std::string_view relative, std::string_view content) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace kiv::test
