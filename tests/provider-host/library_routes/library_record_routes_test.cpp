#include "provider-host/library_routes/library_routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider-host/library_routes/library_route_fixture.hpp"

namespace library_record_routes_test {

using kiv::json::Value;
using kiv::zov_store::library_db_fixture::product_insert;
using library_route_fixture::LibraryRouteTest;

const std::string kEntry = "whi-00000193a1b2c3d4";

class LibraryRecordRoutesTest : public LibraryRouteTest {
 protected:
  LibraryRecordRoutesTest() {
    db.exec(product_insert("booth:41") +
            "INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) "
            "VALUES ('" + kEntry + "', 'imported folder', '" + kEntry + "', 'imported_material', 't'), "
            "('whi-dl', 'download', 'whi-dl', 'downloaded_material', 't');");
  }
  static Value metadata_params(const std::string& entry) {
    return Value{{"schemaVersion", "0.1"}, {"entryId", entry}};
  }
  static Value update_params(std::uint64_t revision, const Value& product = nullptr) {
    return Value{{"schemaVersion", "0.1"}, {"entryId", kEntry},     {"expectedRevision", revision},
                 {"displayName", "Outfit"}, {"productId", product}, {"thumbnailRef", nullptr}};
  }
  // Code, message key and category of an error answer.
  static std::string error_of(const Value& response) {
    if (!response.contains("error")) return "(ok)";
    const Value& e = response["error"];
    return e["code"].get<std::string>() + " " + e["messageKey"].get<std::string>() + " " +
           e["category"].get<std::string>();
  }
};

TEST_F(LibraryRecordRoutesTest, CardRemoval) {
  const Value targets{{"schemaVersion", "0.2"}, {"targets", {{{"kind", "product"}, {"id", "booth:41"}}}}};
  const std::string invalid = "kiv.library.invalid_params errors.library.recordRemovalFailed validation";
  EXPECT_EQ(error_of(call("library.removeCards", "command", targets)), invalid);
  EXPECT_EQ(error_of(call("library.removeCards", "command", targets, "")), invalid);
  EXPECT_EQ(error_of(call("library.removeCards", "query", targets, "cmd")), invalid);
  Value extra = targets;
  extra["targets"][0]["x"] = 1;
  EXPECT_EQ(error_of(call("library.removeCards", "command", extra, "cmd")), invalid);

  const Value removed = call("library.removeCards", "command", targets, "cmd");
  EXPECT_EQ(kiv::json::write_compact(removed["value"]),
            R"({"schemaVersion":"0.2","targets":[{"kind":"product","id":"booth:41"}]})")
      << removed.dump();
  Value unknown = targets;
  unknown["targets"][0]["id"] = "booth:9";
  EXPECT_EQ(error_of(call("library.removeCards", "command", unknown, "cmd-2")),
            "kiv.library.card_not_found errors.library.recordRemovalFailed validation");
  EXPECT_EQ(error_of(call("library.removeCards", "command", unknown, "cmd")),
            "kiv.library.record_conflict errors.library.recordRemovalFailed conflict");
}

TEST_F(LibraryRecordRoutesTest, EntryMetadataAndLocalEntries) {
  const std::string invalid = "kiv.library.invalid_params errors.library.metadataFailed validation";
  Value third = metadata_params(kEntry);
  third["x"] = "";
  EXPECT_EQ(error_of(call("library.entryMetadata", "query", third)), invalid);
  EXPECT_EQ(error_of(call("library.entryMetadata", "query", metadata_params(""))), invalid);
  EXPECT_EQ(error_of(call("library.entryMetadata", "command", metadata_params(kEntry))), invalid);
  EXPECT_EQ(error_of(call("library.entryMetadata", "query", absent())), invalid);
  const Value read = call("library.entryMetadata", "query", metadata_params(kEntry));
  EXPECT_EQ(kiv::json::write_compact(read["value"]),
            R"({"schemaVersion":"0.1","entryId":")" + kEntry +
                R"(","revision":0,"displayName":"imported folder","productId":null,"thumbnailRef":null})");
  EXPECT_EQ(error_of(call("library.entryMetadata", "query", metadata_params("whi-dl"))),
            "kiv.library.entry_not_local errors.library.metadataFailed validation");
  EXPECT_EQ(error_of(call("library.entryMetadata", "query", metadata_params("whi-none"))),
            "kiv.library.entry_not_found errors.library.metadataFailed validation");

  Value no_thumbnail = update_params(0);
  no_thumbnail.erase("thumbnailRef");
  EXPECT_EQ(error_of(call("library.updateEntryMetadata", "command", no_thumbnail, "u1")), invalid);
  EXPECT_EQ(error_of(call("library.updateEntryMetadata", "command", update_params(0), "")), invalid);
  EXPECT_EQ(error_of(call("library.updateEntryMetadata", "command", update_params(0, "booth:5"), "u0")),
            "kiv.library.source_not_found errors.library.metadataFailed validation");
  const Value updated = call("library.updateEntryMetadata", "command", update_params(0, "booth:41"), "u1");
  EXPECT_EQ(updated["value"]["revision"], 1) << updated.dump();
  EXPECT_EQ(updated["value"]["productId"], "booth:41");
  EXPECT_EQ(error_of(call("library.updateEntryMetadata", "command", update_params(0), "u2")),
            "kiv.library.metadata_conflict errors.library.metadataFailed conflict");

  const Value entries{{"schemaVersion", "0.1"}, {"entryIds", {kEntry}}};
  Value later = entries;
  later["schemaVersion"] = "0.2";
  EXPECT_EQ(error_of(call("library.removeLocalEntries", "command", later, "r1")), invalid);
  EXPECT_EQ(error_of(call("library.removeLocalEntries", "command", entries)), invalid);
  const Value gone = call("library.removeLocalEntries", "command", entries, "r1");
  EXPECT_EQ(kiv::json::write_compact(gone["value"]), R"({"schemaVersion":"0.1","entryIds":[")" + kEntry + R"("]})")
      << gone.dump();
  const Value downloaded{{"schemaVersion", "0.1"}, {"entryIds", {"whi-dl"}}};
  EXPECT_EQ(error_of(call("library.removeLocalEntries", "command", downloaded, "r2")),
            "kiv.library.entry_not_local errors.library.recordRemovalFailed validation");
}

TEST_F(LibraryRecordRoutesTest, UnavailableAndUnknownMethods) {
  EXPECT_EQ(error_of(call("library.somethingElse", "query", Value::object())),
            "kiv.library.invalid_params errors.library.downloadFailed validation");
  EXPECT_EQ(error_of(call("library.removeFiles", "command", Value::object())),
            "kiv.library.unavailable errors.library.downloadFailed unavailable");
  state.acquisition = nullptr;
  EXPECT_EQ(error_of(call("library.somethingElse", "command", Value::object())),
            "kiv.library.unavailable errors.library.downloadFailed unavailable");
  EXPECT_EQ(error_of(call("library.removeCards", "command", Value::object(), "cmd")),
            "kiv.library.unavailable errors.library.downloadFailed unavailable");
}

}  // namespace library_record_routes_test
