/*
 * Records what unpacking an archive copy produced, and lists the members again. A successful
 * expansion runs in one transaction: the archive is checked against the store, each member's
 * content, copy and member row are written, and the expansion state comes last. A failed or
 * cancelled one needs a single statement that checks and writes together. A member is identified
 * by its parent copy and member path, which lets it keep its copy id when the archive is expanded
 * again. Each public function holds the store lock while it works, and the helpers receive that
 * lock instead of taking it.
 */
#include "zov-store/archive_members.hpp"

#include <limits>

#include <fmt/format.h>

namespace kiv::zov_store {

namespace {

// SQLite integers are signed 64-bit, so a larger unsigned size would turn negative in the cast
// before binding.
constexpr std::uint64_t kMaxMemberSize =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Serves both a member seen for the first time and one whose copy row has to be restored, so the
// two cases write the same columns.
constexpr const char* kInsertMemberCopy =
    "INSERT INTO artifact_copies(copy_id,artifact_sha256,warehouse_item_id,relative_path,"
    "stored_path,role,created_at) VALUES (?1,?2,?3,?4,?5,'original',?6)";

// The caller passes the archive's warehouse item, so a member's copy is filed under the same item
// as the archive it came from.
ZovResult<void> archive_members_insert_copy(ZovStore::Locked& locked, std::string_view copy_id,
                                            const ExpandedArchiveMember& member,
                                            std::string_view warehouse_item_id,
                                            std::string_view at) {
  KIV_TRY(auto insert, locked.cached(kInsertMemberCopy));
  KIV_TRY_VOID(insert->bind_borrowed(1, copy_id));
  KIV_TRY_VOID(insert->bind_borrowed(2, member.artifact_sha256));
  KIV_TRY_VOID(insert->bind_borrowed(3, warehouse_item_id));
  KIV_TRY_VOID(insert->bind_borrowed(4, member.relative_path));
  KIV_TRY_VOID(insert->bind_borrowed(5, member.stored_path));
  KIV_TRY_VOID(insert->bind_borrowed(6, at));
  KIV_TRY_VOID(insert->run());
  return ok;
}

// One member: its content, its copy (kept from an earlier expansion or new)
// and its member row.
ZovResult<void> archive_members_record_one(ZovStore::Locked& locked, const ArtifactCopy& archive,
                                           const ExpandedArchiveMember& member,
                                           const std::string& new_copy_id, std::string_view at) {
  // Tested before any statement runs for this member.
  if (member.size_bytes > kMaxMemberSize) return Err(ZovStoreError::rejected("archive member size"));
  {
    // Content is keyed by its digest, so identical members share one row. DO NOTHING keeps the
    // size, suggested name and times from the first sighting; a later member with the same bytes
    // but another path changes nothing here.
    KIV_TRY(auto insert,
            locked.cached("INSERT INTO local_artifacts(artifact_sha256,size_bytes,suggested_file_name,"
                          "inspection_state,first_seen_at,inspected_at) VALUES "
                          "(?1,?2,?3,'inspected',?4,?4) ON CONFLICT(artifact_sha256) DO NOTHING"));
    KIV_TRY_VOID(insert->bind_borrowed(1, member.artifact_sha256));
    KIV_TRY_VOID(insert->bind(2, static_cast<std::int64_t>(member.size_bytes)));
    KIV_TRY_VOID(insert->bind_borrowed(3, member.member_path));
    KIV_TRY_VOID(insert->bind_borrowed(4, at));
    KIV_TRY_VOID(insert->run());
  }
  // Holds the copy id of an earlier expansion, if there was one. It is declared outside the block
  // because it must outlive the select statement.
  std::optional<std::string> known;
  {
    KIV_TRY(auto select, locked.cached("SELECT copy_id FROM archive_members WHERE "
                                       "parent_copy_id=?1 AND member_path=?2"));
    KIV_TRY_VOID(select->bind_borrowed(1, archive.copy_id));
    KIV_TRY_VOID(select->bind_borrowed(2, member.member_path));
    KIV_TRY(const bool found, select->step());
    if (found) {
      KIV_TRY(known, select->column_text(0));
    }
  }
  // A known member keeps its id, so references to the copy stay valid; the id prepared by the
  // caller then goes unused.
  const std::string& copy_id = known ? *known : new_copy_id;
  if (known) {
    KIV_TRY(auto update, locked.cached("UPDATE artifact_copies SET artifact_sha256=?1,"
                                       "relative_path=?2,stored_path=?3 WHERE copy_id=?4"));
    KIV_TRY_VOID(update->bind_borrowed(1, member.artifact_sha256));
    KIV_TRY_VOID(update->bind_borrowed(2, member.relative_path));
    KIV_TRY_VOID(update->bind_borrowed(3, member.stored_path));
    KIV_TRY_VOID(update->bind_borrowed(4, *known));
    // SQLite counts a row matched by WHERE even if its new values equal the old ones, so a change
    // count of zero below can only mean that the row is gone. The count must be read before
    // another statement runs.
    KIV_TRY_VOID(update->run());
    // The member's copy was deleted since its last expansion: the file is
    // back on disk, so its copy comes back under the same id.
    if (locked->changes() == 0) {
      KIV_TRY_VOID(archive_members_insert_copy(locked, *known, member, archive.warehouse_item_id, at));
    }
  } else {
    KIV_TRY_VOID(archive_members_insert_copy(locked, copy_id, member, archive.warehouse_item_id, at));
  }
  // Written after the copy, because the copy row must exist for this row to point at. On conflict
  // only the parent digest needs refreshing: parent and path were the lookup key and already
  // match.
  KIV_TRY(auto upsert,
          locked.cached("INSERT INTO archive_members(copy_id,parent_copy_id,parent_sha256,member_path) "
                        "VALUES (?1,?2,?3,?4) ON CONFLICT(copy_id) DO UPDATE SET "
                        "parent_sha256=excluded.parent_sha256"));
  KIV_TRY_VOID(upsert->bind_borrowed(1, copy_id));
  KIV_TRY_VOID(upsert->bind_borrowed(2, archive.copy_id));
  KIV_TRY_VOID(upsert->bind_borrowed(3, archive.artifact_sha256));
  KIV_TRY_VOID(upsert->bind_borrowed(4, member.member_path));
  KIV_TRY_VOID(upsert->run());
  return ok;
}

}  // namespace

// The join leaves out member rows whose copy has been deleted. A parent without members, or an
// unknown one, gives an empty list and no error.
ZovResult<std::vector<ArchiveMember>> list_archive_members(ZovStore& store,
                                                           std::string_view parent_copy_id) {
  auto locked = store.lock();
  KIV_TRY(auto select,
          locked.cached("SELECT c.copy_id,m.member_path,c.stored_path,c.artifact_sha256,"
                        "m.parent_sha256 FROM archive_members m JOIN artifact_copies c ON "
                        "c.copy_id=m.copy_id WHERE m.parent_copy_id=?1 ORDER BY m.member_path"));
  KIV_TRY_VOID(select->bind_borrowed(1, parent_copy_id));
  std::vector<ArchiveMember> members;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    ArchiveMember m;
    KIV_TRY(m.copy_id, select->column_text(0));
    KIV_TRY(m.member_path, select->column_text(1));
    KIV_TRY(m.stored_path, select->column_text(2));
    KIV_TRY(m.artifact_sha256, select->column_text(3));
    KIV_TRY(m.parent_sha256, select->column_text(4));
    members.push_back(std::move(m));
  }
  return members;
}

ZovResult<void> record_archive_expansion(ZovStore& store, const ArtifactCopy& archive,
                                         const std::vector<ExpandedArchiveMember>& members,
                                         std::string_view at) {
  auto locked = store.lock();
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // change the archive's row between the check and the writes that rely on it.
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<void> {
    {
      // Compares the archive as the caller knew it with the stored row. If its content, path or
      // warehouse item changed while it was being unpacked, the recording is refused before
      // anything is written.
      KIV_TRY(auto check,
              locked.cached("SELECT EXISTS(SELECT 1 FROM artifact_copies WHERE copy_id=?1 AND "
                            "artifact_sha256=?2 AND stored_path=?3 AND warehouse_item_id=?4 AND "
                            "role='original')"));
      KIV_TRY_VOID(check->bind_borrowed(1, archive.copy_id));
      KIV_TRY_VOID(check->bind_borrowed(2, archive.artifact_sha256));
      KIV_TRY_VOID(check->bind_borrowed(3, archive.stored_path));
      KIV_TRY_VOID(check->bind_borrowed(4, archive.warehouse_item_id));
      KIV_TRY(const bool row, check->step());
      // SELECT EXISTS yields exactly one row, holding 0 or 1, so a missing row is a query failure
      // and not the answer "no".
      if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
      KIV_TRY(const std::int64_t exists, check->column_int64(0));
      if (exists == 0) return Err(ZovStoreError::rejected("archive parent changed"));
    }
    // One time for every member of this recording; before the epoch it is 0.
    const auto time = store.id_time().next().value_or(0);
    // A path that occurs twice in the list is found by the lookup on its second turn, so the later
    // entry updates the first one's copy. Rows of members absent from this list are not touched
    // and keep their older parent digest.
    for (std::size_t position = 0; position < members.size(); ++position) {
      // The time is the same for all members, so the position keeps the ids apart: time 255 and
      // position 10 give "cpy-zip-ff-a".
      const std::string copy_id = fmt::format("cpy-zip-{:x}-{:x}", time, position);
      KIV_TRY_VOID(archive_members_record_one(locked, archive, members[position], copy_id, at));
    }
    // Reached only when every member was recorded, and also for an empty member list. Setting
    // error_code to NULL clears what an earlier failed attempt left behind.
    KIV_TRY(auto expansion,
            locked.cached("INSERT INTO archive_expansions(parent_copy_id,parent_sha256,state,"
                          "error_code,updated_at) VALUES (?1,?2,'expanded',NULL,?3) ON "
                          "CONFLICT(parent_copy_id) DO UPDATE SET parent_sha256=excluded.parent_sha256,"
                          "state=excluded.state,error_code=NULL,updated_at=excluded.updated_at"));
    KIV_TRY_VOID(expansion->bind_borrowed(1, archive.copy_id));
    KIV_TRY_VOID(expansion->bind_borrowed(2, archive.artifact_sha256));
    KIV_TRY_VOID(expansion->bind_borrowed(3, at));
    KIV_TRY_VOID(expansion->run());
    return ok;
  });
}

ZovResult<void> record_archive_expansion_failure(ZovStore& store, const ArtifactCopy& archive,
                                                 std::string_view state,
                                                 std::string_view error_code, std::string_view at) {
  // Only the two unsuccessful states are accepted; "expanded" can be set by
  // record_archive_expansion alone.
  if (state != "failed" && state != "cancelled") return Err(ZovStoreError::rejected("archive state"));
  auto locked = store.lock();
  // The SELECT supplies a row only if the copy still has this digest, so check and write happen in
  // one statement. Path and warehouse item are not compared here. In SQLite the WHERE clause also
  // keeps the parser from reading ON CONFLICT as a join condition.
  KIV_TRY(auto upsert,
          locked.cached("INSERT INTO archive_expansions(parent_copy_id,parent_sha256,state,error_code,"
                        "updated_at) SELECT copy_id,artifact_sha256,?3,?4,?5 FROM artifact_copies "
                        "WHERE copy_id=?1 AND artifact_sha256=?2 ON CONFLICT(parent_copy_id) DO "
                        "UPDATE SET parent_sha256=excluded.parent_sha256,state=excluded.state,"
                        "error_code=excluded.error_code,updated_at=excluded.updated_at"));
  KIV_TRY_VOID(upsert->bind_borrowed(1, archive.copy_id));
  KIV_TRY_VOID(upsert->bind_borrowed(2, archive.artifact_sha256));
  KIV_TRY_VOID(upsert->bind_borrowed(3, state));
  KIV_TRY_VOID(upsert->bind_borrowed(4, error_code));
  KIV_TRY_VOID(upsert->bind_borrowed(5, at));
  KIV_TRY_VOID(upsert->run());
  // An insert and an update both count as one change; zero means the SELECT found no matching copy
  // and nothing was recorded.
  if (locked->changes() != 1) return Err(ZovStoreError::rejected("archive parent changed"));
  return ok;
}

}  // namespace kiv::zov_store
