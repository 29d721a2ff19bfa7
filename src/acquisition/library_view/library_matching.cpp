/*
 * Builds text indexes over the product list and uses them to tie a local entry to one product. The
 * match runs in steps, from the strongest evidence to the weakest: metadata, mapped digests, keys
 * in names, titles. A step that finds one product settles the match, a step that finds several
 * ends it with no match, and a step that finds none hands on to the next. Evidence rows reach
 * these steps through an adapter class, so callers with another form of data share the same logic.
 * Titles and names meet in one normalized form, which both the index and the lookup must use.
 */
#include "acquisition/library_view/library_matching.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::library_view {

namespace detail_library_matching {

// Serves two ends: it sorts product keys into marketplace and other keys, and a name must hold it
// before the marketplace keys are searched for in that name.
constexpr std::string_view kBoothPrefix = "booth:";

bool is_original(const CopyEvidenceRow& row) { return row.copy.role == zov_store::CopyRole::Original; }

// Decides a set of candidate keys: one key matches, more than one is no match.
enum class Decision { None, One, Ambiguous };
// The set has already merged repeats, so a product found through five files still counts as one
// candidate.
Decision decide(const std::set<std::string>& keys) {
  return keys.empty() ? Decision::None : keys.size() == 1 ? Decision::One : Decision::Ambiguous;
}

// Unions the mapped products over all originals. Keys absent from the index are dropped here, so a
// mapping to an unlisted product neither matches nor makes the step ambiguous.
std::set<std::string> collect_mapped_product_candidates(const EntryOriginals& originals, const ProductIndex& index) {
  std::set<std::string> keys;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    originals.each_product(i, [&](std::string_view product) {
      if (index.by_key.contains(product)) keys.emplace(product);
    });
  }
  return keys;
}

// The stem of the last component of `name` (a view of it), if it has one.
std::optional<std::string_view> file_stem_view(std::string_view name) {
  std::string_view last;
  bool any = false;
  std::size_t start = 0;
  // `start` may equal the size after a trailing separator; substr then yields an empty component,
  // and the next `start` lies past the end and stops the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      last = component;
      any = true;
    }
    start = end + 1;
  }
  if (!any || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  // A leading dot is part of the name and starts no extension, so ".config" stays whole.
  if (dot == std::string_view::npos || dot == 0) return last;
  return last.substr(0, dot);
}

// Adds the product keys named in `name`: its digit runs that are product
// numbers, the marketplace keys it holds when it holds "booth:", and the
// other keys it holds.
void add_key_candidates(std::string_view name, const ProductIndex& index, std::set<std::string>& keys) {
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] < '0' || name[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    // Shorter runs are no product number.
    if (end - i >= ProductIndex::kLeastNumberDigits) {
      // The whole run is looked up, not parts of it: "item 1234567 v2" looks up "1234567", while
      // "12345678" does not find it. The comparison is by text, so leading zeros count.
      if (auto found = index.by_number.find(name.substr(i, end - i)); found != index.by_number.end()) {
        keys.insert(found->second.begin(), found->second.end());
      }
    }
    i = end;
  }
  // This search also reaches marketplace keys whose number is too short for the digit run lookup,
  // such as "booth:123".
  if (name.find(kBoothPrefix) != std::string_view::npos) {
    for (const auto& key : index.marketplace_keys) {
      if (name.find(key) != std::string_view::npos) keys.insert(key);
    }
  }
  for (const auto& key : index.other_keys) {
    if (name.find(key) != std::string_view::npos) keys.insert(key);
  }
}

// Adds the products whose title has the name key of `name` or of its file
// stem (of the name itself when it has none).
// `scratch` holds each name key in turn.
void add_title_candidates(std::string_view name, const ProductIndex& index, std::set<std::string>& keys,
                          std::string& scratch) {
  auto add = [&](std::string_view text) {
    normalize_text_whitespace_into(text, scratch);
    auto found = index.by_title.find(scratch);
    if (found != index.by_title.end()) keys.insert(found->second.begin(), found->second.end());
  };
  // The full name goes first because a dot need not start an extension: for "Foo v1.2" the stem is
  // "Foo v1", and just the full name equals a title "Foo v1.2". For "Foo.zip" it is the stem that
  // fits the title "Foo".
  add(name);
  const std::optional<std::string_view> stem = file_stem_view(name);
  add(stem ? *stem : name);
}

// Evidence rows as the match reads them: their original copies.
class EvidenceOriginals final : public EntryOriginals {
 public:
  // Keeps the row pointers and a reference to the digests, so the caller's rows and digest map
  // must outlive this object.
  EvidenceOriginals(const std::vector<const CopyEvidenceRow*>& copies,
                    const library_download::ProductManagedDigests& managed_digests)
      : managed_digests_(managed_digests) {
    for (const CopyEvidenceRow* row : copies) {
      if (is_original(*row)) originals_.push_back(row);
    }
  }
  std::size_t size() const override { return originals_.size(); }
  std::string_view relative_path(std::size_t i) const override { return originals_[i]->copy.relative_path; }
  void each_product(std::size_t i, const std::function<void(std::string_view)>& each) const override {
    for (const auto& product : originals_[i]->product_ids) each(product);
  }
  // One original whose digest is not among the product's managed digests is enough for
  // "different". When all of them are there, or the product has no managed digests to compare
  // with, the answer stays "unverified"; a full agreement is not reported as such.
  std::string content(std::string_view product) const override {
    auto digests = managed_digests_.find(std::string(product));
    if (digests == managed_digests_.end()) return "unverified";
    for (const CopyEvidenceRow* row : originals_) {
      if (!digests->second.contains(row->copy.artifact_sha256)) return "different";
    }
    return "unverified";
  }

 private:
  const library_download::ProductManagedDigests& managed_digests_;
  std::vector<const CopyEvidenceRow*> originals_;
};

}  // namespace detail_library_matching

// Stores pointers to the vector's elements, so adding or removing products afterwards can leave
// `by_key` dangling. If two products share a key, `by_key` keeps the later one.
ProductIndex build_product_lookup_indexes(std::vector<zov_store::CatalogProductSummary>& products) {
  using detail_library_matching::kBoothPrefix;
  ProductIndex index;
  for (auto& product : products) {
    const std::string& key = product.product_id;
    index.by_key.insert_or_assign(key, &product);
    if (key.starts_with(kBoothPrefix)) {
      index.marketplace_keys.push_back(key);
      // The number is stored as the text after the prefix: "booth:1234567" is filed under
      // "1234567". A key with fewer than five characters there is left out, in line with the
      // shortest run that add_key_candidates looks up.
      if (key.size() >= kBoothPrefix.size() + ProductIndex::kLeastNumberDigits) index.by_number[key.substr(kBoothPrefix.size())].push_back(key);
    } else {
      index.other_keys.push_back(key);
    }
    // Several products may share a title; all their keys are kept so that the match can see the
    // ambiguity.
    if (product.title) index.by_title[normalize_text_whitespace(*product.title)].push_back(key);
  }
  return index;
}

// Returns null for an unknown key. The pointer leads into the product list the index was built
// from.
const zov_store::CatalogProductSummary* find_entry_by_string_key(const ProductIndex& index, std::string_view key) {
  auto found = index.by_key.find(key);
  return found == index.by_key.end() ? nullptr : found->second;
}

std::string normalize_text_whitespace(std::string_view text) {
  std::string joined;
  normalize_text_whitespace_into(text, joined);
  return joined;
}

// `text` must not view `joined`, which is cleared before the text is read. A space is added just
// before a word that follows another, so leading and trailing white space vanish: "  Foo \t Bar "
// becomes "foo bar".
void normalize_text_whitespace_into(std::string_view text, std::string& joined) {
  joined.clear();
  bool in_word = false;
  // ASCII text: its only White_Space is space, tab, LF, VT, FF and CR.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : text) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        in_word = false;
        continue;
      }
      if (!in_word && !joined.empty()) joined += ' ';
      in_word = true;
      joined += common::to_ascii_lower(c);
    }
    return;
  }
  for (char32_t cp : common::decode_utf8_lossy(text)) {
    if (common::is_white_space(cp)) {
      in_word = false;
      continue;
    }
    if (!in_word && !joined.empty()) joined += ' ';
    in_word = true;
    common::append_utf8(joined, cp);
  }
  // Lower-casing comes last and on the whole text, since the full mapping can turn one code point
  // into several.
  joined = common::to_lower_full(joined);
}

// Gives owned copies of the names that match_entry_originals walks, in the same order.
std::vector<std::string> collect_entry_match_names(std::string_view display_name,
                                                   const std::vector<const CopyEvidenceRow*>& copies) {
  std::vector<std::string> names{std::string(display_name)};
  for (const CopyEvidenceRow* row : copies) {
    if (detail_library_matching::is_original(*row)) names.push_back(row->copy.relative_path);
  }
  return names;
}

std::optional<std::string> file_stem_of(std::string_view name) {
  const std::optional<std::string_view> stem = detail_library_matching::file_stem_view(name);
  return stem ? std::optional<std::string>(*stem) : std::nullopt;
}

// The temporary adapter lives until the call returns, and the result holds its own strings, so
// nothing refers to it afterwards.
std::optional<SourceMatch> match_entry_to_product(std::string_view display_name,
                                                  const std::vector<const CopyEvidenceRow*>& copies,
                                                  const ProductIndex& index,
                                                  const library_download::ProductManagedDigests& managed_digests,
                                                  const std::optional<std::string>& metadata_product) {
  return match_entry_originals(display_name, detail_library_matching::EvidenceOriginals(copies, managed_digests),
                               index, metadata_product);
}

std::optional<SourceMatch> match_entry_originals(std::string_view display_name, const EntryOriginals& originals,
                                                 const ProductIndex& index,
                                                 const std::optional<std::string>& metadata_product) {
  using namespace detail_library_matching;
  // The content check must run before `key` is moved into the result. It runs for the chosen
  // product and does not affect which product is chosen.
  auto matched = [&](std::string key, std::string_view basis) {
    std::string content = originals.content(key);
    return std::optional<SourceMatch>(SourceMatch{std::move(key), std::string(basis), std::move(content)});
  };
  // A metadata product that is not in the index is passed over, and the later steps still get
  // their chance.
  if (metadata_product && index.by_key.contains(*metadata_product)) return matched(*metadata_product, "mapping");

  const auto mapped = collect_mapped_product_candidates(originals, index);
  if (decide(mapped) == Decision::One) return matched(*mapped.begin(), "mapping");
  // Two mapped products end the match here; a name that points to one of them does not break the
  // tie.
  if (decide(mapped) == Decision::Ambiguous) return std::nullopt;

  // The names: the display name, then each original's relative path. A
  // second product found makes the step ambiguous whatever the other names
  // hold, so the walk stops there.
  std::set<std::string> by_key;
  add_key_candidates(display_name, index, by_key);
  for (std::size_t i = 0; i < originals.size() && by_key.size() < 2; ++i) {
    add_key_candidates(originals.relative_path(i), index, by_key);
  }
  if (decide(by_key) == Decision::One) return matched(*by_key.begin(), "product_id");
  if (decide(by_key) == Decision::Ambiguous) return std::nullopt;

  // Titles are tried when no name held a known key. A set of keys is gathered again, so two
  // products with the same title are ambiguous.
  std::set<std::string> by_title;
  std::string scratch;
  add_title_candidates(display_name, index, by_title, scratch);
  for (std::size_t i = 0; i < originals.size() && by_title.size() < 2; ++i) {
    add_title_candidates(originals.relative_path(i), index, by_title, scratch);
  }
  if (decide(by_title) == Decision::One) return matched(*by_title.begin(), "name");
  return std::nullopt;
}

// The product is written out in full, and the sources, basis and content are copied, so the value
// does not depend on the arguments afterwards.
json::Value build_source_match_json(const zov_store::CatalogProductSummary& product,
                                    const std::vector<std::string>& sources, std::string_view basis,
                                    std::string_view content) {
  json::Value match = json::Value::object();
  match["product"] = json::to_value(product);
  match["sources"] = sources;
  match["basis"] = std::string(basis);
  match["content"] = std::string(content);
  return match;
}

}  // namespace kiv::acquisition::library_view
