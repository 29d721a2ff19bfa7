// The local package inputs of a library of 1,000 stored packages and 200
// ZIP archives of 500 entries each: a cold listing (every archive's
// directory and local headers read) next to `zipinfo -1` over the same
// archives, and a warm listing, which answers from the identity cache and
// opens no archive.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "provider-host/yox_production_adapter/local_package_inputs.hpp"
#include "support/fake_library_reads.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace local_inputs_bench {

namespace fs = std::filesystem;

// The counts below fix what a listing must return: 1,000 loose packages plus 200 x 10 packages
// inside archives, 3,000 in all. kPackagesPerArchive may not exceed kEntriesPerArchive, or the
// archives would hold fewer packages than BM_ColdListing expects.
constexpr int kArchives = 200;
constexpr int kEntriesPerArchive = 500;
constexpr int kPackagesPerArchive = 10;
constexpr int kPackages = 1000;

struct Library {
  kiv::test_support::TempDir dir;
  kiv::test_support::FakeLibraryReads library;
  std::vector<std::string> archives;

  Library() {
    // Every copy is registered under this one digest, which is not computed from the file's bytes,
    // so building the library hashes nothing.
    const std::string digest(64, 'a');
    for (int a = 0; a < kArchives; ++a) {
      std::vector<kiv::test_support::RawZipEntry> entries(kEntriesPerArchive);
      for (int e = 0; e < kEntriesPerArchive; ++e) {
        // Entries 0 to 9 become packages and the other 490 images. In archive 3, entry 7 is
        // "Assets/Shop3/Folder7/file7.unitypackage" and entry 27 is
        // "Assets/Shop3/Folder7/file27.png".
        const bool package = e < kPackagesPerArchive;
        entries[static_cast<std::size_t>(e)].name =
            "Assets/Shop" + std::to_string(a) + "/Folder" + std::to_string(e % 20) + "/file" + std::to_string(e) +
            (package ? ".unitypackage" : ".png");
        entries[static_cast<std::size_t>(e)].content = std::string(64, 'x');
      }
      const fs::path path = dir.path() / ("archive" + std::to_string(a) + ".zip");
      kiv::test_support::write_text(path, kiv::test_support::write_raw_zip(entries));
      archives.push_back(path.string());
      const std::string item = "item-" + std::to_string(a);
      library.add_item(item, "Shop " + std::to_string(a));
      library.add_copy(item, "zip-" + std::to_string(a), "archive.zip", path.string(), digest);
    }
    for (int p = 0; p < kPackages; ++p) {
      const fs::path path = dir.path() / ("package" + std::to_string(p) + ".unitypackage");
      kiv::test_support::write_text(path, "package");
      // The remainder spreads the packages over the items added in the loop above, five to each:
      // package 203 goes to "item-3". With more items than archives, some ids here would have to
      // be added first.
      const std::string item = "item-" + std::to_string(p % kArchives);
      library.add_copy(item, "pkg-" + std::to_string(p), "Package" + std::to_string(p) + ".unitypackage",
                       path.string(), digest);
    }
  }
};

// Built on the first call, which each benchmark makes ahead of its timed loop. All three share the
// one instance, so a benchmark that changes a file has to put it back.
Library& library() {
  static Library l;
  return l;
}

// The caller's `cache` decides whether the listing is cold or warm; the hash cache is new on every
// call.
std::size_t list(Library& l, kiv::provider_host::LocalInputCache& cache) {
  kiv::provider_host::MaterialHashCache hashes;
  hashes.loaded = true;
  auto listed = kiv::provider_host::list_local_package_inputs({l.library, cache, hashes, l.dir.path() / "data"});
  if (!listed) std::abort();
  return listed->size();
}

void BM_ColdListing(benchmark::State& state) {
  Library& l = library();
  for (auto _ : state) {
    // Declared inside the loop so that each iteration starts with an empty cache; moved outside,
    // all but the first would be warm.
    kiv::provider_host::LocalInputCache cache;
    const std::size_t count = list(l, cache);
    if (count != static_cast<std::size_t>(kPackages + kArchives * kPackagesPerArchive)) std::abort();
  }
  state.counters["archives"] = kArchives;
}
BENCHMARK(BM_ColdListing)->Unit(benchmark::kMillisecond);

void BM_ZipinfoListing(benchmark::State& state) {
  Library& l = library();
  for (auto _ : state) {
    // One process per archive, so an iteration includes 200 launches and waits. Compare wall
    // times: the children's work is not in this thread's CPU time.
    for (const std::string& archive : l.archives) {
      kiv::platform::SpawnRequest request;
      request.program = "zipinfo";
      request.arguments = {"-1", archive};
      auto child = kiv::platform::spawn_child(request);
      if (!child || !child->wait()) std::abort();
    }
  }
  state.counters["archives"] = kArchives;
}
BENCHMARK(BM_ZipinfoListing)->Unit(benchmark::kMillisecond);

void BM_WarmListing(benchmark::State& state) {
  Library& l = library();
  kiv::provider_host::LocalInputCache cache;
  // Fills the cache outside the timed loop and gives the count that every warm listing must
  // repeat.
  const std::size_t cold = list(l, cache);
  // An archive whose bytes changed behind an unchanged stamp: a warm
  // listing that opened it would lose its entries.
  const std::string& spoiled = l.archives.front();
  const auto when = fs::last_write_time(spoiled);
  const std::string original = kiv::test_support::read_text(spoiled);
  // The filler has the original's length, so the file size stays the same too.
  kiv::test_support::write_text(spoiled, std::string(original.size(), 'z'));
  // Has to follow the write, which itself sets a new modification time.
  fs::last_write_time(spoiled, when);
  for (auto _ : state) {
    if (list(l, cache) != cold) {
      state.SkipWithError("a warm listing opened an archive");
      break;
    }
  }
  // Also reached after the early break. Bytes go back first and the time second, since the write
  // would change the time again.
  kiv::test_support::write_text(spoiled, original);
  fs::last_write_time(spoiled, when);
}
BENCHMARK(BM_WarmListing)->Unit(benchmark::kMillisecond);

}  // namespace local_inputs_bench
