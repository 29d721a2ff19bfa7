// A parsed HTML document for the marketplace page readers.
//
// `HtmlDocument::parse` is the one entry point for outside bytes: it takes
// any byte string, parses it as a whole document the way a browser does
// (WHATWG tree construction through gumbo; broken markup never fails) and
// gives a read-only tree. It refuses only three kinds of input, before the
// parser sees them: more than `kMaxHtmlBytes` bytes, nesting deeper than
// `kMaxHtmlNesting` open elements, and markup whose estimated parser work
// passes `kMaxHtmlParseWork` (one linear pre-scan of the tags finds both;
// void elements and elements whose end tag is optional are not counted as
// nesting). The parser's own recursive tear-down and its super-linear cost
// on hostile markup (deep stacks met by many tags, thousands of attributes
// on one tag, formatting elements re-created before every tag) are thus
// never reached: the tree lives in an arena freed in one piece, and every
// walk here is iterative.
//
// The tree is flattened once into document order (pre-order); a node is its
// index in that order. Template contents count as the template's children;
// text, CDATA and white-space-only text nodes are all text; comments are
// left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

struct GumboInternalNode;

namespace kiv::acquisition::html {

inline constexpr std::size_t kMaxHtmlBytes = 5'000'000;
inline constexpr std::size_t kMaxHtmlNesting = 4096;
// In steps of the parser's walk down its stack of open elements; the parser
// takes at most a few hundred milliseconds for this many (measured on the
// costliest steps). A marketplace page of `kMaxHtmlBytes` needs a fifth of it
// at most.
inline constexpr std::uint64_t kMaxHtmlParseWork = 40'000'000;

enum class HtmlError : std::uint8_t {
  TooLarge,    // more than kMaxHtmlBytes
  TooDeep,     // nesting beyond kMaxHtmlNesting
  TooComplex,  // estimated parser work beyond kMaxHtmlParseWork
};

// A node: its index in document order.
using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

class HtmlDocument {
 public:
  static Result<HtmlDocument, HtmlError> parse(std::string_view bytes);

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // Every node (elements and text), in document order; the document node
  // itself is not among them.
  std::size_t size() const { return nodes_.size(); }
  bool is_element(NodeId id) const { return nodes_[id].element; }
  bool is_text(NodeId id) const { return !nodes_[id].element; }
  // The parent element, or kNoNode at the top.
  NodeId parent(NodeId id) const { return nodes_[id].parent; }
  // One past the last node of `id`'s subtree: its descendants are the ids
  // (id, subtree_end(id)).
  NodeId subtree_end(NodeId id) const { return nodes_[id].end; }

  // Lower-case tag name of an element ("" for a text node).
  std::string_view tag(NodeId id) const { return nodes_[id].tag; }
  // The attribute's decoded value; none when the element does not have it.
  std::optional<std::string_view> attribute(NodeId id, std::string_view name) const;
  bool has_class(NodeId id, std::string_view name) const;
  // A text node's decoded text.
  std::string_view text(NodeId id) const;

  // The bytes the document was parsed from.
  std::string_view source() const;

  // The element's text nodes below it, in document order, joined with `sep`.
  std::string joined_text(NodeId id, std::string_view sep) const;

  // Every element, and the elements of one tag name, one "id" value or one
  // class name, each in document order: the selectors start from the
  // fewest of them.
  const std::vector<NodeId>& elements() const { return elements_; }
  const std::vector<NodeId>& elements_with_tag(std::string_view tag) const;
  const std::vector<NodeId>& elements_with_id(std::string_view id) const;
  const std::vector<NodeId>& elements_with_class(std::string_view name) const;

 private:
  struct Node {
    const GumboInternalNode* node = nullptr;
    std::string_view tag;
    // The "id" and "class" attributes, found once: the selectors test them
    // on most elements (a null data pointer: the element has none).
    std::string_view id{nullptr, 0};
    std::string_view classes{nullptr, 0};
    NodeId parent = kNoNode;
    NodeId end = 0;
    bool element = false;
  };
  struct Parsed;

  HtmlDocument() = default;
  void index_elements();

  struct Index;

  std::unique_ptr<Parsed> parsed_;
  std::vector<Node> nodes_;
  std::vector<NodeId> elements_;
  std::unique_ptr<Index> index_;
};

// Whether the bytes nest deeper than `limit` open elements, by a linear scan
// of the tags (comments, raw-text contents and end-tag-optional and void
// elements aside).
bool nests_deeper_than(std::string_view bytes, std::size_t limit);

// The same scan's estimate of the parser's work on the bytes (see
// `kMaxHtmlParseWork`); the scan stops as soon as it passes `stop_above`.
// `HtmlDocument::parse` refuses a page for the first of the two bounds the
// scan passes.
std::uint64_t estimated_parse_work(std::string_view bytes, std::uint64_t stop_above = UINT64_MAX);

// All text nodes below the element, joined with one space, then split at
// runs of Unicode White_Space and re-joined with single spaces: no leading,
// trailing or doubled white space. An element without text gives "".
std::string collapse_whitespace(const HtmlDocument& doc, NodeId element);

// The same rule applied to a text.
std::string collapse_whitespace_text(std::string_view text);

// Splits at "\r\n", "\r" and "\n", collapses the white space of each line,
// drops leading blank lines, reduces runs of blank lines to one, drops a
// trailing blank line, and joins the lines with "\n".
std::string normalize_text_line_breaks(std::string_view text);

// The element's text with its paragraph structure: "br" is a line break,
// block elements are separated by a blank line, "script", "style" and
// "template" are skipped; the result goes through normalize_text_line_breaks.
std::string element_block_text(const HtmlDocument& doc, NodeId element);

}  // namespace kiv::acquisition::html
