// Outfit selection equality, the face-tracking menu choice, the removal
// inventory lookup and the release of a line's Unity progress entry.
#include "orchestrator/yox_production/lines/line_lookups.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace line_lookups_test {

using namespace kiv::orchestrator;

// Checks lookups that answer with a pointer to the matching element, or null, along with the
// equality of outfit selections and the guard that takes a progress entry out of its table. Menu
// is a type of this test's own, so choose_face_tracking_menu has to work with whatever menu type
// has these three fields. Results are compared by address, which tells apart elements that share
// an id. The progress test runs in a fixed order, because its last step leaves the table unusable.
struct Menu {
  std::string id;
  std::string source_id;
  std::string script_path;
};

TEST(LineLookups, OutfitSelectionEquality) {
  const OutfitSelection base{"s2", "Assets/Coat.prefab", BindingMode::MergeArmature, "", "Coat", true, true, ""};
  struct Change {
    const char* name;
    void (*apply)(OutfitSelection&);
  };
  // Every change must give a value that base does not have, or the check below would fail for the
  // wrong reason. Text is compared exactly: "coat" differs from "Coat", and a single space differs
  // from an empty group.
  const std::vector<Change> changes = {
      {"saved", [](OutfitSelection& o) { o.saved = false; }},
      {"toggle letter case", [](OutfitSelection& o) { o.toggle_name = "coat"; }},
      {"group", [](OutfitSelection& o) { o.group = " "; }},
      {"mode", [](OutfitSelection& o) { o.mode = BindingMode::AttachToBone; }},
      {"bone", [](OutfitSelection& o) { o.bone = "Head"; }},
      {"active", [](OutfitSelection& o) { o.active = false; }},
      {"source", [](OutfitSelection& o) { o.source_id = "s3"; }},
      {"prefab", [](OutfitSelection& o) { o.prefab_path = "Assets/Coat .prefab"; }},
  };
  EXPECT_TRUE(outfit_selections_equal(base, base));
  for (const auto& change : changes) {
    // A fresh copy for each change, so the two selections differ in one field only.
    OutfitSelection other = base;
    change.apply(other);
    EXPECT_FALSE(outfit_selections_equal(base, other)) << change.name;
  }
  AssemblySelection selection{"Assets/A.prefab", {base}};
  AssemblySelection copy = selection;
  // The copy owns its outfits, so adding one to it leaves the original with a single entry.
  copy.outfits.push_back(base);
  EXPECT_EQ(selection.outfits.size(), 1U);
}

TEST(LineLookups, FaceTrackingMenuAndRemovalInventory) {
  const std::vector<PreparedSource> sources = {
      {"s1", SourceRole::Avatar, "Mika", "Mika", "0f", {"Assets/Mika/FT/Patch.cs"}},
      {"s2", SourceRole::Outfit, "Coat", "Coat", "1f", {"Assets/Coat/Coat.prefab"}},
      {"s2", SourceRole::Outfit, "Coat", "Coat", "1f", {"Assets/Coat/FT/Patch.cs"}},
  };
  const std::vector<Menu> menus = {
      {"ft", "s2", "Assets/Mika/FT/Patch.cs"},  // the path is another source's
      {"ft", "s2", "Assets/Coat/FT/Patch.cs"},  // held by the second source with the id
      {"ft", "s1", "Assets/Mika/FT/Patch.cs"},
  };
  // menus[0] names source s2 with a script that only s1 holds, so it is passed over. menus[1]
  // matches, but only if the search goes on past the first source with the id s2. menus[2] would
  // match too, but comes later.
  EXPECT_EQ(choose_face_tracking_menu(menus, "ft", sources), &menus[1]);
  const std::vector<Menu> case_differs = {{"ft", "s1", "Assets/mika/FT/Patch.cs"}};
  EXPECT_EQ(choose_face_tracking_menu(case_differs, "ft", sources), nullptr);
  EXPECT_EQ(choose_face_tracking_menu(menus, "other", sources), nullptr);
  EXPECT_EQ(choose_face_tracking_menu(menus, "ft", {}), nullptr);

  std::vector<OutfitRemoval> inventories(3);
  inventories[0].source_id = "s1";
  inventories[1].source_id = "s2";
  inventories[2].source_id = "s2";
  // Two inventories have this id and the first one wins.
  EXPECT_EQ(find_outfit_removal(inventories, "s2"), &inventories[1]);
  EXPECT_EQ(find_outfit_removal(inventories, "S2"), nullptr);
}

TEST(LineLookups, ProgressReleaseRemovesItsEntry) {
  ProductionProgressTable table;
  const UnityProgress progress{UnityStage::Importing, 3, 10, "2026-03-01T10:00:00.000Z"};
  table.report("n3-1", progress);
  table.report("n3-2", progress);
  {
    ProductionProgressTable::Release release(table, "n3-1");
    // Locals end in reverse order: the guard moved to goes first, then the one moved from. The
    // entry must be gone after both, and the second ending must do no harm to the rest of the
    // table.
    ProductionProgressTable::Release moved = std::move(release);
  }
  EXPECT_FALSE(table.read("n3-1"));
  EXPECT_EQ(table.read("n3-2"), progress);
  { ProductionProgressTable::Release none(table, "n3-9"); }
  // Releasing "n3-9", which was never reported, changes nothing for the others.
  EXPECT_EQ(table.read("n3-2"), progress);

  // A holder that failed leaves the lock poisoned: the release leaves the
  // entry and does not fail.
  EXPECT_THROW(table.modify([](auto&) { throw std::runtime_error("step failed"); }), std::runtime_error);
  { ProductionProgressTable::Release after(table, "n3-2"); }
  // Reading a poisoned table ends the process, so EXPECT_DEATH runs the read in a child process
  // and looks for the message there. The release above ran in the test's own process, so getting
  // this far shows that it does not end it.
  EXPECT_DEATH(table.read("n3-2"), "Yox progress poisoned");
}

}  // namespace line_lookups_test
