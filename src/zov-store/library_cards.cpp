/*
 * Marks library cards and local entries as removed by adding rows to two removal tables; the
 * products and warehouse items themselves stay. Both commands take the same path: the form of the
 * command is checked, its compact text becomes the fingerprint, and the database work goes to
 * `run_idempotent_command` as a callback. Inside the callback each id is looked up before the
 * first row is inserted. The listing functions read the removal tables back as sets.
 */
#include "zov-store/library_cards.hpp"

#include <set>
#include <utility>

namespace kiv::zov_store {

namespace {

constexpr std::string_view kInvalidParams = "invalid_params";
constexpr std::string_view kRecordConflict = "record_conflict";
// Shared by both commands: 200 ids pass, 201 are refused.
constexpr std::size_t kMaxTargets = 200;

bool card_command_is_valid(const RemoveLibraryCards& command, std::string_view command_id) {
  if (command.schema_version != "0.2" || !is_store_identifier(command_id)) return false;
  if (command.targets.empty() || command.targets.size() > kMaxTargets) return false;
  // The pair must be unique, not the id, so one id may stand once as a product and once as an
  // entry. The views point into `command`, which outlives the set.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& target : command.targets) {
    if (!seen.emplace(target.kind, target.id).second) return false;
  }
  for (const auto& target : command.targets) {
    if (!is_store_identifier(target.id)) return false;
    if (target.kind == "product") {
      if (!is_booth_product_id(target.id)) return false;
    } else if (target.kind != "entry") {
      return false;
    }
  }
  return true;
}

// Checks the form only; whether the items exist and are local is found out in the callback of
// `remove_local_entries`. A non-empty command id is enough here, while `card_command_is_valid`
// wants a store identifier.
bool entry_command_is_valid(const RemoveLocalEntries& command, std::string_view command_id) {
  if (command.schema_version != "0.1" || command_id.empty()) return false;
  if (command.entry_ids.empty() || command.entry_ids.size() > kMaxTargets) return false;
  std::set<std::string_view> seen;
  for (const auto& id : command.entry_ids) {
    if (!seen.insert(id).second) return false;
  }
  for (const auto& id : command.entry_ids) {
    if (!is_store_identifier(id)) return false;
  }
  return true;
}

ZovResult<bool> exists(sqlite::Connection& connection, const char* sql, std::string_view id) {
  KIV_TRY(auto select, connection.prepare(sql));
  KIV_TRY_VOID(select.bind(1, id));
  KIV_TRY(const bool row, select.step());
  // `SELECT EXISTS(...)` gives one row holding 0 or 1, so no row at all is an error and not the
  // answer false.
  if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(const std::int64_t found, select.column_int64(0));
  return found != 0;
}

// `sql` takes no parameters and has the id as text in its first column. The lock is held until the
// last row is read, and an id the query repeats ends up once in the set.
ZovResult<std::set<std::string>> collect_ids(ZovStore& store, const char* sql) {
  auto locked = store.lock();
  KIV_TRY(auto select, locked->prepare(sql));
  std::set<std::string> ids;
  for (;;) {
    KIV_TRY(const bool row, select.step());
    if (!row) break;
    KIV_TRY(std::string id, select.column_text(0));
    ids.insert(std::move(id));
  }
  return ids;
}

}  // namespace

ZovResult<RemoveLibraryCards> remove_library_cards(ZovStore& store,
                                                   const RemoveLibraryCards& command,
                                                   std::string_view command_id,
                                                   std::string_view removed_at) {
  if (!card_command_is_valid(command, command_id)) {
    return Err(ZovStoreError::rejected(kInvalidParams));
  }
  // `removed_at` is not part of this text, so a retry that carries a later time still has the
  // fingerprint of the first attempt.
  KIV_TRY(const std::string fingerprint, compact_text(command));
  KIV_TRY(const CommandReply reply,
          run_idempotent_command(
              store, CommandFamily::CardRemoval, command_id, fingerprint, kRecordConflict,
              [&](ZovStore::Locked& locked) -> ZovResult<std::string> {
                // All targets are looked up before anything is inserted: with a known card
                // followed by an unknown one, the refusal comes before a row for the first is
                // written.
                for (const auto& target : command.targets) {
                  // Only "product" and "entry" get past `card_command_is_valid`, so the second
                  // statement stands for entries.
                  const char* sql =
                      target.kind == "product"
                          ? "SELECT EXISTS(SELECT 1 FROM products WHERE product_id=?1)"
                          : "SELECT EXISTS(SELECT 1 FROM warehouse_items WHERE warehouse_item_id=?1)";
                  KIV_TRY(const bool found, exists(locked.connection(), sql, target.id));
                  if (!found) return Err(ZovStoreError::rejected("card_not_found"));
                }
                // A card removed at T1 and again at T2 under a new command id keeps its row with
                // T1, and the second command still succeeds.
                KIV_TRY(auto insert,
                        locked->prepare("INSERT INTO removed_library_cards(kind,target_id,removed_at) "
                                        "VALUES (?1,?2,?3) ON CONFLICT(kind,target_id) DO NOTHING"));
                for (const auto& target : command.targets) {
                  // SQLite refuses to bind to a statement that was stepped and not reset.
                  insert.reset();
                  KIV_TRY_VOID(insert.bind(1, target.kind));
                  KIV_TRY_VOID(insert.bind(2, target.id));
                  KIV_TRY_VOID(insert.bind(3, removed_at));
                  KIV_TRY_VOID(insert.run());
                }
                // The result is the command itself.
                return fingerprint;
              }));
  // A replay is answered from the text stored by the first run, which is the fingerprint returned
  // above.
  if (reply.replayed) return read_stored_card_removal(reply.result_json);
  return command;
}

ZovResult<RemovedLocalEntries> remove_local_entries(ZovStore& store,
                                                    const RemoveLocalEntries& command,
                                                    std::string_view command_id,
                                                    std::string_view removed_at) {
  if (!entry_command_is_valid(command, command_id)) {
    return Err(ZovStoreError::rejected(kInvalidParams));
  }
  KIV_TRY(const std::string fingerprint, compact_text(command));
  const RemovedLocalEntries result{"0.1", command.entry_ids};
  KIV_TRY(const CommandReply reply,
          run_idempotent_command(
              store, CommandFamily::EntryRemoval, command_id, fingerprint, kRecordConflict,
              [&](ZovStore::Locked& locked) -> ZovResult<std::string> {
                KIV_TRY(auto kind_of,
                        locked->prepare("SELECT kind FROM warehouse_items WHERE warehouse_item_id=?1"));
                for (const auto& id : command.entry_ids) {
                  kind_of.reset();
                  KIV_TRY_VOID(kind_of.bind(1, id));
                  KIV_TRY(const bool found, kind_of.step());
                  if (!found) return Err(ZovStoreError::unknown_warehouse_item(id));
                  KIV_TRY(const std::string_view kind, kind_of.column_text_view(0));
                  // The view of the kind lasts only until the next step or reset of `kind_of`, so
                  // it is compared at once. The missing row was ruled out first, which gives an
                  // unknown id its own error.
                  if (kind != "imported_material") {
                    return Err(ZovStoreError::rejected("entry_not_local"));
                  }
                }
                KIV_TRY(auto insert,
                        locked->prepare("INSERT INTO removed_local_entries(warehouse_item_id,"
                                        "removed_at) VALUES (?1,?2) "
                                        "ON CONFLICT(warehouse_item_id) DO NOTHING"));
                for (const auto& id : command.entry_ids) {
                  insert.reset();
                  KIV_TRY_VOID(insert.bind(1, id));
                  KIV_TRY_VOID(insert.bind(2, removed_at));
                  KIV_TRY_VOID(insert.run());
                }
                // Unlike a card removal, the stored text is the result and not the command, so a
                // replay is read back with `read_stored_entry_removal`.
                return compact_text(result);
              }));
  if (reply.replayed) return read_stored_entry_removal(reply.result_json);
  return result;
}

ZovResult<std::set<std::string>> list_removed_product_ids(ZovStore& store) {
  return collect_ids(store, "SELECT target_id FROM removed_library_cards WHERE kind='product'");
}

ZovResult<std::set<std::string>> list_removed_entry_ids(ZovStore& store) {
  // An imported item can be in both tables, once as a local entry and once as a card; UNION names
  // it once.
  return collect_ids(store,
                     "SELECT warehouse_item_id FROM removed_local_entries UNION "
                     "SELECT target_id FROM removed_library_cards WHERE kind='entry'");
}

}  // namespace kiv::zov_store
