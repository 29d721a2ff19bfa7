// The fit files a work project shares with the editor bridge: the assembly
// baseline ".kiv/yox-fit-baseline.json" and the fit change report
// ".kiv/bridge/yox-fit-changes.json"; the digest that binds a reviewed set
// of garment changes; the 100-ns timestamps the editor writes and the rule
// that decides whether its report is newer than the line's last
// observation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"

namespace kiv::orchestrator {

struct ProductionRun;

// Largest fit file (baseline, report, saved fit) the back end reads; a
// larger one counts as unreadable.
inline constexpr std::uint64_t kMaxFitFileBytes = 16ull * 1024 * 1024;

inline constexpr std::string_view kFitBaselineRelativePath = ".kiv/yox-fit-baseline.json";
inline constexpr std::string_view kFitChangesRelativePath = ".kiv/bridge/yox-fit-changes.json";

// Writes the record's pretty JSON through "<stem>.pending" beside the target
// and a rename, creating missing folders; a failure is store_failed with the
// system's text and leaves the target as it was.
Result<void, AppErrorV1> write_fit_baseline(const std::filesystem::path& target, const FitBaseline& baseline);
Result<void, AppErrorV1> write_fit_changes_file(const std::filesystem::path& target, const FitChangesFile& report);
// The same write for any text already serialised (saved fits use it).
Result<void, AppErrorV1> write_fit_file_text(const std::filesystem::path& target, std::string_view text);

// Reads a fit file of at most `kMaxFitFileBytes`; absent when it is
// missing, unreadable, too large or does not parse as the record.
std::optional<FitBaseline> read_fit_baseline_file(const std::filesystem::path& path);
std::optional<FitChangesFile> read_fit_changes_from_file(const std::filesystem::path& path);

// SHA-256 (64 lower-case hex digits) of the compact JSON object
// {"binding":"kiv.yox-fit-changes.v1","missing","moved","runId","sourceId"}.
std::string fit_changes_digest(std::string_view run_id, std::string_view source_id,
                               const GarmentFitChanges& changes);

// "YYYY-MM-DDTHH:MM:SS[.digits]Z" -> the same with the fraction padded to at
// least seven digits; absent for any other text. Normalised stamps compare
// as bytes.
std::optional<std::string> normalize_utc_timestamp(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.fffffffZ" (100-ns units, truncated); a time before
// 1970 is written as the epoch.
std::string format_rfc3339_100ns(SystemTime time);
std::string format_now_rfc3339_100ns();

// The line's current fit changes: the editor's report when it is this
// line's and written after the line's last observation, else a copy of the
// line's recorded "fitChanges". Never fails.
std::vector<GarmentFitChanges> current_fit_changes(const ProductionRun& line);

}  // namespace kiv::orchestrator
