#include "acquisition/html/html_document.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <unordered_map>

#include "platform/process_heap.hpp"

namespace kiv::acquisition::html {

namespace detail_html_document {

// Bump allocator for one parse: gumbo's frees are ignored and everything goes
// at once with the document. This keeps gumbo's recursive tear-down out of
// reach, whatever the depth of the tree. Chunks start small (most pages are
// a few kilobytes) and grow with what the parse has taken, up to 4 MiB.
class GumboArena {
 public:
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena() {
    for (const Chunk& chunk : chunks_) {
      if (chunk.alignment == 0) {
        std::free(chunk.data);
      } else {
        ::operator delete(chunk.data, std::align_val_t{chunk.alignment});
      }
    }
  }

  void* allocate(std::size_t size) {
    size = (size + 15) & ~static_cast<std::size_t>(15);
    if (size == 0) size = 16;
    if (size > kChunkBytes / 4) return own_chunk(size);
    if (size > capacity_ - used_) {
      const std::size_t bytes = std::min(kMaxChunkBytes, std::max(kChunkBytes, total_));
      current_ = static_cast<unsigned char*>(own_chunk(bytes));
      used_ = 0;
      capacity_ = bytes;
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
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  static constexpr std::size_t kMaxChunkBytes = 4 * 1024 * 1024;

  void* own_chunk(std::size_t size) {
    Chunk chunk;
    // Large pages hold big chunks where the system offers them: a page at
    // the size limit fills tens of megabytes, and their first touch then
    // costs a few faults, not thousands.
    const std::size_t large_page = platform::large_page_bytes();
    if (large_page != 0 && size >= large_page) {
      const std::size_t whole = (size + large_page - 1) / large_page * large_page;
      chunk.data = ::operator new(whole, std::align_val_t{large_page}, std::nothrow);
      if (chunk.data != nullptr) {
        chunk.alignment = large_page;
        platform::advise_large_pages(chunk.data, whole);
      }
    }
    if (chunk.data == nullptr) chunk.data = std::malloc(size);
    if (chunk.data == nullptr) fatal("out of memory while parsing HTML");
    total_ += size;
    chunks_.push_back(chunk);
    return chunk.data;
  }

  // A chunk and the alignment it was taken with (0: from malloc).
  struct Chunk {
    void* data = nullptr;
    std::size_t alignment = 0;
  };
  std::vector<Chunk> chunks_;
  std::size_t total_ = 0;  // bytes of every chunk taken
  unsigned char* current_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Elements that never hold children, or whose end tag may be left out (the
// parser closes them on its own, so they cannot pile up). The ruby parts
// (rb, rt, rtc, rp) are not among them: outside a ruby element they nest.
constexpr std::string_view kUncountedElements[] = {
    "area",  "base",   "br",       "col",    "embed",   "hr",     "img",   "input", "link",
    "meta",  "param",  "source",   "track",  "wbr",     "keygen", "frame", "image", "basefont",
    "bgsound", "p",    "li",       "dt",     "dd",      "option", "optgroup", "tr",   "td",
    "th",    "thead",  "tbody",    "tfoot",  "colgroup", "caption", "html", "head",  "body",
    "menuitem"};

// Elements that never hold children.
constexpr std::string_view kVoidElements[] = {"area", "base",  "br",     "col",   "embed", "hr",   "img",
                                              "input", "link", "meta",   "param", "source", "track", "wbr",
                                              "keygen", "frame", "image", "basefont", "bgsound"};

// Elements whose content is raw text up to their end tag.
constexpr std::string_view kRawTextElements[] = {"script", "style",  "textarea", "title",
                                                 "xmp",    "iframe", "noembed",  "noframes"};

// Elements the parser keeps in its list of active formatting elements.
constexpr std::string_view kFormattingElements[] = {"a",    "b", "big",   "code",  "em",     "font",   "i",
                                                    "nobr", "s", "small", "strike", "strong", "tt",    "u"};

// Elements the parser closes on its own when a later tag needs it (a "p"
// before a block, an "li" before the next), popping what was opened inside.
constexpr std::string_view kImplicitlyClosedElements[] = {
    "p",  "li", "dt",  "dd", "option", "optgroup", "rb",    "rt",    "rtc",
    "rp", "tr", "td",  "th", "thead",  "tbody",    "tfoot", "caption", "colgroup"};

template <std::size_t N>
bool is_listed(const std::string_view (&names)[N], std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// The raw tag name at `pos` (just after "<" or "</"), as written; moves `pos`
// past it.
std::string_view scan_tag_name(std::string_view bytes, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < bytes.size() && !is_ascii_space(bytes[pos]) && bytes[pos] != '/' && bytes[pos] != '>') ++pos;
  return bytes.substr(start, pos - start);
}

// The lower-case tag name at `pos` (just after "<" or "</"); moves `pos` past it.
std::string read_tag_name(std::string_view bytes, std::size_t& pos) {
  std::string name(scan_tag_name(bytes, pos));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Whether the parser's attribute name `stored` is `name`, read without
// measuring it first.
bool is_attribute_name(const char* stored, std::string_view name) {
  for (char c : name) {
    if (*stored == '\0' || *stored != c) return false;
    ++stored;
  }
  return *stored == '\0';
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

// The element names one pre-scan has met, lower-cased, each numbered once
// with what the scan needs to know of it; the names of the lists above come
// first, so a name the table does not hold is none of them. Names are read
// in place and looked up without a copy unless they hold upper case.
class TagNames {
 public:
  struct Info {
    std::string name;
    bool formatting = false;
    bool implicitly_closed = false;
    bool void_element = false;
    bool uncounted = false;
    bool raw_text = false;
  };

  TagNames() {
    for (std::string_view n : kFormattingElements) add(n);
    for (std::string_view n : kImplicitlyClosedElements) add(n);
    for (std::string_view n : kVoidElements) add(n);
    for (std::string_view n : kUncountedElements) add(n);
    for (std::string_view n : kRawTextElements) add(n);
    for (std::string_view n : {"a", "html", "body", "plaintext"}) add(n);
    a_ = *find(std::string_view("a"));
    html_ = *find(std::string_view("html"));
    body_ = *find(std::string_view("body"));
    plaintext_ = *find(std::string_view("plaintext"));
  }

  // The number of the raw name, adding it when `add_missing`.
  std::optional<std::uint32_t> find(std::string_view raw, bool add_missing = false) {
    const std::string_view lower = lowered(raw);
    if (auto found = ids_.find(lower); found != ids_.end()) return found->second;
    if (!add_missing) return std::nullopt;
    return add(lower);
  }

  const Info& operator[](std::uint32_t id) const { return infos_[id]; }
  std::size_t size() const { return infos_.size(); }
  std::uint32_t a() const { return a_; }
  std::uint32_t html() const { return html_; }
  std::uint32_t body() const { return body_; }
  std::uint32_t plaintext() const { return plaintext_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::string_view lowered(std::string_view raw) {
    if (std::none_of(raw.begin(), raw.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return raw;
    lower_.assign(raw);
    for (char& c : lower_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower_;
  }

  std::uint32_t add(std::string_view lower) {
    if (auto found = ids_.find(lower); found != ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(infos_.size());
    Info info;
    info.name = std::string(lower);
    info.formatting = is_listed(kFormattingElements, lower);
    info.implicitly_closed = is_listed(kImplicitlyClosedElements, lower);
    info.void_element = is_listed(kVoidElements, lower);
    info.uncounted = is_listed(kUncountedElements, lower);
    info.raw_text = is_listed(kRawTextElements, lower);
    ids_.emplace(info.name, id);
    infos_.push_back(std::move(info));
    return id;
  }

  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> ids_;
  std::vector<Info> infos_;
  std::string lower_;
  std::uint32_t a_ = 0;
  std::uint32_t html_ = 0;
  std::uint32_t body_ = 0;
  std::uint32_t plaintext_ = 0;
};

// A model of the parser's list of active formatting elements, kept on the
// safe side. An entry stays until an end tag of its name (table cells and
// other markers that clear the list are not followed), and at most three
// entries of the same name and attributes count, as the parser keeps no
// more of them. An entry whose element was closed by another tag is
// detached: the parser re-creates it before the next tag, and it counts as
// detached until its own end tag. Entries are a name's number and the text
// of its attributes, which stays in the scanned bytes.
class FormattingModel {
 public:
  explicit FormattingModel(std::uint32_t a) : a_(a) {}

  std::size_t detached() const { return detached_; }

  void open(std::uint32_t name, std::string_view attributes) {
    // A new "a" first closes the one still in the list.
    if (name == a_) {
      while (close(name)) {
      }
    }
    const Entry key{name, attributes};
    std::size_t& pending = pending_[key];
    if (++pending <= kSameEntries) {
      ++counted_;
      ++since_container_;
    }
    if (by_name_.size() <= name) by_name_.resize(name + 1);
    by_name_[name].push_back(key);
  }

  // The end tag of `name` takes its newest entry off; false when there is none.
  bool close(std::uint32_t name) {
    if (by_name_.size() <= name || by_name_[name].empty()) return false;
    std::size_t& pending = pending_[by_name_[name].back()];
    if (pending-- <= kSameEntries) --counted_;
    by_name_[name].pop_back();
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
  struct Entry {
    std::uint32_t name;
    std::string_view attributes;
    bool operator==(const Entry&) const = default;
  };
  struct EntryHash {
    std::size_t operator()(const Entry& e) const {
      return std::hash<std::string_view>{}(e.attributes) ^ (static_cast<std::size_t>(e.name) * 0x9E3779B97F4A7C15ull);
    }
  };

  static constexpr std::size_t kSameEntries = 3;
  std::uint32_t a_;
  std::unordered_map<Entry, std::size_t, EntryHash> pending_;
  std::vector<std::vector<Entry>> by_name_;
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
  // Start tags and runs of text between tags met: about the number of nodes
  // of the parsed tree.
  std::size_t start_tags = 0;
  std::size_t text_runs = 0;
};

// The first "</" followed by `lower_name` (compared without regard to ASCII
// case) at or after `from`.
std::size_t find_end_tag(std::string_view bytes, std::string_view lower_name, std::size_t from) {
  while (true) {
    const std::size_t at = bytes.find("</", from);
    if (at == std::string_view::npos || bytes.size() - at - 2 < lower_name.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < lower_name.size() && same; ++k) {
      char c = bytes[at + 2 + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == lower_name[k];
    }
    if (same) return at;
    from = at + 1;
  }
}

// One linear pass over the tags: the nesting of open elements and an
// estimate of the parser's work, stopping as soon as either passes its limit.
// Most steps of the parser look down its stack of open elements, so each
// tag costs the depth it is met at; each tag may re-create every entry of
// the list of active formatting elements that is not open; a tag's
// attributes are compared with each other; and repeated "html" and "body"
// tags merge their attributes into the first one's.
Prescan prescan_html(std::string_view bytes, std::size_t depth_limit, std::uint64_t work_limit) {
  Prescan out;
  TagNames names;
  std::vector<std::uint32_t> open;
  std::vector<std::size_t> open_counts;  // by name number
  FormattingModel formatting(names.a());
  std::uint64_t html_attributes = 0;
  std::uint64_t body_attributes = 0;
  const auto tag_work = [&] {
    out.work += 1 + open.size() + kFormattingEntryWork * formatting.detached();
  };
  std::size_t pos = 0;
  while (true) {
    if (out.work > work_limit) return out;
    const std::size_t lt = bytes.find('<', pos);
    if (lt != pos) ++out.text_runs;
    pos = lt;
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
      const std::string_view raw = scan_tag_name(bytes, pos);
      skip_tag_rest(bytes, pos);
      tag_work();
      // A name the table does not hold was never opened and is in no list.
      const auto name = names.find(raw);
      if (!name) continue;
      if (names[*name].formatting) {
        formatting.close(*name);
      } else if (names[*name].implicitly_closed) {
        formatting.container_may_close();
      }
      if (open_counts.size() <= *name || open_counts[*name] == 0) continue;
      // Close up to the nearest open element of that name, as the parser does.
      while (!open.empty()) {
        const std::uint32_t top = open.back();
        open.pop_back();
        --open_counts[top];
        if (top == *name) break;
        if (names[top].formatting) formatting.popped();
      }
    } else if (is_ascii_alpha(next)) {
      pos += 1;
      const std::uint32_t name = *names.find(scan_tag_name(bytes, pos), true);
      ++out.start_tags;
      std::string_view attributes;
      const std::uint64_t count = read_start_tag_attributes(bytes, pos, attributes);
      tag_work();
      out.work += count * count;
      if (name == names.html()) {
        out.work += count * html_attributes;
        html_attributes += count;
      } else if (name == names.body()) {
        out.work += count * body_attributes;
        body_attributes += count;
      }
      const TagNames::Info& info = names[name];
      if (info.formatting) {
        formatting.open(name, attributes);
      } else if (!info.void_element) {
        formatting.container_may_close();
        if (info.implicitly_closed) formatting.container_opened();
      }
      if (info.raw_text) {
        const std::size_t end = find_end_tag(bytes, info.name, pos);
        if (end == std::string_view::npos) return out;
        pos = end;
        continue;
      }
      if (name == names.plaintext()) return out;
      if (info.uncounted) continue;
      if (open_counts.size() <= name) open_counts.resize(names.size());
      ++open_counts[name];
      open.push_back(name);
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

struct HtmlDocument::Index {
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Lists = std::unordered_map<std::string_view, std::vector<NodeId>, TextHash, std::equal_to<>>;

  static const std::vector<NodeId>& find(const Lists& lists, std::string_view key) {
    static const std::vector<NodeId> none;
    auto found = lists.find(key);
    return found == lists.end() ? none : found->second;
  }

  Lists by_tag;
  Lists by_id;
  Lists by_class;
};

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

  // Flatten into document order with an explicit stack. The scan's count of
  // tags and text runs sizes the node list (the parser's implied "html",
  // "head" and "body" besides); a tree that has more grows it.
  doc.nodes_.reserve(scan.start_tags + scan.text_runs + 3);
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
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        if (attr->name == nullptr) continue;
        const std::string_view value(attr->value != nullptr ? attr->value : "");
        if (n.id.data() == nullptr && std::strcmp(attr->name, "id") == 0) n.id = value;
        if (n.classes.data() == nullptr && std::strcmp(attr->name, "class") == 0) n.classes = value;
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
  doc.index_elements();
  return doc;
}

// The element lists by tag, "id" value and class name; class names are split
// at ASCII white space as has_class splits them.
void HtmlDocument::index_elements() {
  index_ = std::make_unique<Index>();
  for (NodeId id = 0; id < nodes_.size(); ++id) {
    const Node& n = nodes_[id];
    if (!n.element) continue;
    elements_.push_back(id);
    index_->by_tag[n.tag].push_back(id);
    if (n.id.data() != nullptr) index_->by_id[n.id].push_back(id);
    std::string_view rest = n.classes;
    while (!rest.empty()) {
      std::size_t start = 0;
      while (start < rest.size() && detail_html_document::is_ascii_space(rest[start])) ++start;
      std::size_t end = start;
      while (end < rest.size() && !detail_html_document::is_ascii_space(rest[end])) ++end;
      if (end > start) {
        std::vector<NodeId>& list = index_->by_class[rest.substr(start, end - start)];
        if (list.empty() || list.back() != id) list.push_back(id);
      }
      rest.remove_prefix(end);
    }
  }
}

const std::vector<NodeId>& HtmlDocument::elements_with_tag(std::string_view tag) const {
  return Index::find(index_->by_tag, tag);
}

const std::vector<NodeId>& HtmlDocument::elements_with_id(std::string_view id) const {
  return Index::find(index_->by_id, id);
}

const std::vector<NodeId>& HtmlDocument::elements_with_class(std::string_view name) const {
  return Index::find(index_->by_class, name);
}

HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

std::string_view HtmlDocument::source() const { return parsed_->bytes; }

std::optional<std::string_view> HtmlDocument::attribute(NodeId id, std::string_view name) const {
  const Node& n = nodes_[id];
  if (!n.element) return std::nullopt;
  const auto kept = [](std::string_view value) -> std::optional<std::string_view> {
    if (value.data() == nullptr) return std::nullopt;
    return value;
  };
  if (name == "class") return kept(n.classes);
  if (name == "id") return kept(n.id);
  const GumboVector& attrs = n.node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (attr->name != nullptr && detail_html_document::is_attribute_name(attr->name, name)) {
      return std::string_view(attr->value != nullptr ? attr->value : "");
    }
  }
  return std::nullopt;
}

bool HtmlDocument::has_class(NodeId id, std::string_view name) const {
  std::string_view rest = nodes_[id].classes;
  if (rest.data() == nullptr || name.empty()) return false;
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
