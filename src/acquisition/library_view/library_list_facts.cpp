#include "acquisition/library_view/library_list_facts.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>

#include "acquisition/library_download/copy_attribution.hpp"
#include "platform/process_heap.hpp"
#include "zov-store/library_copy_scan.hpp"

namespace kiv::acquisition::library_view {

namespace detail_library_list_facts {

namespace zs = zov_store;

using DigestBytes = zs::ArtifactDigestBytes;

// A hash of all 32 bytes of a digest (a stored digest need not be spread
// evenly: any identity of the right form is taken).
std::uint64_t hash_of(const DigestBytes& bytes) {
  std::uint64_t words[4];
  std::memcpy(words, bytes.data(), sizeof words);
  std::uint64_t hash = 0;
  for (const std::uint64_t word : words) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
    hash ^= hash >> 32;
  }
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ULL;
  return hash ^ (hash >> 32);
}

// Whether two digests are the same, compared a word at a time (a pass
// compares one or two for each of millions of rows).
bool same_digest(const DigestBytes& a, const DigestBytes& b) {
  std::uint64_t x[4];
  std::uint64_t y[4];
  std::memcpy(x, a.data(), sizeof x);
  std::memcpy(y, b.data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

// The passes over the ranges of one table keep at most this many rows' room
// in advance (a file with few rows over a wide span of row ids would reserve
// far more than it uses).
constexpr std::size_t kMostReserved = std::size_t{1} << 22;

// The artifacts of canonical identity by their digest bytes: one
// open-addressed table per part of the hash space, so that the parts are
// built at the same time; the others by their text.
class ArtifactTable {
 public:
  // Eight bytes a slot: the table of a large library is tens of megabytes.
  struct Entry {
    std::uint32_t hash;  // the low half of the digest's hash: its slot, and a first comparison
    std::uint32_t artifact;
  };

  ArtifactTable(std::size_t parts, const Column<DigestBytes>& bytes)
      : parts_(std::max<std::size_t>(1, parts)), tables_(parts_), bytes_(bytes) {}

  // The part of the table a digest of hash `hash` is kept in.
  static std::size_t part_of(std::uint64_t hash, std::size_t parts) { return (hash >> 48) % parts; }
  std::size_t part_of(std::uint64_t hash) const { return part_of(hash, parts_); }

  // Builds part `p` from the artifacts whose bytes fall in it, those of
  // canonical identity only (`odd` holds the others), `count` of them (as
  // the pass counted them): one sweep places them. Their hashes are taken
  // again rather than kept from the pass (at 8 or 16 bytes each, a large
  // library's hashes are tens of megabytes of fresh memory).
  void build(std::size_t p, const std::unordered_map<std::uint32_t, std::string>& odd, std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    Part& part = tables_[p];
    part.mask = capacity - 1;
    part.slots.assign(capacity, Entry{0, kNoPosition});
    for (std::size_t a = 0; a < bytes_.size(); ++a) {
      const std::uint64_t hash = hash_of(bytes_[a]);
      if (part_of(hash) != p || (!odd.empty() && odd.contains(static_cast<std::uint32_t>(a)))) continue;
      const auto low = static_cast<std::uint32_t>(hash);
      std::size_t slot = low & part.mask;
      while (part.slots[slot].artifact != kNoPosition) slot = (slot + 1) & part.mask;
      part.slots[slot] = Entry{low, static_cast<std::uint32_t>(a)};
    }
  }

  // The artifact of `bytes`, or kNoPosition.
  std::uint32_t find(const DigestBytes& bytes) const {
    const std::uint64_t hash = hash_of(bytes);
    const auto low = static_cast<std::uint32_t>(hash);
    const Part& part = tables_[part_of(hash)];
    for (std::size_t slot = low & part.mask;; slot = (slot + 1) & part.mask) {
      const Entry& entry = part.slots[slot];
      if (entry.artifact == kNoPosition) return kNoPosition;
      if (entry.hash == low && same_digest(bytes_[entry.artifact], bytes)) return entry.artifact;
    }
  }

  std::unordered_map<std::string, std::uint32_t>& odd_texts() { return odd_texts_; }
  // The artifact of a text that is not a canonical identity, or kNoPosition.
  std::uint32_t find_odd(std::string_view text) const {
    if (odd_texts_.empty()) return kNoPosition;
    auto found = odd_texts_.find(std::string(text));
    return found == odd_texts_.end() ? kNoPosition : found->second;
  }

 private:
  struct Part {
    std::size_t mask = 0;
    Column<Entry> slots;
  };
  std::size_t parts_;
  std::vector<Part> tables_;
  const Column<DigestBytes>& bytes_;
  std::unordered_map<std::string, std::uint32_t> odd_texts_;
};

// Finds the artifacts of consecutive rows of one pass. Copies and mappings
// are mostly written together with their artifact, so that a row mostly
// names the artifact of the row before it or the next one: those two are
// compared first, and only a row naming another one probes the table (a
// probe of a large table is a cache miss).
class ArtifactFinder {
 public:
  // `facts` holds the artifacts' bytes and odd texts.
  ArtifactFinder(const ArtifactTable& table, const ListedCopyFacts& facts)
      : table_(table), bytes_(facts.artifact_bytes), odd_(facts.odd_digests) {}

  // The artifact of the identity `text`, or kNoPosition.
  std::uint32_t find(std::string_view text) {
    DigestBytes bytes;
    if (!zs::decode_artifact_identity(text, bytes)) return table_.find_odd(text);
    if (last_ != kNoPosition) {
      if (same_digest(bytes_[last_], bytes) && canonical(last_)) return last_;
      const std::uint32_t next = last_ + 1;
      if (next < bytes_.size() && same_digest(bytes_[next], bytes) && canonical(next)) return last_ = next;
    }
    const std::uint32_t found = table_.find(bytes);
    if (found != kNoPosition) last_ = found;
    return found;
  }

 private:
  // An odd artifact's bytes are zeros, which a canonical text can decode to.
  bool canonical(std::uint32_t artifact) const { return odd_.empty() || !odd_.contains(artifact); }

  const ArtifactTable& table_;
  const Column<DigestBytes>& bytes_;
  const std::unordered_map<std::uint32_t, std::string>& odd_;
  std::uint32_t last_ = kNoPosition;
};

// Finds the product keys of consecutive mappings of one pass. The mappings
// of a download's contents are written together, so that a row mostly names
// one of the last two products found: those are compared first, and only a
// row naming another one is looked up.
class ProductFinder {
 public:
  explicit ProductFinder(const library_download::ProductKeyPositions& keys) : keys_(keys) {}

  // The position of the product key `id`, or kNoPosition.
  std::uint32_t find(std::string_view id) {
    for (const Found& found : recent_) {
      if (found.position != kNoPosition && found.key == id) return found.position;
    }
    auto found = keys_.positions.find(id);
    if (found == keys_.positions.end()) return kNoPosition;
    recent_[next_] = Found{found->first, found->second};
    next_ ^= 1;
    return found->second;
  }

 private:
  struct Found {
    std::string_view key;  // the key's own text, which lasts as long as the keys
    std::uint32_t position = kNoPosition;
  };
  const library_download::ProductKeyPositions& keys_;
  Found recent_[2];
  std::size_t next_ = 0;
};

// The texts one pass keeps, in blocks that never move once made: a kept
// text is never copied again, however many follow it.
class TextBlocks {
 public:
  std::string_view keep(std::string_view text) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
      blocks_.emplace_back().reserve(std::max(kBlockSize, text.size()));
    }
    std::string& block = blocks_.back();
    const std::size_t start = block.size();
    block.append(text);
    return std::string_view(block.data() + start, text.size());
  }
  // Moves the blocks to `kept` (their texts stay where they are).
  void move_to(std::deque<std::string>& kept) {
    for (std::string& block : blocks_) kept.push_back(std::move(block));
    blocks_.clear();
  }

 private:
  // Past the short-string buffer, so that moving a block keeps its texts in place.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  std::deque<std::string> blocks_;
};

// What one pass over a range of the artifacts gives beside its columns.
struct ArtifactRange {
  std::vector<bool> bad;  // a size or inspection state outside its domain, by row
  std::vector<std::pair<std::uint32_t, std::string>> odd;  // index within this range, text
  std::vector<std::size_t> part_counts;  // of its canonical artifacts, by part of the table
};

// What one pass over a range of the copies gives beside its columns (their
// texts), and whether it met a bad stored value.
struct CopyRange {
  std::vector<bool> generated;
  TextBlocks texts;
  std::vector<std::pair<std::uint32_t, std::string_view>> unlisted;
  bool refused = false;
};

// The attribution's view of the facts.
class FactsRows {
 public:
  FactsRows(const ListedCopyFacts& facts, const std::vector<zs::WarehouseEntryCard>& listed,
            const std::function<const CopyEvidenceRow*(std::size_t)>& source_row,
            const std::function<CopyPresence*(std::size_t)>& word)
      : facts_(facts), listed_(listed), source_row_(source_row), word_(word) {}

  std::size_t size() const { return facts_.size(); }
  bool generated(std::size_t i) const { return facts_.generated[i]; }
  std::optional<std::int64_t> managed_downloadable(std::size_t i) const {
    return facts_.managed_of[i] == kNoPosition ? std::nullopt : facts_.managed[facts_.managed_of[i]].downloadable;
  }
  std::optional<std::int64_t> parent_downloadable(std::size_t i) const {
    return facts_.managed_of[i] == kNoPosition ? std::nullopt
                                               : facts_.managed[facts_.managed_of[i]].parent_downloadable;
  }
  bool parent_current(std::size_t i) const {
    return facts_.managed_of[i] != kNoPosition && facts_.managed[facts_.managed_of[i]].parent_current;
  }
  std::uint32_t item(std::size_t i) const { return facts_.items[i]; }
  std::string_view item_id(std::size_t i) const { return facts_.item_id(i, listed_); }
  template <class F>
  void each_product(std::size_t i, F f) const {
    facts_.each_product(i, f);
  }
  // The content's artifact stands for its digest.
  std::uint32_t digest(std::size_t i) const { return facts_.artifacts[i]; }
  CopyPresence* word(std::size_t i) const { return word_(i); }
  const CopyEvidenceRow& source_row(std::size_t i) const { return *source_row_(i); }

 private:
  const ListedCopyFacts& facts_;
  const std::vector<zs::WarehouseEntryCard>& listed_;
  const std::function<const CopyEvidenceRow*(std::size_t)>& source_row_;
  const std::function<CopyPresence*(std::size_t)>& word_;
};

using Tasks = std::vector<std::function<zs::ZovResult<void>(zs::ZovStore&)>>;

// The connections every pass shares its work across, and the parts (one a
// connection) the tables are split into.
struct FactsPasses {
  const CopyFactsRead& read;
  std::vector<zs::ZovStore*> stores;
  std::size_t parts;
};

// The managed copies' row ids and the managed archives' members, read beside
// the artifacts.
struct ManagedLists {
  std::vector<std::pair<std::int64_t, std::int64_t>> rowids;
  std::vector<zs::ManagedArchiveMember> members;

  // Queues the one task reading both lists.
  void queue(Tasks& tasks) {
    tasks.emplace_back([this](zs::ZovStore& store) -> zs::ZovResult<void> {
      KIV_TRY(rowids, zs::list_managed_copy_rowids(store));
      KIV_TRY(members, zs::list_managed_archive_members(store));
      return ok;
    });
  }
};

// The artifacts' pass: each range of the table read on its own into its
// region of the columns.
struct ArtifactScan {
  ArtifactScan(const FactsPasses& passes, const zs::RowidRange& span)
      : parts(passes.parts),
        ranges(zs::split_rowid_range(span, parts)),
        reads(ranges.size()),
        bytes(ranges, kMostReserved),
        sizes(ranges, kMostReserved),
        states(ranges, kMostReserved) {}

  // Queues one task a range: its digests, sizes and states, the rows whose
  // values lie outside their domain, its odd texts and its part counts.
  void queue(Tasks& tasks) {
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      tasks.emplace_back([this, r](zs::ZovStore& store) -> zs::ZovResult<void> {
        ArtifactRange& range = reads[r];
        range.part_counts.assign(parts, 0);
        auto& range_bytes = bytes.region(r);
        auto& range_sizes = sizes.region(r);
        auto& range_states = states.region(r);
        return zs::scan_artifacts(store, ranges[r], [&](const zs::ArtifactScanRow& row) -> zs::ZovResult<void> {
          DigestBytes decoded;
          if (zs::decode_artifact_identity(row.artifact_sha256, decoded)) {
            ++range.part_counts[ArtifactTable::part_of(hash_of(decoded), parts)];
          } else {
            decoded = {};
            range.odd.emplace_back(static_cast<std::uint32_t>(range.bad.size()), std::string(row.artifact_sha256));
          }
          range_bytes.push(decoded);
          range_sizes.push(row.size_bytes);
          const auto inspection = zs::parse_inspection_state(row.inspection_state);
          range_states.push(inspection ? zs::artifact_state_of(*inspection) : zs::ArtifactState::Pending);
          range.bad.push_back(row.size_bytes < 0 || !inspection);
          return ok;
        });
      });
    }
  }

  std::size_t parts;
  std::vector<zs::RowidRange> ranges;
  std::vector<ArtifactRange> reads;
  RangeColumn<DigestBytes> bytes;
  RangeColumn<std::int64_t> sizes;
  RangeColumn<zs::ArtifactState> states;
};

// Gives each scanned artifact one place in `out` (its digest, size, state
// and odd text) and marks the unsound ones in `bad`; then builds the parts
// of `table` at the same time.
zs::ZovResult<void> place_artifacts(const FactsPasses& passes, ArtifactScan& scan, ListedCopyFacts& out,
                                    std::vector<bool>& bad, ArtifactTable& table) {
  out.artifact_bytes = scan.bytes.take();
  out.artifact_sizes = scan.sizes.take();
  out.artifact_states = scan.states.take();
  std::unordered_map<std::string, std::uint32_t> odd_texts;  // the first artifact of each odd text
  std::vector<std::size_t> part_counts(passes.parts, 0);
  for (ArtifactRange& range : scan.reads) {
    for (std::size_t p = 0; p < passes.parts; ++p) part_counts[p] += range.part_counts[p];
    const auto base = static_cast<std::uint32_t>(bad.size());
    for (auto& [index, text] : range.odd) {
      odd_texts.try_emplace(text, base + index);
      out.odd_digests.emplace(base + index, std::move(text));
    }
    bad.insert(bad.end(), range.bad.begin(), range.bad.end());
  }
  scan.reads.clear();
  table.odd_texts() = std::move(odd_texts);
  Tasks tasks;
  for (std::size_t p = 0; p < passes.parts; ++p) {
    tasks.emplace_back([&, p](zs::ZovStore&) -> zs::ZovResult<void> {
      table.build(p, out.odd_digests, part_counts[p]);
      return ok;
    });
  }
  return run_on_stores(passes.stores, tasks);
}

// The copies' pass: each range of the table read on its own into its region
// of the columns, the copies of unregistered content and of removed entries
// left out.
struct CopyScan {
  CopyScan(const FactsPasses& passes, const zs::RowidRange& span)
      : read(passes.read),
        ranges(zs::split_rowid_range(span, passes.parts)),
        reads(ranges.size()),
        rowids(ranges, kMostReserved),
        items(ranges, kMostReserved),
        artifacts(ranges, kMostReserved),
        created(read.with_created_at ? ranges : std::vector<zs::RowidRange>{}, kMostReserved),
        removed(read.removed_entries.begin(), read.removed_entries.end()) {
    for (std::size_t i = 0; i < read.items.size(); ++i) {
      item_positions.emplace(read.items[i].warehouse_item_id, static_cast<std::uint32_t>(i));
    }
  }

  // Queues one task a range, finding artifacts in `table` (over `out`'s
  // artifacts); a copy of a `bad` artifact or of an unknown role refuses
  // its range.
  void queue(const ArtifactTable& table, const ListedCopyFacts& out, const std::vector<bool>& bad, Tasks& tasks) {
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      tasks.emplace_back([this, r, &table, &out, &bad](zs::ZovStore& store) -> zs::ZovResult<void> {
        CopyRange& range = reads[r];
        auto& range_rowids = rowids.region(r);
        auto& range_items = items.region(r);
        auto& contents = artifacts.region(r);
        auto* created_at = read.with_created_at ? &created.region(r) : nullptr;
        // Copies of one item mostly follow each other: its place is kept.
        bool have_last = false;
        std::string last_item;
        std::uint32_t last_position = kNoPosition;
        bool last_removed = false;
        ArtifactFinder finder(table, out);
        return zs::scan_copies(
            store, ranges[r], read.with_created_at, [&](const zs::CopyScanRow& row) -> zs::ZovResult<void> {
              const std::uint32_t artifact = finder.find(row.artifact_sha256);
              if (artifact == kNoPosition) return ok;  // content not registered: no evidence
              const auto role = zs::parse_copy_role(row.role);
              if (!role || bad[artifact]) {
                range.refused = true;
                return ok;
              }
              if (!have_last || row.warehouse_item_id != last_item) {
                have_last = true;
                last_item.assign(row.warehouse_item_id);
                auto listed = item_positions.find(row.warehouse_item_id);
                last_position = listed == item_positions.end() ? kNoPosition : listed->second;
                last_removed = removed.contains(row.warehouse_item_id);
              }
              if (last_removed) return ok;
              const auto copy = static_cast<std::uint32_t>(range.generated.size());
              range_rowids.push(row.rowid);
              range_items.push(last_position);
              contents.push(artifact);
              range.generated.push_back(*role == zs::CopyRole::GeneratedVpm);
              if (created_at) created_at->push(range.texts.keep(row.created_at));
              if (last_position == kNoPosition) {
                range.unlisted.emplace_back(copy, range.texts.keep(row.warehouse_item_id));
              }
              return ok;
            });
      });
    }
  }

  // Joins the ranges in row id order into the copies' positions in `out`;
  // fails when a range met a bad stored value.
  zs::ZovResult<void> join_into(ListedCopyFacts& out) {
    for (const CopyRange& range : reads) {
      if (range.refused) return Err(zs::ZovStoreError::corrupt_value("copy", "role or artifact"));
    }
    out.rowids = rowids.take();
    out.items = items.take();
    out.artifacts = artifacts.take();
    out.created_at = created.take();
    for (CopyRange& range : reads) {
      const auto base = static_cast<std::uint32_t>(out.generated.size());
      range.texts.move_to(out.texts);
      for (const auto& [copy, id] : range.unlisted) out.unlisted_items.emplace(base + copy, id);
      out.generated.insert(out.generated.end(), range.generated.begin(), range.generated.end());
    }
    reads.clear();
    return ok;
  }

  const CopyFactsRead& read;
  std::vector<zs::RowidRange> ranges;
  std::vector<CopyRange> reads;
  RangeColumn<std::int64_t> rowids;
  RangeColumn<std::uint32_t> items;
  RangeColumn<std::uint32_t> artifacts;
  RangeColumn<std::string_view> created;
  std::unordered_map<std::string_view, std::uint32_t> item_positions;
  const std::unordered_set<std::string_view> removed;
};

// The mappings' pass: each range's (artifact, product) pairs and its count
// of mappings by product key.
struct MappingScan {
  MappingScan(const FactsPasses& passes, const zs::RowidRange& span)
      : read(passes.read), ranges(zs::split_rowid_range(span, passes.parts)), pairs(ranges.size()),
        counts(ranges.size()) {}

  // Queues one task a range, finding artifacts in `table` (over `out`'s
  // artifacts).
  void queue(const ArtifactTable& table, const ListedCopyFacts& out, Tasks& tasks) {
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      tasks.emplace_back([this, r, &table, &out](zs::ZovStore& store) -> zs::ZovResult<void> {
        // The pairs in room for as many as the range's span of row ids holds
        // (up to its share of the bound on reserved room), so that they are
        // written once, not copied as the array grows.
        auto& range_pairs = pairs[r];
        range_pairs.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(zs::rowid_span(ranges[r]), kMostReserved / ranges.size())));
        auto& range_counts = counts[r];
        range_counts.assign(read.product_keys.keys.size(), 0);
        ArtifactFinder artifacts(table, out);
        ProductFinder products(read.product_keys);
        return zs::scan_mappings(store, ranges[r], [&](const zs::MappingScanRow& row) -> zs::ZovResult<void> {
          const std::uint32_t product = products.find(row.product_id);
          if (product == kNoPosition) return ok;  // no product key: counts for nothing
          ++range_counts[product];
          const std::uint32_t artifact = artifacts.find(row.artifact_sha256);
          if (artifact != kNoPosition) range_pairs.emplace_back(artifact, product);
          return ok;
        });
      });
    }
  }

  // Sums the ranges' counts into `out`'s mapping counts.
  void count_into(ListedCopyFacts& out) const {
    out.mapping_counts.assign(read.product_keys.keys.size(), 0);
    for (const auto& range_counts : counts) {
      for (std::size_t p = 0; p < range_counts.size(); ++p) out.mapping_counts[p] += range_counts[p];
    }
  }

  const CopyFactsRead& read;
  std::vector<zs::RowidRange> ranges;
  std::vector<Column<std::pair<std::uint32_t, std::uint32_t>>> pairs;
  std::vector<std::vector<std::uint32_t>> counts;
};

// Places each artifact's products in one array of `out`: each artifact's
// count first stands at its end, and the pairs, placed from the last, move
// it back to its start (so that no second array of places is needed).
void place_artifact_products(const MappingScan& mappings, ListedCopyFacts& out) {
  out.artifact_product_starts.assign(out.artifact_count() + 1, 0);
  for (const auto& pairs : mappings.pairs) {
    for (const auto& [artifact, product] : pairs) ++out.artifact_product_starts[artifact];
  }
  for (std::size_t a = 1; a <= out.artifact_count(); ++a) {
    out.artifact_product_starts[a] += out.artifact_product_starts[a - 1];
  }
  out.artifact_products.resize(out.artifact_product_starts.back());
  for (auto run = mappings.pairs.rbegin(); run != mappings.pairs.rend(); ++run) {
    for (auto pair = run->rbegin(); pair != run->rend(); ++pair) {
      out.artifact_products[--out.artifact_product_starts[pair->first]] = pair->second;
    }
  }
}

// Gives the listed copies of `out` their managed files and archive parents.
void place_managed(const ManagedLists& lists, ListedCopyFacts& out) {
  out.managed_of.assign(out.size(), kNoPosition);
  auto position_of = [&](std::int64_t rowid) -> std::uint32_t {
    auto found = std::lower_bound(out.rowids.begin(), out.rowids.end(), rowid);
    return found != out.rowids.end() && *found == rowid ? static_cast<std::uint32_t>(found - out.rowids.begin())
                                                        : kNoPosition;
  };
  auto managed_entry = [&](std::uint32_t copy) -> ListedCopyFacts::Managed& {
    if (out.managed_of[copy] == kNoPosition) {
      out.managed_of[copy] = static_cast<std::uint32_t>(out.managed.size());
      out.managed.emplace_back();
    }
    return out.managed[out.managed_of[copy]];
  };
  for (const auto& [rowid, downloadable] : lists.rowids) {
    if (const std::uint32_t copy = position_of(rowid); copy != kNoPosition) {
      managed_entry(copy).downloadable = downloadable;
    }
  }
  for (const zs::ManagedArchiveMember& member : lists.members) {
    if (const std::uint32_t copy = position_of(member.member_rowid); copy != kNoPosition) {
      ListedCopyFacts::Managed& managed = managed_entry(copy);
      managed.parent_downloadable = member.downloadable_id;
      managed.parent_current = member.parent_current;
    }
  }
}

// The items (listed, by position; unlisted, by id) holding a generated copy.
struct GeneratingItems {
  std::unordered_set<std::uint32_t> listed;
  std::unordered_set<std::string_view> unlisted;

  bool empty() const { return listed.empty() && unlisted.empty(); }
  void find_in(const ListedCopyFacts& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!out.generated[i]) continue;
      if (out.items[i] != kNoPosition) {
        listed.insert(out.items[i]);
      } else {
        unlisted.insert(out.unlisted_items.at(static_cast<std::uint32_t>(i)));
      }
    }
  }
};

// Gives each item holding a generated copy the products of its originals.
void share_generated_products(const GeneratingItems& generating, ListedCopyFacts& out) {
  if (generating.empty()) return;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.generated[i]) continue;
    std::vector<std::uint32_t>* shared = nullptr;
    if (out.items[i] != kNoPosition) {
      if (generating.listed.contains(out.items[i])) shared = &out.generated_item_products[out.items[i]];
    } else {
      const std::string_view id = out.unlisted_items.at(static_cast<std::uint32_t>(i));
      if (generating.unlisted.contains(id)) shared = &out.generated_unlisted_products[id];
    }
    if (!shared) continue;
    const std::uint32_t artifact = out.artifacts[i];
    shared->insert(shared->end(), out.artifact_products.begin() + out.artifact_product_starts[artifact],
                   out.artifact_products.begin() + out.artifact_product_starts[artifact + 1]);
  }
}

}  // namespace detail_library_list_facts

zov_store::ZovResult<void> run_on_stores(
    const std::vector<zov_store::ZovStore*>& stores,
    const std::vector<std::function<zov_store::ZovResult<void>(zov_store::ZovStore&)>>& tasks) {
  namespace zs = zov_store;
  std::vector<std::optional<zs::ZovStoreError>> failures(tasks.size());
  // A task that throws ends its thread's share of the work; the exception
  // is thrown again here once every thread is done (an exception leaving a
  // thread of its own would end the process).
  std::vector<std::exception_ptr> thrown(tasks.size());
  std::atomic<std::size_t> next{0};
  auto work = [&](zs::ZovStore& store) {
    for (std::size_t k = next.fetch_add(1); k < tasks.size(); k = next.fetch_add(1)) {
      try {
        if (auto done = tasks[k](store); !done) failures[k] = std::move(done).error();
      } catch (...) {
        thrown[k] = std::current_exception();
      }
    }
  };
  // The further stores are used by kept threads; one that none takes up
  // before the caller is through is left unused (the tasks are shared).
  std::vector<KeptThreads::Job> helpers;
  for (std::size_t s = 1; s < stores.size() && s < tasks.size(); ++s) {
    helpers.push_back(KeptThreads::process_wide().submit([&work, store = stores[s]] { work(*store); }));
  }
  work(*stores.front());
  for (auto& helper : helpers) helper.drop_or_wait();
  for (const std::exception_ptr& exception : thrown) {
    if (exception) std::rethrow_exception(exception);
  }
  for (auto& failure : failures) {
    if (failure) return Err(std::move(*failure));
  }
  return ok;
}

std::string_view ListedCopyFacts::item_id(std::size_t copy,
                                          const std::vector<zov_store::WarehouseEntryCard>& listed) const {
  if (items[copy] != kNoPosition) return listed[items[copy]].warehouse_item_id;
  auto found = unlisted_items.find(static_cast<std::uint32_t>(copy));
  return found == unlisted_items.end() ? std::string_view() : found->second;
}

bool ListedCopyFacts::artifact_is(std::uint32_t a, std::string_view text) const {
  if (auto odd = odd_digests.find(a); odd != odd_digests.end()) return odd->second == text;
  zov_store::ArtifactDigestBytes bytes;
  return zov_store::decode_artifact_identity(text, bytes) && bytes == artifact_bytes[a];
}

zov_store::ZovResult<ListedCopyFacts> read_listed_copy_facts(const CopyFactsRead& read) {
  using namespace detail_library_list_facts;
  FactsPasses passes{read, {&read.store}, 0};
  passes.stores.insert(passes.stores.end(), read.readers.begin(), read.readers.end());
  passes.parts = passes.stores.size();
  ListedCopyFacts out;
  KIV_TRY(const zs::RowidRange artifact_span, zs::scanned_rowid_range(read.store, zs::ScannedTable::Artifacts));
  KIV_TRY(const zs::RowidRange copy_span, zs::scanned_rowid_range(read.store, zs::ScannedTable::Copies));
  KIV_TRY(const zs::RowidRange mapping_span, zs::scanned_rowid_range(read.store, zs::ScannedTable::Mappings));

  // The artifacts, each range on its own, and the managed lists beside them;
  // then one place per artifact and the table that finds them.
  ArtifactScan artifacts(passes, artifact_span);
  ManagedLists managed;
  Tasks tasks;
  artifacts.queue(tasks);
  managed.queue(tasks);
  KIV_TRY_VOID(run_on_stores(passes.stores, tasks));
  std::vector<bool> bad_artifacts;
  ArtifactTable table(passes.parts, out.artifact_bytes);
  KIV_TRY_VOID(place_artifacts(passes, artifacts, out, bad_artifacts, table));

  // The copies and the mappings, each range on its own; the ranges in row id
  // order make the positions.
  CopyScan copies(passes, copy_span);
  MappingScan mappings(passes, mapping_span);
  tasks.clear();
  copies.queue(table, out, bad_artifacts, tasks);
  mappings.queue(table, out, tasks);
  KIV_TRY_VOID(run_on_stores(passes.stores, tasks));
  KIV_TRY_VOID(copies.join_into(out));
  mappings.count_into(out);

  // The products of each artifact, and apart from them the managed files
  // and archive parents of the listed copies and the items holding a
  // generated copy: the two beside each other.
  GeneratingItems generating;
  tasks.clear();
  tasks.emplace_back([&](zs::ZovStore&) -> zs::ZovResult<void> {
    place_artifact_products(mappings, out);
    return ok;
  });
  tasks.emplace_back([&](zs::ZovStore&) -> zs::ZovResult<void> {
    place_managed(managed, out);
    generating.find_in(out);
    return ok;
  });
  KIV_TRY_VOID(run_on_stores(passes.stores, tasks));
  share_generated_products(generating, out);
  return out;
}

bool ListedCopyFactsCache::matches(const Kept& kept, const CopyFactsRead& read, std::int64_t data_version) const {
  if (kept.store != read.store.serial() || kept.data_version != data_version) return false;
  if (read.with_created_at && !kept.with_created_at) return false;
  if (kept.items.size() != read.items.size() || kept.product_keys.size() != read.product_keys.keys.size() ||
      kept.removed_entries != read.removed_entries) {
    return false;
  }
  for (std::size_t i = 0; i < kept.items.size(); ++i) {
    if (kept.items[i] != read.items[i].warehouse_item_id) return false;
  }
  for (std::size_t p = 0; p < kept.product_keys.size(); ++p) {
    if (kept.product_keys[p] != read.product_keys.keys[p]) return false;
  }
  return true;
}

zov_store::ZovResult<std::optional<std::int64_t>> ListedCopyFactsCache::version(zov_store::ZovStore& store) {
  return zov_store::read_commit_mark(store);
}

zov_store::ZovResult<std::shared_ptr<const ListedCopyFacts>> ListedCopyFactsCache::facts(
    const CopyFactsRead& read, std::optional<std::int64_t> version) {
  std::lock_guard hold(mutex_);
  if (version && kept_ && matches(*kept_, read, *version)) return kept_->facts;
  // Its memory is free before the new facts take theirs.
  if (kept_) {
    kept_.reset();
    platform::release_free_heap();
  }
  KIV_TRY(auto read_now, read_listed_copy_facts(read));
  auto facts = std::make_shared<const ListedCopyFacts>(std::move(read_now));
  if (!version) return facts;
  KIV_TRY(const auto after, this->version(read.store));
  if (after == version) {
    Kept kept{read.store.serial(), *version, read.with_created_at, {}, {}, read.removed_entries, facts};
    kept.items.reserve(read.items.size());
    kept.product_keys.assign(read.product_keys.keys.begin(), read.product_keys.keys.end());
    for (const auto& item : read.items) kept.items.push_back(item.warehouse_item_id);
    kept_ = std::move(kept);
  }
  return facts;
}

void ListedCopyFactsCache::let_go() {
  std::optional<Kept> gone;
  {
    std::lock_guard hold(mutex_);
    gone.swap(kept_);
  }
  // Freed here, outside the lock, and the pages handed back.
  if (!gone) return;
  gone.reset();
  platform::release_free_heap();
}

std::shared_ptr<const KeptListedEvaluation> ListedCopyFactsCache::evaluation(
    const std::shared_ptr<const ListedCopyFacts>& facts) {
  std::lock_guard hold(mutex_);
  return kept_ && kept_->facts == facts ? kept_->evaluation : nullptr;
}

zov_store::ZovResult<void> ListedCopyFactsCache::keep_evaluation(const std::shared_ptr<const ListedCopyFacts>& facts,
                                                                 std::shared_ptr<const KeptListedEvaluation> evaluation,
                                                                 zov_store::ZovStore& store,
                                                                 std::optional<std::int64_t> version) {
  std::lock_guard hold(mutex_);
  if (!version || !kept_ || kept_->facts != facts) return ok;
  KIV_TRY(const auto now, this->version(store));
  if (now == version) kept_->evaluation = std::move(evaluation);
  return ok;
}

zov_store::ZovResult<std::shared_ptr<const ListedCopyPaths>> ListedCopyFactsCache::paths(
    const std::shared_ptr<const ListedCopyFacts>& facts, const std::vector<zov_store::ZovStore*>& stores,
    const std::vector<zov_store::WarehouseEntryCard>& items, const std::vector<std::uint32_t>& starts,
    const Column<std::uint32_t>& copies) {
  std::lock_guard hold(mutex_);
  const bool beside_kept = kept_ && kept_->facts == facts;
  if (beside_kept && kept_->paths && kept_->path_starts == starts && kept_->path_copies == copies) return kept_->paths;
  KIV_TRY(auto read_now, read_listed_copy_paths(stores, *facts, items, starts, copies));
  auto paths = std::make_shared<const ListedCopyPaths>(std::move(read_now));
  if (beside_kept) {
    kept_->path_starts = starts;
    kept_->path_copies = copies;
    kept_->paths = paths;
  }
  return paths;
}

zov_store::ZovResult<ListedCopyPaths> read_listed_copy_paths(const std::vector<zov_store::ZovStore*>& stores,
                                                             const ListedCopyFacts& facts,
                                                             const std::vector<zov_store::WarehouseEntryCard>& items,
                                                             const std::vector<std::uint32_t>& starts,
                                                             const Column<std::uint32_t>& copies) {
  using namespace detail_library_list_facts;
  std::vector<std::string_view> ids;
  std::vector<std::size_t> positions;  // of the items read
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    if (starts[i] == starts[i + 1]) continue;
    ids.push_back(items[i].warehouse_item_id);
    positions.push_back(i);
  }
  ListedCopyPaths out;
  out.paths.resize(copies.size());
  // The paths of the k-th item read, in its copies' places: its rows by row
  // id, as its copies are.
  using Row = std::pair<std::int64_t, std::string_view>;
  auto place = [&](std::size_t k, std::vector<Row>& rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
    const std::size_t i = positions[k];
    auto next = rows.begin();
    for (std::uint32_t c = starts[i]; c < starts[i + 1]; ++c) {
      const std::int64_t rowid = facts.rowids[copies[c]];
      while (next != rows.end() && next->first < rowid) ++next;
      if (next != rows.end() && next->first == rowid) out.paths[c] = next->second;
    }
    rows.clear();
  };
  // The items in runs of about as many copies each, one run per connection;
  // each run fills its own items' places.
  std::vector<std::size_t> run_starts{0};
  const std::size_t per_run = copies.size() / stores.size() + 1;
  for (std::size_t k = 0, in_run = 0; k < ids.size(); ++k) {
    in_run += starts[positions[k] + 1] - starts[positions[k]];
    if (in_run >= per_run && k + 1 < ids.size()) {
      run_starts.push_back(k + 1);
      in_run = 0;
    }
  }
  run_starts.push_back(ids.size());
  std::vector<TextBlocks> texts(run_starts.size() - 1);
  std::vector<std::function<zs::ZovResult<void>(zs::ZovStore&)>> tasks;
  for (std::size_t r = 0; r + 1 < run_starts.size(); ++r) {
    tasks.emplace_back([&, r](zs::ZovStore& store) -> zs::ZovResult<void> {
      const std::size_t first = run_starts[r];
      const std::vector<std::string_view> run(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                              ids.begin() + static_cast<std::ptrdiff_t>(run_starts[r + 1]));
      std::vector<Row> rows;
      std::size_t current = first;
      auto keep = [&](std::size_t item, std::int64_t rowid, std::string_view path) -> zs::ZovResult<void> {
        if (first + item != current) place(current, rows);
        current = first + item;
        rows.emplace_back(rowid, texts[r].keep(path));
        return ok;
      };
      KIV_TRY_VOID(zs::scan_item_copy_paths(store, run, keep));
      if (!rows.empty()) place(current, rows);
      return ok;
    });
  }
  KIV_TRY_VOID(run_on_stores(stores, tasks));
  for (TextBlocks& run : texts) run.move_to(out.texts);
  return out;
}

zov_store::ZovResult<ListedCopyRows> read_listed_copy_rows(
    const std::vector<zov_store::ZovStore*>& stores, const ListedCopyFacts& facts,
    const std::vector<std::uint32_t>& copies, const library_download::ProductKeyPositions& product_keys) {
  ListedCopyRows out;
  out.rows.resize(copies.size());
  out.found.assign(copies.size(), 0);
  // Runs of the copies, one per connection, each with enough copies to be
  // worth a thread: each row is found by its key.
  constexpr std::size_t kLeastPerRun = 512;
  const std::size_t runs = std::clamp<std::size_t>(copies.size() / kLeastPerRun, 1, stores.size());
  std::vector<std::function<zov_store::ZovResult<void>(zov_store::ZovStore&)>> tasks;
  for (std::size_t r = 0; r < runs; ++r) {
    tasks.emplace_back([&, r](zov_store::ZovStore& store) -> zov_store::ZovResult<void> {
      const std::size_t first = copies.size() * r / runs;
      const std::size_t last = copies.size() * (r + 1) / runs;
      std::vector<std::int64_t> rowids;
      rowids.reserve(last - first);
      for (std::size_t k = first; k < last; ++k) rowids.push_back(facts.rowids[copies[k]]);
      KIV_TRY_VOID(zov_store::read_copy_facts_by_rowid(store, rowids, out.rows, out.found, first));
      for (std::size_t k = first; k < last; ++k) {
        if (!out.found[k]) continue;
        const std::uint32_t copy = copies[k];
        CopyEvidenceRow& row = out.rows[k];
        // A copy whose content changed since the passes is gone from them.
        if (!facts.artifact_is(facts.artifacts[copy], row.copy.artifact_sha256)) {
          out.found[k] = 0;
          row = CopyEvidenceRow();
          continue;
        }
        row.size_bytes = static_cast<std::uint64_t>(facts.artifact_sizes[facts.artifacts[copy]]);
        std::vector<std::uint32_t> products;
        facts.each_product(copy, [&](std::uint32_t p) { products.push_back(p); });
        std::sort(products.begin(), products.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return product_keys.keys[a] < product_keys.keys[b]; });
        products.erase(std::unique(products.begin(), products.end()), products.end());
        for (const std::uint32_t p : products) row.product_ids.emplace_back(product_keys.keys[p]);
        if (facts.managed_of[copy] != kNoPosition) {
          const ListedCopyFacts::Managed& managed = facts.managed[facts.managed_of[copy]];
          row.managed_downloadable_id = managed.downloadable;
          row.archive_parent_downloadable_id = managed.parent_downloadable;
          row.archive_parent_current = managed.parent_current;
        }
      }
      return ok;
    });
  }
  KIV_TRY_VOID(run_on_stores(stores, tasks));
  return out;
}

ListedCopyEvaluation evaluate_listed_copies(
    const std::vector<library_download::WarehouseItemKind>& items, const library_download::ProductKeyPositions& keys,
    const ListedCopyFacts& facts, const std::vector<zov_store::WarehouseEntryCard>& listed,
    const std::unordered_map<std::int64_t, std::string>& downloadable_products,
    const std::map<std::string, library_download::Proof>& proofs,
    const std::map<std::string, std::string>& entry_products,
    const std::function<const CopyEvidenceRow*(std::size_t)>& source_row,
    const std::function<CopyPresence*(std::size_t)>& word) {
  const detail_library_list_facts::FactsRows rows(facts, listed, source_row, word);
  ListedCopyEvaluation out;
  out.attribution = library_download::detail_copy_attribution::evaluate_rows(
      items, keys, rows, downloadable_products, proofs, entry_products, out.managed_digests);
  return out;
}

}  // namespace kiv::acquisition::library_view
