// The wire forms of the library card and entry records, and their readers
// as parameter records: unknown keys refused, the array forms, nulls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "zov-store/library_records.hpp"

namespace kiv::zov_store::library_record_forms_test {

using json::Value;

// Gives `read` on success and otherwise the error's message, so that one table can hold both
// outcomes. T must be named by the caller, as it appears only in the body.
template <class T>
std::string read_error(const std::string& text) {
  auto read = json::from_value<T>(Value::parse(text));
  return read ? std::string("read") : read.error().message;
}

TEST(LibraryRecordForms, WrittenForms) {
  // Comparing the compact text fixes the key names and their order too.
  EXPECT_EQ(json::write_compact(json::to_value(RemoveLibraryCards{"0.2", {{"product", "booth:1"}}})),
            R"({"schemaVersion":"0.2","targets":[{"kind":"product","id":"booth:1"}]})");
  EXPECT_EQ(json::write_compact(json::to_value(RemovedLocalEntries{"0.1", {"whi-1"}})),
            R"({"schemaVersion":"0.1","entryIds":["whi-1"]})");
  // Absent product and thumbnail are written as null, not left out.
  EXPECT_EQ(json::write_compact(json::to_value(LibraryEntryMetadata{"0.1", "whi-1", 0, "Name", std::nullopt,
                                                                    std::nullopt})),
            R"({"schemaVersion":"0.1","entryId":"whi-1","revision":0,"displayName":"Name","productId":null,)"
            R"("thumbnailRef":null})");
  // 2^64 - 1 is the largest revision the field can hold; passed through a signed integer or a
  // double it would not come back the same.
  const LibraryEntryMetadata linked{"0.1", "whi-1", 18446744073709551615ULL, "N", "booth:2",
                                    "kiv-img://local/" + std::string(64, 'a')};
  EXPECT_EQ(json::to_value(linked)["revision"].dump(), "18446744073709551615");
  // This reader takes the value back whole: the limit near 2^53 belongs to the update, not to the
  // record's form.
  EXPECT_EQ(json::from_value<LibraryEntryMetadata>(json::to_value(linked)).value(), linked);
}

TEST(LibraryRecordForms, ParameterReaders) {
  struct Case {
    std::string text;
    std::string outcome;  // "read", or a part of the error
  };
  // In the object form the optional keys may be missing; in the array form all six places must be
  // filled, with null for an absent value, so 4 or 7 elements fail. 3.0 is refused although it is
  // a whole number. With two required keys missing, the error names schemaVersion, the first.
  const std::vector<Case> update_cases = {
      {R"({"schemaVersion":"0.1","entryId":"e","expectedRevision":2,"displayName":"n"})", "read"},
      {R"({"schemaVersion":"0.1","entryId":"e","expectedRevision":2,"displayName":"n","productId":null,"thumbnailRef":null})",
       "read"},
      {R"(["0.1","e",2,"n",null,null])", "read"},
      {R"(["0.1","e",2,"n"])", "invalid length 4"},
      {R"(["0.1","e",2,"n",null,null,null])", "invalid length"},
      {R"({"schemaVersion":"0.1","entryId":"e","expectedRevision":3.0,"displayName":"n"})", "invalid type"},
      {R"({"schemaVersion":"0.1","entryId":"e","expectedRevision":-1,"displayName":"n"})", "invalid"},
      {R"({"schemaVersion":"0.1","entryId":"e","displayName":"n"})", "missing field `expectedRevision`"},
      {R"({"entryId":"e","displayName":"n"})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":"0.1","entryId":null,"expectedRevision":2,"displayName":"n"})", "invalid type"},
      {R"({"schemaVersion":"0.1","entryId":"e","expectedRevision":2,"displayName":"n","note":1})", "unknown field `note`"},
  };
  for (const auto& c : update_cases) {
    const std::string got = read_error<LibraryEntryMetadataUpdate>(c.text);
    // The outcome need only occur in the message, so the tables do not depend on its full wording.
    EXPECT_NE(got.find(c.outcome), std::string::npos) << c.text << " -> " << got;
  }
  auto array = json::from_value<LibraryEntryMetadataUpdate>(Value::parse(R"(["0.1","e",2,"n",null,null])"));
  ASSERT_TRUE(array);
  // Null in an array place reads as absent.
  EXPECT_FALSE(array->product_id);
  EXPECT_FALSE(array->thumbnail_ref);

  // Each target may take either form, also mixed within one list, and is read as strictly as the
  // outer record: an unknown key or a short array inside a target fails the whole request. An
  // empty list can be read.
  const std::vector<Case> card_cases = {
      {R"({"schemaVersion":"0.2","targets":[{"kind":"entry","id":"whi-1"},["product","booth:1"]]})", "read"},
      {R"(["0.2",[]])", "read"},
      {R"({"schemaVersion":"0.2","target":[]})", "unknown field `target`"},
      {R"({"schemaVersion":"0.2","targets":[{"kind":"entry","id":"whi-1","x":1}]})", "unknown field `x`"},
      {R"({"schemaVersion":"0.2","targets":[["entry"]]})", "invalid length 1"},
      {R"({"schemaVersion":"0.2","targets":null})", "invalid type"},
      {R"({"schemaVersion":"0.2"})", "missing field `targets`"},
  };
  for (const auto& c : card_cases) {
    const std::string got = read_error<RemoveLibraryCards>(c.text);
    EXPECT_NE(got.find(c.outcome), std::string::npos) << c.text << " -> " << got;
  }
  auto cards = json::from_value<RemoveLibraryCards>(
      Value::parse(R"({"schemaVersion":"0.2","targets":[["product","booth:1"]]})"));
  ASSERT_TRUE(cards);
  // The array form gives the same target as an object with kind and id would.
  EXPECT_EQ(cards->targets, (std::vector<LibraryCardTarget>{{"product", "booth:1"}}));

  // One element of the wrong type fails the list, and a lone string is not taken as a list of one.
  // Keys are case-sensitive, so `EntryIds` is unknown even beside a valid `entryIds`.
  const std::vector<Case> entry_cases = {
      {R"({"schemaVersion":"0.1","entryIds":["a","b"]})", "read"},
      {R"(["0.1",["a"]])", "read"},
      {R"({"schemaVersion":"0.1","entryIds":["a",1]})", "invalid type"},
      {R"({"schemaVersion":"0.1","entryIds":"a"})", "invalid type"},
      {R"({"schemaVersion":"0.1","entryIds":[],"EntryIds":[]})", "unknown field `EntryIds`"},
      {R"(["0.1"])", "invalid length 1"},
  };
  for (const auto& c : entry_cases) {
    const std::string got = read_error<RemoveLocalEntries>(c.text);
    EXPECT_NE(got.find(c.outcome), std::string::npos) << c.text << " -> " << got;
  }
}

}  // namespace kiv::zov_store::library_record_forms_test
