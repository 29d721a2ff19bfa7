/*
 * Turns hand-made sets of pending package changes into sorted lists and checks the JSON text and
 * the 16-digit hex digest made from them. Data runs one way: a PendingChanges goes through
 * collect_change_lists, and the resulting ChangeLists feeds both change_set_digest_text and
 * change_set_digest. Together the tests pin the exact text, the order of its entries and the
 * digests, so a change in field order, null handling or sorting shows up here.
 */
#include "project-manager/vpm_backend/change_set.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"

namespace kiv::project_manager {
namespace change_set_test {

using vpm::InstallChange;
using vpm::PendingChanges;
using vpm::RemoveChange;
using vpm::RemoveReason;

// Fills in just the name and version, the two manifest values that show up in the digest text.
vpm::PackageManifest package(const std::string& id, const std::string& version) {
  vpm::PackageManifest m;
  m.name = id;
  m.version = version;
  return m;
}

TEST(ChangeSetDigest, WorkedValues) {
  const ChangeLists empty;
  // Empty lists are still written as [], so a set without changes has a fixed digest of its own
  // rather than an empty one.
  EXPECT_EQ(change_set_digest_text(empty), R"({"items":[],"conflicts":[],"legacyFiles":[],"legacyFolders":[]})");
  EXPECT_EQ(change_set_digest(empty), "975bc3a9961dfc1e");

  PendingChanges one;
  one.changes.emplace("pkg.alpha", InstallChange{package("pkg.alpha", "1.2.3")});
  const ChangeLists lists = collect_change_lists(one);
  // An install has no reason, and the field is written as null instead of being left out.
  EXPECT_EQ(change_set_digest_text(lists),
            R"({"items":[{"kind":"install","packageId":"pkg.alpha","version":"1.2.3","reason":null}],)"
            R"("conflicts":[],"legacyFiles":[],"legacyFolders":[]})");
  EXPECT_EQ(change_set_digest(lists), "9a4485d9eb792593");
  EXPECT_TRUE(change_set_digests_equal(change_set_digest(lists), "9a4485d9eb792593"));
  // The comparison is exact: the same digits in upper case do not match, nor does a text that is
  // one digit short.
  EXPECT_FALSE(change_set_digests_equal(change_set_digest(lists), "9A4485D9EB792593"));
  EXPECT_FALSE(change_set_digests_equal(change_set_digest(lists), "9a4485d9eb79259"));
}

TEST(ChangeSetDigest, ItemsAndListsAreWrittenAndSortedByBytes) {
  PendingChanges changes;
  changes.changes.emplace("a.b", RemoveChange{RemoveReason::Unused});
  changes.changes.emplace("a", RemoveChange{RemoveReason::Legacy});
  // An install without a manifest has no version to show, so its item must carry null.
  changes.changes.emplace("B", InstallChange{});
  changes.changes.emplace("c", RemoveChange{RemoveReason::Requested});
  // Only the package id, the map's key, reaches the conflict list; the ids it conflicts with are
  // dropped, so "z.pkg" and the empty "Y.pkg" are listed alike.
  changes.conflicts["z.pkg"] = {"a"};
  changes.conflicts["Y.pkg"] = {};
  // A name that is not UTF-8: bytes on POSIX, a replacement character
  // already on Windows; either way the list holds U+FFFD.
  changes.remove_legacy_files = {"Assets/b.cs", "Assets/B.cs", common::path_from_utf8("Assets/\xff\x01.cs")};
  changes.remove_legacy_folders = {"Assets/Old/Sub", "Assets/Old"};
  const ChangeLists lists = collect_change_lists(changes);
  std::vector<std::string> ids;
  for (const auto& item : lists.items) ids.push_back(item.package_id);
  // Byte order puts "B" (0x42) before "a" (0x61), and "a" before "a.b" because a prefix sorts
  // first.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "a.b", "c"}));
  EXPECT_EQ(lists.conflicts, (std::vector<std::string>{"Y.pkg", "z.pkg"}));
  EXPECT_EQ(lists.legacy_files, (std::vector<std::string>{"Assets/B.cs", "Assets/b.cs", "Assets/\xEF\xBF\xBD\x01.cs"}));
  EXPECT_EQ(lists.legacy_folders, (std::vector<std::string>{"Assets/Old", "Assets/Old/Sub"}));
  EXPECT_EQ(change_set_digest_text(lists),
            R"({"items":[{"kind":"install","packageId":"B","version":null,"reason":null},)"
            R"({"kind":"remove","packageId":"a","version":null,"reason":"Legacy"},)"
            R"({"kind":"remove","packageId":"a.b","version":null,"reason":"Unused"},)"
            R"({"kind":"remove","packageId":"c","version":null,"reason":"Requested"}],)"
            R"("conflicts":["Y.pkg","z.pkg"],"legacyFiles":["Assets/B.cs","Assets/b.cs","Assets/)"
            "\xEF\xBF\xBD\\u0001.cs\"],"
            R"("legacyFolders":["Assets/Old","Assets/Old/Sub"]})");
  EXPECT_EQ(json::write_compact(serialize_change_items_to_json_array(lists.items)[1]),
            R"({"kind":"remove","packageId":"a","version":null,"reason":"Legacy"})");
}

TEST(ChangeSetDigest, SameChangeSetSameDigestWhateverTheMapOrder) {
  const std::vector<std::pair<std::string, std::string>> installs = {
      {"nadena.dev.ndmf", "1.9.4"}, {"com.anatawa12.avatar-optimizer", "1.8.14"}, {"jp.lilxyzw.liltoon", "2.3.2"},
      {"com.vrchat.avatars", "3.7.6"}, {"com.vrchat.base", "3.7.6"}, {"nadena.dev.modular-avatar", "1.14.3"}};
  PendingChanges forward, backward;
  // A different bucket count, together with the reversed insertion below, makes it likely that the
  // two maps iterate in different orders.
  backward.changes.reserve(64);
  for (const auto& [id, v] : installs) forward.changes.emplace(id, InstallChange{package(id, v)});
  for (auto it = installs.rbegin(); it != installs.rend(); ++it) {
    backward.changes.emplace(it->first, InstallChange{package(it->first, it->second)});
  }
  EXPECT_EQ(collect_change_lists(forward), collect_change_lists(backward));
  EXPECT_EQ(change_set_digest(collect_change_lists(forward)), change_set_digest(collect_change_lists(backward)));

  // The build part of a version is part of its text, so of the digest.
  PendingChanges plain, built;
  plain.changes.emplace("pkg", InstallChange{package("pkg", "1.0.0")});
  built.changes.emplace("pkg", InstallChange{package("pkg", "1.0.0+abc")});
  EXPECT_EQ(collect_change_lists(built).items[0].version, "1.0.0+abc");
  EXPECT_NE(change_set_digest(collect_change_lists(plain)), change_set_digest(collect_change_lists(built)));
}

}  // namespace
}  // namespace kiv::project_manager
