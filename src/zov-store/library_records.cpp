/*
 * Maps the library-command records to JSON and runs each command against its family's table so
 * that a repeated id replays the stored result. A caller turns its command record into compact
 * text, passes that text as the fingerprint to run_idempotent_command along with a body that does
 * the work, and can read the reply's JSON back with the matching read_stored function. The record
 * tables below drive both directions, so the text that is compared, the text that is stored and
 * the text that is read all follow from them.
 */
#include "zov-store/library_records.hpp"

#include "common/codec_impl.hpp"
#include "zov-store/stored_values.hpp"

namespace kiv::zov_store {

using json::field;
using json::Unknown;

namespace {

constexpr auto kLibraryCardTarget = json::record<LibraryCardTarget>(
    "LibraryCardTarget", Unknown::Refuse, field("kind", &LibraryCardTarget::kind),
    field("id", &LibraryCardTarget::id));

// The order of the fields is part of the stored data. Swapping two of them changes the compact
// text, and a repeat of a command stored earlier would then be refused as a conflict instead of
// replayed. As this record is also the result of a card removal, unknown keys are refused when a
// stored result is read back too.
constexpr auto kRemoveLibraryCards = json::record<RemoveLibraryCards>(
    "RemoveLibraryCards", Unknown::Refuse,
    field("schemaVersion", &RemoveLibraryCards::schema_version),
    field("targets", &RemoveLibraryCards::targets));

constexpr auto kRemoveLocalEntries = json::record<RemoveLocalEntries>(
    "RemoveLocalEntries", Unknown::Refuse,
    field("schemaVersion", &RemoveLocalEntries::schema_version),
    field("entryIds", &RemoveLocalEntries::entry_ids));

// A key skipped on reading is not kept in the record, so writing the record out again drops it.
constexpr auto kRemovedLocalEntries = json::record<RemovedLocalEntries>(
    "RemovedLocalEntries", Unknown::Ignore,
    field("schemaVersion", &RemovedLocalEntries::schema_version),
    field("entryIds", &RemovedLocalEntries::entry_ids));

constexpr auto kLibraryEntryMetadata = json::record<LibraryEntryMetadata>(
    "LibraryEntryMetadata", Unknown::Ignore,
    field("schemaVersion", &LibraryEntryMetadata::schema_version),
    field("entryId", &LibraryEntryMetadata::entry_id),
    field("revision", &LibraryEntryMetadata::revision),
    field("displayName", &LibraryEntryMetadata::display_name),
    field("productId", &LibraryEntryMetadata::product_id),
    field("thumbnailRef", &LibraryEntryMetadata::thumbnail_ref));

constexpr auto kLibraryEntryMetadataUpdate = json::record<LibraryEntryMetadataUpdate>(
    "LibraryEntryMetadataUpdate", Unknown::Refuse,
    field("schemaVersion", &LibraryEntryMetadataUpdate::schema_version),
    field("entryId", &LibraryEntryMetadataUpdate::entry_id),
    field("expectedRevision", &LibraryEntryMetadataUpdate::expected_revision),
    field("displayName", &LibraryEntryMetadataUpdate::display_name),
    field("productId", &LibraryEntryMetadataUpdate::product_id),
    field("thumbnailRef", &LibraryEntryMetadataUpdate::thumbnail_ref));

// Both statements take the command id as ?1. The lookup yields the fingerprint as column 0 and the
// result as column 1, and run_idempotent_command reads them by those positions.
struct FamilyStatements {
  const char* lookup;
  const char* insert;
};

// Since each family has its own table, the same command id may be used once in each family without
// a clash. A family added to the enum needs its own case, because a value without one ends up at
// the entry-metadata statements.
FamilyStatements statements_of(CommandFamily family) {
  switch (family) {
    case CommandFamily::CardRemoval:
      return {"SELECT fingerprint,result_json FROM removed_library_card_commands WHERE command_id=?1",
              "INSERT INTO removed_library_card_commands(command_id,fingerprint,result_json) "
              "VALUES (?1,?2,?3)"};
    case CommandFamily::EntryRemoval:
      return {"SELECT fingerprint,result_json FROM removed_local_entry_commands WHERE command_id=?1",
              "INSERT INTO removed_local_entry_commands(command_id,fingerprint,result_json) "
              "VALUES (?1,?2,?3)"};
    case CommandFamily::EntryMetadata:
      break;
  }
  return {"SELECT fingerprint,result_json FROM library_entry_metadata_commands WHERE command_id=?1",
          "INSERT INTO library_entry_metadata_commands(command_id,fingerprint,result_json) "
          "VALUES (?1,?2,?3)"};
}

// Wraps a codec error as a store error, so that callers handle one error type for SQL and JSON
// failures alike.
template <class T>
ZovResult<T> read_stored(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) return Err(ZovStoreError::json(std::move(read).error()));
  return std::move(read).value();
}

// Commands and results share this one path, which is what lets equal records give equal
// fingerprints.
template <class T>
ZovResult<std::string> compact(const T& record) {
  return encode_json_column(json::to_value(record));
}

// The explicit ranges do not depend on the locale and give a defined answer for a negative char,
// so every byte of a multi-byte UTF-8 character is refused.
bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

}  // namespace

KIV_JSON_RECORD(LibraryCardTarget, kLibraryCardTarget)
KIV_JSON_RECORD(RemoveLibraryCards, kRemoveLibraryCards)
KIV_JSON_RECORD(RemoveLocalEntries, kRemoveLocalEntries)
KIV_JSON_RECORD(RemovedLocalEntries, kRemovedLocalEntries)
KIV_JSON_RECORD(LibraryEntryMetadata, kLibraryEntryMetadata)
KIV_JSON_RECORD(LibraryEntryMetadataUpdate, kLibraryEntryMetadataUpdate)

bool is_store_identifier(std::string_view text) {
  // The length counts bytes: 128 pass, 129 fail. An empty text is refused here, as the loop below
  // would accept it.
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (!is_identifier_byte(c)) return false;
  }
  return true;
}

bool is_booth_product_id(std::string_view text) {
  constexpr std::string_view kPrefix = "booth:";
  // The prefix test must come first. Once it holds, the text has at least six bytes and the second
  // substr cannot throw; for a shorter text such as "boo" the && stops before reaching it.
  return text.substr(0, kPrefix.size()) == kPrefix && is_ascii_digits(text.substr(kPrefix.size()));
}

ZovResult<CommandReply> run_idempotent_command(
    ZovStore& store, CommandFamily family, std::string_view command_id,
    std::string_view fingerprint, std::string_view conflict_reason,
    const std::function<ZovResult<std::string>(ZovStore::Locked&)>& body) {
  const FamilyStatements sql = statements_of(family);
  auto locked = store.lock();
  return run_transaction(locked, Begin::Immediate, [&](Transaction& transaction) -> ZovResult<CommandReply> {
    {
      // The inner block ends the lookup statement's life before the body and the insert run on the
      // same connection.
      KIV_TRY(auto lookup, locked->prepare(sql.lookup));
      KIV_TRY_VOID(lookup.bind(1, command_id));
      KIV_TRY(const bool found, lookup.step());
      if (found) {
        KIV_TRY(const std::string_view stored_fingerprint, lookup.column_text_view(0));
        // Leaving with an error rolls the transaction back, and the stored result of the first
        // command stays as it was.
        if (stored_fingerprint != fingerprint) return Err(ZovStoreError::rejected(conflict_reason));
        KIV_TRY(std::string result_json, lookup.column_text(1));
        transaction.discard();  // nothing to write
        return CommandReply{std::move(result_json), true};
      }
    }
    // The command row is written after the body has succeeded. A failed body therefore leaves no
    // row behind, and the same id can be tried again.
    KIV_TRY(std::string result_json, body(locked));
    KIV_TRY(auto insert, locked->prepare(sql.insert));
    KIV_TRY_VOID(insert.bind(1, command_id));
    KIV_TRY_VOID(insert.bind(2, fingerprint));
    KIV_TRY_VOID(insert.bind(3, result_json));
    KIV_TRY_VOID(insert.run());
    // The text is moved out after the insert has run, so the statement is done with it by then.
    return CommandReply{std::move(result_json), false};
  });
}

ZovResult<RemoveLibraryCards> read_stored_card_removal(std::string_view text) {
  return read_stored<RemoveLibraryCards>(text);
}
ZovResult<RemovedLocalEntries> read_stored_entry_removal(std::string_view text) {
  return read_stored<RemovedLocalEntries>(text);
}
ZovResult<LibraryEntryMetadata> read_stored_entry_metadata(std::string_view text) {
  return read_stored<LibraryEntryMetadata>(text);
}

ZovResult<std::string> compact_text(const RemoveLibraryCards& record) { return compact(record); }
ZovResult<std::string> compact_text(const RemoveLocalEntries& record) { return compact(record); }
ZovResult<std::string> compact_text(const RemovedLocalEntries& record) { return compact(record); }
ZovResult<std::string> compact_text(const LibraryEntryMetadata& record) { return compact(record); }
ZovResult<std::string> compact_text(const LibraryEntryMetadataUpdate& record) {
  return compact(record);
}

}  // namespace kiv::zov_store
