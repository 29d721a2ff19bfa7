// "recipeDraft.materialsForLine" over stored zip copies: five generated
// archives holding 500 MiB of ".unitypackage" members in all (four members
// of 25 MiB each), all mapped to the one product a draft selects.
//
// Throughput is reported as MB/s (10^6 bytes per second) of member content.
// The reference, BM_UnzipToSha256sum, pipes "unzip -p" of each archive into
// "sha256sum", the plain way to hash the same members. Ours does more per
// byte: it verifies each archive file against its recorded digest before it
// reads a member, then hashes every package member. Members are stored
// without compression, as Unity packages (already gzip streams) usually are.
// The archives stay in the page cache for both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/recipe_draft/draft_materials.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "common/hash.hpp"
#include "library_bench_support.hpp"
#include "orchestrator/time/clock.hpp"
#include "support/raw_zip_writer.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store_opener.hpp"

// Builds one library of generated archives on first use and times two ways of hashing its members.
// Both benchmarks fetch the same fixture before their timed loops, so whichever runs first pays
// for the generation and the other reuses the files. The fixture is filled through the store and
// draft functions, except for the product mappings, which go in as plain SQL over a second
// connection. Both benchmarks credit kTotalBytes only after a complete pass, which keeps their
// rates comparable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace zs = kiv::zov_store;
namespace rd = kiv::acquisition::recipe_draft;
namespace dm = kiv::acquisition::draft_materials;

constexpr int kArchives = 5;
constexpr int kMembersPerArchive = 4;
constexpr std::size_t kMemberSize = 25u << 20;  // 5 x 4 x 25 MiB = 500 MiB
constexpr std::uint64_t kTotalBytes = static_cast<std::uint64_t>(kArchives) * kMembersPerArchive * kMemberSize;
constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

// Incompressible bytes from a fixed pseudo-random sequence.
std::string member_content(int index) {
  std::string out(kMemberSize, '\0');
  // A xorshift state of zero would stay zero, so the seed must not be zero; the small indexes used
  // here cannot cancel the constant. Different indexes give different seeds, and so different
  // members.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(index + 1);
  // Only whole 8-byte words are written. A size that is not a multiple of 8 would keep up to 7
  // zero bytes at its end; 26,214,400 divides evenly.
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

// Member order matters: root is derived from folder, and destruction runs in reverse, so drafts
// and store go before the folder that holds their files.
struct BenchLibrary {
  library_bench::TempFolder folder;
  fs::path root = folder.path() / "data";
  zs::ZovStorePtr store;
  std::unique_ptr<rd::RecipeDraftStore> drafts;
  std::vector<fs::path> archives;
  // Serves as the timed request and as the base of the save request, so both name the same draft.
  kiv::json::Value params = {{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-bench"}};

  BenchLibrary() {
    const fs::path db_path = folder.path() / "library.db";
    // This connection stays open beside the store because the mappings are inserted through it
    // below.
    sqlite3* raw = library_bench::create_library_database(db_path);
    auto opened = zs::open_library_store(db_path);
    if (!opened) std::abort();
    store = *opened;
    auto item = zs::create_warehouse_item(*store, "Bench", "imported_material", kAt);
    if (!item) std::abort();
    const fs::path item_folder = root / item->folder_name;
    fs::create_directories(item_folder);
    for (int a = 0; a < kArchives; ++a) {
      const std::string name = "pack" + std::to_string(a) + ".zip";
      const fs::path archive = item_folder / name;
      {
        // The inner scope closes the stream, and so flushes it, before the archive is hashed;
        // otherwise the digest could cover a file still short of its last bytes.
        std::ofstream out(archive, std::ios::binary);
        kiv::test_support::RawZipWriter writer([&](std::string_view bytes) { out.write(bytes.data(), bytes.size()); });
        for (int m = 0; m < kMembersPerArchive; ++m) {
          kiv::test_support::RawZipEntry entry;
          entry.name = "Packages/Part" + std::to_string(m) + ".unitypackage";
          // The index runs from 0 to 19 across all archives (archive 2, member 3 gives 11), so no
          // two members share content although their names repeat.
          entry.content = member_content(a * kMembersPerArchive + m);
          writer.add(entry);
        }
        writer.finish();
      }
      auto digest = kiv::common::sha256_file(archive);
      if (!digest) std::abort();
      // This one digest text ties together the artifact record, its copy and its product mapping.
      const std::string sha = kiv::common::digest_text(*digest);
      if (!zs::register_local_artifact(*store, {sha, fs::file_size(archive), name, std::nullopt, kAt})) std::abort();
      if (!zs::add_artifact_copy(*store, item->warehouse_item_id, sha, name, archive.string(), zs::CopyRole::Original,
                                 kAt)) {
        std::abort();
      }
      // The product id must equal the identity selected in the draft below, which is how the
      // archives belong to that draft.
      library_bench::exec(raw, "INSERT INTO artifact_mappings(artifact_sha256, product_id, channel, mapped_at) "
                               "VALUES ('" + sha + "','booth:1','download','t');");
      archives.push_back(archive);
    }
    sqlite3_close(raw);
    drafts = std::make_unique<rd::RecipeDraftStore>(folder.path() / "recipe-selection-drafts",
                                                    kiv::orchestrator::make_system_clock());
    // Works on a copy, so the fields needed only for saving stay out of the timed request.
    kiv::json::Value save = params;
    save["title"] = "Bench";
    save["baseRevision"] = std::uint64_t{0};
    // The inner list of string-keyed pairs becomes a JSON object, and array() makes the outer list
    // an array holding that one object.
    save["selections"] = kiv::json::Value::array(
        {kiv::json::Value{{"identity", "booth:1"}, {"displayName", "Bench"}, {"source", "cloud"}}});
    auto saved = rd::handle_recipe_draft_request(*drafts, "recipeDraft.save", save);
    if (!saved) {
      std::fprintf(stderr, "draft save failed: %s\n", saved.error().c_str());
      std::abort();
    }
  }
};

BenchLibrary& bench_library() {
  static BenchLibrary generated;
  return generated;
}

void BM_MaterialsForLine(benchmark::State& state) {
  BenchLibrary& lib = bench_library();
  std::uint64_t hashed = 0;
  for (auto _ : state) {
    auto answer = dm::handle_materials_for_line(lib.params, *lib.drafts, *lib.store, lib.root);
    // Requires all 5 x 4 = 20 sources, so an answer that covers fewer members fails instead of
    // inflating the rate.
    if (!answer || (*answer)["sources"].size() != kArchives * kMembersPerArchive) {
      state.SkipWithError(("materialsForLine failed: " + (answer ? answer->dump() : answer.error())).c_str());
      break;
    }
    hashed += kTotalBytes;
  }
  // kIsRate divides the sum by the elapsed time; ten iterations put 5,242.88 here before that
  // division.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(hashed) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MaterialsForLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// "unzip -p <archive> | sha256sum > /dev/null"; false when either fails.
bool unzip_into_sha256sum(const fs::path& archive) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t unzip_actions;
  posix_spawn_file_actions_init(&unzip_actions);
  // File actions run in the child in the order added, so the write end must become standard output
  // before the original descriptor is closed.
  posix_spawn_file_actions_adddup2(&unzip_actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&unzip_actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&unzip_actions, pipe_fds[1]);
  posix_spawn_file_actions_t sum_actions;
  posix_spawn_file_actions_init(&sum_actions);
  posix_spawn_file_actions_adddup2(&sum_actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&sum_actions, pipe_fds[0]);
  // If sha256sum kept its own copy of the write end, it would never see the end of its input.
  posix_spawn_file_actions_addclose(&sum_actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&sum_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string archive_text = archive.string();
  char unzip_name[] = "unzip";
  char p_flag[] = "-p";
  char sum_name[] = "sha256sum";
  char* unzip_argv[] = {unzip_name, p_flag, archive_text.data(), nullptr};
  char* sum_argv[] = {sum_name, nullptr};
  pid_t unzip_pid = -1;
  pid_t sum_pid = -1;
  // When unzip cannot be started, the second spawn is skipped and sum_pid stays -1.
  const bool spawned = posix_spawn(&unzip_pid, "/usr/bin/unzip", &unzip_actions, nullptr, unzip_argv, environ) == 0 &&
                       posix_spawn(&sum_pid, "/usr/bin/sha256sum", &sum_actions, nullptr, sum_argv, environ) == 0;
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  posix_spawn_file_actions_destroy(&unzip_actions);
  posix_spawn_file_actions_destroy(&sum_actions);
  // A raw wait status of 1 does not count as a normal exit, so a status that waitpid never fills
  // in reads as failure.
  int unzip_status = 1;
  int sum_status = 1;
  // Waits only for children that started. The parent's pipe ends must be closed by now: an open
  // write end would keep sha256sum reading, and an open read end could leave unzip blocked on a
  // full pipe if sha256sum never started.
  if (unzip_pid > 0) ::waitpid(unzip_pid, &unzip_status, 0);
  if (sum_pid > 0) ::waitpid(sum_pid, &sum_status, 0);
  return spawned && WIFEXITED(unzip_status) && WEXITSTATUS(unzip_status) == 0 && WIFEXITED(sum_status) &&
         WEXITSTATUS(sum_status) == 0;
}

// The reference: the same members through "unzip -p" into "sha256sum".
void BM_UnzipToSha256sum(benchmark::State& state) {
  BenchLibrary& lib = bench_library();
  std::uint64_t hashed = 0;
  for (auto _ : state) {
    for (const fs::path& archive : lib.archives) {
      if (!unzip_into_sha256sum(archive)) {
        state.SkipWithError("unzip -p | sha256sum failed (are unzip and coreutils installed?)");
        return;
      }
    }
    hashed += kTotalBytes;
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(hashed) / 1e6, benchmark::Counter::kIsRate);
}
// Wall time is needed here because the hashing happens in child processes, whose CPU time is not
// this thread's.
BENCHMARK(BM_UnzipToSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
