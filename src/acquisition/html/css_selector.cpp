#include "acquisition/html/css_selector.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace kiv::acquisition::html {

namespace detail_css_selector {

enum class AttrOp { Exists, Equals, Contains, Word };

struct AttrTest {
  std::string name;
  std::string value;
  AttrOp op = AttrOp::Exists;
};

struct Compound {
  std::string tag;  // empty: any element
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttrTest> attrs;
  std::vector<Compound> nots;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool skip_spaces() {
    const std::size_t start = pos_;
    while (!at_end() && is_space(text_[pos_])) ++pos_;
    return pos_ != start;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  std::optional<std::string> name() {
    const std::size_t start = pos_;
    while (!at_end() && is_name_char(text_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }
  std::optional<std::string> value() {
    const char q = peek();
    if (q != '\'' && q != '"') return name();
    ++pos_;
    const std::size_t end = text_.find(q, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string out(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return out;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<Compound> read_compound(Reader& r);

bool read_attr(Reader& r, Compound& c) {
  r.skip_spaces();
  auto name = r.name();
  if (!name) return false;
  AttrTest test;
  for (char& ch : *name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  test.name = std::move(*name);
  r.skip_spaces();
  if (r.take(']')) {
    c.attrs.push_back(std::move(test));
    return true;
  }
  if (r.take('*')) {
    test.op = AttrOp::Contains;
  } else if (r.take('~')) {
    test.op = AttrOp::Word;
  } else {
    test.op = AttrOp::Equals;
  }
  if (!r.take('=')) return false;
  r.skip_spaces();
  auto value = r.value();
  if (!value) return false;
  test.value = std::move(*value);
  r.skip_spaces();
  if (!r.take(']')) return false;
  c.attrs.push_back(std::move(test));
  return true;
}

std::optional<Compound> read_compound(Reader& r) {
  Compound c;
  bool any = false;
  if (r.take('*')) {
    any = true;
  } else if (auto tag = r.name()) {
    for (char& ch : *tag) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    c.tag = std::move(*tag);
    any = true;
  }
  while (true) {
    if (r.take('#')) {
      auto id = r.name();
      if (!id) return std::nullopt;
      c.ids.push_back(std::move(*id));
    } else if (r.take('.')) {
      auto cls = r.name();
      if (!cls) return std::nullopt;
      c.classes.push_back(std::move(*cls));
    } else if (r.take('[')) {
      if (!read_attr(r, c)) return std::nullopt;
    } else if (r.take(':')) {
      auto pseudo = r.name();
      if (!pseudo || *pseudo != "not" || !r.take('(')) return std::nullopt;
      r.skip_spaces();
      auto inner = read_compound(r);
      r.skip_spaces();
      if (!inner || !r.take(')')) return std::nullopt;
      c.nots.push_back(std::move(*inner));
    } else {
      break;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return c;
}

bool contains_word(std::string_view list, std::string_view word) {
  if (word.empty()) return false;
  for (char ch : word) {
    if (is_space(ch)) return false;
  }
  while (!list.empty()) {
    std::size_t start = 0;
    while (start < list.size() && is_space(list[start])) ++start;
    std::size_t end = start;
    while (end < list.size() && !is_space(list[end])) ++end;
    if (end > start && list.substr(start, end - start) == word) return true;
    list.remove_prefix(end);
  }
  return false;
}

bool matches_compound(const HtmlDocument& doc, const Compound& c, NodeId id) {
  if (!doc.is_element(id)) return false;
  if (!c.tag.empty() && doc.tag(id) != c.tag) return false;
  for (const std::string& want : c.ids) {
    auto got = doc.attribute(id, "id");
    if (!got || *got != want) return false;
  }
  for (const std::string& cls : c.classes) {
    if (!doc.has_class(id, cls)) return false;
  }
  for (const AttrTest& test : c.attrs) {
    auto got = doc.attribute(id, test.name);
    if (!got) return false;
    switch (test.op) {
      case AttrOp::Exists: break;
      case AttrOp::Equals:
        if (*got != test.value) return false;
        break;
      case AttrOp::Contains:
        if (test.value.empty() || got->find(test.value) == std::string_view::npos) return false;
        break;
      case AttrOp::Word:
        if (!contains_word(*got, test.value)) return false;
        break;
    }
  }
  for (const Compound& inner : c.nots) {
    if (matches_compound(doc, inner, id)) return false;
  }
  return true;
}

}  // namespace detail_css_selector

struct Selector::Compiled {
  // Each alternative of the list: its compounds from left to right.
  std::vector<std::vector<detail_css_selector::Compound>> alternatives;
};

Selector::Selector(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
Selector::Selector(Selector&&) noexcept = default;
Selector& Selector::operator=(Selector&&) noexcept = default;
Selector::~Selector() = default;

std::optional<Selector> Selector::try_compile(std::string_view text) {
  using namespace detail_css_selector;
  auto compiled = std::make_unique<Compiled>();
  Reader r(text);
  std::vector<Compound> current;
  r.skip_spaces();
  while (true) {
    auto compound = read_compound(r);
    if (!compound) return std::nullopt;
    current.push_back(std::move(*compound));
    const bool spaced = r.skip_spaces();
    if (r.at_end()) break;
    if (r.take(',')) {
      compiled->alternatives.push_back(std::move(current));
      current.clear();
      r.skip_spaces();
      continue;
    }
    if (!spaced) return std::nullopt;
  }
  compiled->alternatives.push_back(std::move(current));
  return Selector(std::move(compiled));
}

Selector Selector::compile(std::string_view text) {
  auto selector = try_compile(text);
  if (!selector) {
    std::fprintf(stderr, "selector: %.*s\n", static_cast<int>(text.size()), text.data());
    fatal("a constant CSS selector does not compile");
  }
  return std::move(*selector);
}

namespace detail_css_selector {

using Alternative = std::vector<Compound>;

// Whether `element` matches one alternative: its last compound, then each
// compound before it on some ancestor, right to left.
bool matches_alternative(const HtmlDocument& doc, const Alternative& parts, NodeId element) {
  if (!matches_compound(doc, parts.back(), element)) return false;
  NodeId cur = doc.parent(element);
  for (std::size_t k = parts.size() - 1; k-- > 0;) {
    while (cur != kNoNode && !matches_compound(doc, parts[k], cur)) cur = doc.parent(cur);
    if (cur == kNoNode) return false;
    cur = doc.parent(cur);
  }
  return true;
}

// Matching one alternative against many elements: what each ancestor gives
// is kept, so that elements deep below the same ancestors do not walk them
// again (a page of nested elements would otherwise cost its element count
// times its depth).
class AlternativeMatcher {
 public:
  AlternativeMatcher(const HtmlDocument& doc, const Alternative& parts)
      : doc_(doc), parts_(parts), known_(parts.size()) {}

  bool matches(NodeId element) {
    if (!matches_compound(doc_, parts_.back(), element)) return false;
    return parts_.size() == 1 || prefix_at_or_above(parts_.size() - 2, doc_.parent(element));
  }

 private:
  // Whether compounds 0..k match with compound k on `node` or one of its
  // ancestors. The nearest ancestor matching compound k is the one to take:
  // the ancestors of a higher one are among its own.
  bool prefix_at_or_above(std::size_t k, NodeId node) {
    std::vector<NodeId> walked;
    bool result = false;
    for (NodeId up = node; up != kNoNode; up = doc_.parent(up)) {
      if (auto known = known_[k].find(up); known != known_[k].end()) {
        result = known->second;
        break;
      }
      walked.push_back(up);
      if (matches_compound(doc_, parts_[k], up)) {
        result = k == 0 || prefix_at_or_above(k - 1, doc_.parent(up));
        break;
      }
    }
    for (NodeId up : walked) known_[k].emplace(up, result);
    return result;
  }

  const HtmlDocument& doc_;
  const Alternative& parts_;
  std::vector<std::unordered_map<NodeId, bool>> known_;  // by compound
};

// The elements that may match an alternative, in document order: those of
// its last compound's tag, else of its first id, else of its first class,
// else every element.
const std::vector<NodeId>& candidates(const HtmlDocument& doc, const Alternative& parts) {
  const Compound& last = parts.back();
  if (!last.tag.empty()) return doc.elements_with_tag(last.tag);
  if (!last.ids.empty()) return doc.elements_with_id(last.ids.front());
  if (!last.classes.empty()) return doc.elements_with_class(last.classes.front());
  return doc.elements();
}

// The matches of every alternative among the candidates in [begin, end), in
// document order and each once; with `first_only`, the first match at most.
std::vector<NodeId> select_range(const HtmlDocument& doc, const Selector& selector, NodeId begin, NodeId end,
                                 bool first_only) {
  std::vector<NodeId> out;
  const auto& alternatives = selector.compiled().alternatives;
  for (const Alternative& parts : alternatives) {
    AlternativeMatcher matcher(doc, parts);
    const std::vector<NodeId>& list = candidates(doc, parts);
    auto it = std::lower_bound(list.begin(), list.end(), begin);
    for (; it != list.end() && *it < end; ++it) {
      // A later alternative only has to beat the first match found so far.
      if (first_only && !out.empty() && *it >= out.front()) break;
      if (!matcher.matches(*it)) continue;
      if (first_only) {
        out.assign(1, *it);
        break;
      }
      out.push_back(*it);
    }
  }
  if (alternatives.size() > 1 && !first_only) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

std::optional<NodeId> first_in_range(const HtmlDocument& doc, const Selector& selector, NodeId begin, NodeId end) {
  auto found = select_range(doc, selector, begin, end, true);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace detail_css_selector

bool Selector::matches(const HtmlDocument& doc, NodeId element) const {
  for (const auto& parts : compiled_->alternatives) {
    if (detail_css_selector::matches_alternative(doc, parts, element)) return true;
  }
  return false;
}

std::vector<NodeId> select_all(const HtmlDocument& doc, const Selector& selector) {
  return detail_css_selector::select_range(doc, selector, 0, static_cast<NodeId>(doc.size()), false);
}

std::optional<NodeId> select_first(const HtmlDocument& doc, const Selector& selector) {
  return detail_css_selector::first_in_range(doc, selector, 0, static_cast<NodeId>(doc.size()));
}

bool has_match(const HtmlDocument& doc, const Selector& selector) {
  return select_first(doc, selector).has_value();
}

std::vector<NodeId> select_within(const HtmlDocument& doc, NodeId scope, const Selector& selector) {
  return detail_css_selector::select_range(doc, selector, scope + 1, doc.subtree_end(scope), false);
}

std::optional<NodeId> select_first_within(const HtmlDocument& doc, NodeId scope,
                                          const Selector& selector) {
  return detail_css_selector::first_in_range(doc, selector, scope + 1, doc.subtree_end(scope));
}

}  // namespace kiv::acquisition::html
