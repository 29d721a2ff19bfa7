// The selection rules: source choices, the assembly selection against the
// inspected prefabs (in rule order), switch groups, and the comparison with
// the selection the last inspection observed.
#include "orchestrator/yox_production/lines/selection_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "production_service_fixture.hpp"

namespace selection_rules_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::detail_of;

// Builds one observed prefab. Bones are filled in for avatars alone, so a bone target can be
// matched against the chosen Avatar but not against an outfit prefab.
PrefabCandidate candidate(std::string source, std::string path, bool avatar, bool skinned, bool merge = false,
                          bool missing = false) {
  PrefabCandidate c;
  c.source_id = std::move(source);
  c.path = std::move(path);
  c.name = "p";
  c.is_avatar = avatar;
  c.has_skinned_mesh = skinned;
  c.has_merge_armature = merge;
  c.has_missing_scripts = missing;
  if (avatar) c.humanoid_bones = {"Hips", "Head"};
  return c;
}

// The common starting point: one source for each role and, for each rule, a prefab that breaks or
// just satisfies it. The cases below change a fresh copy, so altering an entry here can change
// which rule refuses them.
ProductionRun inspected_line() {
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  line.phase = "ready";
  line.sources = {{"av", SourceRole::Avatar, "Av", "Av", "0", {}},
                  {"o1", SourceRole::Outfit, "O1", "O1", "1", {}},
                  {"o2", SourceRole::Auto, "O2", "O2", "2", {}},
                  {"dep", SourceRole::Dependency, "Dep", "Dep", "3", {}}};
  // Coat is skinned, Hat is static with neither a skinned mesh nor a Merge Armature, and Skirt has
  // a Merge Armature without a skinned mesh. Each Broken prefab has missing scripts, and Dep's
  // prefab is an avatar from a source whose role does not allow it.
  line.prefabs = {candidate("av", "Assets/Av/Av.prefab", true, true),
                  candidate("av", "Assets/Av/Broken.prefab", true, true, false, true),
                  candidate("av", "Assets/Av/NotAvatar.prefab", false, true),
                  candidate("dep", "Assets/Dep/Av.prefab", true, true),
                  candidate("o1", "Assets/O1/Coat.prefab", false, true),
                  candidate("o1", "Assets/O1/Hat.prefab", false, false),
                  candidate("o1", "Assets/O1/Broken.prefab", false, true, false, true),
                  candidate("o2", "Assets/O2/Skirt.prefab", false, false, true),
                  candidate("o2", "Assets/O2/Av.prefab", true, true)};
  return line;
}

// An outfit that is merged, off by default, saved and in no group. The fields are set by position,
// so the order here must follow the struct.
OutfitSelection outfit(std::string source, std::string path, std::string label = "Coat") {
  return {std::move(source), std::move(path), BindingMode::MergeArmature, "", std::move(label), false, true, ""};
}

// Passes with and without full coverage: o1 is an outfit source and o2 an auto one, each with one
// prefab.
AssemblySelection valid_selection() {
  return {"Assets/Av/Av.prefab", {outfit("o1", "Assets/O1/Coat.prefab"), outfit("o2", "Assets/O2/Skirt.prefab")}};
}

// One change to an otherwise valid line and selection, and the outcome it must lead to. An empty
// detail next to a code means that just the code is compared.
struct Case {
  std::string name;
  std::function<void(ProductionRun&, AssemblySelection&)> change;
  std::string code;  // empty: passes
  std::string detail;
};

void run_cases(const std::vector<Case>& cases, bool require_all) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so a change cannot leak into the next one.
    ProductionRun line = inspected_line();
    AssemblySelection selection = valid_selection();
    c.change(line, selection);
    auto checked = validate_assembly_selection(line, selection, require_all);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << (checked ? "" : detail_of(checked.error()));
      continue;
    }
    // A case that passes by mistake ends this function here, so the remaining cases of the list
    // are not run.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, "kiv.yox_production." + c.code);
    if (!c.detail.empty()) {
      EXPECT_EQ(detail_of(checked.error()), c.detail);
    }
  }
}

// Where a case breaks two rules, the expected code shows which one is checked first. The
// assembling case also names an unknown avatar, yet the phase is what refuses it.
TEST(SelectionRules, AssemblySelectionInRuleOrder) {
  // Names the case at the upper limit. 64 copies of one outfit pass the count and are then refused
  // for repeating their source, so the detail differs from the one for 65.
  const std::string sixty_four_outfits = "64 outfits";
  const std::vector<Case> cases = {
      {"valid", [](ProductionRun&, AssemblySelection&) {}, "", ""},
      {"phase assembling wins over everything",
       [](ProductionRun& l, AssemblySelection& s) {
         l.phase = "assembling";
         s.avatar_prefab = "nothing";
       },
       "inspect_required", "Reinspect before planning or assembly."},
      {"phase succeeded", [](ProductionRun& l, AssemblySelection&) { l.phase = "succeeded"; }, "", ""},
      {"avatar not a candidate", [](ProductionRun&, AssemblySelection& s) { s.avatar_prefab = "Assets/X.prefab"; },
       "avatar_invalid", "Select an observed Avatar prefab from the Avatar input."},
      {"avatar candidate not an avatar",
       [](ProductionRun&, AssemblySelection& s) { s.avatar_prefab = "Assets/Av/NotAvatar.prefab"; }, "avatar_invalid",
       ""},
      {"avatar of a dependency source",
       [](ProductionRun&, AssemblySelection& s) { s.avatar_prefab = "Assets/Dep/Av.prefab"; }, "avatar_invalid", ""},
      {"avatar of an auto source", [](ProductionRun&, AssemblySelection& s) { s.avatar_prefab = "Assets/O2/Av.prefab"; },
       "", ""},
      {"avatar with missing scripts",
       [](ProductionRun&, AssemblySelection& s) { s.avatar_prefab = "Assets/Av/Broken.prefab"; }, "missing_scripts",
       "The Avatar has missing scripts. Supply its actual dependencies."},
      {"no outfits", [](ProductionRun&, AssemblySelection& s) { s.outfits.clear(); }, "outfits_invalid",
       "Select the outfit prefabs."},
      {"65 outfits", [](ProductionRun&, AssemblySelection& s) { s.outfits.resize(65, s.outfits[0]); },
       "outfits_invalid", "Select the outfit prefabs."},
      {sixty_four_outfits, [](ProductionRun&, AssemblySelection& s) { s.outfits.resize(64, s.outfits[0]); },
       "outfits_invalid", "Each selected outfit input needs exactly one explicit prefab."},
      {"outfit of the avatar source",
       [](ProductionRun&, AssemblySelection& s) { s.outfits[0] = outfit("av", "Assets/Av/Av.prefab"); },
       "outfits_invalid", "Each selected outfit input needs exactly one explicit prefab."},
      {"outfit not a candidate",
       [](ProductionRun&, AssemblySelection& s) { s.outfits[0].prefab_path = "Assets/O1/Gone.prefab"; },
       "outfit_invalid", "The outfit prefab is not an observed candidate for this source."},
      {"outfit with missing scripts",
       [](ProductionRun&, AssemblySelection& s) { s.outfits[0].prefab_path = "Assets/O1/Broken.prefab"; },
       "missing_scripts", "An outfit has missing scripts. Supply its dependencies."},
      {"label of 80 characters", [](ProductionRun&, AssemblySelection& s) { s.outfits[0].toggle_name = std::string(80, 'a'); },
       "", ""},
      {"label of 80 non-ASCII characters",
       [](ProductionRun&, AssemblySelection& s) {
         s.outfits[0].toggle_name.clear();
         // Each character added is three bytes long, so the label has 80 characters in 240 bytes.
         // It passes because the limit counts characters, not bytes.
         for (int i = 0; i < 80; ++i) s.outfits[0].toggle_name += "\xE3\x81\x82";
       },
       "", ""},
      {"label of 81 characters", [](ProductionRun&, AssemblySelection& s) { s.outfits[0].toggle_name = std::string(81, 'a'); },
       "menu_invalid", "Switch labels must be short, single-line text."},
      {"label with a line break", [](ProductionRun&, AssemblySelection& s) { s.outfits[0].toggle_name = "a\nb"; },
       "menu_invalid", "Switch labels must be short, single-line text."},
      {"label with a tab", [](ProductionRun&, AssemblySelection& s) { s.outfits[0].toggle_name = "a\tb"; },
       "menu_invalid", ""},
      {"empty label", [](ProductionRun&, AssemblySelection& s) { s.outfits[0].toggle_name = ""; }, "", ""},
      {"bone attachment of a skinned prefab on a humanoid bone",
       [](ProductionRun&, AssemblySelection& s) {
         // Head is an observed bone, so the refusal comes from the prefab: Coat has a skinned mesh
         // and is not a static accessory.
         s.outfits[0].mode = BindingMode::AttachToBone;
         s.outfits[0].bone = "Head";
       },
       "binding_invalid", "Bone attachment needs a static accessory and an observed humanoid bone."},
      {"static hat on the head",
       [](ProductionRun&, AssemblySelection& s) {
         // Hat is static and Head is among the bones of the chosen Avatar, so both conditions for
         // an attachment hold.
         s.outfits[0] = outfit("o1", "Assets/O1/Hat.prefab");
         s.outfits[0].mode = BindingMode::AttachToBone;
         s.outfits[0].bone = "Head";
       },
       "", ""},
      {"static hat on an unknown bone",
       [](ProductionRun&, AssemblySelection& s) {
         s.outfits[0] = outfit("o1", "Assets/O1/Hat.prefab");
         s.outfits[0].mode = BindingMode::AttachToBone;
         // The prefab is as valid as in the case before, but the Avatar lists just Hips and Head.
         s.outfits[0].bone = "Tail";
       },
       "binding_invalid", "Bone attachment needs a static accessory and an observed humanoid bone."},
      {"static hat merged", [](ProductionRun&, AssemblySelection& s) { s.outfits[0] = outfit("o1", "Assets/O1/Hat.prefab"); },
       "binding_invalid", "A static accessory needs an explicit bone target."},
      {"merge armature without skinned mesh",
       [](ProductionRun&, AssemblySelection& s) { s.outfits[1].bone = "ignored"; }, "", ""},
      // A Merge Armature prefab is merged wherever it hangs.
      {"a Merge Armature prefab on a bone",
       [](ProductionRun&, AssemblySelection& s) {
         // Skirt has no skinned mesh, so a check for that alone would let it through as a static
         // accessory.
         s.outfits[1].mode = BindingMode::AttachToBone;
         s.outfits[1].bone = "Head";
       },
       "binding_invalid", "Bone attachment needs a static accessory and an observed humanoid bone."},
      {"an unsaved state without a switch",
       [](ProductionRun&, AssemblySelection& s) {
         // A saved state means nothing without a switch, so the combination is accepted and not
         // reported as a conflict.
         s.outfits[0].toggle_name = "";
         s.outfits[0].saved = false;
       },
       "", ""},
  };
  // With false, an outfit source that has no prefab chosen is not reported. The coverage cases
  // below turn that rule on.
  run_cases(cases, false);

  // Full coverage asks for a prefab from each source with the role outfit. Dropping the last entry
  // leaves out o2, an auto source, and passes; dropping the first leaves out o1 and is refused.
  const std::vector<Case> coverage = {
      {"every outfit source chosen", [](ProductionRun&, AssemblySelection&) {}, "", ""},
      {"an auto source left out", [](ProductionRun&, AssemblySelection& s) { s.outfits.pop_back(); }, "", ""},
      {"an outfit source left out", [](ProductionRun&, AssemblySelection& s) { s.outfits.erase(s.outfits.begin()); },
       "outfits_invalid", "Some selected outfit inputs have no confirmed prefab."},
  };
  run_cases(coverage, true);
}

TEST(SelectionRules, SwitchGroups) {
  // The outfits share one source and prefab, which the assembly rules would refuse. The group
  // rules look at group, label and default state, so that does not matter here.
  auto grouped = [](std::string group, std::string label, bool active) {
    OutfitSelection o = outfit("o1", "Assets/O1/Coat.prefab", std::move(label));
    o.group = std::move(group);
    o.active = active;
    return o;
  };
  struct GroupCase {
    std::string name;
    std::vector<OutfitSelection> outfits;
    std::string detail;  // empty: passes
  };
  // The name must have 1 to 32 characters from the allowed set, so 32 pass and 33 fail. Three
  // spaces count as no label. Group names are case-sensitive: "Tops" and "tops" may each have an
  // active switch, while two active ones in "Tops" may not.
  const std::vector<GroupCase> cases = {
      {"Tops_1", {grouped("Tops_1", "a", true)}, ""},
      {"33 characters", {grouped(std::string(33, 'a'), "a", false)},
       "A switch group name is 1-32 letters, digits, '_' or '-'."},
      {"32 characters", {grouped(std::string(32, 'a'), "a", false)}, ""},
      {"a space", {grouped("To ps", "a", false)}, "A switch group name is 1-32 letters, digits, '_' or '-'."},
      {"non-ASCII", {grouped("T\xC3\xB6ps", "a", false)}, "A switch group name is 1-32 letters, digits, '_' or '-'."},
      {"blank label", {grouped("Tops", "   ", false)}, "Only an outfit with a switch can join a switch group."},
      {"two active", {grouped("Tops", "a", true), grouped("Tops", "b", false), grouped("Tops", "c", true)},
       "At most one switch of a group can be on by default."},
      {"one active, several inactive",
       {grouped("Tops", "a", true), grouped("Tops", "b", false), grouped("Tops", "c", false)}, ""},
      {"Tops and tops differ", {grouped("Tops", "a", true), grouped("tops", "b", true)}, ""},
      {"no group, blank label", {grouped("", "", true), grouped("", "", true)}, ""},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_selection_switch_groups(c.outfits);
    // The same outfits are rebuilt as recipe outfits with the three fields that the group rules
    // need. Both validators must agree on what passes, so a rule changed in one has to be changed
    // in the other.
    std::vector<RecipeOutfit> recipe_outfits;
    for (const OutfitSelection& o : c.outfits) {
      RecipeOutfit r;
      r.toggle_name = o.toggle_name;
      r.active = o.active;
      r.group = o.group;
      recipe_outfits.push_back(r);
    }
    auto recipe_checked = validate_outfit_switch_groups(recipe_outfits);
    EXPECT_EQ(static_cast<bool>(checked), c.detail.empty());
    EXPECT_EQ(static_cast<bool>(recipe_checked), c.detail.empty());
    // The code and text are compared for the selection validator; for the recipe one it is enough
    // that it refuses.
    if (!checked) {
      EXPECT_EQ(checked.error().code, "kiv.yox_production.menu_invalid");
      EXPECT_EQ(detail_of(checked.error()), c.detail);
    }
  }
}

TEST(SelectionRules, SourceChoices) {
  struct ChoiceCase {
    std::string name;
    std::vector<SourceChoice> choices;
    std::string detail;
  };
  const std::string roles = "Select one Avatar package and at least one outfit package.";
  const std::string ids = "Duplicate or empty source identity.";
  // An auto source may turn out to be either role, so a single one is enough. It does not excuse a
  // second avatar. Roles are checked before identities: an empty id on a lone dependency reports
  // the roles, and the same id on an avatar next to an outfit reports the identity.
  const std::vector<ChoiceCase> cases = {
      {"a single auto", {{"a", SourceRole::Auto}}, ""},
      {"avatar and outfit", {{"a", SourceRole::Avatar}, {"b", SourceRole::Outfit}, {"c", SourceRole::Dependency}}, ""},
      {"none", {}, roles},
      {"avatar and dependency", {{"a", SourceRole::Avatar}, {"b", SourceRole::Dependency}}, roles},
      {"two avatars with an auto", {{"a", SourceRole::Avatar}, {"b", SourceRole::Avatar}, {"c", SourceRole::Auto}}, roles},
      {"outfits only", {{"a", SourceRole::Outfit}}, roles},
      {"empty id after the roles passed", {{"", SourceRole::Avatar}, {"b", SourceRole::Outfit}}, ids},
      {"empty id, roles failing", {{"", SourceRole::Dependency}}, roles},
      {"repeated id", {{"a", SourceRole::Avatar}, {"a", SourceRole::Outfit}}, ids},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_production_source_choices(c.choices);
    // Stops at the first wrong outcome, because the error is read just below.
    ASSERT_EQ(static_cast<bool>(checked), c.detail.empty());
    if (!checked) {
      EXPECT_EQ(checked.error().code, "kiv.yox_production.sources_invalid");
      EXPECT_EQ(detail_of(checked.error()), c.detail);
    }
  }
  std::vector<SourceChoice> many(65, {"x", SourceRole::Auto});
  // Distinct ids from s0 to s64, so the 65 choices are refused for their number and not as
  // duplicates. Removing one leaves 64, which pass.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].source_id = "s" + std::to_string(i);
  EXPECT_FALSE(validate_production_source_choices(many));
  many.pop_back();
  EXPECT_TRUE(validate_production_source_choices(many));
}

// An inspected line whose last result holds this selection as the one seen in the project. The
// result is replaced as a whole, so it has no other facts.
ProductionRun observed_line(const AssemblySelection& observed) {
  ProductionRun line = inspected_line();
  line.result = Value::object();
  line.result["facts"]["observedSelection"] = kiv::json::to_value(observed);
  return line;
}

// The comparison depends on the observed Avatar. With the same Avatar, existing outfits and
// switches must be kept; with another one, or with nothing observed, the full coverage rule
// applies instead.
TEST(SelectionRules, AgainstTheObservedSelection) {
  const AssemblySelection observed = valid_selection();
  // Returns the detail text of the error, or an empty string when the check passed.
  auto code_of = [](const kiv::Result<void, AppErrorV1>& r) { return r ? std::string() : detail_of(r.error()); };

  // Damaged facts win over the phase rule.
  ProductionRun damaged = inspected_line();
  damaged.phase = "assembling";
  // avatarPrefab is a number where a string is expected and outfits is missing, so the observed
  // selection cannot be read.
  damaged.result = Value::parse(R"({"facts":{"observedSelection":{"avatarPrefab":1}}})");
  EXPECT_EQ(code_of(validate_selection_against_observed(damaged, observed)),
            "Current Avatar relationships need inspection.");
  // An observation that cannot be read does not count as a different Avatar.
  EXPECT_FALSE(observed_avatar_prefab_differs(damaged, observed));

  // Same Avatar: dropping or retargeting an outfit, or clearing its label.
  const ProductionRun line = observed_line(observed);
  // Removes Coat and with it the outfit source o1. The later checks use this same selection to
  // show that full coverage refuses it too, with another text.
  AssemblySelection dropped = observed;
  dropped.outfits.erase(dropped.outfits.begin());
  EXPECT_EQ(code_of(validate_selection_against_observed(line, dropped)),
            "An existing outfit cannot be removed by omitting it from the selection.");
  // Hat on Head is a valid attachment by itself, so the refusal can come just from the change of
  // prefab and binding for o1.
  AssemblySelection retargeted = observed;
  retargeted.outfits[0].prefab_path = "Assets/O1/Hat.prefab";
  retargeted.outfits[0].mode = BindingMode::AttachToBone;
  retargeted.outfits[0].bone = "Head";
  auto target = validate_selection_against_observed(line, retargeted);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().code, "kiv.yox_production.outfit_target_changed");
  AssemblySelection cleared = observed;
  // One space is treated like an empty label, so it counts as removing the switch that Skirt
  // already has.
  cleared.outfits[1].toggle_name = " ";
  EXPECT_EQ(code_of(validate_selection_against_observed(line, cleared)),
            "An existing switch cannot be removed by clearing its name.");
  // Repeating the observed selection unchanged is allowed.
  EXPECT_TRUE(validate_selection_against_observed(line, observed));

  // Another Avatar: the removal rule gives way to full coverage.
  ProductionRun other = observed_line({"Assets/O2/Av.prefab", observed.outfits});
  // Leaves out Skirt from the auto source o2. With the same Avatar that would be a removal, but
  // here the observed Avatar is another one and coverage does not require auto sources.
  AssemblySelection dropped_auto = observed;
  dropped_auto.outfits.pop_back();
  EXPECT_TRUE(validate_selection_against_observed(other, dropped_auto));
  EXPECT_TRUE(observed_avatar_prefab_differs(other, dropped_auto));
  EXPECT_EQ(code_of(validate_selection_against_observed(other, dropped)),
            "Some selected outfit inputs have no confirmed prefab.");

  // No observed selection: full coverage.
  EXPECT_EQ(code_of(validate_selection_against_observed(inspected_line(), dropped)),
            "Some selected outfit inputs have no confirmed prefab.");
  // The auto source may be missing here as well, just as it may be when the Avatar changes.
  EXPECT_TRUE(validate_selection_against_observed(inspected_line(), dropped_auto));
  // With nothing observed there is no Avatar to differ from, so the answer is false and not true.
  EXPECT_FALSE(observed_avatar_prefab_differs(inspected_line(), dropped));
}

// A match needs a recorded selection, a readable observed one with the same content, and a sign
// that the line was assembled. Each part is taken away in turn.
TEST(SelectionRules, RecordedSelectionMatchesObserved) {
  AssemblySelection recorded = valid_selection();
  AssemblySelection reordered = recorded;
  // The observed outfits are in the opposite order, so the match must not depend on position.
  std::swap(reordered.outfits[0], reordered.outfits[1]);
  ProductionRun line = observed_line(reordered);
  line.selection = recorded;
  EXPECT_FALSE(recorded_selection_matches_observed(line));  // not assembled yet
  // A succeeded assembly step is enough as that sign, even though completed_at is not set.
  line.steps = {{"assembly", "Bind", "succeeded", "", std::nullopt, std::nullopt}};
  EXPECT_TRUE(recorded_selection_matches_observed(line));
  // The step is removed again so that completed_at has to count without it.
  line.steps.clear();
  line.completed_at = "2026-03-01T11:00:00.000Z";
  EXPECT_TRUE(recorded_selection_matches_observed(line));

  ProductionRun changed = line;
  // This outfit has a switch, so its saved state matters and the difference breaks the match.
  changed.selection->outfits[0].saved = false;
  EXPECT_FALSE(recorded_selection_matches_observed(changed));
  ProductionRun shorter = line;
  shorter.selection->outfits.pop_back();
  EXPECT_FALSE(recorded_selection_matches_observed(shorter));
  ProductionRun unrecorded = line;
  unrecorded.selection.reset();
  EXPECT_FALSE(recorded_selection_matches_observed(unrecorded));
  ProductionRun damaged = line;
  // An empty array has none of the two values that a selection needs, so it cannot be read and the
  // answer is false.
  damaged.result = Value::parse(R"({"facts":{"observedSelection":[]}})");
  EXPECT_FALSE(recorded_selection_matches_observed(damaged));
}

// What Unity shows for a requested outfit is compared in the fields that
// apply to it: an outfit without a switch has neither label nor saved state,
// a merged one no bone. The assembly makes nothing else of them.
TEST(SelectionRules, OutfitShownAsRequestedComparesWhatApplies) {
  // Coat has a switch and is merged; hat has no switch and hangs on a bone. Between them they
  // cover each field that may or may not apply.
  const OutfitSelection coat = outfit("o1", "Assets/O1/Coat.prefab");
  OutfitSelection hat = outfit("o1", "Assets/O1/Hat.prefab", "");
  hat.mode = BindingMode::AttachToBone;
  hat.bone = "Head";
  struct ShownCase {
    const char* name;
    OutfitSelection requested;
    std::function<void(OutfitSelection&)> seen;  // Unity's observation of `requested`
    bool shown;
  };
  // Takes the outfit by value and returns the changed copy, so coat and hat stay as they are for
  // the later cases.
  const auto with = [](OutfitSelection o, const std::function<void(OutfitSelection&)>& change) {
    change(o);
    return o;
  };
  // Saved differs in the first "unsaved" cases without harm because no switch is asked for or
  // shown; with the label "Coat" the same difference counts. Likewise Hips against no bone is
  // ignored for a merged outfit, while Head against Spine is not for an attachment.
  const std::vector<ShownCase> cases = {
      {"as asked", coat, [](OutfitSelection&) {}, true},
      {"unsaved without a switch", with(coat, [](OutfitSelection& o) { o.toggle_name = ""; o.saved = false; }),
       [](OutfitSelection& o) { o.saved = true; }, true},
      {"unsaved with a blank label", with(coat, [](OutfitSelection& o) { o.toggle_name = "  "; o.saved = false; }),
       [](OutfitSelection& o) { o.toggle_name = ""; o.saved = true; }, true},
      {"unsaved behind a switch shown saved", with(coat, [](OutfitSelection& o) { o.saved = false; }),
       [](OutfitSelection& o) { o.saved = true; }, false},
      {"a switch asked for, none shown", coat, [](OutfitSelection& o) { o.toggle_name = ""; }, false},
      {"no switch asked for, one shown", with(coat, [](OutfitSelection& o) { o.toggle_name = ""; }),
       [](OutfitSelection& o) { o.toggle_name = "Coat"; }, false},
      {"a bone of a merged outfit", with(coat, [](OutfitSelection& o) { o.bone = "Hips"; }),
       [](OutfitSelection& o) { o.bone = ""; }, true},
      {"another bone of an attachment", hat, [](OutfitSelection& o) { o.bone = "Spine"; }, false},
      {"an attachment shown merged", hat,
       [](OutfitSelection& o) {
         // Mode and bone change together, as an observed merge has no bone. The mode alone already
         // makes the two differ.
         o.mode = BindingMode::MergeArmature;
         o.bone = "";
       },
       false},
      {"another default state", coat, [](OutfitSelection& o) { o.active = !o.active; }, false},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The observation starts from the requested outfit, so the two differ in nothing but what the
    // case changes.
    const OutfitSelection seen = with(c.requested, c.seen);
    EXPECT_EQ(outfit_shows_as_requested(c.requested, seen), c.shown);
    // A whole selection in any order; one outfit more or less is another one.
    const AssemblySelection requested{"Assets/Av/Av.prefab", {c.requested, outfit("o2", "Assets/O2/Skirt.prefab")}};
    // The second outfit is the same on both sides and listed first here, so the result for the
    // whole selection must equal that of the single outfit.
    const AssemblySelection observed{"Assets/Av/Av.prefab", {outfit("o2", "Assets/O2/Skirt.prefab"), seen}};
    EXPECT_EQ(selection_shows_as_requested(requested, observed), c.shown);
    // Skirt is missing from this observation, so it is refused even in the cases where the first
    // outfit shows as requested.
    EXPECT_FALSE(selection_shows_as_requested(requested, {"Assets/Av/Av.prefab", {seen}}));
  }
}

}  // namespace selection_rules_test
