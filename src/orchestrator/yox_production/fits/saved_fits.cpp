/*
 * Keeps fits as files and matches them to a line's outfits by the pair of garment and avatar
 * identities. Reads, writes and removals of a single fit get their path from stored_fit_path,
 * which rejects a malformed id before the disk is touched. Identity lookups scan the whole folder
 * and take the first match in its sorted order. Saving a garment's fit ties this store to the
 * line: it checks the line and its baseline, then writes the fit, the baseline, the change report
 * and finally the line. The line view and the choice of fits to apply share the same identity
 * lookup.
 */
#include "orchestrator/yox_production/fits/saved_fits.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_production/fits/outfit_fit_lists.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

namespace detail_saved_fits {

namespace fs = std::filesystem;

constexpr std::string_view kFitPrefix = "fit-";
constexpr std::string_view kFitNameInvalid = "A fit name is a single line of 1-80 characters.";
constexpr std::string_view kFitNotFound = "There is no saved fit with this ID.";

fs::path fits_folder(const fs::path& root) { return root / "fits"; }

bool is_fit_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The lower bound is the four-byte prefix plus one character, so "fit-a" passes and "fit-" does
// not. Dots and path separators are not in the allowed set, so an id always names an entry
// directly inside the fits folder.
bool is_valid_fit_id(std::string_view id) {
  if (id.size() < 5 || id.size() > 76 || !id.starts_with(kFitPrefix)) return false;
  return std::all_of(id.begin() + kFitPrefix.size(), id.end(), is_fit_id_char);
}

// Digests may come with or without the prefix; identities and material keys use the bare form, so
// both spellings compare equal.
std::string without_sha256_prefix(const std::string& digest) {
  std::string_view view = digest;
  if (view.starts_with("sha256:")) view.remove_prefix(7);
  return std::string(view);
}

// The pointer refers into line.sources and is valid only while that vector is left unchanged.
const PreparedSource* find_source(const ProductionRun& line, std::string_view source_id) {
  for (const auto& source : line.sources) {
    if (source.source_id == source_id) return &source;
  }
  return nullptr;
}

AppErrorV1 fit_error(std::string_view code, std::string_view detail) {
  return new_yox_production_error(code, std::string(detail));
}

}  // namespace detail_saved_fits

std::optional<std::filesystem::path> stored_fit_path(const std::filesystem::path& root, std::string_view fit_id) {
  if (!detail_saved_fits::is_valid_fit_id(fit_id)) return std::nullopt;
  return detail_saved_fits::fits_folder(root) / (std::string(fit_id) + ".json");
}

std::string new_fit_id(const std::filesystem::path& root) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock before the epoch counts as 0. Ids with equally many digits sort by time as plain text,
  // which is what makes descending id order newest first; an appended "_" sorts after the id it
  // extends.
  std::string id = std::string(detail_saved_fits::kFitPrefix) + std::to_string(nanos < 0 ? 0 : nanos);
  while (true) {
    auto path = stored_fit_path(root, id);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as a taken name. The
    // loop also ends once the id outgrows the valid length; write_saved_fit then refuses that id.
    if (!path || !std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) break;
    id += '_';
  }
  return id;
}

std::vector<StoredFit> read_all_saved_fits(const std::filesystem::path& root) {
  std::vector<StoredFit> fits;
  const std::filesystem::path folder = detail_saved_fits::fits_folder(root);
  auto listed = common::list_directory(folder);
  // A folder that cannot be listed, such as one not created yet, reads as an empty store.
  if (!listed) return fits;
  for (const common::DirectoryEntry& entry : *listed) {
    const std::string& name = entry.name;
    // The name filter spares opening unrelated files, and the UTF-8 check must precede the
    // conversion of the name to a path below.
    if (name.size() <= 4 || !name.starts_with(detail_saved_fits::kFitPrefix) || !name.ends_with(".json") ||
        !common::is_valid_utf8(name)) {
      continue;
    }
    auto text = common::read_file_bounded(folder / common::path_from_utf8(name), kMaxFitFileBytes);
    if (!text) continue;
    auto fit = read_stored_fit(*text);
    if (fit) fits.push_back(std::move(fit).value());
  }
  // find_saved_fit_by_identities depends on this order: when several fits share both identities,
  // the one with the highest id wins. The key is the id inside the file, not the file name.
  std::sort(fits.begin(), fits.end(), [](const StoredFit& a, const StoredFit& b) { return a.fit_id > b.fit_id; });
  return fits;
}

std::optional<StoredFit> read_saved_fit(const std::filesystem::path& root, std::string_view fit_id) {
  auto path = stored_fit_path(root, fit_id);
  if (!path) return std::nullopt;
  auto text = common::read_file_bounded(*path, kMaxFitFileBytes);
  if (!text) return std::nullopt;
  auto fit = read_stored_fit(*text);
  if (!fit) return std::nullopt;
  return std::move(fit).value();
}

Result<void, AppErrorV1> write_saved_fit(const std::filesystem::path& root, const StoredFit& fit) {
  auto path = stored_fit_path(root, fit.fit_id);
  if (!path) return Err(detail_saved_fits::fit_error("fit_invalid", "Invalid fit identity."));
  return write_fit_file_text(*path, json::to_pretty(fit));
}

// The error_code overload reports a missing file as false without an error, so only real I/O
// failures become Err; delete_saved_fit turns false into fit_not_found.
Result<bool, AppErrorV1> remove_saved_fit_file(const std::filesystem::path& root, std::string_view fit_id) {
  auto path = stored_fit_path(root, fit_id);
  if (!path) return false;
  std::error_code ec;
  const bool removed = std::filesystem::remove(*path, ec);
  if (ec) return Err(yox_store_error_from_io_error(ec));
  return removed;
}

std::size_t count_saved_fits(const std::filesystem::path& root) { return read_all_saved_fits(root).size(); }

// Garment and avatar must both match, so a fit made on another avatar is not returned. Each call
// reads the folder again.
std::optional<StoredFit> find_saved_fit_by_identities(const std::filesystem::path& root, const FitIdentity& garment,
                                                      const FitIdentity& avatar) {
  for (auto& fit : read_all_saved_fits(root)) {
    if (fit.garment == garment && fit.avatar == avatar) return std::move(fit);
  }
  return std::nullopt;
}

// The limit counts code points, not bytes: 80 two-byte letters pass although they take 160 bytes.
// Text that is not valid UTF-8 is refused.
bool is_valid_fit_name(std::string_view name) {
  auto code_points = common::decode_utf8(name);
  if (!code_points || code_points->empty() || code_points->size() > 80) return false;
  bool has_visible = false;
  for (char32_t cp : *code_points) {
    if (common::is_control(cp)) return false;
    if (!common::is_white_space(cp)) has_visible = true;
  }
  return has_visible;
}

// The garment is found through the selected outfit, the avatar through the prefab at the selected
// path that is marked as an avatar, and each then through its prepared source. If any link is
// absent there is no identity: lookups treat that as no saved fit, while save_garment_fit reports
// an error.
std::optional<std::pair<FitIdentity, FitIdentity>> resolve_fit_identities(const ProductionRun& line,
                                                                          const AssemblySelection& selection,
                                                                          std::string_view source_id) {
  const auto outfit = std::find_if(selection.outfits.begin(), selection.outfits.end(),
                                   [&](const OutfitSelection& o) { return o.source_id == source_id; });
  if (outfit == selection.outfits.end()) return std::nullopt;
  const PreparedSource* garment_source = detail_saved_fits::find_source(line, source_id);
  if (garment_source == nullptr) return std::nullopt;
  const auto avatar_prefab = std::find_if(line.prefabs.begin(), line.prefabs.end(), [&](const PrefabCandidate& p) {
    return p.path == selection.avatar_prefab && p.is_avatar;
  });
  if (avatar_prefab == line.prefabs.end()) return std::nullopt;
  const PreparedSource* avatar_source = detail_saved_fits::find_source(line, avatar_prefab->source_id);
  if (avatar_source == nullptr) return std::nullopt;
  FitIdentity garment{detail_saved_fits::without_sha256_prefix(garment_source->sha256), outfit->prefab_path,
                      garment_source->item_name};
  FitIdentity avatar{detail_saved_fits::without_sha256_prefix(avatar_source->sha256), selection.avatar_prefab,
                     avatar_source->item_name};
  return std::make_pair(std::move(garment), std::move(avatar));
}

std::vector<StoredFit> list_saved_fits(const std::filesystem::path& root) { return read_all_saved_fits(root); }

Result<StoredFit, AppErrorV1> rename_saved_fit(const std::filesystem::path& root, std::string_view fit_id,
                                               std::string_view name, const Clock& clock) {
  if (!is_valid_fit_name(name)) {
    return Err(detail_saved_fits::fit_error("fit_invalid", detail_saved_fits::kFitNameInvalid));
  }
  auto fit = read_saved_fit(root, fit_id);
  if (!fit) return Err(detail_saved_fits::fit_error("fit_not_found", detail_saved_fits::kFitNotFound));
  // Only the name and update time change. The id stays, so the fit goes back to the same path.
  fit->name = std::string(name);
  fit->updated_at = clock.format_now_rfc3339_millis();
  if (auto written = write_saved_fit(root, *fit); !written) return Err(std::move(written).error());
  return std::move(*fit);
}

Result<void, AppErrorV1> delete_saved_fit(const std::filesystem::path& root, std::string_view fit_id) {
  auto removed = remove_saved_fit_file(root, fit_id);
  if (!removed) return Err(std::move(removed).error());
  if (!*removed) return Err(detail_saved_fits::fit_error("fit_not_found", detail_saved_fits::kFitNotFound));
  return {};
}

// All checks on the line, the reviewed changes and the baseline come before the first write. A
// later failure returns with the earlier writes in place. While the line still reports the same
// changes, another call merges the same values and finds the fit already written by its
// identities, so it updates that fit instead of adding a second.
Result<StoredFit, AppErrorV1> save_garment_fit(const ProductionService& service, std::string_view run_id,
                                               std::string_view source_id, std::string_view name,
                                               std::string_view changes_digest) {
  using detail_saved_fits::fit_error;
  if (!is_valid_fit_name(name)) return Err(fit_error("fit_invalid", detail_saved_fits::kFitNameInvalid));
  auto read = read_production_run(service, run_id);
  if (!read) return Err(std::move(read).error());
  ProductionRun line = std::move(read).value();

  const auto current = current_fit_changes(line);
  const auto changes = std::find_if(current.begin(), current.end(),
                                    [&](const GarmentFitChanges& c) { return c.source_id == source_id; });
  if (changes == current.end()) {
    return Err(fit_error("fit_changes_missing", "This garment reports no adjustments to save. Check the line again."));
  }
  // The caller passes the digest of the adjustments that were reviewed; a mismatch stops the save
  // before values nobody looked at are stored.
  if (fit_changes_digest(line.run_id, source_id, *changes) != changes_digest) {
    return Err(fit_error("plan_drift", "The reported adjustments changed. Review them again."));
  }
  // Also establishes that line.selection holds a value, which the dereference below needs.
  const bool selected =
      line.selection && std::any_of(line.selection->outfits.begin(), line.selection->outfits.end(),
                                    [&](const OutfitSelection& o) { return o.source_id == source_id; });
  if (!selected) {
    return Err(fit_error("fit_changes_missing", "This garment is not part of the line's current selection."));
  }
  auto identities = resolve_fit_identities(line, *line.selection, source_id);
  if (!identities) {
    return Err(fit_error("fit_changes_missing", "This garment's identity is not fully observed. Reinspect the line."));
  }
  const std::filesystem::path project_root = common::path_from_utf8(line.project_root);
  const auto baseline_path = project_root / kFitBaselineRelativePath;
  auto baseline = read_fit_baseline_file(baseline_path);
  if (!baseline) {
    return Err(fit_error("fit_baseline_missing",
                         "The assembly baseline is missing. Assemble the line again, then save the fit."));
  }
  // This iterator is written through after the fit is stored, so baseline->garments must not grow
  // or shrink in between.
  const auto garment = std::find_if(baseline->garments.begin(), baseline->garments.end(),
                                    [&](const BaselineGarment& g) { return g.source_id == source_id; });
  if (garment == baseline->garments.end()) {
    return Err(fit_error("fit_baseline_missing",
                         "The assembly baseline does not cover this garment. Assemble the line again, then save the fit."));
  }

  std::vector<FitObject> objects = merge_moved_fit_objects(garment->objects, *changes);
  if (objects.size() > kMaxFitObjects) {
    return Err(fit_error("fit_too_large", "A fit carries at most 2048 objects."));
  }
  const std::string now = service.now_text();
  const auto& root = service.data_folder();

  StoredFit fit;
  // Updating keeps the existing id and skips the limit check, so a full store still accepts new
  // values for a fit it already holds.
  if (auto existing = find_saved_fit_by_identities(root, identities->first, identities->second)) {
    fit = std::move(*existing);
    fit.name = std::string(name);
    fit.updated_at = now;
    // Copied, not moved, because the same list becomes the garment's baseline further down.
    fit.objects = objects;
  } else {
    // With 499 readable fits one more is accepted; with 500 it is refused. Files that do not parse
    // are not counted.
    if (count_saved_fits(root) >= kMaxSavedFits) {
      return Err(fit_error("fit_limit", "At most 500 fits are kept. Delete one before saving another."));
    }
    fit = StoredFit{"0.1",          new_fit_id(root),           std::string(name), now, now,
                    identities->first, identities->second, objects};
  }
  if (auto written = write_saved_fit(root, fit); !written) return Err(std::move(written).error());

  // The saved state becomes the garment's new baseline.
  garment->objects = std::move(objects);
  if (auto written = write_fit_baseline(baseline_path, *baseline); !written) return Err(std::move(written).error());

  // Changes only the copy in memory; save_production_run at the end makes it last.
  remove_fit_changes_of_source(line.fit_changes, source_id);

  const auto report_path = project_root / kFitChangesRelativePath;
  // A report that cannot be read is passed over and does not fail the save.
  if (auto report = read_fit_changes_from_file(report_path)) {
    remove_fit_changes_of_source(report->fit_changes, source_id);
    if (!report->fit_changes.empty()) {
      if (auto written = write_fit_changes_file(report_path, *report); !written) {
        return Err(std::move(written).error());
      }
    } else {
      std::error_code ec;
      // When no garment has changes left, the report file is deleted instead of being written with
      // an empty list. A file that is already gone sets no error.
      std::filesystem::remove(report_path, ec);
      if (ec) return Err(yox_store_error_from_io_error(ec));
    }
  }
  if (auto saved = save_production_run(service, line); !saved) return Err(std::move(saved).error());
  return fit;
}

std::optional<FitRef> find_saved_fit_for_source(const ProductionRun& line, const AssemblySelection& selection,
                                                const std::filesystem::path& root, std::string_view source_id) {
  auto identities = resolve_fit_identities(line, selection, source_id);
  if (!identities) return std::nullopt;
  auto fit = find_saved_fit_by_identities(root, identities->first, identities->second);
  if (!fit) return std::nullopt;
  return FitRef{std::string(source_id), std::move(fit->fit_id), std::move(fit->name)};
}

LineFitView read_bridge_fit_changes(const std::filesystem::path& root, const ProductionRun& line) {
  LineFitView view;
  view.fit_changes = current_fit_changes(line);
  if (line.selection) {
    const AssemblySelection& selection = *line.selection;
    // The summary type is named because it cannot be deduced from a lambda. Outfits without a
    // saved fit add nothing, so this list may be shorter than the selection and must be matched by
    // source id, not by position.
    view.available_fits = collect_saved_fit_summaries<FitRef>(
        selection.outfits,
        [&](const OutfitSelection& outfit) { return find_saved_fit_for_source(line, selection, root, outfit.source_id); });
  }
  return view;
}

std::vector<AppliedFit> collect_saved_fits_to_apply(const std::filesystem::path& root, const ProductionRun& line,
                                                    const std::vector<RecipeFit>& recipe_fits,
                                                    const AssemblySelection& selection) {
  std::vector<AppliedFit> applied;
  for (const auto& outfit : selection.outfits) {
    std::optional<std::string> material_key;
    // The map leads from material id to source id, so the search goes by value and takes the first
    // entry for this source.
    for (const auto& [material_id, source_id] : line.recipe_material_sources) {
      if (source_id == outfit.source_id) {
        material_key = material_id;
        break;
      }
    }
    if (!material_key) {
      if (const PreparedSource* source = detail_saved_fits::find_source(line, outfit.source_id)) {
        // A source without a mapping gets a key built from its digest: "sha256:ab12" gives
        // "m-ab12".
        material_key = "m-" + detail_saved_fits::without_sha256_prefix(source->sha256);
      }
    }
    if (material_key) {
      const auto recipe_fit = std::find_if(recipe_fits.begin(), recipe_fits.end(),
                                           [&](const RecipeFit& f) { return f.material_id == *material_key; });
      if (recipe_fit != recipe_fits.end()) {
        // Id and name stay empty because this fit does not come from the store. A Recipe fit wins
        // even when its object list is empty, and the continue keeps the outfit from receiving a
        // saved fit as well.
        applied.push_back(AppliedFit{outfit.source_id, std::nullopt, std::nullopt, recipe_fit->objects});
        continue;
      }
    }
    // Reached when the outfit has no material key or the Recipe holds no fit for that key.
    auto identities = resolve_fit_identities(line, selection, outfit.source_id);
    if (!identities) continue;
    if (auto fit = find_saved_fit_by_identities(root, identities->first, identities->second)) {
      applied.push_back(AppliedFit{outfit.source_id, fit->fit_id, fit->name, std::move(fit->objects)});
    }
  }
  return applied;
}

}  // namespace kiv::orchestrator
