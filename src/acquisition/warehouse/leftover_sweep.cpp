#include "acquisition/warehouse/leftover_sweep.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "orchestrator/sqlite_task_store/task_notes.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::warehouse {

namespace fs = std::filesystem;

namespace detail_leftover_sweep {

constexpr std::string_view kImportPrefix = ".kiv-import-";
constexpr std::string_view kExpandPrefix = ".kiv-expand-";
constexpr std::string_view kExpandOldPrefix = ".kiv-expand-old-";
constexpr std::string_view kItemPrefix = "whi-";

// The number after `prefix` in `name` (base 10 or 16), none when the rest
// is not exactly such a number.
std::optional<std::uint64_t> stamp_after(std::string_view name, std::string_view prefix, int base) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  for (char c : digits) {
    const bool decimal = c >= '0' && c <= '9';
    const bool hex = decimal || (c >= 'a' && c <= 'f');
    if (base == 10 ? !decimal : !hex) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string text_of(const fs::path& path) { return common::path_to_utf8_lossy(path); }

// "a\b" and "a/b" alike.
std::string slashed(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// The import's record text of a relative path ("\" between components),
// whose byte order is the order the import copies in.
std::string record_text(std::string relative) {
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return relative;
}

// `folder` joined with the "/"-separated `relative`, one component at a
// time, so that the path is spelt in the system's own separators.
fs::path joined(const fs::path& folder, const std::string& relative) {
  fs::path out = folder;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    out /= common::path_from_utf8(relative.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// The size and digest of the file at `path` (a link at its last name not
// followed), or none when it is not a regular file that can be read.
struct Content {
  std::uint64_t size = 0;
  std::string digest;
};

std::optional<Content> content_of(const fs::path& path) {
  auto file = common::File::open(path);
  if (!file) return std::nullopt;
  auto info = file->info();
  if (!info || info->kind != common::FileKind::Regular) return std::nullopt;
  auto digest = library_download::hash_open_file_sha256(*file, path);
  if (!digest) return std::nullopt;
  return Content{info->size, common::digest_text(*digest)};
}

struct ItemSweep {
  const fs::path& item_folder;
  std::uint64_t started_ns;
  // The item's copies by their paths below the item folder ("/"-separated),
  // each with the digest of its content.
  std::map<std::string, std::string> registered;
  LeftoverSweepReport& report;
  const LeftoverObserver& observe;
  zov_store::ZovStore& store;
  // The item's files that a removal an earlier run left unfinished had
  // planned (their paths below the item folder, "/"-separated); none when
  // no such removal planned any.
  const std::set<std::string>* planned_by_removal = nullptr;
  // The folder the relative paths of a cut import lead from, when one was
  // filling this item; then the regular files below the item folder that no
  // row records (their paths below it, "/"-separated), other than those
  // under the provider's own temporary names, are gathered during the walk.
  const fs::path* cut_source = nullptr;
  std::vector<std::string> unrecorded;

  void note(LeftoverOutcome outcome, std::string text) {
    if (observe) observe(outcome, text);
    auto& list = outcome == LeftoverOutcome::Removed                                        ? report.removed
                 : outcome == LeftoverOutcome::Restored || outcome == LeftoverOutcome::PutBack ? report.restored
                 : outcome == LeftoverOutcome::Found                                            ? report.found
                                                                                                : report.kept;
    list.push_back(std::move(text));
  }

  bool is_registered(const std::string& relative) const { return registered.contains(relative); }

  void remove_tree(const fs::path& path) {
    if (auto removed = common::remove_directory_tree_robust(path); !removed) {
      note(LeftoverOutcome::Kept, text_of(path) + ": " + removed.error().message);
      return;
    }
    note(LeftoverOutcome::Removed, text_of(path));
  }

  // Why an entry under a name of the form a removal by identity sets a file
  // aside under (`aside`, in `folder`, whose name before is `before` at the
  // path `relative` below the item folder) is one the provider set aside:
  // an unfinished removal planned that file, or it holds just what the
  // library records for it. None for any other entry, which is the user's
  // own (or one that was written since) and stays as it is.
  std::optional<std::string> set_aside_by_provider(const fs::path& aside, const std::string& relative) {
    if (planned_by_removal && planned_by_removal->contains(relative)) return "an unfinished removal planned it";
    const auto recorded = registered.find(relative);
    if (recorded == registered.end()) return std::nullopt;
    auto artifact = zov_store::find_local_artifact(store, recorded->second);
    if (!artifact || !*artifact) return std::nullopt;
    auto status = library_fs::status_no_follow(aside);
    if (!status || status->kind != library_fs::EntryKind::File || status->size != (*artifact)->size_bytes) {
      return std::nullopt;
    }
    const std::optional<Content> content = content_of(aside);
    if (!content || content->size != (*artifact)->size_bytes || content->digest != recorded->second) return std::nullopt;
    return "it holds what the library records for it";
  }

  // An entry that a removal of an earlier process set aside under a private
  // name and did not finish: back under its name when that is free (`why`
  // says how it is known to be one).
  void settle_set_aside(const fs::path& folder, std::optional<common::Directory>& opened, const std::string& name,
                        const std::string& why) {
    const fs::path aside = folder / common::path_from_utf8(name);
    if (!opened) {
      auto folder_opened = common::Directory::open(folder);
      if (!folder_opened) {
        note(LeftoverOutcome::Kept, text_of(aside) + ": " + common::error_text(folder_opened.error()));
        return;
      }
      opened = std::move(folder_opened).value();
    }
    const auto settled = common::settle_set_aside_child(*opened, name);
    if (!settled) return;
    const fs::path back = folder / common::path_from_utf8(settled->name);
    if (settled->put_back) {
      note(LeftoverOutcome::PutBack, text_of(aside) + " -> " + text_of(back) + " (" + why + ")");
    } else if (settled->error == std::errc::file_exists) {
      note(LeftoverOutcome::Kept, text_of(aside) + ": its name " + text_of(back) + " is taken");
    } else {
      note(LeftoverOutcome::Kept, text_of(aside) + ": " + common::error_text(settled->error));
    }
  }

  // The import copies' temporary files anywhere below the item folder, and
  // the entries that removals set aside there.
  void sweep_import_temps(const fs::path& folder, const std::string& relative_folder) {
    auto listed = common::list_directory(folder);
    if (!listed) return;
    std::optional<common::Directory> opened;
    for (const common::DirectoryEntry& entry : *listed) {
      const std::string relative = relative_folder.empty() ? entry.name : relative_folder + "/" + entry.name;
      const fs::path path = folder / common::path_from_utf8(entry.name);
      if (entry.kind == common::FileKind::Directory) {
        sweep_import_temps(path, relative);
        continue;
      }
      if (const auto before = common::name_before_set_aside(entry.name)) {
        // Only the provider's own goes back; a user's file of that form, or
        // one written since, stays as it is, and is told as found.
        const std::string before_relative = relative_folder.empty() ? *before : relative_folder + "/" + *before;
        if (const auto why = set_aside_by_provider(path, before_relative)) {
          settle_set_aside(folder, opened, entry.name, *why);
        } else {
          note(LeftoverOutcome::Found,
               text_of(path) + " (no unfinished removal planned " + before_relative + ", and it does not hold " +
                   (is_registered(before_relative) ? "what the library records for it"
                                                   : "a file the library records in this item") +
                   ")");
        }
        continue;
      }
      if (entry.kind != common::FileKind::Regular) continue;
      if (cut_source && !relative.starts_with(".kiv-") && relative.find("/.kiv-") == std::string::npos &&
          !is_registered(relative)) {
        unrecorded.push_back(relative);
      }
      const auto stamp = stamp_after(entry.name, kImportPrefix, 16);
      if (!stamp || *stamp >= started_ns || is_registered(relative)) continue;
      if (auto removed = common::remove_file(path); !removed) {
        note(LeftoverOutcome::Kept, text_of(path) + ": " + common::error_text(removed.error()));
      } else {
        note(LeftoverOutcome::Removed, text_of(path));
      }
    }
  }

  // Removes the copy at `relative` when it still holds just what `source`
  // holds: reached from the warehouse root along its path without following
  // a link, hashed through the handle opened there, and removed only while
  // it is that very file. Why it stays, or none once it went.
  std::optional<std::string> remove_if_source_copy(const fs::path& warehouse_root, const std::string& relative,
                                                   const fs::path& source) {
    const fs::path copy = joined(item_folder, relative);
    const std::optional<Content> wanted = content_of(source);
    if (!wanted) return "its source " + text_of(source) + " cannot be read to compare it";
    auto found = library_fs::reach_stored_file(warehouse_root, copy);
    if (!found) return library_fs::reach_failure_text(found.error());
    auto digest = library_download::hash_open_file_sha256(found->reached.file, copy);
    if (!digest) return std::string("it cannot be read");
    if (found->reached.expected.size != wanted->size || common::digest_text(*digest) != wanted->digest) {
      return "it does not hold what its source " + text_of(source) + " holds";
    }
    if (auto removed = library_fs::remove_reached_file(found->reached, found->checked); !removed) {
      return library_fs::reach_failure_text(removed.error());
    }
    return std::nullopt;
  }

  // The copy the cut import had given its final name before the library
  // recorded it, and the other files no row records. The import copied and
  // recorded its files one at a time in its order, so its copies before that
  // one are recorded and none after it was made: it is the first unrecorded
  // file, in that order, whose source is there.
  void settle_cut_copy(const fs::path& warehouse_root) {
    std::sort(unrecorded.begin(), unrecorded.end(),
              [](const std::string& a, const std::string& b) { return record_text(a) < record_text(b); });
    bool found = false;
    for (const std::string& relative : unrecorded) {
      const fs::path copy = joined(item_folder, relative);
      const fs::path source = joined(*cut_source, relative);
      std::string why = "the library records no copy of it; an import was cut short in this item";
      const auto status = library_fs::status_no_follow(source);
      if (!found && status && status->kind == library_fs::EntryKind::File) {
        found = true;
        const std::optional<std::string> kept = remove_if_source_copy(warehouse_root, relative, source);
        if (!kept) {
          note(LeftoverOutcome::Removed, text_of(copy));
          continue;
        }
        why = "the library records no copy of it, and the import cut short while copying it from " +
              text_of(source) + " left it: " + *kept;
      }
      note(LeftoverOutcome::Unrecorded, text_of(copy) + " (" + why + ")");
    }
  }

  // The expansion folders ("expanded/<copy id>") that registered members
  // lie in, and which of them are missing.
  std::set<std::string> missing_expansions(const fs::path& expanded) const {
    std::set<std::string> missing;
    for (const auto& [relative, digest] : registered) {
      if (!relative.starts_with("expanded/")) continue;
      const std::size_t end = relative.find('/', 9);
      if (end == std::string::npos) continue;
      const std::string copy_id = relative.substr(9, end - 9);
      if (copy_id.empty() || copy_id.starts_with('.')) continue;
      if (!common::link_info(expanded / common::path_from_utf8(copy_id))) missing.insert(copy_id);
    }
    return missing;
  }

  void sweep_expansions() {
    const fs::path expanded = item_folder / "expanded";
    auto info = common::link_info(expanded);
    if (!info || info->kind != common::FileKind::Directory) return;
    auto listed = common::list_directory(expanded);
    if (!listed) return;
    for (const common::DirectoryEntry& entry : *listed) {
      if (entry.kind != common::FileKind::Directory) continue;
      const fs::path path = expanded / common::path_from_utf8(entry.name);
      if (const auto old = stamp_after(entry.name, kExpandOldPrefix, 10)) {
        if (*old < started_ns) settle_set_aside(expanded, path);
      } else if (const auto temp = stamp_after(entry.name, kExpandPrefix, 10)) {
        if (*temp < started_ns) remove_tree(path);
      }
    }
  }

  // An earlier expansion a killed swap set aside.
  void settle_set_aside(const fs::path& expanded, const fs::path& path) {
    const std::set<std::string> missing = missing_expansions(expanded);
    if (missing.empty()) {
      remove_tree(path);  // every registered expansion is in place: this one was replaced
      return;
    }
    if (missing.size() > 1) {
      note(LeftoverOutcome::Kept, text_of(path) + ": more than one expansion of the item is missing");
      return;
    }
    const fs::path target = expanded / common::path_from_utf8(*missing.begin());
    if (auto moved = common::publish_no_replace(path, target); !moved) {
      note(LeftoverOutcome::Kept, text_of(path) + ": " + common::error_text(moved.error()));
      return;
    }
    note(LeftoverOutcome::Restored, text_of(path) + " -> " + text_of(target));
  }
};

}  // namespace detail_leftover_sweep

namespace detail_leftover_sweep {

// The item and source folder that a note or an old journal entry names:
// {"entryId", "sourceFolder"}, both texts; none otherwise.
std::optional<std::pair<std::string, fs::path>> cut_item_of(const json::Value& named) {
  if (!named.is_object()) return std::nullopt;
  const auto entry = named.find("entryId");
  const auto folder = named.find("sourceFolder");
  if (entry == named.end() || folder == named.end() || !entry->is_string() || !folder->is_string()) {
    return std::nullopt;
  }
  return std::make_pair(entry->get<std::string>(), common::path_from_utf8(folder->get<std::string>()));
}

}  // namespace detail_leftover_sweep

std::map<std::string, fs::path> find_cut_import_items(orchestrator::TaskStore& tasks,
                                                      const std::unordered_set<std::string>& task_ids) {
  using detail_leftover_sweep::cut_item_of;
  std::map<std::string, fs::path> items;
  auto notes = orchestrator::list_task_notes(tasks, kImportItemNote);
  for (const std::string& task_id : task_ids) {
    const std::string* note = nullptr;
    if (notes) {
      if (const auto found = notes->find(task_id); found != notes->end()) note = &found->second;
    }
    std::optional<std::pair<std::string, fs::path>> item;
    if (note != nullptr) {
      if (auto parsed = json::parse(*note)) item = cut_item_of(*parsed);
    } else if (auto events = orchestrator::read_task_events_after_revision(tasks, task_id, 0)) {
      // The last item the journal of an earlier version names.
      for (const orchestrator::TaskEvent& event : *events) {
        if (!event.payload.is_object() || event.payload.value("kind", "") != kImportEntryCreatedKind) continue;
        if (auto named = cut_item_of(event.payload)) item = std::move(named);
      }
    }
    if (item) items[item->first] = std::move(item->second);
  }
  return items;
}

void drop_cut_import_notes(orchestrator::TaskStore& tasks, const std::unordered_set<std::string>& task_ids) {
  auto notes = orchestrator::list_task_notes(tasks, kImportItemNote);
  if (!notes) return;
  for (const auto& [task_id, text] : *notes) {
    (void)text;
    if (task_ids.contains(task_id)) (void)orchestrator::delete_task_note(tasks, kImportItemNote, task_id);
  }
}

LeftoverSweepReport sweep_warehouse_leftovers(zov_store::ZovStore& store, const fs::path& warehouse_root,
                                              std::uint64_t started_ns, const LeftoverObserver& observe,
                                              const std::map<std::string, fs::path>& cut_imports,
                                              const std::map<std::string, std::set<std::string>>& interrupted_removals) {
  namespace d = detail_leftover_sweep;
  LeftoverSweepReport report;
  auto items = common::list_directory(warehouse_root);
  if (!items) return report;
  for (const common::DirectoryEntry& item : *items) {
    if (item.kind != common::FileKind::Directory || !item.name.starts_with(d::kItemPrefix)) continue;
    // Without the item's copies nothing can be told apart from the user's
    // content: the item is left for a later start.
    auto copies = zov_store::list_warehouse_item_copies(store, item.name);
    if (!copies) continue;
    const fs::path folder = warehouse_root / common::path_from_utf8(item.name);
    d::ItemSweep sweep{folder, started_ns, {}, report, observe, store};
    for (const auto& copy : *copies) sweep.registered.emplace(d::slashed(copy.relative_path), copy.artifact_sha256);
    if (auto planned = interrupted_removals.find(item.name); planned != interrupted_removals.end()) {
      sweep.planned_by_removal = &planned->second;
    }
    if (auto cut = cut_imports.find(item.name); cut != cut_imports.end()) sweep.cut_source = &cut->second;
    sweep.sweep_expansions();
    sweep.sweep_import_temps(folder, "");
    if (sweep.cut_source) sweep.settle_cut_copy(warehouse_root);
  }
  return report;
}

}  // namespace kiv::acquisition::warehouse
