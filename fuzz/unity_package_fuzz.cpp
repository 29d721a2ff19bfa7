// The .unitypackage reader and its extraction. The reader walks the entries
// (pathname records read within their bound); the extraction unpacks into a
// fresh folder with small limits. Accepted asset paths lie under "Assets/"
// with no empty or ".." component, and nothing is written beside the folder.
#include <filesystem>
#include <string>
#include <system_error>

#include "support/fuzz_check.hpp"
#include "unity-bridge/material_exec/unity_package.hpp"

namespace unity_package_fuzz {

namespace fs = std::filesystem;
namespace bridge = kiv::unity_bridge;
using kiv::fuzz::check;

// Bounds both the walk and the extraction, so one input cannot hold the fuzzer for long.
constexpr int kMaxEntries = 256;
// 4 << 20 is 4194304 bytes (4 MiB); the extraction takes it as its limit for total bytes.
constexpr std::uint64_t kMaxEntryBytes = 4 << 20;

// Reads the data of each entry before asking for the next one. The walk ends quietly at the first
// refusal, since a malformed package is an expected input and not a finding.
void walk_entries(const fs::path& path) {
  auto reader = bridge::UnityPackageReader::open(path);
  if (!reader) return;
  for (int i = 0; i < kMaxEntries; ++i) {
    auto entry = reader->next();
    if (!entry || !*entry) return;
    if (bridge::is_pathname_record((*entry)->raw_path)) {
      auto text = reader->read_data_bounded(bridge::kMaxPathnameRecordBytes, "pathname record too large");
      if (!text) return;
      const std::string asset = bridge::asset_path_of_pathname_record(*text);
      check(asset.find('\\') == std::string::npos, "an asset path keeps a backslash");
      (void)bridge::refuse_packages_target(asset);
    } else {
      // The sink drops the bytes and reports success, so that only the reader itself can end the
      // read early.
      auto read = reader->read_data([](std::string_view) -> kiv::Result<void, bridge::IoError> { return kiv::ok; });
      if (!read) return;
    }
  }
}

void check_asset_path(std::string_view asset) {
  check(asset.starts_with("Assets/"), "an accepted asset path is not under Assets/");
  std::size_t start = 0;
  // The comparison includes the size so that a trailing slash is caught: for "Assets/" the second
  // round starts at 7, equal to the size, and sees an empty component. For "Assets/a" start goes
  // 0, 7, 9 and the loop ends.
  while (start <= asset.size()) {
    std::size_t end = asset.find('/', start);
    if (end == std::string_view::npos) end = asset.size();
    const std::string_view part = asset.substr(start, end - start);
    check(!part.empty() && part != "..", "an accepted asset path has an empty or \"..\" component");
    start = end + 1;
  }
}

void extract(const fs::path& path) {
  // A folder per process, removed at exit.
  struct ScratchFolder {
    fs::path path = fs::temp_directory_path() / ("kiv-fuzz-" + std::to_string(::getpid()) + "-unitypackage");
    ScratchFolder() { fs::create_directories(path); }
    ~ScratchFolder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  // Made on the first call and shared by later inputs in the process, which is why "out" is
  // removed after every extraction.
  static const ScratchFolder scratch;
  const fs::path& root = scratch.path;
  const fs::path out = root / "out";
  bridge::ExtractionLimits limits;
  limits.max_entries = kMaxEntries;
  limits.max_total_bytes = kMaxEntryBytes;
  auto assets = bridge::extract_unity_package(path, out, limits);
  if (assets) {
    for (const auto& asset : *assets) check_asset_path(asset);
  }
  std::error_code ec;
  // Runs after a refused extraction too, because a failure halfway must not leave anything beside
  // "out" either.
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    check(entry.path().filename() == "out", "the extraction wrote beside its folder");
  }
  fs::remove_all(out, ec);
}

}  // namespace unity_package_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kiv::fuzz::ScratchFile scratch(".unitypackage");
  const auto& path = scratch.write(kiv::fuzz::bytes_of(data, size));
  unity_package_fuzz::walk_entries(path);
  unity_package_fuzz::extract(path);
  return 0;
}
