#include "acquisition/warehouse/leftover_sweep.hpp"

#include <charconv>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/path_text.hpp"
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

struct ItemSweep {
  const fs::path& item_folder;
  std::uint64_t started_ns;
  // The item's copies by their paths below the item folder ("/"-separated).
  std::set<std::string> registered;
  LeftoverSweepReport& report;
  const LeftoverObserver& observe;

  void note(LeftoverOutcome outcome, std::string text) {
    if (observe) observe(outcome, text);
    auto& list = outcome == LeftoverOutcome::Removed                                        ? report.removed
                 : outcome == LeftoverOutcome::Restored || outcome == LeftoverOutcome::PutBack ? report.restored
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

  // An entry that a removal of an earlier process set aside under a private
  // name and did not finish: back under its name when that is free.
  void settle_set_aside(const fs::path& folder, std::optional<common::Directory>& opened, const std::string& name) {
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
      note(LeftoverOutcome::PutBack, text_of(aside) + " -> " + text_of(back));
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
      if (common::name_before_set_aside(entry.name)) {
        settle_set_aside(folder, opened, entry.name);
        continue;
      }
      if (entry.kind != common::FileKind::Regular) continue;
      const auto stamp = stamp_after(entry.name, kImportPrefix, 16);
      if (!stamp || *stamp >= started_ns || is_registered(relative)) continue;
      if (auto removed = common::remove_file(path); !removed) {
        note(LeftoverOutcome::Kept, text_of(path) + ": " + common::error_text(removed.error()));
      } else {
        note(LeftoverOutcome::Removed, text_of(path));
      }
    }
  }

  // The expansion folders ("expanded/<copy id>") that registered members
  // lie in, and which of them are missing.
  std::set<std::string> missing_expansions(const fs::path& expanded) const {
    std::set<std::string> missing;
    for (const std::string& relative : registered) {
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

LeftoverSweepReport sweep_warehouse_leftovers(zov_store::ZovStore& store, const fs::path& warehouse_root,
                                              std::uint64_t started_ns, const LeftoverObserver& observe) {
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
    d::ItemSweep sweep{folder, started_ns, {}, report, observe};
    for (const auto& copy : *copies) sweep.registered.insert(d::slashed(copy.relative_path));
    sweep.sweep_expansions();
    sweep.sweep_import_temps(folder, "");
  }
  return report;
}

}  // namespace kiv::acquisition::warehouse
