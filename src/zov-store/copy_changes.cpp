#include "zov-store/copy_changes.hpp"

#include <set>
#include <string_view>
#include <unordered_map>

namespace kiv::zov_store {

namespace detail_copy_changes {

// One table the evidence is read from: what its writes log, taken from the
// old and the new row ("R." stands for either), and the columns whose
// update matters (any column when empty).
struct WatchedTable {
  const char* table;
  const char* log_columns;
  const char* values;
  const char* update_of;
};

constexpr WatchedTable kWatched[] = {
    {"artifact_copies", "warehouse_item_id,copy_id", "R.warehouse_item_id,R.copy_id", ""},
    {"local_artifacts", "artifact_sha256", "R.artifact_sha256", "artifact_sha256,size_bytes"},
    {"artifact_mappings", "artifact_sha256", "R.artifact_sha256", "artifact_sha256,product_id"},
    {"managed_library_files", "copy_id", "R.copy_id", "downloadable_id,copy_id"},
    {"superseded_generated_copies", "copy_id", "R.copy_id", "copy_id"},
    {"archive_members", "copy_id", "R.copy_id", "copy_id,parent_copy_id,parent_sha256"},
    {"archive_expansions", "copy_id", "R.parent_copy_id", "parent_copy_id,parent_sha256,state"},
};

constexpr std::string_view kLogTable = "copy_evidence_changes";

struct SchemaObject {
  std::string type;  // "table" or "trigger"
  std::string name;
  // As SQLite keeps it in sqlite_temp_master: the statement that made it,
  // without its TEMP.
  std::string sql;
};

// The statement that makes `object` a temporary one.
std::string temporary(const SchemaObject& object) {
  constexpr std::string_view kCreate = "CREATE ";
  return "CREATE TEMP " + object.sql.substr(kCreate.size());
}

std::string row_values(std::string_view values, std::string_view row) {
  std::string out;
  for (std::size_t at = 0; at < values.size(); ++at) {
    if (values.compare(at, 2, "R.") == 0 && (at == 0 || values[at - 1] == ',')) {
      out += row;
      out += '.';
      ++at;
    } else {
      out += values[at];
    }
  }
  return out;
}

// The log's table and triggers, in the order they are made. The triggers
// watch the tables of the library file ("main"); their bodies' unqualified
// names find the log among the temporary tables and the others in the file.
const std::vector<SchemaObject>& log_objects() {
  static const std::vector<SchemaObject> objects = [] {
    std::vector<SchemaObject> out;
    const std::string log(kLogTable);
    out.push_back(
        {"table", log,
         "CREATE TABLE " + log +
             " (seq INTEGER PRIMARY KEY AUTOINCREMENT, warehouse_item_id TEXT, copy_id TEXT, "
             "artifact_sha256 TEXT)"});
    // Every 1024th entry drops those more than the window behind it.
    out.push_back({"trigger", log + "_pruned",
                   "CREATE TRIGGER " + log + "_pruned AFTER INSERT ON " + log +
                       " WHEN new.seq % 1024 = 0 BEGIN DELETE FROM " + log +
                       " WHERE seq <= new.seq - " + std::to_string(kCopyChangeWindow) + "; END"});
    // A row that an insert or update "OR REPLACE" deletes to make room
    // fires no delete trigger. Where such a row's logged key may differ
    // from the one taking its place (another copy id at the same item and
    // path; another copy bound to the same downloadable), it is logged
    // before the write.
    const std::string copies_in_the_way =
        "SELECT warehouse_item_id,copy_id FROM artifact_copies WHERE (copy_id=new.copy_id OR "
        "(warehouse_item_id=new.warehouse_item_id AND relative_path=new.relative_path))";
    out.push_back({"trigger", log + "_artifact_copies_replaced",
                   "CREATE TRIGGER " + log +
                       "_artifact_copies_replaced BEFORE INSERT ON main.artifact_copies BEGIN "
                       "INSERT INTO " +
                       log + "(warehouse_item_id,copy_id) " + copies_in_the_way + "; END"});
    out.push_back({"trigger", log + "_artifact_copies_replaced_by_update",
                   "CREATE TRIGGER " + log +
                       "_artifact_copies_replaced_by_update BEFORE UPDATE ON main.artifact_copies "
                       "BEGIN INSERT INTO " +
                       log + "(warehouse_item_id,copy_id) " + copies_in_the_way +
                       " AND rowid<>old.rowid; END"});
    const std::string files_in_the_way =
        "SELECT copy_id FROM managed_library_files WHERE downloadable_id=new.downloadable_id";
    out.push_back({"trigger", log + "_managed_library_files_replaced",
                   "CREATE TRIGGER " + log +
                       "_managed_library_files_replaced BEFORE INSERT ON main.managed_library_files "
                       "BEGIN INSERT INTO " +
                       log + "(copy_id) " + files_in_the_way + "; END"});
    out.push_back({"trigger", log + "_managed_library_files_replaced_by_update",
                   "CREATE TRIGGER " + log +
                       "_managed_library_files_replaced_by_update BEFORE UPDATE OF "
                       "downloadable_id ON main.managed_library_files BEGIN INSERT INTO " +
                       log + "(copy_id) " + files_in_the_way +
                       " AND downloadable_id<>old.downloadable_id; END"});
    for (const WatchedTable& watched : kWatched) {
      const std::string table = watched.table;
      const std::string insert = "INSERT INTO " + log + "(" + watched.log_columns + ") VALUES ";
      const std::string old_row = "(" + row_values(watched.values, "old") + ")";
      const std::string new_row = "(" + row_values(watched.values, "new") + ")";
      const std::string name = log + "_" + table + "_";
      out.push_back({"trigger", name + "insert",
                     "CREATE TRIGGER " + name + "insert AFTER INSERT ON main." + table + " BEGIN " +
                         insert + new_row + "; END"});
      const std::string of =
          *watched.update_of == '\0' ? std::string() : std::string(" OF ") + watched.update_of;
      out.push_back({"trigger", name + "update",
                     "CREATE TRIGGER " + name + "update AFTER UPDATE" + of + " ON main." + table +
                         " BEGIN " + insert + old_row + "," + new_row + "; END"});
      out.push_back({"trigger", name + "delete",
                     "CREATE TRIGGER " + name + "delete AFTER DELETE ON main." + table + " BEGIN " +
                         insert + old_row + "; END"});
    }
    return out;
  }();
  return objects;
}

// The log's objects as the connection holds them (name -> sql).
sqlite::SqlResult<std::unordered_map<std::string, std::string>> read_log_objects(sqlite::Connection& connection) {
  std::unordered_map<std::string, std::string> out;
  KIV_TRY(auto select, connection.prepare("SELECT type, name, sql FROM sqlite_temp_master WHERE type IN "
                                          "('table','trigger')"));
  std::unordered_map<std::string_view, const SchemaObject*> wanted;
  for (const SchemaObject& object : log_objects()) wanted.emplace(object.name, &object);
  for (;;) {
    KIV_TRY(const bool row, select.step());
    if (!row) break;
    KIV_TRY(const auto type, select.column_optional_text_view(0));
    KIV_TRY(const auto name, select.column_optional_text_view(1));
    KIV_TRY(const auto sql, select.column_optional_text_view(2));
    if (!type || !name || !sql) continue;
    const auto found = wanted.find(*name);
    if (found == wanted.end() || *type != found->second->type) continue;
    out.emplace(std::string(*name), std::string(*sql));
  }
  return out;
}

bool in_place(const std::unordered_map<std::string, std::string>& present, const SchemaObject& object) {
  const auto found = present.find(object.name);
  return found != present.end() && found->second == object.sql;
}

bool all_in_place(const std::unordered_map<std::string, std::string>& present) {
  for (const SchemaObject& object : log_objects()) {
    if (!in_place(present, object)) return false;
  }
  return true;
}

sqlite::SqlResult<std::int64_t> read_data_version(sqlite::Connection& connection) {
  KIV_TRY(auto version, connection.prepare("PRAGMA data_version"));
  KIV_TRY(const bool row, version.step());
  if (!row) return Err(sqlite::query_returned_no_rows());
  return version.column_int64(0);
}

}  // namespace detail_copy_changes

ZovResult<void> make_copy_change_log(sqlite::Connection& connection) {
  using namespace detail_copy_changes;
  KIV_TRY(const auto present, read_log_objects(connection));
  if (all_in_place(present)) return ok;
  // One transaction of the temporary database only: the file is not
  // written, and the connection is left with all of the log or none of
  // what was made.
  KIV_TRY_VOID(connection.execute("BEGIN"));
  const auto made = [&]() -> sqlite::SqlResult<void> {
    const auto& objects = log_objects();
    // A table of another making goes with its entries, and every trigger
    // with it; a table as this program makes it keeps its entries (a
    // reader's mark counts them) and only what else differs is made anew.
    const bool keep_table = in_place(present, objects.front());
    for (const SchemaObject& object : objects) {
      if (keep_table && in_place(present, object)) continue;
      if (present.count(object.name) == 0) continue;
      const std::string drop = object.type == "table" ? "DROP TABLE IF EXISTS temp." : "DROP TRIGGER IF EXISTS temp.";
      KIV_TRY_VOID(connection.execute(drop + object.name));
    }
    for (const SchemaObject& object : objects) {
      if (keep_table && in_place(present, object)) continue;
      KIV_TRY_VOID(connection.execute(temporary(object)));
    }
    return connection.execute("COMMIT");
  }();
  if (!made) {
    if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
    return Err(ZovStoreError(made.error()));
  }
  return ok;
}

ZovResult<CopyChangeMark> CopyChangeLog::mark(ZovStore& store) {
  auto locked = store.lock();
  return mark(locked);
}

ZovResult<CopyChangeMark> CopyChangeLog::mark(ZovStore::Locked& locked) {
  using namespace detail_copy_changes;
  if (whole_under_) {
    auto read = [&]() -> ZovResult<CopyChangeMark> {
      KIV_TRY(auto select, locked.cached("SELECT (SELECT max(seq) FROM temp.copy_evidence_changes),"
                                         "(SELECT data_version FROM pragma_data_version)"));
      KIV_TRY(const bool row, select->step());
      if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
      CopyChangeMark mark;
      KIV_TRY(const auto last, select->column_optional_int64(0));
      KIV_TRY(mark.data_version, select->column_int64(1));
      mark.last = last.value_or(0);
      return mark;
    }();
    // Nothing but another connection's commit can have changed the log's
    // objects since they were found whole, and such a commit moves the
    // data version.
    if (read && read->data_version == *whole_under_) return read;
  }
  whole_under_.reset();
  // The version first: a change of the schema after it moves it again.
  CopyChangeMark mark;
  KIV_TRY(mark.data_version, read_data_version(locked.connection()));
  KIV_TRY(const auto present, read_log_objects(locked.connection()));
  if (!all_in_place(present) && !make_copy_change_log(locked.connection())) return mark;
  KIV_TRY(auto last, locked->prepare("SELECT max(seq) FROM temp.copy_evidence_changes"));
  KIV_TRY(const bool row, last.step());
  if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(const auto value, last.column_optional_int64(0));
  mark.last = value.value_or(0);
  whole_under_ = mark.data_version;
  return mark;
}

ZovResult<std::optional<CopyEvidenceChanges>> CopyChangeLog::changes(ZovStore& store,
                                                                     const CopyChangeMark& since,
                                                                     const CopyChangeMark& now) {
  auto locked = store.lock();
  return changes(locked, since, now);
}

ZovResult<std::optional<CopyEvidenceChanges>> CopyChangeLog::changes(ZovStore::Locked& locked,
                                                                     const CopyChangeMark& since,
                                                                     const CopyChangeMark& now) {
  using namespace detail_copy_changes;
  using Answer = std::optional<CopyEvidenceChanges>;
  if (!since.last || !now.last || since.data_version != now.data_version || *now.last < *since.last) {
    return Answer();
  }
  CopyEvidenceChanges out;
  if (*now.last == *since.last) return Answer(std::move(out));
  ReadTransaction snapshot(locked);
  KIV_TRY_VOID(snapshot.begin());
  {
    // Every entry after `since` must still be there.
    KIV_TRY(auto bounds, locked.cached("SELECT min(seq) FROM temp.copy_evidence_changes"));
    KIV_TRY(const bool row, bounds->step());
    if (!row) return Answer();
    KIV_TRY(const auto first, bounds->column_optional_int64(0));
    if (!first || *first > *since.last + 1) return Answer();
  }
  std::set<std::string, std::less<>> items;
  std::set<std::string, std::less<>> copies;
  bool any_digest = false;
  {
    KIV_TRY(auto entries, locked.cached("SELECT warehouse_item_id,copy_id,artifact_sha256 FROM "
                                        "temp.copy_evidence_changes WHERE seq > ?1 AND seq <= ?2"));
    KIV_TRY_VOID(entries->bind(1, *since.last));
    KIV_TRY_VOID(entries->bind(2, *now.last));
    for (;;) {
      KIV_TRY(const bool row, entries->step());
      if (!row) break;
      KIV_TRY(const auto item, entries->column_optional_text_view(0));
      KIV_TRY(const auto copy, entries->column_optional_text_view(1));
      KIV_TRY(const auto digest, entries->column_optional_text_view(2));
      if (item && items.find(*item) == items.end()) items.emplace(*item);
      if (copy && copies.find(*copy) == copies.end()) copies.emplace(*copy);
      any_digest = any_digest || digest.has_value();
    }
  }
  // The copies expanded from a named copy (they read its digest and its
  // managed file) and the copies of a named content. Each lookup is one
  // statement over the entries' range, so that a table without the index
  // it would use is stepped once, not once per entry.
  const auto add_copies = [&](const char* sql) -> ZovResult<void> {
    KIV_TRY(auto select, locked.cached(sql));
    KIV_TRY_VOID(select->bind(1, *since.last));
    KIV_TRY_VOID(select->bind(2, *now.last));
    for (;;) {
      KIV_TRY(const bool row, select->step());
      if (!row) return ok;
      KIV_TRY(const std::string_view copy, select->column_text_view(0));
      if (copies.find(copy) == copies.end()) copies.emplace(copy);
      if (select->column_type(1) == sqlite::ColumnType::Null) continue;
      KIV_TRY(const std::string_view item, select->column_text_view(1));
      if (items.find(item) == items.end()) items.emplace(item);
    }
  };
  if (!copies.empty()) {
    KIV_TRY_VOID(add_copies(
        "SELECT copy_id,NULL FROM archive_members WHERE parent_copy_id IN (SELECT copy_id FROM "
        "temp.copy_evidence_changes WHERE seq > ?1 AND seq <= ?2 AND copy_id IS NOT NULL)"));
  }
  if (any_digest) {
    // Their items too: a generated copy counts for the products of its
    // item's originals.
    KIV_TRY_VOID(add_copies(
        "SELECT copy_id,warehouse_item_id FROM artifact_copies WHERE artifact_sha256 IN (SELECT artifact_sha256 "
        "FROM temp.copy_evidence_changes WHERE seq > ?1 AND seq <= ?2 AND artifact_sha256 IS NOT NULL)"));
  }
  out.copy_ids.assign(copies.begin(), copies.end());
  out.item_ids.assign(items.begin(), items.end());
  return Answer(std::move(out));
}

}  // namespace kiv::zov_store
