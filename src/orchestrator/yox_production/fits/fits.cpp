/*
 * Stores and loads the fit files, hashes a garment's changes and decides whether the editor's
 * report or the line's own record is current. Writes go through `write_fit_file_text`, while file
 * reads reduce every failure to an absent value. The choice of the current changes rests on
 * `normalize_utc_timestamp`, which brings two stamps into one form so that they can be compared as
 * strings.
 */
#include "orchestrator/yox_production/fits/fits.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace detail_fits {

// Empty text passes, which lets a timestamp without a fraction through `normalize_utc_timestamp`.
bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS": digits and separators in place, values unchecked.
bool is_date_time_shape(std::string_view text) {
  // Each 'd' stands for one digit and any other character for itself. The length test ahead of the
  // loop keeps `text[i]` in range.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd') {
      if (text[i] < '0' || text[i] > '9') return false;
    } else if (text[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> read_fit_text(const std::filesystem::path& path) {
  auto bytes = common::read_file_bounded(path, kMaxFitFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace detail_fits

Result<void, AppErrorV1> write_fit_file_text(const std::filesystem::path& target, std::string_view text) {
  common::AtomicWriteOptions options;
  // With the extension replaced, "yox-fit-baseline.json" is first written as
  // "yox-fit-baseline.pending" in the same folder.
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  options.create_parent_directories = true;
  auto written = common::write_file_atomic(target, text, options);
  if (!written) return Err(yox_store_error_from_io_error(written.error()));
  return {};
}

Result<void, AppErrorV1> write_fit_baseline(const std::filesystem::path& target, const FitBaseline& baseline) {
  return write_fit_file_text(target, json::to_pretty(baseline));
}

Result<void, AppErrorV1> write_fit_changes_file(const std::filesystem::path& target, const FitChangesFile& report) {
  return write_fit_file_text(target, json::to_pretty(report));
}

std::optional<FitBaseline> read_fit_baseline_file(const std::filesystem::path& path) {
  auto text = detail_fits::read_fit_text(path);
  if (!text) return std::nullopt;
  auto baseline = read_fit_baseline(*text);
  if (!baseline) return std::nullopt;
  return std::move(baseline).value();
}

std::optional<FitChangesFile> read_fit_changes_from_file(const std::filesystem::path& path) {
  auto text = detail_fits::read_fit_text(path);
  if (!text) return std::nullopt;
  auto report = read_fit_changes_file(*text);
  if (!report) return std::nullopt;
  return std::move(report).value();
}

// The order of both lists counts: the same moved objects listed in another order give another
// digest. The bound source id is the argument, not the one inside `changes`.
std::string fit_changes_digest(std::string_view run_id, std::string_view source_id,
                               const GarmentFitChanges& changes) {
  json::Value missing = json::Value::array();
  for (const auto& path : changes.missing) missing.push_back(path);
  json::Value moved = json::Value::array();
  for (const auto& object : changes.moved) moved.push_back(json::to_value(object));
  json::Value bound = json::Value::object();
  bound["binding"] = "kiv.yox-fit-changes.v1";
  bound["missing"] = std::move(missing);
  bound["moved"] = std::move(moved);
  bound["runId"] = std::string(run_id);
  bound["sourceId"] = std::string(source_id);
  return common::sha256_hex(json::write_compact(bound));
}

std::optional<std::string> normalize_utc_timestamp(std::string_view text) {
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  std::string_view date_time = text;
  std::string_view fraction;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    // Splits at the first dot, so a second dot ends up in the fraction and is refused by the digit
    // test.
    date_time = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  if (!detail_fits::is_date_time_shape(date_time) || !detail_fits::all_ascii_digits(fraction)) {
    return std::nullopt;
  }
  std::string out(date_time);
  out += '.';
  out += fraction;
  // Turns ".5" into ".5000000" and no fraction into ".0000000". Without padding, ".5Z" would sort
  // after ".51Z", since 'Z' ranks above the digits.
  if (fraction.size() < 7) out.append(7 - fraction.size(), '0');
  out += 'Z';
  return out;
}

std::string format_rfc3339_100ns(SystemTime time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  std::int64_t ticks = std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count();
  // Clamped before the divisions because `%` on a negative count gives negative parts, which would
  // spoil the fixed-width text.
  if (ticks < 0) ticks = 0;
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  // For example, 900610000005 ticks are 90061 seconds and a fraction of 5; that is day 1 and
  // second 3661 of the day, written as "1970-01-02T01:01:01.0000005Z".
  const std::int64_t seconds = ticks / kTicksPerSecond;
  const std::int64_t fraction = ticks % kTicksPerSecond;
  const std::int64_t days = seconds / 86'400;
  const std::int64_t of_day = seconds % 86'400;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}Z", date.year, date.month, date.day, of_day / 3600,
                     (of_day / 60) % 60, of_day % 60, fraction);
}

std::string format_now_rfc3339_100ns() { return format_rfc3339_100ns(precise_system_now()); }

// The report has to pass each test in turn: readable, same run id, valid stamp, newer than the
// observation. Failing any of them falls through to the line's recorded list.
std::vector<GarmentFitChanges> current_fit_changes(const ProductionRun& line) {
  auto report = read_fit_changes_from_file(common::path_from_utf8(line.project_root) / kFitChangesRelativePath);
  if (report && report->run_id == line.run_id) {
    auto written = normalize_utc_timestamp(report->written_at);
    if (written) {
      // Stays true for a line that has no observation yet, so any valid report of that line is
      // used.
      bool newer = true;
      if (line.observed_at) {
        auto observed = normalize_utc_timestamp(*line.observed_at);
        // An equal stamp is not newer and keeps the recorded list, and so does an observation
        // stamp that cannot be normalised.
        newer = observed && *written > *observed;
      }
      // An empty list in a newer report is returned too, so it replaces recorded changes with
      // none.
      if (newer) return std::move(report->fit_changes);
    }
  }
  return line.fit_changes;
}

}  // namespace kiv::orchestrator
