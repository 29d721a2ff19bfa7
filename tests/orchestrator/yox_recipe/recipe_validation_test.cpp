// Recipe validation: each check on both sides of its bound, in a table of
// changes to one valid Recipe, and the order in which the checks run.
#include "orchestrator/yox_recipe/recipe_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace recipe_validation_test {

using namespace kiv::orchestrator;

// Runs the Recipe validator over a table of small changes to a known valid Recipe and compares the
// detail text of each refusal. Each row starts from a fresh record, in format 0.5 or 0.4, applies
// its change and names the expected message, or none if the result is still valid. The helper here
// takes that text out of the error, since the refusals share one error code. Two further tests
// cover which of several faults is reported and which number texts are accepted.
inline std::string detail_text(const AppErrorV1& error) {
  if (!error.params) return "";
  const auto it = error.params->find("detail");
  return it == error.params->end() ? "" : std::get<std::string>(it->second);
}

inline std::string hex(char c) { return std::string(64, c); }

// A valid "0.5" Recipe with adjustments (optimizer off).
inline ProductionRecipe valid_recipe() {
  ProductionRecipe r;
  r.format_version = "0.5";
  r.recipe_id = "recipe-1";
  r.title = "Winter look";
  r.editor_version = "2022.3.22f1";
  // Three materials, so that the avatar and the two outfits each have their own; two outfits of
  // one material would be refused.
  r.materials = {{"material-1", "Mika.unitypackage", hex('a'), "1234567"},
                 {"material-2", "Coat.unitypackage", hex('b'), std::nullopt},
                 {"material-3", "Hat.unitypackage", hex('c'), std::nullopt}};
  r.avatar = {"material-1", "Assets/Mika/Mika.prefab", std::string(32, 'f')};
  // The first outfit merges an armature and may leave the bone empty, while the second attaches to
  // a bone and must name one. Only the first belongs to a switch group, so rows about groups first
  // move the second into "tops".
  r.outfits = {{"material-2", "Assets/Coat/Coat.prefab", std::nullopt, BindingMode::MergeArmature, "", "Coat", true,
                true, "tops"},
               {"material-3", "Assets/Hat/Hat.prefab", std::nullopt, BindingMode::AttachToBone, "Head", "Hat", false,
                true, ""}};
  // Both packages are required: removing either one gives the packages message.
  r.packages = {{"com.vrchat.avatars", "3.7.0"}, {"osmire.dev.modular-avatar", "1.10.0"}};
  RecipeAdjustments a;
  a.lighting = {{"material-1", "Assets/Mika/Body.mat", "0.05", "1"}};
  a.sdk_fixes = {"Fix Write Defaults"};
  FitObject o;
  o.path = "Coat/Sleeve";
  a.fits = {{"material-2", {o}}};
  r.adjustments = a;
  return r;
}

// The same Recipe in format "0.4": "m-" ids, no guids, no lighting ids.
inline ProductionRecipe v04_recipe() {
  ProductionRecipe r = valid_recipe();
  r.format_version = "0.4";
  for (RecipeMaterial& m : r.materials) {
    // In format 0.4 the id is "m-" followed by the material's own sha256, so the first becomes
    // "m-" and 64 times 'a'. The product id must go as well, since 0.4 refuses it.
    m.id = "m-" + m.sha256;
    m.booth_product_id.reset();
  }
  // The ids have just changed, so the avatar, both outfits and the fit must point to the new ones;
  // a leftover "material-1" would name an undeclared material. The guid is dropped because 0.4
  // refuses one.
  r.avatar = {r.materials[0].id, r.avatar.prefab_path, std::nullopt};
  r.outfits[0].material_id = r.materials[1].id;
  r.outfits[1].material_id = r.materials[2].id;
  // Format 0.4 refuses a material id in lighting, while 0.5 requires it.
  r.adjustments->lighting[0].material_id.reset();
  r.adjustments->fits[0].material_id = r.materials[1].id;
  return r;
}

// One row of the table: change edits the base record in place, expected is the full detail text,
// and v04 selects the 0.4 base instead of the 0.5 one.
struct Case {
  std::string name;
  std::function<void(ProductionRecipe&)> change;
  std::string expected;  // empty: valid
  bool v04 = false;
};

// These texts are compared in full, so a reworded message in the validator has to be changed here
// too. Each one covers several conditions, so a row should break just one of them, or its message
// would not show which condition was met.
constexpr const char* kHeader = "Unsupported or malformed Recipe header.";
constexpr const char* kOptimizer = "Recipe formatVersion 0.6 is reserved for lines with Avatar Optimizer enabled.";
constexpr const char* kPin = "Recipe 0.6 requires a pinned com.belvor9.avatar-optimizer dependency.";
constexpr const char* kMaterials = "Recipe material references must identify bounded original packages.";
constexpr const char* kAvatar = "Invalid Avatar reference.";
constexpr const char* kOutfits = "Invalid or ambiguous outfit declaration.";
constexpr const char* kGroups = "Invalid switch group declaration.";
constexpr const char* kPackages = "Recipe dependencies require exact observed package versions.";
constexpr const char* kCounts = "Recipe adjustments exceed their bounds.";
constexpr const char* kLighting = "Recipe lighting adjustments name bounded material paths and serialized values.";
constexpr const char* kSdk = "Recipe SDK fixes name the SDK's exact words.";
constexpr const char* kFits = "Recipe fits reference declared material IDs with bounded object paths.";

// The ids x0, x1 and so on differ, which keeps the duplicate check quiet. The package name and
// hash are the same throughout, and the valid row of 64 materials shows that this is allowed.
std::vector<RecipeMaterial> many_materials(std::size_t n) {
  std::vector<RecipeMaterial> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"x" + std::to_string(i), "P.unitypackage", hex('d'), std::nullopt});
  return out;
}

// Builds the rows from lambdas. Those that use the long texts capture them by value, because the
// locals are gone by the time the rows run.
std::vector<Case> cases() {
  const std::string four_byte = "\xF0\x9F\x98\x80";  // one character, four bytes
  std::string title120;
  // Gives 120 characters in 480 bytes. Its row is valid and one more letter is refused, so the
  // title's bound counts characters, not bytes.
  for (int i = 0; i < 120; ++i) title120 += four_byte;
  const std::string three_byte = "\xE3\x81\x82";
  std::string bone81;
  // Gives 27 characters in 81 bytes. Its row is refused while 80 letters pass, so the bone's bound
  // counts bytes, unlike the title's.
  for (int i = 0; i < 27; ++i) bone81 += three_byte;
  // Letter case matters in some places only: a package may end in ".UNITYPACKAGE", but a lighting
  // path ending in ".MAT" is refused, as are upper-case hashes and guids. Too many lighting
  // entries give the counts message, too many fits the fits message. An empty fit path means the
  // root and is valid. The title literal with the control character is split in two, since the
  // following "b" would otherwise be read as part of the hex escape.
  return {
      {"valid", [](ProductionRecipe&) {}, ""},
      {"valid 0.4", [](ProductionRecipe&) {}, "", true},
      {"format 0.3", [](ProductionRecipe& r) { r.format_version = "0.3"; }, kHeader},
      {"recipe id with underscore", [](ProductionRecipe& r) { r.recipe_id = "recipe_1"; }, kHeader},
      {"recipe id of 100 letters", [](ProductionRecipe& r) { r.recipe_id = std::string(100, 'a'); }, ""},
      {"recipe id of 101 letters", [](ProductionRecipe& r) { r.recipe_id = std::string(101, 'a'); }, kHeader},
      {"title of spaces", [](ProductionRecipe& r) { r.title = "   "; }, kHeader},
      {"title of 120 four-byte characters", [=](ProductionRecipe& r) { r.title = title120; }, ""},
      {"title of 121 characters", [=](ProductionRecipe& r) { r.title = title120 + "a"; }, kHeader},
      {"title with a C1 control", [](ProductionRecipe& r) { r.title = "a\xC2\x85" "b"; }, kHeader},
      {"editor 2022.3.22f1c1", [](ProductionRecipe& r) { r.editor_version = "2022.3.22f1c1"; }, ""},
      {"editor 2022.3.21f1", [](ProductionRecipe& r) { r.editor_version = "2022.3.21f1"; }, kHeader},
      {"64 materials",
       [](ProductionRecipe& r) {
         // With the three materials of the base record, 61 more make exactly 64, the largest
         // number accepted.
         auto extra = many_materials(61);
         r.materials.insert(r.materials.end(), extra.begin(), extra.end());
       },
       ""},
      {"65 materials",
       [](ProductionRecipe& r) {
         // 3 + 62 = 65 is refused with the header message, not the materials one, because the
         // count belongs to the header check.
         auto extra = many_materials(62);
         r.materials.insert(r.materials.end(), extra.begin(), extra.end());
       },
       kHeader},
      {"no outfits", [](ProductionRecipe& r) { r.outfits.clear(); }, kHeader},
      {"0.6 with optimizer off", [](ProductionRecipe& r) { r.format_version = "0.6"; }, kOptimizer},
      {"0.6 without adjustments",
       [](ProductionRecipe& r) {
         r.format_version = "0.6";
         // No adjustments at all counts as the optimizer being off, which 0.6 does not allow.
         r.adjustments.reset();
       },
       kOptimizer},
      {"0.5 with optimizer on", [](ProductionRecipe& r) { r.adjustments->optimizer = true; }, kOptimizer},
      {"0.6 with optimizer, unpinned",
       [](ProductionRecipe& r) {
         // Version and optimizer now agree, so the check goes on to the missing package pin.
         r.format_version = "0.6";
         r.adjustments->optimizer = true;
       },
       kPin},
      {"0.6 with optimizer, pinned",
       [](ProductionRecipe& r) {
         r.format_version = "0.6";
         r.adjustments->optimizer = true;
         // With the pin added to the same two changes, the Recipe becomes valid; 0.6 needs all
         // three together.
         r.packages["com.belvor9.avatar-optimizer"] = "1.8.0";
       },
       ""},
      {"upper-case sha256", [](ProductionRecipe& r) { r.materials[1].sha256[3] = 'A'; }, kMaterials},
      {"0.4 id not m-sha", [](ProductionRecipe& r) { r.materials[0].id = "m-" + hex('e'); }, kMaterials, true},
      {"0.4 with a product id", [](ProductionRecipe& r) { r.materials[0].booth_product_id = "1"; }, kMaterials, true},
      {"0.5 with an m-sha id",
       [](ProductionRecipe& r) {
         // An "m-" id is required in 0.4 but merely allowed in 0.5. The outfit and the fit that
         // used the old id are changed with it, or the row would fail on an unknown reference.
         r.materials[1].id = "m-" + r.materials[1].sha256;
         r.outfits[0].material_id = r.materials[1].id;
         r.adjustments->fits[0].material_id = r.materials[1].id;
       },
       ""},
      {"duplicate material id", [](ProductionRecipe& r) { r.materials[2].id = "material-2"; }, kMaterials},
      {"package suffix in capitals", [](ProductionRecipe& r) { r.materials[1].package_name = "Coat.UNITYPACKAGE"; }, ""},
      {"package name with a slash", [](ProductionRecipe& r) { r.materials[1].package_name = "a/Coat.unitypackage"; },
       kMaterials},
      {"package name without suffix", [](ProductionRecipe& r) { r.materials[1].package_name = "Coat.zip"; }, kMaterials},
      {"product id with leading zero", [](ProductionRecipe& r) { r.materials[0].booth_product_id = "0123"; }, kMaterials},
      {"product id of 20 digits", [](ProductionRecipe& r) { r.materials[0].booth_product_id = std::string(20, '9'); }, ""},
      {"product id of 21 digits", [](ProductionRecipe& r) { r.materials[0].booth_product_id = std::string(21, '9'); },
       kMaterials},
      {"avatar of an unknown material", [](ProductionRecipe& r) { r.avatar.material_id = "material-9"; }, kAvatar},
      {"avatar path not a prefab", [](ProductionRecipe& r) { r.avatar.prefab_path = "Assets/Mika/Mika.fbx"; }, kAvatar},
      {"avatar path with a dot-dot piece", [](ProductionRecipe& r) { r.avatar.prefab_path = "Assets/../M.prefab"; },
       kAvatar},
      {"avatar guid upper-case", [](ProductionRecipe& r) { r.avatar.prefab_guid = std::string(32, 'F'); }, kAvatar},
      {"0.4 avatar with a guid", [](ProductionRecipe& r) { r.avatar.prefab_guid = std::string(32, 'f'); }, kAvatar, true},
      {"two outfits of one material", [](ProductionRecipe& r) { r.outfits[1].material_id = "material-2"; }, kOutfits},
      {"outfit of the avatar's material", [](ProductionRecipe& r) { r.outfits[1].material_id = "material-1"; }, ""},
      {"attach_to_bone without bone", [](ProductionRecipe& r) { r.outfits[1].bone = ""; }, kOutfits},
      {"merge_armature without bone", [](ProductionRecipe& r) { r.outfits[0].bone = ""; }, ""},
      {"bone of 80 letters", [](ProductionRecipe& r) { r.outfits[1].bone = std::string(80, 'B'); }, ""},
      {"bone of 81 bytes", [=](ProductionRecipe& r) { r.outfits[1].bone = bone81; }, kOutfits},
      {"toggle of 81 characters", [](ProductionRecipe& r) { r.outfits[1].toggle_name = std::string(81, 't'); }, kOutfits},
      {"toggle with a newline", [](ProductionRecipe& r) { r.outfits[1].toggle_name = "a\nb"; }, kOutfits},
      {"two active switches of a group",
       [](ProductionRecipe& r) {
         // Sharing the group is not the fault by itself; the row makes both of its switches
         // active.
         r.outfits[1].group = "tops";
         r.outfits[1].active = true;
       },
       kGroups},
      {"group without a switch",
       [](ProductionRecipe& r) {
         r.outfits[1].group = "tops";
         // A name of one space counts as no switch, so the outfit would be in a group with nothing
         // to toggle.
         r.outfits[1].toggle_name = " ";
       },
       kGroups},
      {"no com.vrchat.avatars", [](ProductionRecipe& r) { r.packages.erase("com.vrchat.avatars"); }, kPackages},
      {"no modular avatar", [](ProductionRecipe& r) { r.packages.erase("osmire.dev.modular-avatar"); }, kPackages},
      {"version with build suffix", [](ProductionRecipe& r) { r.packages["com.vrchat.avatars"] = "3.7.0+build.1"; }, ""},
      {"version with a space", [](ProductionRecipe& r) { r.packages["com.vrchat.avatars"] = "3.7 .0"; }, kPackages},
      {"package key without a dot", [](ProductionRecipe& r) { r.packages["vrchat"] = "1"; }, kPackages},
      {"65 packages",
       [](ProductionRecipe& r) {
         // The two base packages and 63 new ones make 65. The keys p.k0 to p.k62 contain a dot, so
         // it is the count that is refused and not the key's form.
         for (int i = 0; i < 63; ++i) r.packages["p.k" + std::to_string(i)] = "1";
       },
       kPackages},
      {"no adjustments", [](ProductionRecipe& r) { r.adjustments.reset(); }, ""},
      {"512 lighting entries",
       [](ProductionRecipe& r) { r.adjustments->lighting.assign(512, r.adjustments->lighting[0]); }, ""},
      {"513 lighting entries",
       [](ProductionRecipe& r) { r.adjustments->lighting.assign(513, r.adjustments->lighting[0]); }, kCounts},
      {"17 SDK fixes", [](ProductionRecipe& r) { r.adjustments->sdk_fixes.assign(17, "Fix"); }, kCounts},
      {"lighting path with a dot piece",
       [](ProductionRecipe& r) { r.adjustments->lighting[0].material = "Assets/./Body.mat"; }, kLighting},
      {"lighting suffix in capitals",
       [](ProductionRecipe& r) { r.adjustments->lighting[0].material = "Assets/Mika/Body.MAT"; }, kLighting},
      {"0.5 lighting without material id",
       [](ProductionRecipe& r) { r.adjustments->lighting[0].material_id.reset(); }, kLighting},
      {"0.4 lighting with material id",
       [](ProductionRecipe& r) { r.adjustments->lighting[0].material_id = r.materials[0].id; }, kLighting, true},
      {"min with a leading zero", [](ProductionRecipe& r) { r.adjustments->lighting[0].min = "01"; }, kLighting},
      {"min negative with fraction and exponent",
       [](ProductionRecipe& r) { r.adjustments->lighting[0].min = "-0.5e+3"; }, ""},
      {"max of 65 bytes", [](ProductionRecipe& r) { r.adjustments->lighting[0].max = std::string(65, '1'); },
       kLighting},
      {"max with a dangling exponent", [](ProductionRecipe& r) { r.adjustments->lighting[0].max = "1e"; }, kLighting},
      {"empty SDK fix", [](ProductionRecipe& r) { r.adjustments->sdk_fixes = {""}; }, kSdk},
      {"SDK fix with NUL", [](ProductionRecipe& r) { r.adjustments->sdk_fixes = {std::string("a\0b", 3)}; }, kSdk},
      {"SDK fix of 601 characters", [](ProductionRecipe& r) { r.adjustments->sdk_fixes = {std::string(601, 'x')}; },
       kSdk},
      {"65 fits", [](ProductionRecipe& r) { r.adjustments->fits.assign(65, r.adjustments->fits[0]); }, kFits},
      {"fit of an unknown material", [](ProductionRecipe& r) { r.adjustments->fits[0].material_id = "nope"; }, kFits},
      {"fit path with an empty piece", [](ProductionRecipe& r) { r.adjustments->fits[0].objects[0].path = "a//b"; },
       kFits},
      {"fit path of the root", [](ProductionRecipe& r) { r.adjustments->fits[0].objects[0].path = ""; }, ""},
      {"fit path of 513 characters",
       [](ProductionRecipe& r) { r.adjustments->fits[0].objects[0].path = std::string(513, 'p'); }, kFits},
      {"2049 fit objects",
       [](ProductionRecipe& r) { r.adjustments->fits[0].objects.assign(2049, r.adjustments->fits[0].objects[0]); },
       kFits},
  };
}

TEST(RecipeValidation, EachCheckOnBothSidesOfItsBound) {
  const std::vector<Case> table = cases();
  for (const Case& c : table) {
    // A new base record for each row keeps one change from leaking into the next.
    ProductionRecipe recipe = c.v04 ? v04_recipe() : valid_recipe();
    c.change(recipe);
    const auto result = validate_production_recipe(recipe);
    if (c.expected.empty()) {
      // The error is read only when there is one; on success the message is an empty text.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : detail_text(result.error()));
    } else {
      // Stops the whole test here, since reading the error of a successful result would not be
      // valid. Rows after a wrongly accepted one are therefore not run.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().code, "kiv.yox_production.recipe_invalid") << c.name;
      // The code is the same for each refused row, so only this text shows that the intended check
      // fired and not another one.
      EXPECT_EQ(detail_text(result.error()), c.expected) << c.name;
    }
  }
}

TEST(RecipeValidation, TheFirstFailedCheckIsReported) {
  ProductionRecipe recipe = valid_recipe();
  // Puts three faults into one record, written in the reverse of the order in which their messages
  // stand above. The repeated outfit material is reported, so the outfit check runs before the
  // package and SDK fix checks. The order between those last two is not settled by this test.
  recipe.adjustments->sdk_fixes = {""};
  recipe.packages.clear();
  recipe.outfits[1].material_id = "material-2";
  const auto result = validate_production_recipe(recipe);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(detail_text(result.error()), kOutfits);
}

TEST(RecipeValidation, NumberTexts) {
  // The accepted texts follow the JSON number grammar: an optional minus, no leading zeros, and at
  // least one digit after a point or an exponent sign. So "-0" and "1E5" pass, while "+1", ".5"
  // and "1." fail. Spaces around the number are not trimmed. The length bound is covered by the
  // 65-byte row in the table above.
  const std::vector<std::pair<std::string, bool>> table = {
      {"0", true},     {"-0", true},  {"1.5", true}, {"1E5", true}, {"1e-5", true}, {"", false},
      {"-", false},    {"1.", false}, {".5", false}, {"+1", false}, {"00", false},  {"1e+", false},
      {" 1", false},   {"1 ", false}, {"NaN", false}};
  for (const auto& [text, expected] : table) EXPECT_EQ(is_bounded_json_number_text(text), expected) << text;
}

}  // namespace recipe_validation_test
