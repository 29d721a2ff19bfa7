// A private temporary folder for tests that build small file trees; removed
// with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::test {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // `relative` under the tree.
  std::filesystem::path operator/(std::string_view relative) const;
  // Creates the folder `relative` and its parents; returns its path.
  std::filesystem::path dir(std::string_view relative) const;
  // Writes the file `relative` (parents created); returns its path.
  std::filesystem::path file(std::string_view relative, std::string_view content = {}) const;

 private:
  std::filesystem::path root_;
};

}  // namespace kiv::test
