// The library-record commands' records and the idempotent command they share.
//
// Card removal, local-entry removal and entry-metadata updates are commands
// with a caller-chosen command id. Each family keeps its executed commands in
// its own table: the command's compact JSON (its fingerprint) and the compact
// JSON of its result. A repeat with an equal fingerprint replays the stored
// result without checking or writing anything; another fingerprint under the
// same id is the family's conflict. Fingerprints and stored results are the
// codec's compact text of the records below (keys in field order, absent
// optional values as null).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// One library card: kind "product" (id "booth:" + digits) or "entry".
struct LibraryCardTarget {
  std::string kind;
  std::string id;

  bool operator==(const LibraryCardTarget&) const = default;
};
KIV_JSON_CODEC(LibraryCardTarget);

// The card-removal command, and its result. Its reader refuses unknown keys.
struct RemoveLibraryCards {
  std::string schema_version;  // "0.2"
  std::vector<LibraryCardTarget> targets;

  bool operator==(const RemoveLibraryCards&) const = default;
};
KIV_JSON_CODEC(RemoveLibraryCards);

// The local-entry removal command. Its reader refuses unknown keys.
struct RemoveLocalEntries {
  std::string schema_version;  // "0.1"
  std::vector<std::string> entry_ids;

  bool operator==(const RemoveLocalEntries&) const = default;
};
KIV_JSON_CODEC(RemoveLocalEntries);

// The result of a local-entry removal. Its reader skips unknown keys.
struct RemovedLocalEntries {
  std::string schema_version;  // "0.1"
  std::vector<std::string> entry_ids;

  bool operator==(const RemovedLocalEntries&) const = default;
};
KIV_JSON_CODEC(RemovedLocalEntries);

// The metadata of one local entry. Its reader skips unknown keys.
struct LibraryEntryMetadata {
  std::string schema_version;  // "0.1"
  std::string entry_id;
  std::uint64_t revision = 0;
  std::string display_name;
  std::optional<std::string> product_id;
  std::optional<std::string> thumbnail_ref;

  bool operator==(const LibraryEntryMetadata&) const = default;
};
KIV_JSON_CODEC(LibraryEntryMetadata);

// The entry-metadata update command. Its reader refuses unknown keys.
struct LibraryEntryMetadataUpdate {
  std::string schema_version;  // "0.1"
  std::string entry_id;
  std::uint64_t expected_revision = 0;
  std::string display_name;
  std::optional<std::string> product_id;     // absent: the link is cleared
  std::optional<std::string> thumbnail_ref;  // absent: the thumbnail is cleared

  bool operator==(const LibraryEntryMetadataUpdate&) const = default;
};
KIV_JSON_CODEC(LibraryEntryMetadataUpdate);

// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool is_store_identifier(std::string_view text);
// "booth:" followed by one or more ASCII digits and nothing else.
bool is_booth_product_id(std::string_view text);

enum class CommandFamily { CardRemoval, EntryRemoval, EntryMetadata };

struct CommandReply {
  // The result's compact JSON: stored by this run, or replayed.
  std::string result_json;
  bool replayed = false;
};

// Runs one command of a family under its command id, in one BEGIN IMMEDIATE
// transaction: replays an equal fingerprint, refuses another one with
// `conflict_reason`, else runs `body` (the existence checks and writes,
// returning the result's compact JSON) and stores the command row. Any
// failure rolls everything back.
ZovResult<CommandReply> run_idempotent_command(
    ZovStore& store, CommandFamily family, std::string_view command_id,
    std::string_view fingerprint, std::string_view conflict_reason,
    const std::function<ZovResult<std::string>(ZovStore::Locked&)>& body);

// A stored result read back by its record's strict reader; `Json` on failure.
ZovResult<RemoveLibraryCards> read_stored_card_removal(std::string_view text);
ZovResult<RemovedLocalEntries> read_stored_entry_removal(std::string_view text);
ZovResult<LibraryEntryMetadata> read_stored_entry_metadata(std::string_view text);

// The compact JSON of each record (fingerprints and stored results); `Json`
// when a text in it is not valid UTF-8.
ZovResult<std::string> compact_text(const RemoveLibraryCards& record);
ZovResult<std::string> compact_text(const RemoveLocalEntries& record);
ZovResult<std::string> compact_text(const RemovedLocalEntries& record);
ZovResult<std::string> compact_text(const LibraryEntryMetadata& record);
ZovResult<std::string> compact_text(const LibraryEntryMetadataUpdate& record);

}  // namespace kiv::zov_store
