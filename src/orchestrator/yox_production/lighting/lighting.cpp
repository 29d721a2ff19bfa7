/*
 * Reads the two light limits from Unity material files, proposes the avatar's pair for outfit
 * materials, and writes and verifies the result. Data flows from the line's material use facts to
 * a map of limits per material, then to an analysis whose entries hold current and proposed
 * values. The plan digest ties that analysis to one line revision and project fingerprint. Writing
 * accepts an entry only while the file still holds the current text of a limit it changes, and
 * verifying reads the files again. File access goes through one path resolver that keeps it inside
 * the project.
 */
#include "orchestrator/yox_production/lighting/lighting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <charconv>
#include <cstring>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/analyses/analysis_paths.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "platform/final_path.hpp"

namespace kiv::orchestrator {

namespace detail_lighting {

namespace fs = std::filesystem;

constexpr std::string_view kAvatarOwner = "avatar";
// These defaults stand in only for avatar materials without a readable limit line. Outfit
// materials without one are left out, since there is no line to rewrite.
constexpr std::string_view kDefaultMin = "0.05";
constexpr std::string_view kDefaultMax = "1";
constexpr std::string_view kLilToonMarker = "_lilToonVersion";

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

// One line of a material file, split into the parts a rewrite keeps.
struct PropertyLine {
  std::size_t value_begin = 0;  // offsets into the line
  std::size_t value_end = 0;
};

// The value span of `line` (no "\n", no "\r") when it is the property's
// line.
std::optional<PropertyLine> match_property_line(std::string_view line, std::string_view prefix) {
  std::size_t at = 0;
  while (at < line.size() && is_blank_byte(line[at])) ++at;
  // The prefix ends in a colon, so a longer property name that starts the same way does not match.
  // For "    - _LightMinLimit: 0.05" the indent is 4 and the prefix 17 long; the value starts at
  // 22, after the blank, and ends at 26.
  if (line.substr(at).substr(0, prefix.size()) != prefix) return std::nullopt;
  std::size_t begin = at + prefix.size();
  std::size_t end = line.size();
  while (begin < end && is_blank_byte(line[begin])) ++begin;
  while (end > begin && is_blank_byte(line[end - 1])) --end;
  return PropertyLine{begin, end};
}

// Calls `each(line, has_cr)` for every line, and `between()` for every "\n".
template <class Each>
void for_each_line(std::string_view content, Each&& each) {
  // "a\r\nb" gives "a" with both flags set, then "b" with neither. Content ending in a newline
  // gives one more, empty line without a newline, and empty content gives one empty line. Joining
  // the lines with their flags therefore restores the exact bytes.
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = content.find('\n', start);
    std::string_view line = content.substr(start, newline == std::string_view::npos ? std::string_view::npos
                                                                                     : newline - start);
    const bool has_cr = !line.empty() && line.back() == '\r';
    if (has_cr) line.remove_suffix(1);
    each(line, has_cr, newline != std::string_view::npos);
    if (newline == std::string_view::npos) return;
    start = newline + 1;
  }
}

std::string property_prefix(std::string_view name) { return fmt::format("- {}:", name); }

std::optional<double> parse_number(std::string_view text) {
  // from_chars does not accept a leading plus, so one is dropped. "+-1" keeps its plus and fails,
  // instead of being read as -1.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "0.05x" is no number rather than 0.05.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

AppErrorV1 path_error(std::string_view code, std::string_view material, std::string_view text) {
  return new_yox_production_error(code, fmt::format("{}: {}", material, text));
}

Result<std::string, AppErrorV1> read_material(const fs::path& root, std::string_view material) {
  auto path = resolve_work_project_material_path(root, material);
  if (!path) return Err(std::move(path).error());
  auto bytes = common::read_file_bounded(*path, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return Err(path_error("material_unreadable", material, bytes.error().message));
  return std::move(bytes).value();
}

// Replaces `target` with `bytes` through a temporary file created new in the
// same folder (never an existing file of the user's), carrying the target's
// permission bits, then renamed over it.
Result<void, std::string> replace_file_contents(const fs::path& target, std::string_view bytes) {
  auto target_info = common::file_info(target);
  if (!target_info) return Err(common::error_text(target_info.error()));
  // Masks out the file type and keeps the permission bits, including the set-id and sticky ones.
  const std::uint32_t mode = target_info->mode & 07777;
  const fs::path folder = target.parent_path();
  const std::string stem = common::path_to_utf8(target.stem());
  fs::path temp;
  // A placeholder only; the loop runs at least once and overwrites it.
  Result<void, common::NewFileError> written =
      Err(common::NewFileError{"cannot create", std::make_error_code(std::errc::file_exists)});
  // For "skin.mat" the names tried are "skin.pending", "skin.1.pending" and so on up to
  // "skin.99.pending". Only a name that is already taken leads to the next try; any other error
  // ends the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / common::path_from_utf8(attempt == 0 ? stem + ".pending" : fmt::format("{}.{}.pending", stem, attempt));
    written = common::write_new_file(temp, bytes, mode);
    if (written || written.error().failed_step != "cannot create" || written.error().error != std::errc::file_exists) {
      break;
    }
  }
  if (!written) return Err(common::error_text(written.error().error));
  // A mode given at creation can be narrowed by the process umask, so it is set again before the
  // rename makes the file visible under the target's name.
  auto moved = common::set_mode(temp, mode);
  if (moved) moved = common::replace_file(temp, target);
  // When setting the mode or renaming fails, the temporary file is removed so that it does not
  // stay in the user's project.
  if (!moved) {
    (void)common::remove_file(temp);
    return Err(common::error_text(moved.error()));
  }
  return {};
}

// Returns a copy, with null for a missing key or a non-object, so callers can cover absent and
// wrongly typed members with one type test.
json::Value member_or_null(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json::Value(nullptr) : *it;
}

bool is_body_renderer(std::string_view renderer) {
  // Compares only the last path part: "Armature/Body" and "body" match, "Body_Base" and
  // "Body/Hair" do not.
  const std::size_t slash = renderer.rfind('/');
  return common::equals_ignore_ascii_case(slash == std::string_view::npos ? renderer : renderer.substr(slash + 1),
                                          "body");
}

}  // namespace detail_lighting

bool lighting_values_equal(std::string_view a, std::string_view b) {
  const auto x = detail_lighting::parse_number(a);
  const auto y = detail_lighting::parse_number(b);
  // Exact comparison without tolerance: "1", "1.0" and "+1" are equal. If either side is no
  // number, only the same bytes are equal.
  if (x && y) return *x == *y;
  return a == b;
}

Result<std::vector<MaterialUse>, AppErrorV1> read_material_use_facts(const ProductionRun& line) {
  const json::Value facts = detail_lighting::member_or_null(line.result, "facts");
  // Absent facts ask for a new inspection, while facts of the wrong shape are reported as
  // result_invalid. The contains test also protects the lookup below, as operator[] on a const
  // value needs an existing key.
  if (!facts.is_object() || !facts.contains("materialUse")) {
    return Err(new_yox_production_error("inspect_required",
                                        "This run's check has no material use facts. Reinspect the work project."));
  }
  const auto malformed = [] { return new_yox_production_error("result_invalid", "Material use facts are malformed."); };
  const json::Value& uses = facts["materialUse"];
  if (!uses.is_array() || uses.size() > kMaxMaterialUses) return Err(malformed());
  std::vector<MaterialUse> out;
  out.reserve(uses.size());
  for (const auto& use : uses) {
    const json::Value owner = detail_lighting::member_or_null(use, "owner");
    const json::Value renderer = detail_lighting::member_or_null(use, "renderer");
    const json::Value material = detail_lighting::member_or_null(use, "material");
    // The type tests must stay in front of get_ref, which throws on a non-string. One bad record
    // rejects the whole list; an empty renderer is accepted, an empty owner is not.
    if (!owner.is_string() || owner.get_ref<const std::string&>().empty() || !renderer.is_string() ||
        !material.is_string() || !is_valid_material_asset_path(material.get_ref<const std::string&>())) {
      return Err(malformed());
    }
    out.push_back({owner.get<std::string>(), renderer.get<std::string>(), material.get<std::string>()});
  }
  return out;
}

std::optional<std::string> find_material_float_property(std::string_view content, std::string_view name) {
  const std::string prefix = detail_lighting::property_prefix(name);
  std::optional<std::string_view> found;
  std::size_t matches = 0;
  detail_lighting::for_each_line(content, [&](std::string_view line, bool, bool) {
    if (auto match = detail_lighting::match_property_line(line, prefix)) {
      ++matches;
      found = line.substr(match->value_begin, match->value_end - match->value_begin);
    }
  });
  // Later matches overwrite the earlier one, but a second match makes the value ambiguous and
  // nothing is returned.
  if (matches != 1) return std::nullopt;
  return common::to_utf8_lossy(*found);
}

Result<std::string, AppErrorV1> replace_material_property_value(std::string_view content, std::string_view name,
                                                                std::string_view current,
                                                                std::string_view replacement) {
  const std::string prefix = detail_lighting::property_prefix(name);
  std::string out;
  out.reserve(content.size() + replacement.size());
  std::size_t matches = 0;
  bool changed_since_review = false;
  detail_lighting::for_each_line(content, [&](std::string_view line, bool has_cr, bool has_newline) {
    // The line walk cannot be stopped from inside, so after a mismatch the remaining lines are
    // passed over.
    if (changed_since_review) return;
    auto match = detail_lighting::match_property_line(line, prefix);
    if (!match) {
      out += line;
    } else {
      ++matches;
      // Compares bytes, not numbers: a file that now says "0.050" is refused when the review saw
      // "0.05".
      if (line.substr(match->value_begin, match->value_end - match->value_begin) != current) {
        changed_since_review = true;
        return;
      }
      // Copies the indent, the prefix and any blanks around the value unchanged, so only the
      // value's own bytes differ.
      out += line.substr(0, match->value_begin);
      out += replacement;
      out += line.substr(match->value_end);
    }
    if (has_cr) out += '\r';
    if (has_newline) out += '\n';
  });
  // Must come before the count check, because a mismatch ends the counting early and the number of
  // matches is then incomplete.
  if (changed_since_review) {
    return Err(new_yox_production_error(
        "material_changed", fmt::format("The {} value changed since the review. Plan the lighting again.", name)));
  }
  if (matches != 1) {
    return Err(new_yox_production_error(
        "material_invalid", fmt::format("A material must carry exactly one {} line; found {}.", name, matches)));
  }
  return out;
}

Result<std::filesystem::path, AppErrorV1> resolve_work_project_material_path(const std::filesystem::path& root,
                                                                             std::string_view material) {
  // The file is read through its resolved path, which must stay inside the
  // resolved project folder.
  auto project = platform::resolve_final_path(root);
  if (!project) return Err(new_yox_production_error("project_missing", common::error_text(project.error())));
  std::filesystem::path joined = *project;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = material.find('/', start);
    joined /= common::path_from_utf8(material.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                            : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  auto resolved = platform::resolve_final_path(joined);
  if (!resolved) {
    return Err(detail_lighting::path_error("material_unreadable", material, common::error_text(resolved.error())));
  }
  const std::filesystem::path& file = *resolved;
  // Compares whole path parts rather than text. With the root "/work/proj", the file
  // "/work/proj2/a.mat" starts with the same characters but fails at "proj" against "proj2".
  auto root_part = project->begin();
  auto file_part = file.begin();
  for (; root_part != project->end(); ++root_part, ++file_part) {
    // The end test comes first, since a resolved path shorter than the root has no part left to
    // compare.
    if (file_part == file.end() || *root_part != *file_part) {
      return Err(new_yox_production_error("result_invalid",
                                          fmt::format("A material path leaves the work project: {}", material)));
    }
  }
  return file;
}

Result<std::string, AppErrorV1> read_work_project_material(const std::filesystem::path& root,
                                                           std::string_view material) {
  return detail_lighting::read_material(root, material);
}

Result<MaterialLimitsMap, AppErrorV1> read_material_light_limits(const std::filesystem::path& root,
                                                                 const std::vector<MaterialUse>& uses) {
  MaterialLimitsMap limits;
  for (const auto& use : uses) {
    // A material used by several renderers is read once. One unreadable material fails the whole
    // map.
    if (limits.contains(use.material)) continue;
    auto bytes = detail_lighting::read_material(root, use.material);
    if (!bytes) return Err(std::move(bytes).error());
    limits[use.material] = MaterialLightLimits{find_material_float_property(*bytes, kLightMinProperty),
                                               find_material_float_property(*bytes, kLightMaxProperty),
                                               bytes->find(detail_lighting::kLilToonMarker) != std::string::npos};
  }
  return limits;
}

LightingAnalysis analyze_material_lighting(const std::vector<MaterialUse>& uses, const MaterialLimitsMap& limits) {
  // Both maps are ordered by material path, which gives entries and skips a stable order and so a
  // repeatable plan digest. emplace keeps the first record, so an outfit material used by two
  // owners stays with the first one listed.
  std::map<std::string, LightingLimits, std::less<>> avatar;
  std::map<std::string, std::string, std::less<>> outfit;  // material -> owner
  std::vector<LightingLimits> body_pairs;
  for (const auto& use : uses) {
    auto found = limits.find(use.material);
    // Materials without the lilToon marker take no part, neither as a source of the reference nor
    // as a target.
    if (found == limits.end() || !found->second.liltoon) continue;
    if (use.owner == detail_lighting::kAvatarOwner) {
      const LightingLimits pair{found->second.min.value_or(std::string(detail_lighting::kDefaultMin)),
                                found->second.max.value_or(std::string(detail_lighting::kDefaultMax))};
      avatar.emplace(use.material, pair);
      if (detail_lighting::is_body_renderer(use.renderer)) {
        const LightingLimits& recorded = avatar.at(use.material);
        if (std::find(body_pairs.begin(), body_pairs.end(), recorded) == body_pairs.end()) {
          body_pairs.push_back(recorded);
        }
      }
    } else {
      outfit.emplace(use.material, use.owner);
    }
  }

  LightingAnalysis analysis;
  // Body renderers decide alone when they have lilToon materials: one distinct pair is the
  // reference, and several are a tie that the other avatar materials do not break.
  if (body_pairs.size() == 1) {
    analysis.reference = body_pairs.front();
  } else if (body_pairs.size() > 1) {
    analysis.reference_reason = "tie";
  } else if (avatar.empty()) {
    analysis.reference_reason = "no_avatar_liltoon";
  } else {
    // Without a body pair each avatar material has one vote, however many renderers use it. Three
    // materials with 0.05/1 and one with 0.1/1 give best 3 and best_count 1, so 0.05/1 wins. Two
    // against two give best 2 and best_count 2, which is a tie.
    std::vector<std::pair<LightingLimits, std::size_t>> votes;
    for (const auto& entry : avatar) {
      const auto& pair = entry.second;
      auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == pair; });
      if (it == votes.end()) {
        votes.emplace_back(pair, 1);
      } else {
        ++it->second;
      }
    }
    std::size_t best = 0;
    std::size_t best_count = 0;
    for (const auto& vote : votes) best = std::max(best, vote.second);
    for (const auto& vote : votes) best_count += vote.second == best ? 1 : 0;
    if (best_count == 1) {
      analysis.reference = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.second == best; })->first;
    } else {
      analysis.reference_reason = "tie";
    }
  }

  for (const auto& [material, owner] : outfit) {
    // Rewriting a shared material would change the avatar too. This test stands before the one for
    // a reference, so shared materials are listed even when no pair can be proposed.
    if (avatar.contains(material)) {
      analysis.skipped.push_back({material, "shared_with_avatar"});
      continue;
    }
    if (!analysis.reference) continue;
    // The lookup cannot miss, because a material enters the outfit map only after it was found in
    // limits.
    const MaterialLightLimits& own = limits.find(material)->second;
    if (!own.min || !own.max) continue;
    // An entry is left out only if both limits already match. If just one differs, the entry still
    // carries both, and the writer skips the equal one.
    if (lighting_values_equal(*own.min, analysis.reference->min) &&
        lighting_values_equal(*own.max, analysis.reference->max)) {
      continue;
    }
    analysis.entries.push_back({material, owner, {*own.min, *own.max}, *analysis.reference});
  }
  return analysis;
}

Result<std::string, AppErrorV1> lighting_plan_digest(const ProductionRun& line, std::string_view fingerprint,
                                                     const LightingAnalysis& analysis) {
  json::Value bound = json::Value::object();
  bound["operation"] = "lighting";
  bound["runId"] = line.run_id;
  // With the revision and the fingerprint inside the hashed text, a digest made for an earlier
  // state of the line or project no longer matches, even if the entries are the same.
  bound["revision"] = line.revision;
  bound["projectRoot"] = line.project_root;
  bound["projectFingerprint"] = std::string(fingerprint);
  bound["reference"] = analysis.reference ? json::to_value(*analysis.reference) : json::Value(nullptr);
  json::Value entries = json::Value::array();
  for (const auto& entry : analysis.entries) entries.push_back(json::to_value(entry));
  bound["entries"] = std::move(entries);
  json::Value skipped = json::Value::array();
  for (const auto& skip : analysis.skipped) skipped.push_back(json::to_value(skip));
  bound["skipped"] = std::move(skipped);
  return common::sha256_hex(json::write_compact(bound));
}

Result<void, AppErrorV1> write_material_light_limits(const std::filesystem::path& root,
                                                     const std::vector<LightingEntry>& entries) {
  // Files written before a failure stay written; this loop does not put them back, so a caller
  // needs its own way to undo them.
  for (const auto& entry : entries) {
    // The resolved path serves both the read and the replacement, so a linked material has its
    // real file replaced and not the link.
    auto path = resolve_work_project_material_path(root, entry.material);
    if (!path) return Err(std::move(path).error());
    auto read = common::read_file_bounded(*path, std::numeric_limits<std::uint64_t>::max());
    if (!read) return Err(detail_lighting::path_error("material_unreadable", entry.material, read.error().message));
    std::string content = *read;
    const std::pair<std::string_view, std::pair<const std::string*, const std::string*>> properties[] = {
        {kLightMinProperty, {&entry.current.min, &entry.proposed.min}},
        {kLightMaxProperty, {&entry.current.max, &entry.proposed.max}},
    };
    // The second limit is applied to the result of the first in memory, so the file is replaced
    // once with both changes and is not left with only one of them.
    for (const auto& [name, values] : properties) {
      // Limits that are equal as numbers keep their spelling: "1.0" is not rewritten to "1", and
      // the file's text for that limit is not checked here.
      if (lighting_values_equal(*values.first, *values.second)) continue;
      auto replaced = replace_material_property_value(content, name, *values.first, *values.second);
      if (!replaced) return Err(std::move(replaced).error());
      content = std::move(replaced).value();
    }
    if (content == *read) continue;
    if (auto written = detail_lighting::replace_file_contents(*path, content); !written) {
      return Err(detail_lighting::path_error("material_unwritable", entry.material, written.error()));
    }
  }
  return {};
}

Result<void, AppErrorV1> verify_material_light_limits(const std::filesystem::path& root,
                                                      const std::vector<LightingEntry>& entries) {
  for (const auto& entry : entries) {
    auto bytes = detail_lighting::read_material(root, entry.material);
    if (!bytes) return Err(std::move(bytes).error());
    const auto min = find_material_float_property(*bytes, kLightMinProperty);
    const auto max = find_material_float_property(*bytes, kLightMaxProperty);
    // Compares by value, so a file that spells 1 as "1.0" still passes. A limit line that is
    // missing or appears twice fails the check.
    if (!min || !max || !lighting_values_equal(*min, entry.proposed.min) ||
        !lighting_values_equal(*max, entry.proposed.max)) {
      return Err(new_yox_production_error(
          "lighting_unverified", fmt::format("{} does not hold the reviewed lighting limits.", entry.material)));
    }
  }
  return {};
}

std::vector<MaterialLighting> read_current_material_lighting(const ProductionRun& line) {
  auto uses = read_material_use_facts(line);
  if (!uses) return {};
  auto limits = read_material_light_limits(common::path_from_utf8(line.project_root), *uses);
  // One unreadable material empties the whole result, not just its own row.
  if (!limits) return {};
  std::vector<MaterialLighting> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& use : *uses) {
    // insert reports whether the path is new, so repeated uses are dropped while the order of
    // first use is kept.
    if (!seen.insert(use.material).second) continue;
    const MaterialLightLimits& own = limits->find(use.material)->second;
    // No defaults are filled in here: a material with just one of the limits is left out.
    if (own.liltoon && own.min && own.max) out.push_back({use.material, *own.min, *own.max});
  }
  return out;
}

}  // namespace kiv::orchestrator
