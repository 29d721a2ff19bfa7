// Library removal over a real library database, task database and managed
// folder: the stored record's strict reading, preview and confirmation, the
// per-file outcomes of the removal task, status folding, the restart road
// and the impact on recipe drafts.
#include "acquisition/removal/library_removal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "acquisition/library_view/copy_listing.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "batch_methods_fixture.hpp"
#include "common/hash.hpp"
#include "common/zip/zip_reader.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "support/file_system_traits.hpp"
#include "support/raw_zip_writer.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/warehouse_items.hpp"

namespace library_removal_test {

namespace fs = std::filesystem;
namespace rm = kiv::acquisition::removal;
namespace orch = kiv::orchestrator;
namespace dl = kiv::acquisition::library_download;
namespace zs = kiv::zov_store;
using kiv::json::Value;

// A digest of the usual shape, "sha256:" and 64 hex digits, for records that are read and written
// as text without any file behind them.
const std::string kSha = "sha256:" + std::string(64, 'a');

// The size is pasted in as raw text, not as a number, so a case can write 1.5, 1e3 or a value
// beyond 64 bits. The tail goes in just before the closing brace, where it can add, repeat or
// leave out keys.
std::string planned_text(const std::string& size, const std::string& tail = R"(,"affectedCopyIds":["c1"])") {
  return R"({"copyId":"c1","entryId":"whi-1","fileName":"a.zip","role":"original","artifactSha256":")" + kSha +
         R"(","sizeBytes":)" + size +
         R"(,"presence":"present","superseded":false,"storedPath":"/lib/a.zip","productIds":["booth:7"])" + tail + "}";
}

// The file and the target are pasted in unparsed too, so the same frame serves the object form,
// the array form and broken variants. The request always names copy c1 and the hash "h".
std::string plan_text(const std::string& file, const std::string& target = R"({"kind":"product","id":"booth:7"})") {
  return R"({"request":{"schemaVersion":"0.1","removalId":"library-removal-1","target":)" + target +
         R"(,"copyIds":["c1"],"previewHash":"h"},"files":[)" + file + "]}";
}

// Feeds whole record texts to the reader and checks only whether each is accepted. The loop is
// followed by what an accepted text without affectedCopyIds turns into.
TEST(RemovalRecord, StrictReading) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Sizes are unsigned 64-bit integers: 18446744073709551615 (2^64 - 1) fits and one more is
  // refused. In the array form the last element may be left out, just as the key affectedCopyIds
  // may be, but dropping two fails. The "repeated files" row cuts the final brace off a good
  // record and appends a second "files" key before closing it again.
  const std::vector<Case> cases = {
      {"plain", plan_text(planned_text("12")), true},
      {"size 0", plan_text(planned_text("0")), true},
      {"size 2^64-1", plan_text(planned_text("18446744073709551615")), true},
      {"size 2^64", plan_text(planned_text("18446744073709551616")), false},
      {"size -1", plan_text(planned_text("-1")), false},
      {"size -0 (read as 0)", plan_text(planned_text("-0")), true},
      {"size 1.5", plan_text(planned_text("1.5")), false},
      {"size 1e3", plan_text(planned_text("1e3")), false},
      {"size as text", plan_text(planned_text("\"12\"")), false},
      {"no affectedCopyIds", plan_text(planned_text("12", "")), true},
      {"extra key in file", plan_text(planned_text("12", R"(,"affectedCopyIds":[],"x":1)")), false},
      {"repeated key in file", plan_text(planned_text("12", R"(,"affectedCopyIds":[],"role":"original")")), false},
      {"repeated key in target",
       plan_text(planned_text("12"), R"({"kind":"product","id":"booth:7","kind":"entry"})"), false},
      {"extra key in target", plan_text(planned_text("12"), R"({"kind":"product","id":"booth:7","x":1})"), false},
      {"target as array", plan_text(planned_text("12"), R"(["product","booth:7"])"), true},
      {"target array too long", plan_text(planned_text("12"), R"(["product","booth:7","x"])"), false},
      {"file as array without last element",
       plan_text(R"(["c1","whi-1","a.zip","original",")" + kSha +
                 R"(",12,"present",false,"/lib/a.zip",["booth:7"]])"),
       true},
      {"file array short by two",
       plan_text(R"(["c1","whi-1","a.zip","original",")" + kSha + R"(",12,"present",false,"/lib/a.zip"])"), false},
      {"repeated files", plan_text(planned_text("12")).substr(0, plan_text(planned_text("12")).size() - 1) +
                             R"(,"files":[]})",
       false},
      {"trailing white space", plan_text(planned_text("12")) + " \n\r\t", true},
      {"trailing text", plan_text(planned_text("12")) + " x", false},
      {"null copyIds", R"({"request":{"schemaVersion":"0.1","removalId":"r","target":{"kind":"entry","id":"e"},)"
                       R"("copyIds":null,"previewHash":"h"},"files":[]})",
       false},
  };
  for (const auto& c : cases) {
    auto read = rm::parse_removal_record_json(c.text);
    // The name of the case and the reader's own error go into the message, since a plain
    // true/false mismatch would not say which row failed. The error is read only when there is
    // one.
    EXPECT_EQ(static_cast<bool>(read), c.accepted) << c.name << (read ? "" : ": " + read.error());
  }
  // A missing affectedCopyIds reads as an empty list and is written back as an explicit [].
  // Reading and writing such a text therefore changes its bytes, while its meaning stays the same.
  auto read = rm::parse_removal_record_json(plan_text(planned_text("12", "")));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->files[0].affected_copy_ids.empty());
  EXPECT_EQ(rm::write_removal_record_json(*read), plan_text(planned_text("12", R"(,"affectedCopyIds":[])")));
  // The 127 brackets stand inside the record object, the files array and the file object, so the
  // text nests 130 levels deep. It is well-formed JSON all the same, and the reader has to answer
  // with an error.
  std::string deep(127, '[');
  EXPECT_FALSE(rm::parse_removal_record_json(plan_text(planned_text("12", R"(,"affectedCopyIds":)" + deep +
                                                                               std::string(127, ']')))));
}

// Pins the exact bytes the writer produces, key order and escapes included, and then that reading
// them gives back an equal plan. A change of key order or of an escape fails here even if the
// reader could still cope with it.
TEST(RemovalRecord, ByteExactRoundTrip) {
  rm::RemovalPlan plan;
  // Filled by position: schema version, removal id, target (kind, id), copy ids, preview hash.
  plan.request = {"0.1", "library-removal-x", {"entry", "whi-1"}, {"c1", "c2"}, "sha256:h"};
  rm::PlannedFile file;
  file.copy_id = "c1";
  file.entry_id = "whi-1";
  file.file_name = "q\"b\\s/\x01\x7f\xE3\x81\x82.zip";
  file.role = "original";
  file.artifact_sha256 = kSha;
  // The largest 64-bit value. A double cannot hold it exactly, so a detour through floating point
  // on either road would change the digits.
  file.size_bytes = 18446744073709551615ull;
  file.presence = "missing";
  // The newline and the tab are expected in their short escapes, \n and \t, unlike byte 0x01 in
  // the name above.
  file.stored_path = "/lib/\n\t";
  file.affected_copy_ids = {"c1"};
  plan.files = {file};
  const std::string text = rm::write_removal_record_json(plan);
  // product_ids and superseded were not set on the file, so the text also shows their defaults: an
  // empty list and false, both written out.
  EXPECT_EQ(text,
            R"({"request":{"schemaVersion":"0.1","removalId":"library-removal-x","target":{"kind":"entry","id":"whi-1"},)"
            R"("copyIds":["c1","c2"],"previewHash":"sha256:h"},"files":[{"copyId":"c1","entryId":"whi-1",)"
            "\"fileName\":\"q\\\"b\\\\s/\\u0001\x7f\xE3\x81\x82.zip\",\"role\":\"original\",\"artifactSha256\":\"" +
                kSha +
                R"(","sizeBytes":18446744073709551615,"presence":"missing","superseded":false,"storedPath":"/lib/\n\t",)"
                R"("productIds":[],"affectedCopyIds":["c1"]}]})");
  auto read = rm::parse_removal_record_json(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, plan);
  // The order of the copy ids is part of the request: c2,c1 is another request than c1,c2,
  // although both name the same files.
  rm::RemoveRequest reordered = plan.request;
  std::swap(reordered.copy_ids[0], reordered.copy_ids[1]);
  EXPECT_FALSE(rm::same_remove_request(plan.request, reordered));
}

// Two stored paths with equal keys are taken to name one file. The cases cover a missing file in
// an existing folder, a missing folder and a link.
TEST(RemovalPaths, ComparisonKey) {
  kiv::test_support::TempDir dir;
  const fs::path folder = dir.path() / "item";
  fs::create_directories(folder);
  // The temp folder may itself be reached through a link, so the expected keys are built on its
  // resolved path.
  const fs::path canonical = fs::canonical(folder);
  // Neither file exists yet, but their folder does. In that state the name is compared without
  // regard to ASCII letter case.
  EXPECT_EQ(rm::stored_path_comparison_key(folder / "Pack.zip"), rm::stored_path_comparison_key(folder / "pack.ZIP"));
  // The key is the resolved folder with the name in upper case. Only ASCII letters change: the two
  // bytes of the accented letter stay as they are, so "pack" becomes "PACK" and ".zip" becomes
  // ".ZIP" around them.
  EXPECT_EQ(rm::stored_path_comparison_key(folder / "pack\xC3\xA9.zip"), canonical / "PACK\xC3\xA9.ZIP");
  // When the folder is missing too, the letter case is kept, and the two spellings remain two
  // keys.
  EXPECT_NE(rm::stored_path_comparison_key(dir.path() / "gone" / "Pack.zip"),
            rm::stored_path_comparison_key(dir.path() / "gone" / "pack.zip"));
  kiv::test_support::write_text(folder / "real.zip", "x");
  if (!kiv::test_support::make_symlink(folder / "real.zip", folder / "link.zip")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // A file that exists is keyed by what it resolves to, in its real spelling: the link yields
  // "real.zip", not "REAL.ZIP" and not its own name.
  EXPECT_EQ(rm::stored_path_comparison_key(folder / "link.zip"), canonical / "real.zip");
}

// Names that a file system may take for one file share a skeleton; names
// that no file system takes for one file mostly do not.
TEST(RemovalPaths, NameSkeletons) {
  using kiv::acquisition::library_view::name_skeleton;
  // The first pair lies in different folders and still matches, so the folder plays no part here.
  // Literals such as "\x9C" "ber.zip" are split because a hex escape takes in all hex digits that
  // follow, and "b" and "e" would be read as part of it.
  const std::vector<std::pair<std::string, std::string>> same = {
      {"/lib/a/Pack.zip", "/lib/b/pACK.ZIP"},
      {"/lib/a/pack.zip", "/lib/a/pack.zip. "},           // Windows drops trailing dots and spaces
      {"/lib/\xC3\x9C" "ber.zip", "/lib/\xC3\xBC" "ber.zip"},  // case outside ASCII
      {"/lib/kiss.zip", "/lib/\xE2\x84\xAAi\xC5\xBF\xC5\xBF.zip"},  // Kelvin sign, long s
      {"/lib/\xEF\xBD\x81.zip", "/lib/\xEF\xBC\xA1.zip"},  // full-width a and A
  };
  for (const auto& [a, b] : same) EXPECT_EQ(name_skeleton(a), name_skeleton(b)) << a << " / " << b;
  // The last pair has the same two parts in swapped order and has to differ, because the names at
  // the end are "pack.zip" and "lib". The pair above it checks that a name is not confused with a
  // longer one that begins with it.
  const std::vector<std::pair<std::string, std::string>> apart = {
      {"/lib/pack.zip", "/lib/pack.zap"},
      {"/lib/pack1.zip", "/lib/pack2.zip"},
      {"/lib/\xE3\x82\xA2.zip", "/lib/\xE3\x82\xA2\xE3\x83\x90.zip"},
      {"/lib/pack.zip", "/pack.zip/lib"},
  };
  for (const auto& [a, b] : apart) EXPECT_NE(name_skeleton(a), name_skeleton(b)) << a << " / " << b;
}

// Zip copies under a temp library root, searched for a recipe's package.
TEST(RemovalReferences, ZipSearchAndItsBounds) {
  // Looks for the copies that can supply a recipe's material. A copy counts when an entry of its
  // archive has the package's name and digest. Only when no copy qualifies does the product rule
  // answer.
  kiv::test_support::TempDir dir;
  const fs::path root = dir.path();
  const std::string package = "package bytes";
  const std::string digest = kiv::common::sha256_digest_text(package);
  std::vector<kiv::acquisition::library_view::CopyEvidenceRow> rows;
  // Builds an archive in memory, stores it as whi-<id>/pack.ZIP and appends the matching listing
  // row. Each call uses its own id, since the id names the folder as well as the copy.
  auto add_zip = [&](const std::string& id, const std::vector<kiv::test_support::RawZipEntry>& entries) {
    std::string bytes;
    // The writer hands its output to the callback piece by piece, so the bytes are complete only
    // after finish().
    kiv::test_support::RawZipWriter writer([&](std::string_view piece) { bytes.append(piece); });
    for (const auto& entry : entries) writer.add(entry);
    writer.finish();
    // The extension is in upper case, so a search that looked for ".zip" literally would find
    // nothing here.
    const fs::path path = root / ("whi-" + id) / "pack.ZIP";
    fs::create_directories(path.parent_path());
    kiv::test_support::write_text(path, bytes);
    kiv::acquisition::library_view::CopyEvidenceRow row;
    row.copy = zs::ArtifactCopy{id, "whi-" + id, "sha256:" + std::string(64, '0'), "pack.ZIP", path.string(),
                                zs::CopyRole::Original, "t"};
    row.size_bytes = bytes.size();
    // Every row carries the product the material names. The product rule would match them all, so
    // a shorter answer proves that the search inside the archives decided.
    row.product_ids = {"booth:5"};
    rows.push_back(row);
  };
  add_zip("good", {{.name = "Assets/Pack/Name.unitypackage", .content = package}});
  // An entry name with a backslash as separator counts as a path too: its last part is the package
  // name, and the copy is found.
  add_zip("backslash", {{.name = "Assets\\Name.unitypackage", .content = package}});
  // Both entries hold the right bytes under names that climb out of the folder or begin with a
  // drive letter. Neither may count as a match.
  add_zip("unsafe", {{.name = "../Name.unitypackage", .content = package}, {.name = "C:Name.unitypackage", .content = package}});
  // The right name with other content: the name alone does not make a match, the digest has to
  // agree.
  add_zip("other", {{.name = "Name.unitypackage", .content = "other bytes"}});
  // The entry declares 4 bytes while "package bytes" has 13, so its header and its content
  // disagree, and the copy is not to be found.
  add_zip("short", {{.name = "Name.unitypackage", .content = package, .declared_size = 4}});
  // The declared size is 8589934593, one byte more than 8 GiB. That does not fit the 32-bit size
  // field of a plain zip entry, hence the zip64 form. The real content is tiny, so the test stays
  // quick.
  add_zip("huge", {{.name = "Name.unitypackage", .content = package, .declared_size = 8589934593ULL, .zip64 = true}});
  kiv::orchestrator::RecipeMaterial material;
  material.package_name = "Name.unitypackage";
  // A recipe material stores the bare hex digits, so the seven characters of "sha256:" are cut
  // off.
  material.sha256 = digest.substr(7);
  material.booth_product_id = "5";
  // Ids are collected rather than the returned pointers, because those point into rows, and a
  // later add_zip may move its elements.
  std::vector<std::string> found;
  for (const auto* row : rm::resolve_reference_copies(root, rows, material)) found.push_back(row->copy.copy_id);
  // The order is that of the rows. Of the six archives so far, the four with odd names, content or
  // sizes are left out.
  EXPECT_EQ(found, (std::vector<std::string>{"good", "backslash"}));
  // A package named "コート" in code page 932, by that name or by the code
  // page 437 reading under which a recipe saved before named it.
  add_zip("cp932", {{.name = "Assets/\x83\x52\x81\x5B\x83\x67.unitypackage", .content = package}});
  for (const std::string& name :
       {std::string("コート.unitypackage"),
        kiv::common::zip::zip_entry_name_read_as_cp437("\x83\x52\x81\x5B\x83\x67.unitypackage")}) {
    material.package_name = name;
    // Emptied for each name, so a hit under the first name cannot stand in for a miss under the
    // second.
    found.clear();
    for (const auto* row : rm::resolve_reference_copies(root, rows, material)) found.push_back(row->copy.copy_id);
    EXPECT_EQ(found, std::vector<std::string>{"cp932"}) << name;
  }
  material.package_name = "Name.unitypackage";
  // Nothing found by digest or inside an archive: the product rule applies.
  material.sha256 = std::string(64, 'f');
  // With a digest that fits nothing, each of the seven rows comes back, including those whose
  // archives were rejected above: the product rule looks at the product, not at the content.
  EXPECT_EQ(rm::resolve_reference_copies(root, rows, material).size(), rows.size());
}

// Adds a draft store and the removal methods to the download fixture. Tests make real files with
// add_copy, go through the request router with call, and then read the end of the task and its
// events from the task database.
class RemovalTest : public batch_methods_fixture::BatchMethodsTest {
 protected:
  // The draft store is passed on as a pointer to a member of this same object. The recipe stores
  // stay unset until a test provides them, so by default the previews cover drafts alone.
  RemovalTest() : drafts(dir.path() / "drafts", shared_clock) {
    stores.drafts = &drafts;
    std::string values;
    // Adds the downloadables 14 to 23 for booth:7, which add_copy uses up one for each copy. With
    // 11 and 12 before them that makes twelve copies in one test; a test that needs more has to
    // widen this range.
    for (int id = 14; id < 24; ++id) values += (values.empty() ? "(" : ",(") + std::to_string(id) + ",'booth:7','x.zip','t','t')";
    db.exec("INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
            "VALUES " + values + ";");
  }

  kiv::Result<Value, std::string> call(const std::string& method, const Value& params) {
    // The stores are handed over anew with each call, so a test can fill in another store halfway
    // and the next request sees it.
    return rm::route_library_removal_method(*service, method, params, stores);
  }
  // A success comes back as "ok: " and the answer. It can therefore not equal any expected code,
  // and the failure message shows what was accepted.
  std::string error_of(const std::string& method, const Value& params) {
    auto answer = call(method, params);
    return answer ? "ok: " + kiv::json::write_compact(*answer) : answer.error();
  }

  // A new delivered copy of booth:7 (each in its own warehouse item).
  zs::ArtifactCopy add_copy(const std::string& download_id, const std::string& content) {
    // Moves the scripted clock on before each delivery, so that no two copies of a test are
    // stamped with the same moment.
    clock.advance(std::chrono::seconds(1));
    if (next_delivery == 13) ++next_delivery;  // a downloadable of booth:8
    const std::int64_t downloadable = next_delivery++;
    // The delivery needs a download that has been started and completed, so that history is
    // written first, with the content the file is to have.
    history(download_id, downloadable, {batch_methods_fixture::Kind::Started, batch_methods_fixture::Kind::Completed},
            content);
    library_download_fixture::ScriptedTask task;
    auto done = deliver(file(downloadable, download_id), task);
    EXPECT_TRUE(done) << (done ? "" : done.error().code);
    // A failed delivery has been reported above; the empty copy lets the helper return, since a
    // fatal assertion cannot be used in a function that returns a value.
    return done ? done->copy : zs::ArtifactCopy{};
  }
  // A member, so numbering begins at 11 again for each test.
  std::int64_t next_delivery = 11;

  static Value product_target() { return Value{{"kind", "product"}, {"id", "booth:7"}}; }
  static Value preview_params(Value target = product_target()) {
    return Value{{"schemaVersion", "0.1"}, {"target", std::move(target)}};
  }
  // Only packs the values. The hash has to come from a preview of the same target and copies, or
  // the request is refused with "preview_changed".
  static Value remove_params(const std::string& id, const std::vector<std::string>& copies, const std::string& hash,
                             Value target = product_target()) {
    return Value{{"schemaVersion", "0.1"}, {"removalId", id}, {"target", std::move(target)},
                 {"copyIds", copies},      {"previewHash", hash}};
  }

  // Previews and confirms the removal of `copies` of booth:7.
  kiv::Result<Value, std::string> remove(const std::string& id, const std::vector<std::string>& copies,
                                         Value target = product_target()) {
    Value params = preview_params(target);
    // The preview is narrowed to the copies about to be confirmed, because the hash covers the
    // list of files. A hash of the whole target would not fit a request for a part of it.
    params["copyIds"] = copies;
    auto preview = call("library.removalPreview", params);
    if (!preview) return preview;
    return call("library.removeFiles", remove_params(id, copies, (*preview)["previewHash"], target));
  }

  // Polls the task database every 5 ms, up to 3000 times, which is about 15 seconds. It reads the
  // stored task, so a returned end state has been written and not merely reached in memory.
  orch::StoredTask wait_for_end(const std::string& task_id) {
    for (int i = 0; i < 3000; ++i) {
      auto task = orch::read_stored_task(*tasks, task_id);
      if (task && *task && orch::is_terminal((*task)->state)) return **task;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "task " << task_id << " did not end";
    // The failure is recorded and a default task returned, so the caller's own checks run on and
    // may fail as well.
    return {};
  }

  Value status(const std::string& id) {
    auto answer = call("library.removalStatus", Value{{"schemaVersion", "0.1"}, {"removalId", id}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    // A null value stands for a failed status request, which has been reported as a failure by
    // then.
    return answer ? *answer : Value();
  }

  // "<phase> <errorCode or ->" of each file event of the task, in order.
  std::vector<std::string> outcomes_of(const std::string& task_id) {
    std::vector<std::string> outcomes;
    for (const auto& payload : task_payloads(task_id)) {
      // A task also writes payloads that concern no single file. Those without a copyId are
      // skipped, which leaves one line for each file handled.
      if (!payload.is_object() || !payload.contains("copyId")) continue;
      outcomes.push_back(payload["phase"].get<std::string>() + " " +
                         (payload["errorCode"].is_null() ? "-" : payload["errorCode"].get<std::string>()));
    }
    return outcomes;
  }

  // Declared before drafts on purpose: members are built in this order, and the draft store takes
  // its folder from dir.path() in the constructor.
  kiv::test_support::TempDir dir;
  kiv::acquisition::recipe_draft::RecipeDraftStore drafts;
  // Holds a pointer to drafts, so it comes after it and is destroyed first.
  rm::ReferenceStores stores;
};

// Follows one copy through the whole road: preview, recomputed hash, confirmation, end of the
// task, its event, the status, and the same request sent again.
TEST_F(RemovalTest, PreviewConfirmAndRemove) {
  const auto copy = add_copy("d1", "first content");
  auto preview = call("library.removalPreview", preview_params());
  ASSERT_TRUE(preview) << preview.error();
  // Left without its closing brace, because the text is used twice: the preview closes it at once,
  // while the hashed text goes on with three more keys. "first content" has 13 bytes, hence
  // sizeBytes 13.
  const std::string file_json =
      R"({"copyId":")" + copy.copy_id + R"(","entryId":")" + copy.warehouse_item_id + R"(","fileName":")" +
      copy.relative_path + R"(","role":"original","artifactSha256":")" + copy.artifact_sha256 +
      R"(","sizeBytes":13,"presence":"present","superseded":false)";
  // The hash covers more than the preview shows: the stored path, the product ids and the affected
  // copies are in it as well. A change in any of these makes a confirmation outdated even if the
  // visible answer looks the same.
  const std::string hash_input = R"({"target":{"kind":"product","id":"booth:7"},"files":[)" + file_json +
                                 R"(,"storedPath":)" + kiv::json::write_compact(Value(copy.stored_path)) +
                                 R"(,"productIds":["booth:7"],)"
                                 R"("affectedCopyIds":[")" + copy.copy_id +
                                 R"("]}],"references":[],"coverage":"drafts_only","unresolvedRecipeAssets":0})";
  // The hash is worked out here from the text itself rather than read from the answer, so a change
  // of the hashed form is noticed.
  kiv::common::Sha256Hasher hasher;
  hasher.update(hash_input);
  const std::string hash = "sha256:" + kiv::common::to_hex_lower(hasher.finish());
  EXPECT_EQ(kiv::json::write_compact(*preview),
            R"({"schemaVersion":"0.1","target":{"kind":"product","id":"booth:7"},"previewHash":")" + hash +
                R"(","files":[)" + file_json +
                R"(}],"references":[],"referenceCoverage":"drafts_only","unresolvedRecipeAssets":0})");

  // The answer comes as soon as the task is accepted: it says "running" and carries the task id,
  // and the file may still be there at this point.
  auto accepted = call("library.removeFiles", remove_params("library-removal-1", {copy.copy_id}, hash));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ((*accepted)["state"], "running");
  EXPECT_EQ((*accepted)["recoveryDisposition"], "none");
  const std::string task_id = (*accepted)["taskId"];
  const auto task = wait_for_end(task_id);
  EXPECT_EQ(task.state, orch::TaskState::Succeeded);
  EXPECT_EQ(kiv::json::write_compact(*task.result),
            R"({"operation":"library.removeFiles","effectiveCount":1,"failedCount":0})");
  EXPECT_FALSE(fs::exists(copy.stored_path));
  // Gathers whole payloads instead of using outcomes_of, because the exact text of the event is
  // compared below, with its null errorCode.
  std::vector<Value> progress;
  for (auto& payload : task_payloads(task_id)) {
    if (payload.is_object() && payload.contains("copyId")) progress.push_back(payload);
  }
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(kiv::json::write_compact(progress[0]), R"({"operation":"library.removeFiles","copyId":")" + copy.copy_id +
                                                       R"(","phase":"removed","errorCode":null})");
  // The status is put together from the stored record and the task's events, and agrees with both:
  // the whole succeeded and the one file was removed.
  const Value shown = status("library-removal-1");
  EXPECT_EQ(shown["state"], "succeeded");
  EXPECT_EQ(shown["files"][0]["phase"], "removed");

  // The same request again answers the status; any other with that id conflicts.
  auto again = call("library.removeFiles", remove_params("library-removal-1", {copy.copy_id}, hash));
  // The file is gone by now, so a fresh plan could not give this hash any more. The repeat
  // succeeds because the id is recognised first, and it answers with the task that exists rather
  // than a new one.
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["taskId"], task_id);
  // The id decides before the hash here too: a different hash under a used id gives
  // "removal_conflict" and not "preview_changed".
  EXPECT_EQ(error_of("library.removeFiles", remove_params("library-removal-1", {copy.copy_id}, "sha256:other")),
            "removal_conflict");
}

// First an outdated preview, then a table of malformed or unmatched requests, and last a download
// that is still running.
TEST_F(RemovalTest, Refusals) {
  const auto first = add_copy("d1", "first content");
  const auto second = add_copy("d2", "second content");
  auto preview = call("library.removalPreview", preview_params());
  ASSERT_TRUE(preview);
  const std::string old_hash = (*preview)["previewHash"];
  // A file that changed since the preview changes the plan; nothing is stored.
  kiv::test_support::write_text(first.stored_path, "changed");
  // The new text has 7 bytes where the preview saw 13. The plan made on confirmation therefore
  // hashes to something else, and the request is turned down before a task is made.
  EXPECT_EQ(error_of("library.removeFiles",
                     remove_params("library-removal-2", {first.copy_id, second.copy_id}, old_hash)),
            "preview_changed");
  EXPECT_EQ(error_of("library.removalStatus", Value{{"schemaVersion", "0.1"}, {"removalId", "library-removal-2"}}),
            "removal_not_found");
  // The old content goes back, so that the fresh preview further down describes two intact files.
  kiv::test_support::write_text(first.stored_path, "first content");

  // copyIds may be left out, but an explicit null is refused. The next two values break one rule
  // each: a kind in the wrong letter case and a key that is not known.
  Value null_copies = preview_params();
  null_copies["copyIds"] = nullptr;
  Value bad_kind = preview_params(Value{{"kind", "Entry"}, {"id", "whi-1"}});
  Value extra = preview_params();
  extra["x"] = 1;
  struct Case {
    const char* name;
    const char* method;
    Value params;
    const char* code;
  };
  // The shape is checked before anything is looked up: "library-removal-z" does not exist, yet
  // revision 0 with that id answers "invalid_params", while the well-formed status request for the
  // same id answers "removal_not_found".
  const std::vector<Case> cases = {
      {"null copyIds", "library.removalPreview", null_copies, "invalid_params"},
      {"kind Entry", "library.removalPreview", bad_kind, "invalid_params"},
      {"unknown key", "library.removalPreview", extra, "invalid_params"},
      {"unknown product", "library.removalPreview", preview_params(Value{{"kind", "product"}, {"id", "booth:99"}}),
       "target_not_found"},
      {"copy of another target", "library.removalPreview",
       Value{{"schemaVersion", "0.1"}, {"target", product_target()}, {"copyIds", {"nope"}}}, "copy_not_found"},
      {"unknown method", "library.removeEverything", preview_params(), "invalid_params"},
      {"bare prefix", "library.removalStatus", Value{{"schemaVersion", "0.1"}, {"removalId", "library-removal-"}},
       "invalid_params"},
      {"unknown removal", "library.removalStatus", Value{{"schemaVersion", "0.1"}, {"removalId", "library-removal-z"}},
       "removal_not_found"},
      {"revision 0", "library.resolveRemoval",
       Value{{"schemaVersion", "0.1"}, {"removalId", "library-removal-z"}, {"observedRevision", 0}},
       "invalid_params"},
      {"empty copy list", "library.removeFiles", remove_params("library-removal-3", {}, old_hash), "invalid_params"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.method, c.params), c.code) << c.name;

  // A running download batch of the product keeps the removal out.
  auto begun = dl::handle_library_download_methods(*service, "library.beginDownload",
                                                   begin_params(kBatch, {12}), sink);
  ASSERT_TRUE(begun) << begun.error();
  // A new preview gives a hash that fits the present files, which leaves the running batch as the
  // cause of the refusal.
  auto fresh = call("library.removalPreview", preview_params());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(error_of("library.removeFiles",
                     remove_params("library-removal-5", {first.copy_id, second.copy_id}, (*fresh)["previewHash"])),
            "file_busy");
}

// The planned file of a stored copy, as the plan would describe it.
rm::PlannedFile planned_of(const zs::ArtifactCopy& copy, std::uint64_t size) {
  // Written by hand instead of planned, so a test can describe a state the disk or the library no
  // longer has. Size and presence are what a plan would have noted at the time, not what is there
  // now.
  rm::PlannedFile file;
  file.copy_id = copy.copy_id;
  file.entry_id = copy.warehouse_item_id;
  file.file_name = copy.relative_path;
  file.role = "original";
  file.artifact_sha256 = copy.artifact_sha256;
  file.size_bytes = size;
  file.presence = "present";
  file.stored_path = copy.stored_path;
  file.affected_copy_ids = {copy.copy_id};
  return file;
}

// Prepares one copy for each way a file can end, runs them in a single task and compares the
// events in order. It starts the task directly, without preview and confirmation, because the plan
// would notice most of these changes beforehand.
TEST_F(RemovalTest, PerFileOutcomes) {
  const auto removed = add_copy("d1", "content one");
  const auto missing = add_copy("d2", "content two");
  const auto resized = add_copy("d3", "content three");
  const auto rewritten = add_copy("d4", "content four");
  const auto linked = add_copy("d5", "content five");
  const auto row_changed = add_copy("d6", "content six");
  const auto shared = add_copy("d7", "content seven");
  fs::remove(missing.stored_path);
  // The file grows beyond the planned 13 bytes, so its size alone gives the change away.
  kiv::test_support::write_text(resized.stored_path, "content three and more");
  // As many bytes as before (12) in other letters: the size agrees, and only the digest shows that
  // the content changed.
  kiv::test_support::write_text(rewritten.stored_path, "CONTENT FOUR");
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  kiv::test_support::write_text(elsewhere / "five.zip", "content five");
  // The file is replaced by a link to one with the very same content. It still has to end as
  // "file_changed", so matching bytes behind a link are not enough to delete it.
  fs::remove(linked.stored_path);
  if (!kiv::test_support::make_symlink(elsewhere / "five.zip", linked.stored_path)) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // A copy whose folder is a link to a folder outside the library.
  auto item = zs::create_warehouse_item(*db, "Outside", "imported_material", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(item);
  if (!kiv::test_support::make_symlink(elsewhere, root / "outside-link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  kiv::test_support::write_text(elsewhere / "one.zip", "content one");
  // The row has the right digest, and the file behind it the right 11 bytes. What refuses it is
  // its place: the path begins in the library but leads outside through the linked folder.
  auto outside = zs::add_artifact_copy(*db, item->warehouse_item_id, removed.artifact_sha256, "one.zip",
                                       (root / "outside-link" / "one.zip").string(), zs::CopyRole::Original, "t");
  ASSERT_TRUE(outside);
  // Another row claims the shared copy's file with another digest; so does
  // one whose path differs only in the letter case of a missing file.
  const auto missing_shared = add_copy("d8", "content eight");
  fs::remove(missing_shared.stored_path);
  const fs::path shared_path(shared.stored_path);
  fs::path upper = fs::path(missing_shared.stored_path).parent_path() / fs::path(missing_shared.stored_path).filename();
  // Only the file name goes to upper case, the folder is left alone. The cast to unsigned char is
  // needed because toupper is undefined for negative values, which a plain char may hold.
  std::string upper_name = upper.filename().string();
  for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace_filename(upper_name);
  ASSERT_TRUE(zs::add_artifact_copy(*db, item->warehouse_item_id, removed.artifact_sha256, "seven.zip",
                                    shared_path.string(), zs::CopyRole::Original, "t"));
  // The file is missing but its folder exists, and in that state the comparison key ignores letter
  // case. The two rows therefore claim one file with two digests, and the planned one may not be
  // reported as gone.
  ASSERT_TRUE(zs::add_artifact_copy(*db, item->warehouse_item_id, removed.artifact_sha256, "eight.zip",
                                    upper.string(), zs::CopyRole::Original, "t"));
  // A copy whose folder was moved aside: not gone, it may come back.
  const auto folder_aside = add_copy("d9", "content nine");
  const fs::path aside_folder = fs::path(folder_aside.stored_path).parent_path();
  // The file itself is untouched, merely out of reach at its stored path. It has to be told apart
  // from the plainly missing file of the second copy.
  fs::rename(aside_folder, aside_folder.string() + ".aside");

  rm::RemoveFilesTask task{root, {}, service};
  // The sizes match the contents as delivered ("content one" is 11 bytes, "content five" 12), with
  // one exception: row_changed is planned with 12 although "content six" has 11, so the library's
  // record no longer agrees with the plan.
  task.files = {planned_of(removed, 11),    planned_of(missing, 11),     planned_of(resized, 13),
                planned_of(rewritten, 12),  planned_of(linked, 12),      planned_of(row_changed, 12),
                planned_of(shared, 13),     planned_of(*outside, 11),    planned_of(missing_shared, 13),
                planned_of(folder_aside, 12)};
  orch::TaskCommand command;
  // The body runs on another thread after this function has moved on, so it holds its own copy of
  // the task. It is mutable so that the run can work on that copy.
  command.body = [task](orch::TaskContext& context) mutable { return rm::run_remove_files_task(task, context); };
  auto accepted = orch::accept_task_command(runtime, std::move(command));
  ASSERT_TRUE(accepted);
  const auto ended = wait_for_end(accepted->task_id);
  // Failures beside successes end the task with warnings. Had all files gone through it would be
  // Succeeded, and with none it would be Failed, as shown further down.
  EXPECT_EQ(ended.state, orch::TaskState::SucceededWithWarnings);
  // A file that was already missing counts as effective, together with the removed one: 2, and the
  // other 8 of the ten planned files failed.
  EXPECT_EQ(kiv::json::write_compact(*ended.result),
            R"({"operation":"library.removeFiles","effectiveCount":2,"failedCount":8})");
  // The events come in the order of task.files, so each entry here can be read against the list
  // above. A failure does not stop the files after it.
  EXPECT_EQ(outcomes_of(accepted->task_id), (std::vector<std::string>{"removed -", "already_missing -", "failed file_changed",
                                                "failed file_changed", "failed file_changed", "failed copy_changed",
                                                "failed copy_changed", "failed outside_managed_root",
                                                "failed copy_changed", "failed file_unreadable"}));
  for (const Value& payload : task_payloads(accepted->task_id)) {
    // The object check has to come first, because value() throws on a payload that is not an
    // object.
    if (payload.is_object() && payload.value("copyId", "") == folder_aside.copy_id) {
      EXPECT_EQ(payload["reason"], "the folder " + aside_folder.string() + " is missing") << payload.dump();
    }
  }
  EXPECT_TRUE(fs::exists(aside_folder.string() + ".aside/" + fs::path(folder_aside.stored_path).filename().string()));
  EXPECT_FALSE(fs::exists(removed.stored_path));
  // The refused files are still on the disk: the one reached through the linked folder, and below
  // it the one that two rows claim.
  EXPECT_TRUE(fs::exists(elsewhere / "one.zip"));
  EXPECT_TRUE(fs::exists(shared.stored_path));

  // Every file failing fails the task.
  rm::RemoveFilesTask failing{root, {planned_of(resized, 13)}, service};
  orch::TaskCommand second;
  second.body = [failing](orch::TaskContext& context) mutable { return rm::run_remove_files_task(failing, context); };
  auto failed = orch::accept_task_command(runtime, std::move(second));
  ASSERT_TRUE(failed);
  const auto failed_task = wait_for_end(failed->task_id);
  EXPECT_EQ(failed_task.state, orch::TaskState::Failed);
  ASSERT_TRUE(failed_task.error);
  EXPECT_EQ(failed_task.error->code, "kiv.library.removal_failed");

  // Cancellation asked while the task waits for the copy-writes lock: the
  // file is not handled and gets no event.
  rm::RemoveFilesTask waiting{root, {planned_of(row_changed, 11)}, service};
  orch::TaskCommand third;
  third.body = [waiting](orch::TaskContext& context) mutable { return rm::run_remove_files_task(waiting, context); };
  std::string cancelled_id;
  {
    // The lock is taken before the task starts and released at the end of this block, after the
    // cancellation has been asked for. In any other order the task could delete the file first.
    auto lock = service->lock_copy_writes();
    auto started = orch::accept_task_command(runtime, std::move(third));
    ASSERT_TRUE(started);
    cancelled_id = started->task_id;
    // Gives the task time to reach the lock. The result does not depend on it: a task that is
    // slower meets the cancellation before it gets the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(orch::request_task_cancellation(*runtime, cancelled_id));
  }
  EXPECT_EQ(wait_for_end(cancelled_id).state, orch::TaskState::Cancelled);
  for (const auto& payload : task_payloads(cancelled_id)) EXPECT_FALSE(payload.is_object() && payload.contains("copyId"));
  EXPECT_TRUE(fs::exists(row_changed.stored_path));
}

// Starts a removal task over `files` and answers its id.
std::string start_removal(const orch::TaskRuntimePtr& runtime, rm::RemoveFilesTask task) {
  orch::TaskCommand command;
  command.body = [task](orch::TaskContext& context) mutable { return rm::run_remove_files_task(task, context); };
  auto accepted = orch::accept_task_command(runtime, std::move(command));
  // A non-fatal check and an empty id, because gtest's fatal assertions cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(accepted);
  return accepted ? accepted->task_id : std::string();
}

// A removal task over `task`'s files, held after its first file: the task's
// write of the first file's event waits for the task database's write lock,
// which `task_db` holds until the caller rolls it back. Answers once the
// first file is gone.
struct HeldRemoval {
  // The id to wait for once the database has been released.
  std::string task_id;
  // Keeps the open transaction. It has to stay alive until its ROLLBACK, because closing the
  // connection would end the transaction and let the task go on early.
  kiv::orchestrator::sqlite::Connection task_db;
};

// Two locks are taken one after the other. The copy-writes lock stops the task before its first
// file while the task database is being locked. Once that is done, the first lock is released, and
// the task gets as far as deleting the file and no further.
HeldRemoval start_held_after_first_file(const orch::TaskRuntimePtr& runtime, rm::RemoveFilesTask task,
                                        const fs::path& tasks_db) {
  // Copied out now, because the task is moved away before the path is needed.
  const std::string first = task.files.front().stored_path;
  HeldRemoval held{{}, kiv::zov_store::library_db_fixture::raw_connection(tasks_db)};
  EXPECT_TRUE(held.task_db.set_busy_timeout(5000));
  {
    auto lock = task.service->lock_copy_writes();
    held.task_id = start_removal(runtime, std::move(task));
    // The task has to be seen running before the database is locked, since its change of state
    // might otherwise be caught behind that lock as well. It waits for up to 2000 steps of a
    // millisecond.
    for (int i = 0; i < 2000; ++i) {
      auto snapshot = orch::read_task_snapshot(*runtime, held.task_id);
      if (snapshot && snapshot->state == orch::TaskState::Running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // BEGIN IMMEDIATE takes SQLite's write lock at once, whereas a plain BEGIN would wait for the
    // first write. It has to happen inside this block, while the task still cannot touch a file.
    EXPECT_TRUE(held.task_db.execute("BEGIN IMMEDIATE"));
  }
  // The deletion comes before the event in the task, so the vanished file tells that the task has
  // arrived at the blocked write.
  for (int i = 0; i < 3000 && fs::exists(first); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(fs::exists(first));
  return held;
}

// A copy written while a removal runs, after its first file and before its
// second, is seen by the second: a row that claims the second file with
// another digest keeps it. The task's write of the first file's event is
// held back (the task database's write lock) until the row is in. Written
// through the store, the row is read on its own; written by another
// connection (another process, a tool), which the store's change log cannot
// tell, it is found by one reading of the copies' paths: neither lists the
// whole library.
TEST_F(RemovalTest, CopyWrittenDuringTheRunIsSeen) {
  // The two writers differ in how the change becomes known, not in what it means: the expected
  // outcome is the same for both.
  struct Case {
    const char* writer;
    bool by_another_connection;
  };
  for (const Case& c : {Case{"the store", false}, Case{"another connection", true}}) {
    SCOPED_TRACE(c.writer);
    // The writer's name is part of the download ids, so the second round does not reuse those of
    // the first.
    const auto first = add_copy(std::string("d1-") + c.writer, "content one");
    const auto second = add_copy(std::string("d2-") + c.writer, "content two");
    auto item = zs::create_warehouse_item(*db, "Late", "imported_material", "2026-01-01T00:00:00.000Z");
    ASSERT_TRUE(item);
    // Both names are needed: task_db holds the lock, and it lives to the end of the round.
    auto [task_id, task_db] = start_held_after_first_file(
        runtime, {root, {planned_of(first, 11), planned_of(second, 11)}, service}, db.dir.path() / "tasks.db");
    // Counted while the task is held, so a whole listing made for the second file would show as a
    // difference at the end.
    const std::uint64_t listed = service->stored_copies.whole_listings();
    if (c.by_another_connection) {
      // The new row points at the second file but has the digest of "content one". One file cannot
      // have both contents, so the claim contradicts the plan.
      db.exec("INSERT INTO artifact_copies VALUES ('cpy-foreign','" + first.artifact_sha256 + "','" +
              item->warehouse_item_id + "','two.zip','" + second.stored_path + "','original','t');");
    } else {
      EXPECT_TRUE(zs::add_artifact_copy(*db, item->warehouse_item_id, first.artifact_sha256, "two.zip",
                                        second.stored_path, zs::CopyRole::Original, "t"));
    }
    // Ends the hold. The task writes the event of its first file and goes on to the second, with
    // the new row in place.
    ASSERT_TRUE(task_db.execute("ROLLBACK"));
    EXPECT_EQ(wait_for_end(task_id).state, orch::TaskState::SucceededWithWarnings);
    EXPECT_EQ(outcomes_of(task_id), (std::vector<std::string>{"removed -", "failed copy_changed"}));
    EXPECT_TRUE(fs::exists(second.stored_path));
    // The row was noticed without another listing of the whole library; an unchanged counter is
    // the only outward sign of that.
    EXPECT_EQ(service->stored_copies.whole_listings(), listed);
  }
}

// Another program's commit where the library is too large to be read
// under its write lock (here every library is): the last check reads the
// copies' ids and paths before the lock and compares them with the listing,
// and that reading stands under the lock when nothing was committed since.
// A row added that names the second file, and the second file's own row
// moved elsewhere, keep it; a commit to another table keeps nothing. None
// lists the whole library.
TEST_F(RemovalTest, AnotherProgramsCommitIsReadBeforeTheLock) {
  // The statement differs from round to round, and with it what should become of the second file.
  struct Case {
    const char* label;
    std::string sql;  // run by another connection between the two files
    const char* second_outcome;
  };
  const auto add_item = [&] {
    auto item = zs::create_warehouse_item(*db, "Late", "imported_material", "2026-01-01T00:00:00.000Z");
    EXPECT_TRUE(item);
    return item ? item->warehouse_item_id : std::string();
  };
  int n = 0;
  // Functions rather than finished cases, because the statements need paths and ids of copies that
  // the loop body makes later. They read the round number by reference, so it has to be raised
  // before they are called.
  for (const auto& make : std::vector<std::function<Case(const zs::ArtifactCopy&, const zs::ArtifactCopy&)>>{
           [&](const zs::ArtifactCopy& first, const zs::ArtifactCopy& second) {
             return Case{"a row naming the file", "INSERT INTO artifact_copies VALUES ('cpy-foreign-" +
                                                       std::to_string(n) + "','" + first.artifact_sha256 + "','" +
                                                       add_item() + "','two.zip','" + second.stored_path +
                                                       "','original','t');",
                         "failed copy_changed"};
           },
           [&](const zs::ArtifactCopy&, const zs::ArtifactCopy& second) {
             return Case{"its own row moved", "UPDATE artifact_copies SET stored_path='" + second.stored_path +
                                                  ".moved' WHERE copy_id='" + second.copy_id + "';",
                         "failed copy_changed"};
           },
           [&](const zs::ArtifactCopy&, const zs::ArtifactCopy&) {
             return Case{"another table", "INSERT INTO download_events(download_id,attempt,kind,source_url,"
                                          "resumable,occurred_at) VALUES ('d9-" + std::to_string(n) +
                                              "',1,'started','https://booth.pm/x',0,'t');",
                         "removed -"};
           }}) {
    // Makes the ids and the contents of each round distinct. In the first round the content is
    // "content one 1", which gives the 13 bytes planned below.
    ++n;
    const auto first = add_copy("d1-" + std::to_string(n), "content one " + std::to_string(n));
    const auto second = add_copy("d2-" + std::to_string(n), "content two " + std::to_string(n));
    const Case c = make(first, second);
    SCOPED_TRACE(c.label);
    // Makes sure a listing exists before the run, so that the later comparison has something to
    // start from.
    ASSERT_TRUE(service->stored_copies.current(*service->library_store, false));
    rm::RemoveFilesTask task{root, {planned_of(first, 13), planned_of(second, 13)}, service};
    // With a budget of zero no reading of the rows may take place under the lock, however small
    // the library, which forces the road this test is about.
    task.rows_under_lock_budget = std::chrono::nanoseconds(0);
    auto [task_id, task_db] = start_held_after_first_file(runtime, std::move(task), db.dir.path() / "tasks.db");
    const std::uint64_t listed = service->stored_copies.whole_listings();
    // Runs between the two files: the first is deleted, the second not yet checked.
    db.exec(c.sql);
    ASSERT_TRUE(task_db.execute("ROLLBACK"));
    wait_for_end(task_id);
    EXPECT_EQ(outcomes_of(task_id), (std::vector<std::string>{"removed -", c.second_outcome}));
    // The outcome is turned into a string so that the text is compared and not the address of a
    // literal. The file has to exist in exactly the rounds that do not end in "removed -".
    EXPECT_EQ(fs::exists(second.stored_path), std::string(c.second_outcome) != "removed -");
    EXPECT_EQ(service->stored_copies.whole_listings(), listed);
  }
}

// A commit to other tables through the store while a removal runs (a
// download's event and a new warehouse item, between its two files, as the
// provider's other services write them) costs no listing of the library:
// both files are removed, and the listing made before the run stays the
// only one.
TEST_F(RemovalTest, CommitToAnotherTableDuringTheRunListsNothingAgain) {
  const auto first = add_copy("d1", "content one");
  const auto second = add_copy("d2", "content two");
  // The listing has to be made before the counter is read, or the run's own first listing would
  // count against it.
  ASSERT_TRUE(service->stored_copies.current(*service->library_store, false));
  const std::uint64_t listed = service->stored_copies.whole_listings();
  auto [task_id, task_db] = start_held_after_first_file(
      runtime, {root, {planned_of(first, 11), planned_of(second, 11)}, service}, db.dir.path() / "tasks.db");
  // Written through the store's own connection, unlike db.exec in the tests above, which writes
  // from another one.
  db.exec_on_store(
      "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,occurred_at) VALUES "
      "('d9',1,'started','https://booth.pm/x',0,'t');");
  ASSERT_TRUE(zs::create_warehouse_item(*db, "Late", "imported_material", "2026-01-01T00:00:00.000Z"));
  ASSERT_TRUE(task_db.execute("ROLLBACK"));
  EXPECT_EQ(wait_for_end(task_id).state, orch::TaskState::Succeeded);
  // Neither commit concerns a copy, so the second file is treated as if nothing had been written.
  EXPECT_EQ(outcomes_of(task_id), (std::vector<std::string>{"removed -", "removed -"}));
  // An unchanged count means that the writes in between did not make the kept listing worthless.
  EXPECT_EQ(service->stored_copies.whole_listings(), listed);
}

// A link made by hand after the library was last listed, at another copy's
// stored path (under another name) and leading to the planned file, is seen
// when the removal starts: that copy claims the file with another digest,
// so the file stays. The folders are first dated an hour back, so that only
// the link's own change of its folder tells the removal to look again.
TEST_F(RemovalTest, LinkMadeAfterTheListingIsSeenWhenTheRunStarts) {
  // Asked before anything is set up, so a system without links skips the test early. The link
  // itself may still fail below and is checked again.
  if (!kiv::test_support::can_make_symlinks()) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  const auto planned = add_copy("d1", "content one");
  const auto two = add_copy("d2", "content two");
  auto item = zs::create_warehouse_item(*db, "Other", "imported_material", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(item);
  const fs::path other = root / item->warehouse_item_id / "other.bin";
  fs::create_directories(other.parent_path());
  kiv::test_support::write_text(other, "content two");
  // The row has the digest of "content two" and, for the moment, a file of its own with that
  // content. There is no conflict until the file is replaced by the link.
  ASSERT_TRUE(zs::add_artifact_copy(*db, item->warehouse_item_id, two.artifact_sha256, "other.bin", other.string(),
                                    zs::CopyRole::Original, "t"));
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Set before the listing is made, so the listing sees old folders. The link made later gives its
  // folder a new time, which stands out clearly against one an hour back.
  fs::last_write_time(fs::path(planned.stored_path).parent_path(), hour_ago);
  fs::last_write_time(other.parent_path(), hour_ago);
  ASSERT_TRUE(service->stored_copies.current(*service->library_store, true));
  fs::remove(other);
  // The row is unchanged, but its path now leads to the planned file. That file is claimed by two
  // digests from here on, although nothing was written to the database.
  if (!kiv::test_support::make_symlink(planned.stored_path, other)) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  const std::string task_id = start_removal(runtime, {root, {planned_of(planned, 11)}, service});
  EXPECT_EQ(wait_for_end(task_id).state, orch::TaskState::Failed);
  EXPECT_EQ(outcomes_of(task_id), (std::vector<std::string>{"failed copy_changed"}));
  EXPECT_TRUE(fs::exists(planned.stored_path));
}

// A file the task deletes keys anew for the files after it: once "x.bin"
// is gone, its row keys as "X.BIN", so it claims the next planned file
// "X.BIN", which holds other content, and that file stays.
TEST_F(RemovalTest, FileDeletedByTheRunKeysAnew) {
  // Only their digests are needed here: the two files under test are written by hand with the same
  // contents, and rows for them are added with these digests.
  const auto one = add_copy("d1", "content one");
  const auto two = add_copy("d2", "content two");
  auto item = zs::create_warehouse_item(*db, "Cases", "imported_material", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(item);
  const fs::path folder = root / item->warehouse_item_id;
  fs::create_directories(folder);
  kiv::test_support::write_text(folder / "x.bin", "content one");
  kiv::test_support::write_text(folder / "X.BIN", "content two");
  // Where letter case is ignored, the second write went into the first file, so reading x.bin
  // gives "content two". The test needs two separate files and cannot say anything there.
  if (kiv::test_support::read_text(folder / "x.bin") != "content one") {
    GTEST_SKIP() << "the file system ignores letter case: x.bin and X.BIN are one file";
  }
  auto lower = zs::add_artifact_copy(*db, item->warehouse_item_id, one.artifact_sha256, "x.bin",
                                     (folder / "x.bin").string(), zs::CopyRole::Original, "t");
  auto upper = zs::add_artifact_copy(*db, item->warehouse_item_id, two.artifact_sha256, "X.BIN",
                                     (folder / "X.BIN").string(), zs::CopyRole::Original, "t");
  ASSERT_TRUE(lower && upper);
  // The order matters. While x.bin exists it is keyed by its own spelling and does not touch
  // X.BIN; only after its removal does its key turn to upper case and meet the second file.
  const std::string task_id = start_removal(runtime, {root, {planned_of(*lower, 11), planned_of(*upper, 11)}, service});
  EXPECT_EQ(wait_for_end(task_id).state, orch::TaskState::SucceededWithWarnings);
  EXPECT_EQ(outcomes_of(task_id), (std::vector<std::string>{"removed -", "failed copy_changed"}));
  EXPECT_TRUE(fs::exists(folder / "X.BIN"));
}

// An entry's plan groups the copies stored at one file: through links, a
// "." folder and a missing file named in another letter case; a file of
// its own stays alone. An entry of 201 copies is too many to plan at once.
TEST_F(RemovalTest, EntryPlanSharedFilesAndFileLimit) {
  // The entry under test has two copies; the other entry refers to the same files in several
  // spellings. The second half counts the files of a larger entry against the limit.
  auto own = zs::create_warehouse_item(*db, "Own", "imported_material", "2026-01-01T00:00:00.000Z");
  auto other = zs::create_warehouse_item(*db, "Other", "imported_material", "2026-01-01T00:00:01.000Z");
  ASSERT_TRUE(own && other);
  const fs::path own_folder = root / own->warehouse_item_id;
  const fs::path other_folder = root / other->warehouse_item_id;
  fs::create_directories(own_folder);
  fs::create_directories(other_folder);
  kiv::test_support::write_text(own_folder / "pack.zip", "p");
  kiv::test_support::write_text(other_folder / "alone.zip", "a");
  if (!kiv::test_support::make_symlink(own_folder / "pack.zip", other_folder / "link.zip")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // The target is relative and is resolved from the link's own folder, so alias.zip leads to
  // pack.zip beside it.
  if (!kiv::test_support::make_symlink("pack.zip", own_folder / "alias.zip")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // One artifact for each copy added below, with digests of 64 times the letters a to g. The files
  // need not match these digests, since the test compares paths and not contents.
  std::string shas;
  for (char c : std::string("abcdefg")) {
    shas += std::string(shas.empty() ? "" : ",") + "('sha256:" + std::string(64, c) + "',1,'admitted','t')";
  }
  db.exec("INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) VALUES " + shas + ";");
  // The name and the stored path are separate arguments, so a copy of one entry can be stored at a
  // path in the folder of another.
  const auto add = [&](const zs::WarehouseItemRow& item, char sha, const std::string& name, const fs::path& stored) {
    auto copy = zs::add_artifact_copy(*db, item.warehouse_item_id, "sha256:" + std::string(64, sha), name,
                                      stored.string(), zs::CopyRole::Original, "t");
    EXPECT_TRUE(copy) << name;
    return copy ? copy->copy_id : std::string();
  };
  const std::string pack = add(*own, 'a', "pack.zip", own_folder / "pack.zip");
  // No file is written for this copy or for gone_upper. Their folder exists, so both names turn
  // into one key, GONE.ZIP.
  const std::string gone = add(*own, 'b', "Gone.zip", own_folder / "Gone.zip");
  const std::string linked = add(*other, 'c', "link.zip", other_folder / "link.zip");
  // The path keeps its "." when it is joined, so as text it differs from that of the first copy
  // although it leads to the same file.
  const std::string dotted = add(*other, 'd', "dot.zip", own_folder / "." / "pack.zip");
  const std::string gone_upper = add(*other, 'e', "gone.ZIP", own_folder / "gone.ZIP");
  add(*other, 'f', "alone.zip", other_folder / "alone.zip");
  // A fourth copy in the item's folder, so that the folder is listed once.
  const std::string alias = add(*other, 'g', "alias.zip", own_folder / "alias.zip");

  // No copies are chosen (nullopt), so the plan takes in all copies of the entry.
  auto planned = rm::plan_library_removal(*service, {"entry", own->warehouse_item_id}, std::nullopt, stores);
  ASSERT_TRUE(planned) << planned.error();
  std::map<std::string, std::vector<std::string>> affected;
  for (const auto& file : planned->files) affected[file.copy_id] = file.affected_copy_ids;
  // The order of the affected ids is not part of what is tested, so both sides are compared
  // sorted.
  auto sorted = [](std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Only the entry's own two copies are planned. Those of the other entry appear as affected, four
  // names for pack.zip and two for the missing file, and alone.zip does not appear at all.
  EXPECT_EQ(affected, (std::map<std::string, std::vector<std::string>>{
                          {pack, sorted({pack, linked, dotted, alias})}, {gone, sorted({gone, gone_upper})}}));

  auto many = zs::create_warehouse_item(*db, "Many", "imported_material", "2026-01-01T00:00:02.000Z");
  ASSERT_TRUE(many);
  std::string copies;
  // The rows go straight into the database and no files are written: the limit is about how many
  // copies are planned, and missing files count as well.
  for (int i = 0; i < 201; ++i) {
    copies += std::string(copies.empty() ? "" : ",") + "('cpy-many-" + std::to_string(i) + "','sha256:" +
              std::string(64, 'f') + "','" + many->warehouse_item_id + "','m" + std::to_string(i) + ".zip','" +
              (root / many->warehouse_item_id / ("m" + std::to_string(i) + ".zip")).string() + "','original','t')";
  }
  db.exec("INSERT INTO artifact_copies(copy_id,artifact_sha256,warehouse_item_id,relative_path,stored_path,role,"
          "created_at) VALUES " + copies + ";");
  const rm::Target many_target{"entry", many->warehouse_item_id};
  auto too_many = rm::plan_library_removal(*service, many_target, std::nullopt, stores);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "too_many_files");
  // One row less, and the 200 that remain are accepted, so the limit lies exactly between the two.
  db.exec("DELETE FROM artifact_copies WHERE copy_id = 'cpy-many-200';");
  auto at_limit = rm::plan_library_removal(*service, many_target, std::nullopt, stores);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->files.size(), 200u);
}

// Shows which drafts and recipes a removal would affect and whether their material would be lost.
// The stores are added step by step, and the same entry is previewed after each step.
TEST_F(RemovalTest, ImpactOnDrafts) {
  const auto copy = add_copy("d1", "draft content");
  // A second copy of the same content in another entry.
  auto item = zs::create_warehouse_item(*db, "Second", "imported_material", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(item);
  const fs::path other = root / item->warehouse_item_id / "again.zip";
  fs::create_directories(other.parent_path());
  kiv::test_support::write_text(other, "draft content");
  ASSERT_TRUE(zs::add_artifact_copy(*db, item->warehouse_item_id, copy.artifact_sha256, "again.zip", other.string(),
                                    zs::CopyRole::Original, "t"));
  // Refers to the file by its digest, so any copy with this content can serve the draft.
  const Value local{{"identity", copy.artifact_sha256}, {"displayName", "File"}, {"source", "local"},
                    {"variantName", nullptr}, {"shopName", nullptr}, {"warehouseItemId", nullptr}};
  // A product that is not being removed. It must not add to the references of the draft.
  const Value unrelated{{"identity", "booth:8"}, {"displayName", "Coat"}, {"source", "cloud"},
                        {"variantName", nullptr}, {"shopName", nullptr}, {"warehouseItemId", nullptr}};
  // A base revision of 0 stands for a draft that does not exist yet; the first save makes it
  // revision 1, which the preview shows.
  Value save{{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-a"}, {"title", "Draft A"}, {"baseRevision", std::uint64_t{0}}};
  save["selections"] = Value::array();
  save["selections"].push_back(local);
  save["selections"].push_back(unrelated);
  auto saved = kiv::acquisition::recipe_draft::handle_recipe_draft_request(drafts, "recipeDraft.save", save);
  ASSERT_TRUE(saved) << saved.error();
  // The target is the entry and not the product, so the copy in the second entry stays behind.
  const Value entry{{"kind", "entry"}, {"id", copy.warehouse_item_id}};

  auto preview = call("library.removalPreview", preview_params(entry));
  ASSERT_TRUE(preview) << preview.error();
  // The draft is listed because it uses the copy being removed. Nothing is missing, since the
  // second entry still has a file with the same content.
  EXPECT_EQ(kiv::json::write_compact((*preview)["references"]),
            R"([{"kind":"draft","id":"recipe-draft-a","title":"Draft A","revision":1,"copyIds":[")" + copy.copy_id +
                R"("],"missingAfterRemoval":false}])");
  // The other copy changed size: the material is lost with the removal.
  kiv::test_support::write_text(other, "draft content, changed");
  // The row of the second copy still has the right digest, but its file has grown from 13 to 22
  // bytes. A row alone therefore does not count as a replacement.
  auto changed = call("library.removalPreview", preview_params(entry));
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["references"][0]["missingAfterRemoval"], true);
  // The files to be removed are the same in both previews. The hash differs because the references
  // are part of it, so a confirmation based on the milder preview would be refused.
  EXPECT_NE((*changed)["previewHash"], (*preview)["previewHash"]);

  // Recipe documents and saved recipes referring to the same copy.
  const orch::StoredRecipeStore documents{dir.path() / "recipes", [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  const orch::StoredRecipeStore saved_recipes{dir.path() / "recipes-v04",
                                              [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  // The first asset names the entry and leads to the copy. The second has an empty source, which
  // cannot be traced to any copy and turns up later as the one unresolved asset.
  Value document{{"formatVersion", "0.3"}, {"title", "Doc"}};
  document["assets"] = Value::array();
  document["assets"].push_back(Value{{"sourceRef", {{"warehouseItemId", copy.warehouse_item_id}}}});
  document["assets"].push_back(Value{{"sourceRef", Value::object()}});
  ASSERT_TRUE(orch::save_stored_recipe_document(documents, "doc-1", document, 0));
  orch::ProductionRecipe recipe;
  recipe.format_version = "0.5";
  recipe.recipe_id = "recipe-2";
  recipe.title = "Bare";
  recipe.editor_version = "2022.3.22f1";
  // The material is found by its digest, given without the "sha256:" prefix, and has no product id
  // to fall back on.
  recipe.materials = {{"m1", "Mika.unitypackage", copy.artifact_sha256.substr(7), std::nullopt}};
  recipe.avatar = {"m1", "Assets/Mika/Mika.prefab", std::nullopt};
  recipe.outfits = {{"m1", "Assets/Coat/Coat.prefab", std::nullopt, orch::BindingMode::MergeArmature, "", "Coat", true,
                     true, ""}};
  recipe.packages = {{"com.vrchat.avatars", "3.7.0"}, {std::string(orch::kModularAvatarPackage), "1.9.0"}};
  ASSERT_TRUE(orch::save_stored_recipe_document(saved_recipes, "recipe-2", to_json_value(recipe), 0));
  {
    // Makes sure the sample is a valid recipe that survives being written and read. Otherwise a
    // missing reference further down might be the fault of the sample.
    auto valid = kiv::orchestrator::validate_production_recipe(recipe);
    EXPECT_TRUE(valid) << (valid ? "" : kiv::json::write_compact(to_json_value(valid.error())));
    auto back = kiv::json::from_value<orch::ProductionRecipe>(to_json_value(recipe));
    EXPECT_TRUE(back);
  }
  // The fixture keeps bare pointers to these two locals, which is enough because the requests that
  // use them are all made within this test.
  stores.recipe_documents = &documents;
  stores.saved_recipes = &saved_recipes;
  stores.full_coverage = true;
  auto full = call("library.removalPreview", preview_params(entry));
  ASSERT_TRUE(full) << full.error();
  std::vector<std::string> references;
  for (const auto& reference : (*full)["references"]) {
    references.push_back(reference["kind"].get<std::string>() + " " + reference["id"].get<std::string>() + " " +
                         reference["title"].get<std::string>() + " " +
                         (reference["missingAfterRemoval"].get<bool>() ? "missing" : "kept"));
  }
  // Drafts come first, then recipe documents, then saved recipes. All three are missing their
  // material, since the second copy is still the changed one.
  EXPECT_EQ(references, (std::vector<std::string>{"draft recipe-draft-a Draft A missing", "recipe doc-1 Doc missing",
                                                  "recipe recipe-2 Bare missing"}));
  EXPECT_EQ((*full)["referenceCoverage"], "drafts_and_recipes");
  // The asset without a source is counted but does not stop the preview, unlike the unknown format
  // tried next.
  EXPECT_EQ((*full)["unresolvedRecipeAssets"], 1);
  // A recipe document of another format cannot be judged.
  document["formatVersion"] = "0.2";
  // The document is at revision 1 after its first save, so this is the base the second one has to
  // name.
  ASSERT_TRUE(orch::save_stored_recipe_document(documents, "doc-1", document, 1));
  // The whole preview fails rather than leaving this recipe out, which would show the removal as
  // harmless to it.
  EXPECT_EQ(error_of("library.removalPreview", preview_params(entry)), "reference_read_failed");
}

// Seeds a removal task that a stopped process left unfinished, then starts
// the runtime as start-up does.
TEST_F(RemovalTest, RestartRoad) {
  // One file is still there and one is gone, as if the process had stopped between the two. The
  // test then inspects the state, tries new removals over it and resolves it.
  const auto kept = add_copy("d1", "kept content");
  const auto gone = add_copy("d2", "gone content");
  auto preview = call("library.removalPreview", preview_params());
  ASSERT_TRUE(preview);
  rm::RemovalPlan plan;
  plan.request = {"0.1", "library-removal-r", {"product", "booth:7"}, {kept.copy_id, gone.copy_id},
                  (*preview)["previewHash"]};
  // Planned while both files exist, because the record has to hold what was confirmed before the
  // process stopped.
  auto planned = rm::plan_library_removal(*service, plan.request.target, plan.request.copy_ids, stores);
  ASSERT_TRUE(planned);
  plan.files = planned->files;
  // Writes the record and its task straight to the task database, under the removal id as key,
  // without anything to run it. This is what a new start finds.
  auto created = orch::record_idempotent_task_command(*tasks, "library.removeFiles", "library-removal-r",
                                                      rm::write_removal_record_json(plan),
                                                      orch::TaskStamp{"task-r", "library-removal-r", "t"}, Value());
  ASSERT_TRUE(created);
  // Comes after the record has been written, so the record calls the file present although it is
  // not.
  fs::remove(gone.stored_path);
  open_service();

  Value shown = status("library-removal-r");
  // The task is stored as "queued", but the removal is shown as "unconfirmed": part of it may have
  // happened, and the task state alone cannot tell.
  EXPECT_EQ(shown["taskState"], "queued");
  EXPECT_EQ(shown["state"], "unconfirmed");
  EXPECT_EQ(shown["recoveryDisposition"], "inspect_required");
  // Asked by the entry of one copy, although the removal was made for the product. Pending
  // removals are thus found through their files and not just through an equal target.
  auto pending = call("library.pendingRemovals", Value{{"schemaVersion", "0.1"},
                                                       {"target", {{"kind", "entry"}, {"id", kept.warehouse_item_id}}}});
  ASSERT_TRUE(pending);
  ASSERT_EQ((*pending)["items"].size(), 1u);
  // The unconfirmed removal blocks a new removal of its files; the old
  // preview no longer matches since one file went.
  EXPECT_EQ(error_of("library.removeFiles",
                     remove_params("library-removal-s", {kept.copy_id, gone.copy_id}, (*preview)["previewHash"])),
            "preview_changed");
  const Value entry{{"kind", "entry"}, {"id", kept.warehouse_item_id}};
  // Here the preview is fresh and its hash is right, and the copy is one the unconfirmed removal
  // still lists. That is what refuses it.
  auto busy = remove("library-removal-s", {kept.copy_id}, entry);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "file_busy");

  const std::string stored_text = rm::write_removal_record_json(plan);
  // A record touches a request through the product or through a copy id, and one of them is
  // enough. Product booth:8 with no copies does not match, booth:8 with the kept copy does, and an
  // unknown copy changes nothing.
  EXPECT_TRUE(*rm::check_pending_removal_touches_files(stored_text, {}, "booth:7", *db));
  EXPECT_FALSE(*rm::check_pending_removal_touches_files(stored_text, {}, "booth:8", *db));
  EXPECT_TRUE(*rm::check_pending_removal_touches_files(stored_text, {kept.copy_id}, "booth:8", *db));
  EXPECT_FALSE(*rm::check_pending_removal_touches_files(stored_text, {"other"}, "booth:8", *db));

  const std::uint64_t revision = shown["revision"];
  auto resolve = [&](std::uint64_t observed) {
    return call("library.resolveRemoval",
                Value{{"schemaVersion", "0.1"}, {"removalId", "library-removal-r"}, {"observedRevision", observed}});
  };
  // The caller has to name the revision it looked at. Any other, here one too high, is refused,
  // and the removal stays unresolved.
  auto stale = resolve(revision + 1);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "removal_conflict");
  auto resolved = resolve(revision);
  ASSERT_TRUE(resolved) << resolved.error();
  // The removal ends as cancelled: the rest of its files is not deleted afterwards, and the answer
  // lists what was found for each.
  EXPECT_EQ((*resolved)["state"], "cancelled");
  EXPECT_EQ((*resolved)["recoveryDisposition"], "none");
  EXPECT_EQ((*resolved).items().begin().key(), "schemaVersion");
  EXPECT_EQ((*resolved)["inspectionResolved"], true);
  // Collected by copy id, so the check does not depend on the order of the files.
  std::map<std::string, std::string> phases;
  for (const auto& file : (*resolved)["files"]) phases[file["copyId"]] = file["phase"];
  EXPECT_EQ(phases[kept.copy_id], "kept");
  EXPECT_EQ(phases[gone.copy_id], "missing_after_inspection");
  // Resolving looks at the files and records the result; the one that was left stays on the disk.
  EXPECT_TRUE(fs::exists(kept.stored_path));
  // Once resolved, a repeat gives an equal answer and no conflict, so a caller that lost the first
  // answer can ask again.
  auto again = resolve(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *resolved);
  auto after = call("library.pendingRemovals", Value{{"schemaVersion", "0.1"}, {"target", product_target()}});
  ASSERT_TRUE(after);
  // Nothing is pending for the product any more, so the record no longer stands in the way of a
  // new removal.
  EXPECT_TRUE((*after)["items"].empty());
}

// What a view of the kept listing reaches, folded into one number: every
// position's row, and the rows a lookup by copy, by item and by name
// answers. A view whose index or rows changed while it lived folds
// otherwise the second time.
std::size_t fold_view(const kiv::acquisition::library_view::StoredCopyView& view) {
  std::size_t folded = view.positions();
  // Multiplying before the exclusive or makes the result depend on the order of the values as well
  // as on the values. Overflow is harmless, since unsigned numbers wrap around by definition.
  const auto mix = [&](std::size_t value) { folded = folded * 1000003u ^ value; };
  for (std::uint32_t p = 0; p < view.positions(); ++p) {
    const auto* row = view.row_at(p);
    // A position may be without a row. It is passed over, but positions() has gone into the number
    // at the start, so a change in their count still shows.
    if (row == nullptr) continue;
    mix(std::hash<std::string>{}(row->copy.copy_id + "|" + row->copy.stored_path));
    const auto* found = view.row_of_copy(row->copy.copy_id);
    // A failed lookup is mixed in as 0 rather than skipped, so a row that can no longer be found
    // by its id changes the result.
    mix(found == nullptr ? 0u : std::hash<std::string>{}(found->copy.stored_path));
    for (std::uint32_t q : view.rows_of_item(row->copy.warehouse_item_id)) mix(q);
    for (std::uint32_t q : view.rows_that_may_share({row->copy.stored_path})) mix(q);
  }
  return folded;
}

// Removals checked and run beside everything else that changes the
// library at once: imports through the store, the acceptances of other
// removals (two threads confirming one removal after another) and another
// program's commits, while other threads hold views of the kept listing
// and read them. Every removal goes as planned (every planned file removed,
// no other file touched), and a view held reads the same each time it is
// read. Under ThreadSanitizer it is also the race check of the kept
// listing's views.
TEST_F(RemovalTest, RemovalsBesideImportsAcceptancesAndAnotherProgram) {
  // Sixteen entries of two files each are removed, 32 files in all, while 24 imports add one file
  // each.
  constexpr int kEntries = 16;
  constexpr int kImports = 24;
  const auto add_file = [&](const std::string& item, const std::string& name, const std::string& content) {
    const fs::path stored = root / item / name;
    fs::create_directories(stored.parent_path());
    // The file is written before its row is added, so another thread that lists the library does
    // not meet a row whose file is still to come.
    kiv::test_support::write_text(stored, content);
    zs::NewLocalArtifact artifact;
    artifact.artifact_sha256 = kiv::common::sha256_digest_text(content);
    artifact.size_bytes = content.size();
    artifact.first_seen_at = "2026-01-01T00:00:00.000Z";
    // The artifact has to be registered before a copy can refer to its digest, which is why this
    // precedes add_artifact_copy.
    EXPECT_TRUE(zs::register_local_artifact(*db, artifact));
    auto copy = zs::add_artifact_copy(*db, item, artifact.artifact_sha256, name, stored.string(),
                                      zs::CopyRole::Original, "2026-01-01T00:00:00.000Z");
    EXPECT_TRUE(copy) << name;
    return copy ? copy->stored_path : std::string();
  };
  const auto add_item = [&](const std::string& title) {
    auto item = zs::create_warehouse_item(*db, title, "imported_material", "2026-01-01T00:00:00.000Z");
    EXPECT_TRUE(item);
    return item ? item->warehouse_item_id : std::string();
  };
  std::vector<std::string> entries;
  std::vector<std::string> removed_files;
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back(add_item("Entry " + std::to_string(i)));
    for (const char* part : {"a", "b"}) {
      removed_files.push_back(add_file(entries.back(), std::string(part) + std::to_string(i) + ".bin",
                                       std::string(part) + " content of entry " + std::to_string(i)));
    }
  }
  // A first listing, so that last_view() has something to give to the viewer threads from the
  // start.
  ASSERT_TRUE(service->stored_copies.current(*service->library_store, false));

  std::atomic<bool> done{false};
  // Filled by the importer thread alone and read after its join, so it needs no lock.
  std::vector<std::string> imported_files;
  std::thread importer([&] {
    for (int k = 0; k < kImports; ++k) {
      imported_files.push_back(add_file(add_item("Import " + std::to_string(k)), "import.bin",
                                        "imported content " + std::to_string(k)));
    }
  });
  std::thread other_program([&] {
    // The thread opens a connection of its own, because its commits are meant to look like those
    // of another process.
    auto raw = zs::library_db_fixture::raw_connection(db.path);
    (void)raw.set_busy_timeout(5000);
    // The counter serves as the attempt number, so each event of this one download is a different
    // row.
    for (int k = 1; !done.load(); ++k) {
      EXPECT_TRUE(raw.execute("INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,"
                              "occurred_at) VALUES ('dl-other'," + std::to_string(k) +
                              ",'progress','https://booth.pm/x',1,'t')"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> views_read{0};
  std::vector<std::thread> viewers;
  for (int v = 0; v < 2; ++v) {
    // The number is captured by value, because the loop variable has changed or gone by the time
    // the thread reads it.
    viewers.emplace_back([&, v] {
      while (!done.load()) {
        std::optional<kiv::acquisition::library_view::StoredCopyView> view;
        // One viewer takes the last view as it is, the other asks for a current one, which may
        // have to bring the listing up to date. Both roads are thereby used during the changes.
        if (v == 0) {
          view = service->stored_copies.last_view();
        } else if (auto now = service->stored_copies.current(*service->library_store, false)) {
          view = std::move(*now);
        }
        if (!view) continue;
        // The same view is folded twice while other threads write. Equal numbers mean that the
        // rows and the index behind it stayed as they were.
        const std::size_t first = fold_view(*view);
        EXPECT_EQ(fold_view(*view), first) << "a view held changed while it was read";
        ++views_read;
      }
    });
  }
  // Guards the map below, which both acceptor threads write to.
  std::mutex accepted_mutex;
  std::map<std::string, std::string> accepted;  // removal id -> task id
  std::vector<std::thread> acceptors;
  for (int a = 0; a < 2; ++a) {
    acceptors.emplace_back([&, a] {
      // Thread 0 takes the even entries and thread 1 the odd ones, so no entry is confirmed twice.
      for (int i = a; i < kEntries; i += 2) {
        const Value target{{"kind", "entry"}, {"id", entries[static_cast<std::size_t>(i)]}};
        auto preview = call("library.removalPreview", preview_params(target));
        // A fatal assertion leaves only this thread's function. Its remaining entries are then
        // missing from the map, which the count after the joins brings to light.
        ASSERT_TRUE(preview) << preview.error();
        std::vector<std::string> copies;
        for (const auto& file : (*preview)["files"]) copies.push_back(file["copyId"]);
        const std::string id = "library-removal-beside-" + std::to_string(i);
        // Imports and foreign commits may fall between the preview and this call. They concern
        // other entries or other tables, so the hash still has to fit.
        auto removal = call("library.removeFiles", remove_params(id, copies, (*preview)["previewHash"], target));
        ASSERT_TRUE(removal) << removal.error();
        std::lock_guard lock(accepted_mutex);
        accepted[id] = (*removal)["taskId"];
      }
    });
  }
  // The acceptors are joined before the map is read, which therefore needs no lock from here on.
  for (auto& thread : acceptors) thread.join();
  importer.join();
  for (const auto& [id, task_id] : accepted) wait_for_end(task_id);
  // Set only after the last removal has ended, so the viewers and the other program go on during
  // all of them. Set earlier, it would leave the last removals without company.
  done = true;
  for (auto& thread : viewers) thread.join();
  other_program.join();

  // Without this, a removal that was never accepted would simply be absent from the loop below and
  // pass unnoticed.
  ASSERT_EQ(accepted.size(), static_cast<std::size_t>(kEntries));
  for (const auto& [id, task_id] : accepted) {
    const Value shown = status(id);
    EXPECT_EQ(shown["state"], "succeeded") << id;
    for (const auto& file : shown["files"]) EXPECT_EQ(file["phase"], "removed") << id << " " << file.dump();
  }
  for (const auto& file : removed_files) EXPECT_FALSE(fs::exists(file)) << file;
  // The imports ran beside the removals and none of their files may be gone.
  for (const auto& file : imported_files) EXPECT_TRUE(fs::exists(file)) << file;
  // Guards against an empty success: had no view been read, the comparison of the folds would have
  // checked nothing.
  EXPECT_GT(views_read.load(), 0);
}

}  // namespace library_removal_test
