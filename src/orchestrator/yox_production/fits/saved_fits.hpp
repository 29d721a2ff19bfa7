// Saved fits: the folder "fits" of the production data folder, one
// "<fitId>.json" per fit (a `StoredFit`, pretty JSON), at most 500 of them.
// A fit is found again by the identities of its garment and of the avatar
// it was fitted on, so it is offered in every line that binds the same
// garment prefab of the same package to the same avatar.
//
// Nothing is cached: every lookup lists and parses the folder. Reading the
// store never fails; an entry that cannot be read or parsed is skipped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

class Clock;
class ProductionService;
struct ProductionRun;
struct RecipeFit;

inline constexpr std::size_t kMaxSavedFits = 500;
inline constexpr std::size_t kMaxFitObjects = 2048;

// root/fits/<fitId>.json, or absent when the id is not "fit-" followed by
// ASCII letters, digits, "_" or "-" (5 to 76 bytes in all).
std::optional<std::filesystem::path> stored_fit_path(const std::filesystem::path& root, std::string_view fit_id);

// "fit-<nanoseconds since the epoch>", with "_" appended while that name is
// taken.
std::string new_fit_id(const std::filesystem::path& root);

// Every readable fit, by fitId in descending byte order (newest first).
std::vector<StoredFit> read_all_saved_fits(const std::filesystem::path& root);
std::optional<StoredFit> read_saved_fit(const std::filesystem::path& root, std::string_view fit_id);
Result<void, AppErrorV1> write_saved_fit(const std::filesystem::path& root, const StoredFit& fit);
// Whether a file was removed; an invalid id or a missing file is false.
Result<bool, AppErrorV1> remove_saved_fit_file(const std::filesystem::path& root, std::string_view fit_id);
std::size_t count_saved_fits(const std::filesystem::path& root);
std::optional<StoredFit> find_saved_fit_by_identities(const std::filesystem::path& root, const FitIdentity& garment,
                                                      const FitIdentity& avatar);

// One line of 1 to 80 characters, no control character, not all white
// space.
bool is_valid_fit_name(std::string_view name);

// The (garment, avatar) identities of a source of `selection` on `line`.
std::optional<std::pair<FitIdentity, FitIdentity>> resolve_fit_identities(const ProductionRun& line,
                                                                          const AssemblySelection& selection,
                                                                          std::string_view source_id);

std::vector<StoredFit> list_saved_fits(const std::filesystem::path& root);
Result<StoredFit, AppErrorV1> rename_saved_fit(const std::filesystem::path& root, std::string_view fit_id,
                                               std::string_view name, const Clock& clock);
Result<void, AppErrorV1> delete_saved_fit(const std::filesystem::path& root, std::string_view fit_id);

// Keeps a garment's current adjustments as a saved fit (updating the fit of
// the same identities in place), makes them the garment's new baseline and
// drops the garment's pending changes from the report and the line.
Result<StoredFit, AppErrorV1> save_garment_fit(const ProductionService& service, std::string_view run_id,
                                               std::string_view source_id, std::string_view name,
                                               std::string_view changes_digest);

// The fit part of the line view.
struct LineFitView {
  std::vector<GarmentFitChanges> fit_changes;
  std::vector<FitRef> available_fits;
};
LineFitView read_bridge_fit_changes(const std::filesystem::path& root, const ProductionRun& line);

std::optional<FitRef> find_saved_fit_for_source(const ProductionRun& line, const AssemblySelection& selection,
                                                const std::filesystem::path& root, std::string_view source_id);

// The fit each outfit of `selection` receives: the Recipe's fit of its
// material first, else the saved fit of its identities, else none.
std::vector<AppliedFit> collect_saved_fits_to_apply(const std::filesystem::path& root, const ProductionRun& line,
                                                    const std::vector<RecipeFit>& recipe_fits,
                                                    const AssemblySelection& selection);

}  // namespace kiv::orchestrator
