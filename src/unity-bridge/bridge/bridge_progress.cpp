#include "unity-bridge/bridge/bridge_progress.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/file_io.hpp"
#include "common/unicode.hpp"
#include "unity-bridge/bridge/bridge_run.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;

namespace {

// The texts a log line is searched for, in rule order: the first rule whose
// text the line contains decides. All are ASCII, so they are matched on the
// line's bytes: replacing invalid UTF-8 by U+FFFD never adds, removes or
// moves an ASCII byte.
enum Rule : std::uint8_t {
  kStageMarker = 1,
  kBatchQuit,
  kExitingBatch,
  kTerminate,
  kProductionScene,
  kStartImporting,
  kRebuildLibrary,
  kCompiling,
  kPackages,
  kLicense,
  kNoRule,
};

struct RuleText {
  std::string_view text;
  Rule rule;
  UnityStage stage;
};

constexpr std::string_view kStageMarkerText = "[KIV] stage=";
constexpr std::string_view kStartImportingText = "Start importing ";

constexpr std::array<RuleText, 16> kRuleTexts = {{
    {kStageMarkerText, kStageMarker, UnityStage::Bridge},
    {"Batchmode quit successfully invoked", kBatchQuit, UnityStage::Finishing},
    {"Exiting batchmode", kExitingBatch, UnityStage::Finishing},
    {"Application will terminate with return code", kTerminate, UnityStage::Finishing},
    {"Loaded scene 'Assets/KIV/Production.unity'", kProductionScene, UnityStage::Bridge},
    {kStartImportingText, kStartImporting, UnityStage::Importing},
    {"Rebuilding Library because the asset database could not be found", kRebuildLibrary, UnityStage::Importing},
    {"[ScriptCompilation]", kCompiling, UnityStage::Compiling},
    {"Requested script compilation", kCompiling, UnityStage::Compiling},
    {"Begin MonoManager ReloadAssembly", kCompiling, UnityStage::Compiling},
    {"Reloading assemblies", kCompiling, UnityStage::Compiling},
    {"[Package Manager]", kPackages, UnityStage::Packages},
    {"Resolving packages", kPackages, UnityStage::Packages},
    {"Packages were changed", kPackages, UnityStage::Packages},
    {"[Licensing::", kLicense, UnityStage::License},
    {"LICENSE SYSTEM", kLicense, UnityStage::License},
}};

constexpr std::size_t kShortestRuleText = [] {
  std::size_t n = std::numeric_limits<std::size_t>::max();
  for (const auto& r : kRuleTexts) n = std::min(n, r.text.size());
  return n;
}();

// For each byte, the rule texts that begin with it (one bit per text), so a
// line is scanned once instead of once per text.
constexpr std::array<std::uint32_t, 256> kFirstByte = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t i = 0; i < kRuleTexts.size(); ++i) {
    table[static_cast<unsigned char>(kRuleTexts[i].text[0])] |= std::uint32_t{1} << i;
  }
  return table;
}();

int rank(UnityStage stage) {
  switch (stage) {
    case UnityStage::Starting: return 0;
    case UnityStage::License: return 1;
    case UnityStage::Packages: return 2;
    case UnityStage::Importing:
    case UnityStage::Compiling: return 3;
    case UnityStage::Bridge: return 4;
    case UnityStage::Previews: return 5;
    case UnityStage::Finishing: return 6;
    case UnityStage::Fingerprint: return 7;
  }
  return 0;
}

struct Match {
  const RuleText* rule = nullptr;
  std::size_t at = 0;  // where its text first occurs
};

// The lowest-numbered rule whose text the line contains, with the place of
// that text's first occurrence.
Match find_rule(std::string_view line) {
  Match best;
  Rule best_rule = kNoRule;
  if (line.size() < kShortestRuleText) return best;
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t last = line.size() - kShortestRuleText;
  for (std::size_t i = 0; i <= last; ++i) {
    std::uint32_t candidates = kFirstByte[bytes[i]];
    while (candidates != 0) {
      const int bit = __builtin_ctz(candidates);
      candidates &= candidates - 1;
      const RuleText& r = kRuleTexts[static_cast<std::size_t>(bit)];
      if (r.rule >= best_rule) continue;
      if (line.size() - i < r.text.size()) continue;
      if (std::memcmp(line.data() + i, r.text.data(), r.text.size()) != 0) continue;
      best = {&r, i};
      best_rule = r.rule;
      if (best_rule == kStageMarker) return best;
    }
  }
  return best;
}

// The text after the first occurrence of `marker` (at `at`) up to its next
// occurrence or the end of the line.
std::string_view segment_after(std::string_view line, std::size_t at, std::string_view marker) {
  std::string_view rest = line.substr(at + marker.size());
  const auto next = rest.find(marker);
  return next == std::string_view::npos ? rest : rest.substr(0, next);
}

// The stage a "[KIV] stage=" line names by its first whitespace-separated
// word, if it names one this observer knows.
std::optional<UnityStage> marker_stage(std::string_view segment) {
  const std::u32string text = common::decode_utf8_lossy(segment);
  std::size_t begin = 0;
  while (begin < text.size() && common::is_white_space(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !common::is_white_space(text[end])) ++end;
  const std::u32string_view word(text.data() + begin, end - begin);
  if (word == U"bridge") return UnityStage::Bridge;
  if (word == U"previews") return UnityStage::Previews;
  if (word == U"finishing") return UnityStage::Finishing;
  return std::nullopt;
}

void classify_line_end_trimmed(BridgeRunObserver& o, std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  classify_unity_log_line(o.count, o.stage, line);
}

// Reads at most kProgressReadLimit bytes of the log from the read position
// into the observer's buffer; returns how many. Any failure reads nothing
// more but keeps what was read.
std::size_t read_new_log_bytes(BridgeRunObserver& o) {
  auto opened = common::File::open(o.log_path);
  if (!opened) return 0;
  common::File& file = *opened;
  std::size_t got = 0;
  // A size that cannot be taken counts as 0, like a replaced log.
  std::uint64_t size = 0;
  bool regular = true;
  if (auto st = file.info()) {
    regular = st->kind == common::FileKind::Regular;
    size = st->size;
  }
  if (regular) {
    if (size < o.read_position) {
      o.read_position = 0;
      o.line_buffer.clear();
    }
    if (size > o.read_position) {
      o.read_buffer.resize(kProgressReadLimit);
      while (got < kProgressReadLimit) {
        auto n = file.read_at(o.read_position + got, o.read_buffer.data() + got, kProgressReadLimit - got);
        if (!n || *n == 0) break;
        got += *n;
      }
    }
  }
  return got;
}

bool is_directory_here(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool is_file_here(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

}  // namespace

void classify_unity_log_line(std::uint32_t& count, UnityStage& stage, std::string_view line) {
  const Match m = find_rule(line);
  if (m.rule == nullptr) return;
  UnityStage next = m.rule->stage;
  if (m.rule->rule == kStageMarker) {
    auto named = marker_stage(segment_after(line, m.at, kStageMarkerText));
    if (!named) return;
    next = *named;
  }
  if (rank(next) < rank(stage)) return;
  stage = next;
  if (m.rule->rule == kStartImporting &&
      segment_after(line, m.at, kStartImportingText).starts_with("Assets/") &&
      count != std::numeric_limits<std::uint32_t>::max()) {
    ++count;
  }
}

BridgeRunObserver bridge_run_paths(const fs::path& project_root, std::string_view command_id,
                                   std::optional<std::uint32_t> total,
                                   std::shared_ptr<const orchestrator::Clock> clock) {
  if (!clock) fatal("bridge run observer without a clock");
  BridgeRunObserver o;
  o.log_path = bridge_log_path(project_root, command_id);
  o.previews_folder = bridge_previews_folder(project_root, command_id);
  o.result_path = bridge_result_path(project_root, command_id);
  o.last_activity = clock->format_now_rfc3339_millis();
  o.total = total;
  o.clock = std::move(clock);
  return o;
}

UnityProgress observe_bridge_run_progress(BridgeRunObserver& o) {
  const std::size_t got = read_new_log_bytes(o);
  if (got > 0) {
    o.read_position += got;
    o.last_activity = o.clock->format_now_rfc3339_millis();
    std::string_view fresh(o.read_buffer.data(), got);
    for (;;) {
      const auto nl = fresh.find('\n');
      if (nl == std::string_view::npos) break;
      if (o.line_buffer.empty()) {
        classify_line_end_trimmed(o, fresh.substr(0, nl));
      } else {
        o.line_buffer.append(fresh.substr(0, nl));
        classify_line_end_trimmed(o, o.line_buffer);
        o.line_buffer.clear();
      }
      fresh.remove_prefix(nl + 1);
    }
    const std::size_t room = kProgressLineLimit - std::min(kProgressLineLimit, o.line_buffer.size());
    o.line_buffer.append(fresh.substr(0, std::min(room, fresh.size())));
  }

  if (rank(o.stage) < rank(UnityStage::Previews) && is_directory_here(o.previews_folder)) {
    o.stage = UnityStage::Previews;
  }

  UnityProgress progress;
  progress.last_activity_at = o.last_activity;
  if (is_file_here(o.result_path)) {
    if (o.stage != UnityStage::Finishing && o.stage != UnityStage::Fingerprint) o.stage = UnityStage::Finishing;
  } else if (o.stage == UnityStage::Importing) {
    progress.current = o.count;
    progress.total = o.total;
  }
  progress.stage = o.stage;
  return progress;
}

}  // namespace kiv::unity_bridge
