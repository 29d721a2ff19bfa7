// The expression-parameter estimate of a selection and its budget view:
// status edges, shared and per-instance names, switches and groups, and
// evidence that makes the estimate unknown.
#include "orchestrator/yox_production/analyses/budget_estimate.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace budget_estimate_test {

namespace ko = kiv::orchestrator;
using kiv::json::Value;

// Makes a candidate whose evidence is complete: parameters observed, no component entries, no
// unresolved prefixes, not truncated. A test then spoils just the part it is about. Passing no
// parameters still gives a budget, which differs from having none at all.
ko::PrefabCandidate candidate(const std::string& source, const std::string& path, bool is_avatar,
                              std::vector<ko::ParameterEntry> parameters = {}) {
  ko::PrefabCandidate c;
  c.source_id = source;
  c.path = path;
  c.name = source + "-name";
  c.is_avatar = is_avatar;
  c.parameter_budget = ko::ParameterBudget{true, std::move(parameters), {}, 0, false};
  return c;
}

// Gives 8 * eights + ones bits. Names must differ, because a shared name is charged once: the
// one-bit entries get an extra "b", so 231 bits become p0 to p27 (224) and pb0 to pb6 (7). The
// false marks each name as shared and not per instance.
std::vector<ko::ParameterEntry> bits_of(int eights, int ones, const std::string& prefix = "p") {
  std::vector<ko::ParameterEntry> out;
  for (int i = 0; i < eights; ++i) out.push_back({prefix + std::to_string(i), 8, false});
  for (int i = 0; i < ones; ++i) out.push_back({prefix + "b" + std::to_string(i), 1, false});
  return out;
}

// The prefab path is built the way the tests write their candidates' paths, so an outfit finds its
// candidate when both use the same source. An empty toggle means no switch and an empty group
// means no group.
ko::OutfitSelection outfit(const std::string& source, const std::string& toggle = "", const std::string& group = "") {
  ko::OutfitSelection o;
  o.source_id = source;
  o.prefab_path = "Assets/" + source + ".prefab";
  o.toggle_name = toggle;
  o.group = group;
  return o;
}

TEST(ParameterBudgetEstimate, StatusEdges) {
  // Each pair of neighbours straddles a change of status. The limit of 256 itself is still
  // near_limit; 257 is the first value over it.
  const std::vector<std::pair<int, std::string>> cases = {
      {230, "fits"}, {231, "near_limit"}, {256, "near_limit"}, {257, "over_limit"}};
  for (const auto& [bits, status] : cases) {
    SCOPED_TRACE(bits);
    const std::vector<ko::PrefabCandidate> prefabs = {
        candidate("av", "Assets/av.prefab", true, bits_of(bits / 8, bits % 8))};
    // With no outfits selected, the avatar's own parameters are the whole estimate.
    const Value view = ko::build_parameter_budget_view(prefabs, {"Assets/av.prefab", {}});
    EXPECT_EQ(view["status"], status);
    EXPECT_EQ(view["estimateBits"], bits);
    EXPECT_EQ(view["sources"].size(), 1u);  // nothing from components: a single item
  }
}

TEST(ParameterBudgetEstimate, SharedUniqueAndSwitches) {
  std::vector<ko::PrefabCandidate> prefabs = {
      candidate("av", "Assets/av.prefab", true, {{"Shared", 8, false}}),
      candidate("a", "Assets/a.prefab", false, {{"Shared", 8, false}, {"Glow", 1, false}}),
      candidate("b", "Assets/b.prefab", false, {{"Glow", 1, false}, {"Inst", 8, true}}),
      candidate("c", "Assets/c.prefab", false, {{"Inst", 8, true}}),
      candidate("d", "Assets/d.prefab", false),
      candidate("e", "Assets/e.prefab", false),
  };
  // Component parameters are counted apart from the avatar's expression parameters, so Comp must
  // show up in avatar_component_bits and not in avatar_bits.
  prefabs[0].parameter_budget->ma_components = {{"Root", {{"Comp", 1, false}}}};
  // The avatar's 2 and outfit a's 3 add up to the 5 expected below. They are reported beside the
  // estimate and add no bits to it.
  prefabs[0].parameter_budget->unresolved_prefix_configs = 2;
  prefabs[1].parameter_budget->unresolved_prefix_configs = 3;
  // Outfit c sits in "tops" with a blank toggle, which makes three members but two switches. The
  // last outfit has no candidate: it gets no entry, and the estimate stays available without it.
  const ko::AssemblySelection selection{
      "Assets/av.prefab",
      {outfit("a", "Coat", "tops"), outfit("b", "Vest", "tops"), outfit("c", " ", "tops"), outfit("d", "Hat"),
       outfit("e", "Scarf", "solo"), outfit("missing", "X")}};
  const ko::ParameterBudgetEstimate estimate = ko::estimate_parameter_budget(prefabs, selection);
  ASSERT_TRUE(estimate.available);
  EXPECT_EQ(estimate.avatar_bits, 8u);
  EXPECT_EQ(estimate.avatar_component_bits, 1u);
  // Stops the test before the loop below could index past the end. Entries follow the order of the
  // selection, since bits is compared by position.
  ASSERT_EQ(estimate.outfits.size(), 5u);
  // a: Shared already charged, Glow 1, group "tops" (two switches) 8.
  // b: Glow already charged, Inst 8, group charged. c: Inst again 8, blank
  // switch. d: 1 for its switch. e: a group of one switch, 1.
  const std::vector<std::uint32_t> bits = {9, 8, 8, 1, 1};
  for (std::size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(estimate.outfits[i].bits, bits[i]) << i;
  // The first 9 is the avatar's 8 bits plus 1 from its component; the rest are the five outfits,
  // 36 in all.
  EXPECT_EQ(estimate.total_bits, 9u + 9 + 8 + 8 + 1 + 1);
  EXPECT_EQ(estimate.total_unresolved_prefix_configs, 5u);

  const Value view = ko::build_parameter_budget_view(prefabs, selection);
  EXPECT_EQ(kiv::json::write_compact(view["sources"][1]),
            R"({"kind":"ma_parameters","origin":"avatar_base","name":"av-name","bits":1})");
  // Two items for the avatar, its parameters and its components, come before one for each of the
  // five counted outfits. Index 2 is therefore the first outfit.
  EXPECT_EQ(view["sources"].size(), 7u);
  EXPECT_EQ(view["unresolvedPrefixConfigs"], 5);
  EXPECT_EQ(view["sources"][2]["origin"], "selected_outfit");
}

TEST(ParameterBudgetEstimate, MissingEvidenceIsUnknown) {
  const std::vector<ko::PrefabCandidate> good = {candidate("av", "Assets/av.prefab", true, bits_of(1, 0)),
                                                 candidate("a", "Assets/a.prefab", false)};
  const ko::AssemblySelection selection{"Assets/av.prefab", {outfit("a")}};
  // Shows that the unspoiled input gives an estimate, so each unknown below comes from its spoiler
  // alone.
  ASSERT_TRUE(ko::estimate_parameter_budget(good, selection).available);
  // Each spoiler breaks one thing in the avatar or in the outfit. The last one moves the avatar's
  // path, so the selected prefab is no longer found. None of the lambdas captures, which lets them
  // convert to plain function pointers.
  const std::vector<void (*)(std::vector<ko::PrefabCandidate>&)> spoilers = {
      [](auto& p) { p[0].parameter_budget->expression_parameters_observed = false; },
      [](auto& p) { p[0].parameter_budget->truncated = true; },
      [](auto& p) { p[1].parameter_budget->truncated = true; },
      [](auto& p) { p[1].parameter_budget.reset(); },
      [](auto& p) { p[0].path = "Assets/other.prefab"; },
  };
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    auto prefabs = good;
    spoilers[i](prefabs);
    // Comparing the full text also fixes the key order and shows that an unknown estimate reports
    // 0 bits and no sources, never a partial sum.
    EXPECT_EQ(kiv::json::write_compact(ko::build_parameter_budget_view(prefabs, selection)),
              R"({"schemaVersion":"0.1","limitBits":256,"status":"unknown","estimateBits":0,)"
              R"("evidence":"unity_source_estimate","sources":[],"unresolvedPrefixConfigs":0})")
        << i;
  }
}

TEST(ParameterBudgetEstimate, ReceiptContract) {
  std::vector<ko::PrefabCandidate> prefabs = {candidate("av", "Assets/av.prefab", true, bits_of(0, 256))};
  prefabs.push_back(candidate("x", "Assets/x.prefab", false));
  // A candidate without any budget passes this check, although selecting it would make the
  // estimate unknown.
  prefabs[1].parameter_budget.reset();
  EXPECT_TRUE(ko::check_candidate_parameter_budgets(prefabs));
  // Goes from 256 one-bit parameters to 257, so the number of entries and the sum of bits pass 256
  // together.
  prefabs[0].parameter_budget->expression_parameters.push_back({"one-too-many", 1, false});
  auto refused = ko::check_candidate_parameter_budgets(prefabs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.receipt_invalid");
}

}  // namespace budget_estimate_test
