#include "acquisition/html/html_document.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace kiv::acquisition::html {

namespace detail_html_document {

// Bump allocator for one parse: gumbo's frees are ignored and everything goes
// at once with the document. This keeps gumbo's recursive tear-down out of
// reach, whatever the depth of the tree.
class GumboArena {
 public:
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena() {
    for (void* chunk : chunks_) std::free(chunk);
  }

  void* allocate(std::size_t size) {
    size = (size + 15) & ~static_cast<std::size_t>(15);
    if (size == 0) size = 16;
    if (size > kChunkBytes / 4) return own_chunk(size);
    if (size > capacity_ - used_) {
      current_ = static_cast<unsigned char*>(own_chunk(kChunkBytes));
      used_ = 0;
      capacity_ = kChunkBytes;
    }
    void* out = current_ + used_;
    used_ += size;
    return out;
  }

  static void* gumbo_allocate(void* self, std::size_t size) {
    return static_cast<GumboArena*>(self)->allocate(size);
  }
  static void gumbo_free(void*, void*) {}

 private:
  static constexpr std::size_t kChunkBytes = 256 * 1024;

  void* own_chunk(std::size_t size) {
    void* chunk = std::malloc(size);
    if (chunk == nullptr) fatal("out of memory while parsing HTML");
    chunks_.push_back(chunk);
    return chunk;
  }

  std::vector<void*> chunks_;
  unsigned char* current_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Elements that never hold children, or whose end tag may be left out (the
// parser closes them on its own, so they cannot pile up). The ruby parts
// (rb, rt, rtc, rp) are not among them: outside a ruby element they nest.
bool is_uncounted_element(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "area",  "base",   "br",       "col",    "embed",   "hr",     "img",   "input", "link",
      "meta",  "param",  "source",   "track",  "wbr",     "keygen", "frame", "image", "basefont",
      "bgsound", "p",    "li",       "dt",     "dd",      "option", "optgroup", "tr",   "td",
      "th",    "thead",  "tbody",    "tfoot",  "colgroup", "caption", "html", "head",  "body",
      "menuitem"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// Elements that never hold children.
bool is_void_element(std::string_view name) {
  static constexpr std::string_view kNames[] = {"area", "base",  "br",     "col",   "embed", "hr",   "img",
                                                "input", "link", "meta",   "param", "source", "track", "wbr",
                                                "keygen", "frame", "image", "basefont", "bgsound"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// Elements whose content is raw text up to their end tag.
bool is_raw_text_element(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" ||
         name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes";
}

std::size_t find_ascii_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      char a = hay[i + k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      same = a == needle[k];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

// The lower-case tag name at `pos` (just after "<" or "</"); moves `pos` past it.
std::string read_tag_name(std::string_view bytes, std::size_t& pos) {
  std::string name;
  while (pos < bytes.size() && !is_ascii_space(bytes[pos]) && bytes[pos] != '/' && bytes[pos] != '>') {
    char c = bytes[pos++];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name.push_back(c);
  }
  return name;
}

// Moves `pos` past the ">" that ends the tag, skipping quoted attribute values.
void skip_tag_rest(std::string_view bytes, std::size_t& pos) {
  char quote = 0;
  while (pos < bytes.size()) {
    const char c = bytes[pos++];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return;
    }
  }
}

// Length in bytes of the White_Space character at `i`, 0 when there is none.
std::size_t white_space_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  if (b < 0x80) return 0;
  const auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  if (b == 0xC2) return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
  if (b == 0xE1) return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;
  if (b == 0xE2) {
    if (at(1) == 0x80) {
      const unsigned c = at(2);
      return ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
    }
    return (at(1) == 0x81 && at(2) == 0x9F) ? 3 : 0;
  }
  if (b == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;
  return 0;
}

// `pending_space`: white space before `text` not yet written; updated for
// what follows.
void append_collapsed(std::string& out, std::string_view text, bool& pending_space) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t ws = white_space_length(text, i);
    if (ws != 0) {
      pending_space = true;
      i += ws;
      continue;
    }
    // The run up to the next white space goes in one piece; ASCII bytes
    // other than white space are passed over without the full test.
    std::size_t end = i + 1;
    while (end < text.size()) {
      const auto b = static_cast<unsigned char>(text[end]);
      if (b < 0x80) {
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
      } else if (white_space_length(text, end) != 0) {
        break;
      }
      ++end;
    }
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(i, end - i));
    i = end;
  }
}

bool is_block_tag(std::string_view tag) {
  static constexpr std::string_view kBlocks[] = {"p",  "div", "li", "ul", "ol", "h1", "h2",
                                                 "h3", "h4",  "h5", "h6", "pre", "section",
                                                 "blockquote"};
  for (std::string_view b : kBlocks) {
    if (b == tag) return true;
  }
  return false;
}

// Elements the parser keeps in its list of active formatting elements.
bool is_formatting_element(std::string_view name) {
  static constexpr std::string_view kNames[] = {"a",     "b",      "big",    "code", "em", "font", "i",
                                                "nobr",  "s",      "small",  "strike", "strong", "tt", "u"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// Reads a start tag's attributes the way the tokenizer splits them, from
// just after the tag name to past the ">" that ends the tag. Gives their
// count; `raw` is the text between the name and the ">".
std::size_t read_start_tag_attributes(std::string_view bytes, std::size_t& pos, std::string_view& raw) {
  const std::size_t n = bytes.size();
  const std::size_t start = pos;
  std::size_t count = 0;
  while (pos < n) {
    const char c = bytes[pos];
    if (is_ascii_space(c) || c == '/') {
      ++pos;
      continue;
    }
    if (c == '>') {
      raw = bytes.substr(start, pos - start);
      ++pos;
      return count;
    }
    // A name runs to white space, "/", ">" or "="; a leading "=" belongs to it.
    ++count;
    ++pos;
    while (pos < n && !is_ascii_space(bytes[pos]) && bytes[pos] != '/' && bytes[pos] != '>' && bytes[pos] != '=') {
      ++pos;
    }
    std::size_t look = pos;
    while (look < n && is_ascii_space(bytes[look])) ++look;
    if (look >= n || bytes[look] != '=') continue;
    pos = look + 1;
    while (pos < n && is_ascii_space(bytes[pos])) ++pos;
    if (pos < n && (bytes[pos] == '"' || bytes[pos] == '\'')) {
      const std::size_t end = bytes.find(bytes[pos], pos + 1);
      pos = end == std::string_view::npos ? n : end + 1;
    } else {
      while (pos < n && !is_ascii_space(bytes[pos]) && bytes[pos] != '>') ++pos;
    }
  }
  raw = bytes.substr(start);
  return count;
}

// Elements the parser closes on its own when a later tag needs it (a "p"
// before a block, an "li" before the next), popping what was opened inside.
bool is_implicitly_closed_element(std::string_view name) {
  static constexpr std::string_view kNames[] = {"p",     "li",    "dt",    "dd",    "option", "optgroup",
                                                "rb",    "rt",    "rtc",   "rp",    "tr",     "td",
                                                "th",    "thead", "tbody", "tfoot", "caption", "colgroup"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// A model of the parser's list of active formatting elements, kept on the
// safe side. An entry stays until an end tag of its name (table cells and
// other markers that clear the list are not followed), and at most three
// entries of the same name and attributes count, as the parser keeps no
// more of them. An entry whose element was closed by another tag is
// detached: the parser re-creates it before the next tag, and it counts as
// detached until its own end tag.
class FormattingModel {
 public:
  std::size_t detached() const { return detached_; }

  void open(std::string_view name, std::string_view attributes) {
    // A new "a" first closes the one still in the list.
    if (name == "a") {
      while (close(name)) {
      }
    }
    std::string key(name);
    key.push_back('\0');
    key.append(attributes);
    std::size_t& pending = pending_[key];
    if (++pending <= kSameEntries) {
      ++counted_;
      ++since_container_;
    }
    by_name_[std::string(name)].push_back(std::move(key));
  }

  // The end tag of `name` takes its newest entry off; false when there is none.
  bool close(std::string_view name) {
    auto found = by_name_.find(std::string(name));
    if (found == by_name_.end() || found->second.empty()) return false;
    std::size_t& pending = pending_[found->second.back()];
    if (pending-- <= kSameEntries) --counted_;
    found->second.pop_back();
    detached_ = std::min(detached_, counted_);
    since_container_ = std::min(since_container_, counted_);
    return true;
  }

  // An end tag closed one of them along with another element.
  void popped() { detached_ = std::min(detached_ + 1, counted_); }

  // An element the parser may close on its own starts; the entries opened
  // after it go with it.
  void container_opened() { since_container_ = 0; }

  // A tag that may close such an element: the entries opened since it may
  // be detached.
  void container_may_close() {
    detached_ = std::min(detached_ + since_container_, counted_);
    since_container_ = 0;
  }

 private:
  static constexpr std::size_t kSameEntries = 3;
  std::unordered_map<std::string, std::size_t> pending_;
  std::unordered_map<std::string, std::vector<std::string>> by_name_;
  std::size_t counted_ = 0;
  std::size_t detached_ = 0;
  std::size_t since_container_ = 0;
};

// Re-creating an element costs the parser about as much as fifty of the
// costliest steps down its stack (measured), and memory besides.
constexpr std::uint64_t kFormattingEntryWork = 50;

struct Prescan {
  bool too_deep = false;
  std::uint64_t work = 0;
};

// One linear pass over the tags: the nesting of open elements and an
// estimate of the parser's work, stopping as soon as either passes its limit.
// Most steps of the parser look down its stack of open elements, so each
// tag costs the depth it is met at; each tag may re-create every entry of
// the list of active formatting elements that is not open; a tag's
// attributes are compared with each other; and repeated "html" and "body"
// tags merge their attributes into the first one's.
Prescan prescan_html(std::string_view bytes, std::size_t depth_limit, std::uint64_t work_limit) {
  Prescan out;
  std::vector<std::string> open;
  std::unordered_map<std::string, std::size_t> open_counts;
  FormattingModel formatting;
  std::uint64_t html_attributes = 0;
  std::uint64_t body_attributes = 0;
  const auto tag_work = [&] {
    out.work += 1 + open.size() + kFormattingEntryWork * formatting.detached();
  };
  std::size_t pos = 0;
  while (true) {
    if (out.work > work_limit) return out;
    pos = bytes.find('<', pos);
    if (pos == std::string_view::npos || pos + 1 >= bytes.size()) return out;
    const char next = bytes[pos + 1];
    if (bytes.substr(pos, 4) == "<!--") {
      const std::size_t end = bytes.find("-->", pos + 4);
      if (end == std::string_view::npos) return out;
      pos = end + 3;
    } else if (next == '!' || next == '?') {
      pos += 2;
      skip_tag_rest(bytes, pos);
    } else if (next == '/' && pos + 2 < bytes.size() && is_ascii_alpha(bytes[pos + 2])) {
      pos += 2;
      const std::string name = read_tag_name(bytes, pos);
      skip_tag_rest(bytes, pos);
      tag_work();
      if (is_formatting_element(name)) {
        formatting.close(name);
      } else if (is_implicitly_closed_element(name)) {
        formatting.container_may_close();
      }
      auto found = open_counts.find(name);
      if (found == open_counts.end() || found->second == 0) continue;
      // Close up to the nearest open element of that name, as the parser does.
      while (!open.empty()) {
        const std::string top = std::move(open.back());
        open.pop_back();
        --open_counts[top];
        if (top == name) break;
        if (is_formatting_element(top)) formatting.popped();
      }
    } else if (is_ascii_alpha(next)) {
      pos += 1;
      std::string name = read_tag_name(bytes, pos);
      std::string_view attributes;
      const std::uint64_t count = read_start_tag_attributes(bytes, pos, attributes);
      tag_work();
      out.work += count * count;
      if (name == "html") {
        out.work += count * html_attributes;
        html_attributes += count;
      } else if (name == "body") {
        out.work += count * body_attributes;
        body_attributes += count;
      }
      if (is_formatting_element(name)) {
        formatting.open(name, attributes);
      } else if (!is_void_element(name)) {
        formatting.container_may_close();
        if (is_implicitly_closed_element(name)) formatting.container_opened();
      }
      if (is_raw_text_element(name)) {
        const std::size_t end = find_ascii_ci(bytes, "</" + name, pos);
        if (end == std::string_view::npos) return out;
        pos = end;
        continue;
      }
      if (name == "plaintext") return out;
      if (is_uncounted_element(name)) continue;
      ++open_counts[name];
      open.push_back(std::move(name));
      if (open.size() > depth_limit) {
        out.too_deep = true;
        return out;
      }
    } else {
      pos += 1;
    }
  }
}

}  // namespace detail_html_document

struct HtmlDocument::Parsed {
  std::string bytes;  // the tree points into it
  detail_html_document::GumboArena arena;
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
  std::deque<std::string> unknown_tags;
};

bool nests_deeper_than(std::string_view bytes, std::size_t limit) {
  return detail_html_document::prescan_html(bytes, limit, static_cast<std::uint64_t>(-1)).too_deep;
}

std::uint64_t estimated_parse_work(std::string_view bytes, std::uint64_t stop_above) {
  return detail_html_document::prescan_html(bytes, static_cast<std::size_t>(-1), stop_above).work;
}

Result<HtmlDocument, HtmlError> HtmlDocument::parse(std::string_view bytes) {
  if (bytes.size() > kMaxHtmlBytes) return Err(HtmlError::TooLarge);
  const auto scan = detail_html_document::prescan_html(bytes, kMaxHtmlNesting, kMaxHtmlParseWork);
  if (scan.too_deep) return Err(HtmlError::TooDeep);
  if (scan.work > kMaxHtmlParseWork) return Err(HtmlError::TooComplex);

  HtmlDocument doc;
  doc.parsed_ = std::make_unique<Parsed>();
  Parsed& p = *doc.parsed_;
  p.bytes.assign(bytes);
  p.options.allocator = &detail_html_document::GumboArena::gumbo_allocate;
  p.options.deallocator = &detail_html_document::GumboArena::gumbo_free;
  p.options.userdata = &p.arena;
  p.options.max_errors = 0;
  p.output = gumbo_parse_with_options(&p.options, p.bytes.data(), p.bytes.size());
  if (p.output == nullptr || p.output->document == nullptr) fatal("HTML parser returned no document");

  // Flatten into document order with an explicit stack.
  struct Frame {
    const GumboNode* node;
    NodeId id;
    unsigned next;
  };
  std::vector<Frame> stack;
  const GumboVector& top = p.output->document->v.document.children;
  auto add_node = [&](const GumboNode* child, NodeId parent) {
    Node n;
    n.node = child;
    n.parent = parent;
    const NodeId id = static_cast<NodeId>(doc.nodes_.size());
    if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
      n.element = true;
      const GumboElement& el = child->v.element;
      const char* known = el.tag == GUMBO_TAG_UNKNOWN ? nullptr : gumbo_normalized_tagname(el.tag);
      if (known != nullptr && *known != '\0') {
        n.tag = known;
      } else {
        std::string_view original(el.original_tag.data, el.original_tag.length);
        // The parser's span of a start tag also covers the empty end tags
        // ("</>") it dropped just before it; the name follows them.
        while (original.starts_with("</>")) original.remove_prefix(3);
        std::size_t pos = original.starts_with('<') ? 1 : 0;
        p.unknown_tags.push_back(detail_html_document::read_tag_name(original, pos));
        n.tag = p.unknown_tags.back();
      }
      doc.nodes_.push_back(n);
      stack.push_back(Frame{child, id, 0});
    } else {
      n.end = id + 1;
      doc.nodes_.push_back(n);
    }
  };
  auto is_kept = [](const GumboNode* child) {
    return child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE ||
           child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
           child->type == GUMBO_NODE_WHITESPACE;
  };
  for (unsigned i = 0; i < top.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(top.data[i]);
    if (!is_kept(child)) continue;
    add_node(child, kNoNode);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const GumboVector& children = frame.node->v.element.children;
      if (frame.next < children.length) {
        const auto* grand = static_cast<const GumboNode*>(children.data[frame.next++]);
        if (is_kept(grand)) add_node(grand, frame.id);
      } else {
        doc.nodes_[frame.id].end = static_cast<NodeId>(doc.nodes_.size());
        stack.pop_back();
      }
    }
  }
  return doc;
}

HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

std::optional<std::string_view> HtmlDocument::attribute(NodeId id, std::string_view name) const {
  const Node& n = nodes_[id];
  if (!n.element) return std::nullopt;
  const GumboVector& attrs = n.node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (attr->name != nullptr && name == attr->name) {
      return std::string_view(attr->value != nullptr ? attr->value : "");
    }
  }
  return std::nullopt;
}

bool HtmlDocument::has_class(NodeId id, std::string_view name) const {
  auto classes = attribute(id, "class");
  if (!classes || name.empty()) return false;
  std::string_view rest = *classes;
  while (!rest.empty()) {
    std::size_t start = 0;
    while (start < rest.size() && detail_html_document::is_ascii_space(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !detail_html_document::is_ascii_space(rest[end])) ++end;
    if (end > start && rest.substr(start, end - start) == name) return true;
    rest.remove_prefix(end);
  }
  return false;
}

std::string_view HtmlDocument::text(NodeId id) const {
  const Node& n = nodes_[id];
  if (n.element || n.node->v.text.text == nullptr) return {};
  return n.node->v.text.text;
}

std::string HtmlDocument::joined_text(NodeId id, std::string_view sep) const {
  std::string out;
  bool first = true;
  for (NodeId i = id + 1; i < nodes_[id].end; ++i) {
    if (nodes_[i].element) continue;
    if (!first) out.append(sep);
    first = false;
    out.append(text(i));
  }
  return out;
}

std::string collapse_whitespace_text(std::string_view text) {
  std::string out;
  bool pending_space = false;
  detail_html_document::append_collapsed(out, text, pending_space);
  return out;
}

std::string collapse_whitespace(const HtmlDocument& doc, NodeId element) {
  // As collapsing the texts joined with one space, without the joined copy.
  std::string out;
  bool pending_space = false;
  bool first = true;
  for (NodeId i = element + 1; i < doc.subtree_end(element); ++i) {
    if (doc.is_element(i)) continue;
    if (!first) pending_space = true;
    first = false;
    detail_html_document::append_collapsed(out, doc.text(i), pending_space);
  }
  return out;
}

std::string normalize_text_line_breaks(std::string_view text) {
  std::vector<std::string> kept;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = collapse_whitespace_text(text.substr(pos, end - pos));
    if (!line.empty()) {
      kept.push_back(line);
    } else if (!kept.empty() && !kept.back().empty()) {
      kept.emplace_back();
    }
    if (end == text.size()) break;
    pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  if (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) out.push_back('\n');
    out.append(kept[i]);
  }
  return out;
}

std::string element_block_text(const HtmlDocument& doc, NodeId element) {
  std::string buffer;
  std::vector<NodeId> open_blocks;  // subtree ends of the blocks being walked
  auto close_blocks_before = [&](NodeId next) {
    while (!open_blocks.empty() && open_blocks.back() <= next) {
      open_blocks.pop_back();
      if (!buffer.ends_with("\n\n")) buffer.append("\n\n");
    }
  };
  const NodeId end = doc.subtree_end(element);
  NodeId i = element;
  while (i < end) {
    close_blocks_before(i);
    if (doc.is_text(i)) {
      buffer.append(doc.text(i));
      ++i;
      continue;
    }
    const std::string_view tag = doc.tag(i);
    if (tag == "script" || tag == "style" || tag == "template") {
      i = doc.subtree_end(i);
      continue;
    }
    if (tag == "br") {
      buffer.push_back('\n');
    } else if (detail_html_document::is_block_tag(tag)) {
      if (!buffer.empty() && !buffer.ends_with('\n')) buffer.append("\n\n");
      open_blocks.push_back(doc.subtree_end(i));
    }
    ++i;
  }
  close_blocks_before(end);
  return normalize_text_line_breaks(buffer);
}

}  // namespace kiv::acquisition::html
