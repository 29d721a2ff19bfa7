// The Recipe material lookups over a fake library: supply (first input
// wins, missing names), the plan's candidates and held products, catalog
// availability bounds, the products holding a material, and one input's
// package digest.
#include "provider-host/yox_production_adapter/recipe_material_supply.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "provider-host/yox_production_adapter/local_package_inputs.hpp"
#include "support/fake_library_reads.hpp"
#include "support/raw_zip_writer.hpp"
#include "work_project_fixture.hpp"

namespace recipe_material_supply_test {

namespace fs = std::filesystem;
using kiv::orchestrator::AppErrorV1;
using kiv::orchestrator::RecipeMaterial;
using work_project_fixture::detail_of;
using work_project_fixture::WorkProjectFixture;

// Records what the plan hands to the Recipe resolver.
class RecordingResolver final : public kiv::orchestrator::RecipeServices {
 public:
  // Looking a recipe up by its id fails here, so the tests hand the recipe itself to the plan.
  kiv::Result<kiv::orchestrator::RecipeWithOrigin, kiv::orchestrator::RecipeStoreError> load_recipe_with_origin(
      const kiv::orchestrator::ProductionService&, std::string_view) const override {
    return kiv::Err(kiv::orchestrator::RecipeStoreError{kiv::orchestrator::RecipeStoreError::InvalidRecipeId{}});
  }
  kiv::Result<std::vector<kiv::orchestrator::RecipeMaterialResolution>, AppErrorV1> resolve_recipe_material_choices(
      const kiv::orchestrator::ProductionRecipe&, const std::vector<kiv::orchestrator::RecipeMaterialCandidate>& c,
      const kiv::orchestrator::HeldProducts& h, const kiv::orchestrator::TextMap& choices) const override {
    // Each call overwrites what the one before recorded, so a test must look at these before it
    // plans again. The fields are mutable because the interface's methods are const.
    candidates = c;
    held = h;
    seen_choices = choices;
    return std::vector<kiv::orchestrator::RecipeMaterialResolution>{};
  }
  kiv::Result<kiv::orchestrator::TextMap, AppErrorV1> require_all_recipe_materials_resolved(
      const std::vector<kiv::orchestrator::RecipeMaterialResolution>&) const override {
    return kiv::orchestrator::TextMap{};
  }
  kiv::Result<kiv::orchestrator::ResolvedRecipeAssets, AppErrorV1> resolve_recipe_asset_references(
      const kiv::orchestrator::ProductionRecipe&, const kiv::orchestrator::ProductionRun&,
      const std::vector<kiv::orchestrator::RecipeMaterialResolution>&) const override {
    return kiv::orchestrator::ResolvedRecipeAssets{};
  }
  bool requires_face_tracking_manual_replay(const kiv::orchestrator::ProductionRun&) const override { return false; }

  mutable std::vector<kiv::orchestrator::RecipeMaterialCandidate> candidates;
  mutable kiv::orchestrator::HeldProducts held;
  mutable kiv::orchestrator::TextMap seen_choices;
};

// Digests of the short texts that Supply writes as package contents. The lookups compare bytes by
// digest, so the files need not be real Unity packages, but these texts and the ones written there
// must stay the same.
const std::string kAvatar = kiv::common::sha256_hex("AAA");
const std::string kOutfit = kiv::common::sha256_hex("OOO");
const std::string kOther = kiv::common::sha256_hex("other");

// A library of one shop item with the same avatar package twice and a ZIP
// archive carrying the outfit package, and one unrelated item.
struct Supply {
  Supply()
      : f([this](kiv::provider_host::ProductionAdapterServices& s) {
          // Cleared, so that the inputs the tests see come from the library filled below.
          s.list_local_inputs = {};
          s.library = library;
          s.recipes = resolver;
        }) {
    library->add_item("i1", "Avatar Shop");
    // This copy records its digest with a "sha256:" prefix and the next one without it. The supply
    // and plan tests expect either form to count as the avatar package.
    library->add_copy("i1", "c1", "Avatar.unitypackage", file("c1.unitypackage", "AAA"), "sha256:" + kAvatar);
    library->add_copy("i1", "c2", "dup/Avatar.unitypackage", file("c2.unitypackage", "AAA"), kAvatar);
    // The entry's path uses a backslash, and entry_id() must spell it the same way, since the id
    // is made from the path. The digest recorded for the archive is not that of its bytes; the
    // outfit is found through the digest of the entry inside.
    library->add_copy("i1", "z1", "bundle.zip",
                      file("bundle.zip", kiv::test_support::write_raw_zip({{"pkg\\Outfit.unitypackage", "OOO"}})),
                      kiv::common::sha256_hex("zip"));
    // Only the "booth:" product reaches the plan's candidates, as the bare number 77.
    library->item_products["i1"] = {"booth:77", "shop:5"};
    library->add_item("i2", "Unrelated");
    library->add_copy("i2", "u1", "U.unitypackage", file("u1.unitypackage", "other"), kOther);
  }

  // Writes below the fixture's temporary folder, so it can be called only once f exists, as in the
  // constructor's body.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = f.dir.path() / "store" / name;
    kiv::test_support::write_text(path, bytes);
    return path.string();
  }
  std::string entry_id() const {
    return kiv::provider_host::archive_entry_source_id("z1", "pkg\\Outfit.unitypackage");
  }

  // Members are built in the order they are declared. The callback given to f reads library and
  // resolver, so both have to stand before f; declared after it, they might be read before they
  // hold anything.
  std::shared_ptr<kiv::test_support::FakeLibraryReads> library = std::make_shared<kiv::test_support::FakeLibraryReads>();
  std::shared_ptr<RecordingResolver> resolver = std::make_shared<RecordingResolver>();
  WorkProjectFixture f;
};

RecipeMaterial material(std::string id, std::string name, std::string sha,
                        std::optional<std::string> product = std::nullopt) {
  return RecipeMaterial{std::move(id), std::move(name), std::move(sha), std::move(product)};
}

TEST(RecipeMaterialSupply, FirstHoldingInputSuppliesEachMaterial) {
  Supply s;
  // The materials are asked for in another order than the library lists them, and the answer is
  // keyed by material id. Both c1 and c2 hold the avatar's bytes, and c1 wins because it is listed
  // first.
  auto supplied = s.f.host->supply_recipe_materials(
      {material("m2", "Outfit.unitypackage", kOutfit), material("m1", "Avatar.unitypackage", kAvatar)});
  ASSERT_TRUE(supplied) << detail_of(supplied.error());
  const kiv::orchestrator::TextMap expected = {{"m1", "c1"}, {"m2", s.entry_id()}};
  EXPECT_EQ(*supplied, expected);

  // One missing material fails the whole request, even though m1 could be supplied. The message
  // names only the missing ones, in the order they were asked for.
  auto missing = s.f.host->supply_recipe_materials({material("a", "A.unitypackage", std::string(64, '1')),
                                                    material("m1", "Avatar.unitypackage", kAvatar),
                                                    material("b", "B.unitypackage", std::string(64, '2'))});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.recipe_material_missing");
  EXPECT_EQ(detail_of(missing.error()),
            "Supply these exact original packages in the library, then retry: A.unitypackage, B.unitypackage");

  // An entry whose name matches but whose bytes differ supplies nothing.
  auto wrong = s.f.host->supply_recipe_materials({material("m2", "Outfit.unitypackage", std::string(64, '7'))});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(detail_of(wrong.error()), "Supply these exact original packages in the library, then retry: Outfit.unitypackage");
}

TEST(RecipeMaterialSupply, PlanOffersRelevantInputsAndHeldProducts) {
  Supply s;
  // A library type is what makes product 77 count as held. Product 99 gets none, so it is left out
  // of the held products although the recipe names it.
  s.library->library_types["booth:77"] = {"bought"};
  s.library->downloadables["booth:77"] = {{-1, "Avatar.zip"}, {42, "Extra.zip"}};
  kiv::orchestrator::ProductionRecipe recipe;
  // Recipes carry the bare product number, while the library and the held products use the
  // "booth:" form, so the plan has to match "77" with "booth:77".
  recipe.materials = {material("m1", "Avatar.unitypackage", kAvatar, "77"),
                      material("m3", "Gone.unitypackage", std::string(64, '3'), "99")};
  const kiv::orchestrator::TextMap choices = {{"m1", "c2"}};
  auto planned = s.f.host->plan_recipe_materials(recipe, choices);
  ASSERT_TRUE(planned) << detail_of(planned.error());
  EXPECT_EQ(s.resolver->seen_choices, choices);
  // Both avatar copies (by digest and product), the archive entry (always);
  // not the unrelated package.
  std::vector<std::string> ids;
  for (const auto& c : s.resolver->candidates) ids.push_back(c.source_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", s.entry_id()}));
  const auto& entry = s.resolver->candidates[2];
  EXPECT_EQ(entry.package_file_name, "Outfit.unitypackage");  // split at "\" too
  EXPECT_EQ(entry.sha256, kOutfit);
  // The item also has "shop:5", which is dropped, and the "booth:" prefix is cut off.
  EXPECT_EQ(s.resolver->candidates[0].product_ids, (std::vector<std::string>{"77"}));
  ASSERT_EQ(s.resolver->held.size(), 1u);  // product 99 is not held
  const auto& downloads = s.resolver->held.at("booth:77");
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].id, "-1");
  EXPECT_EQ(downloads[0].name, "Avatar.zip");
  // The digests went into the material hash cache file, and the next
  // listing fills them in.
  EXPECT_TRUE(fs::exists(s.f.data / "material-hashes.json"));
  auto listed = s.f.host->list_local_package_inputs();
  ASSERT_TRUE(listed);
  for (const auto& input : *listed) {
    if (input.source_id == s.entry_id()) {
      EXPECT_EQ(input.sha256, kOutfit);
    }
  }

  // The fake library fails the read named here. The plan then reports a library error instead of
  // going on with fewer held products.
  s.library->fail = "types";
  auto failed = s.f.host->plan_recipe_materials(recipe, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.library_failed");
}

// Text is shown unchanged or not at all: it is neither shortened to 240 characters nor stripped of
// control characters.
TEST(RecipeMaterialSupply, CatalogAvailability) {
  const struct {
    std::optional<std::string> raw;
    bool shown;
  } cases[] = {
      {std::string(240, 'x'), true},
      {std::string(241, 'x'), false},
      {std::string("in\tstock"), false},
      {std::string("\xc2\x85" "sold"), false},  // a C1 control
      {std::string(" \n "), false},
      {std::string(), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto shown = kiv::provider_host::usable_availability_text(c.raw);
    EXPECT_EQ(shown.has_value(), c.shown) << c.raw.value_or("<none>").size();
    if (c.shown) {
      EXPECT_EQ(shown, c.raw);
    }
  }
  // 240 characters of several bytes each are still 240 characters.
  std::string wide;
  // Each character takes three bytes, 720 in all, so a limit counted in bytes would refuse this
  // text.
  for (int i = 0; i < 240; ++i) wide += "\xe3\x81\x82";
  EXPECT_TRUE(kiv::provider_host::usable_availability_text(wide));

  Supply s;
  kiv::zov_store::CatalogProductSummary product;
  product.product_id = "booth:123";
  product.availability_raw = "on sale";
  s.library->catalog = {product};
  EXPECT_EQ(*s.f.host->read_catalog_product_availability("123"), std::optional<std::string>("on sale"));
  // Numbers are compared as text, so "0123" does not find "booth:123". An unknown product is a
  // successful answer without a value, unlike the failed library read below.
  EXPECT_EQ(*s.f.host->read_catalog_product_availability("0123"), std::nullopt);
  s.library->fail = "catalog";
  EXPECT_EQ(s.f.host->read_catalog_product_availability("123").error().code, "kiv.yox_production.library_failed");
}

TEST(RecipeMaterialSupply, ProductsOfTheItemsHoldingAMaterial) {
  Supply s;
  s.library->add_item("i0", "Avatar again");
  // Of these four, the number with a leading zero and the shop's product are left out. The last
  // one is larger than a signed 64-bit integer can hold and must still come back digit for digit.
  s.library->add_copy("i0", "a0", "A.unitypackage", "/x", kAvatar, kiv::zov_store::CopyRole::Original,
                      {"booth:77", "booth:0123", "shop:5", "booth:12345678901234567890"});
  s.library->add_copy("i0", "g0", "G.unitypackage", "/g", kiv::common::sha256_hex("g"),
                      kiv::zov_store::CopyRole::GeneratedVpm, {"booth:66"});
  // Moves i0, added last, to the front, because the expected products follow the order of the
  // items. The copy has to be made before the last element is removed.
  s.library->items.insert(s.library->items.begin(), s.library->items.back());
  s.library->items.pop_back();
  s.library->add_item("i3", "Imported", "imported_material");
  // This m1 is a copy's id and has nothing to do with the material m1 asked for below.
  s.library->add_copy("i3", "m1", "M.unitypackage", "/m", kOther, kiv::zov_store::CopyRole::Original, {"booth:5"});
  s.library->entry_products["i3"] = "booth:88";
  s.library->add_copy("i1", "c9", "X.unitypackage", "/c9", kAvatar, kiv::zov_store::CopyRole::Original, {"booth:77"});

  // The chosen source is an archive entry's id, and the part before the dash names the copy it
  // came from. No copy has m2's digest, so its products can be found only this way: 5 from copy
  // m1, then 88 from the imported item.
  const std::map<std::string, std::vector<std::string>> chosen = {{"m2", {"m1-0123456789abcdef01234567"}}};
  auto found = s.f.host->find_recipe_material_products(
      {material("m1", "Avatar.unitypackage", kAvatar), material("m2", "M.unitypackage", std::string(64, '9')),
       material("m3", "None.unitypackage", std::string(64, '8'))},
      chosen);
  ASSERT_TRUE(found) << detail_of(found.error());
  // i0's copy (booth:0123 and shop:5 left out), then the two copies of i1
  // whose artifact is mapped (a number found twice appears twice); m2
  // through the chosen entry of copy m1, with the imported product.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"m1", {"77", "12345678901234567890", "77", "77"}},
      {"m2", {"5", "88"}},
  };
  // Material m3 is held nowhere and has no key in the result, not an empty list.
  EXPECT_EQ(*found, expected);

  // The item details are read even when no material is asked for, so the failure shows with empty
  // arguments too.
  s.library->fail = "detail";
  EXPECT_EQ(s.f.host->find_recipe_material_products({}, {}).error().code, "kiv.yox_production.library_failed");
}

TEST(RecipeMaterialSupply, HashOfOneInput) {
  Supply s;
  // An unknown id is no error: the answer has no value, and no cache folder is created for it.
  EXPECT_EQ(*s.f.host->hash_local_input_package("nope"), std::nullopt);
  EXPECT_FALSE(fs::exists(s.f.data / "package-cache"));
  EXPECT_EQ(*s.f.host->hash_local_input_package("c1"), std::optional<std::string>(kAvatar));
  // For an archive entry the digest is that of the package inside, not that of the ZIP file.
  EXPECT_EQ(*s.f.host->hash_local_input_package(s.entry_id()), std::optional<std::string>(kOutfit));
}

TEST(RecipeMaterialSupply, NameAndNumberRules) {
  // This one splits only at "/", so the backslash stays in the name; the next one splits at both.
  EXPECT_EQ(kiv::provider_host::package_file_name_of("a/b\\c.unitypackage"), "b\\c.unitypackage");
  EXPECT_EQ(kiv::provider_host::package_file_name_of_any_separator("a/b\\c.unitypackage"), "c.unitypackage");
  EXPECT_EQ(kiv::provider_host::package_file_name_of("plain"), "plain");
  // The prefix is matched by case, so "Booth:3" is dropped. What follows it is not checked to be a
  // number, so "x" passes here, while the product search above is stricter and refuses "0123".
  EXPECT_EQ(kiv::provider_host::product_numbers_of({"booth:1", "shop:2", "booth:x", "Booth:3"}),
            (std::vector<std::string>{"1", "x"}));
}

}  // namespace recipe_material_supply_test
