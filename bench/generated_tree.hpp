// A generated Unity project tree for the benches: `files` files of
// `file_size` incompressible bytes spread over "Assets", "Packages" and
// "ProjectSettings" under <temp>/<prefix>-XXXXXX/<project>, removed when the
// object goes (KIV_BENCH_KEEP_TREE=1 keeps it and prints its path, so that
// reference tools can be timed on the same files).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kiv::bench {

class GeneratedTree {
 public:
  GeneratedTree(const std::string& prefix, const std::string& project, int files, std::size_t file_size) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    base_ = pattern;
    root_ = project.empty() ? base_ : base_ / project;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::vector<char> content(file_size);
    for (int i = 0; i < files; ++i) {
      // xorshift64: incompressible content, cheap to make.
      for (std::size_t j = 0; j < content.size(); j += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (int k = 0; k < 8; ++k) content[j + k] = static_cast<char>(state >> (8 * k));
      }
      const char* scope = i % 10 == 0 ? "Packages" : i % 25 == 1 ? "ProjectSettings" : "Assets";
      const fs::path folder = root_ / scope / ("group" + std::to_string(i % 40)) / ("sub" + std::to_string(i % 7));
      write_file(folder / ("file" + std::to_string(i) + ".bin"), content.data(), content.size());
      total_bytes_ += content.size();
    }
    if (std::getenv("KIV_BENCH_KEEP_TREE")) std::fprintf(stderr, "bench tree: %s\n", base_.c_str());
  }
  ~GeneratedTree() {
    if (std::getenv("KIV_BENCH_KEEP_TREE")) return;
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  GeneratedTree(const GeneratedTree&) = delete;
  GeneratedTree& operator=(const GeneratedTree&) = delete;

  // The temporary folder that holds the project (and anything a bench adds).
  const std::filesystem::path& base() const { return base_; }
  // The project folder.
  const std::filesystem::path& root() const { return root_; }
  std::uint64_t total_bytes() const { return total_bytes_; }

  static void write_file(const std::filesystem::path& path, const char* data, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(data, static_cast<std::streamsize>(size));
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace kiv::bench
