// The CSS selector subset the page readers use, matched against an
// `HtmlDocument`.
//
// Grammar: selector lists (","), the descendant combinator (white space),
// and compound selectors of a type name or "*", "#id", ".class", "[attr]",
// "[attr='v']", "[attr*='v']", "[attr~='v']" and ":not(compound)". Values
// are quoted with ' or " or written as a bare name. Matching is right to
// left against the element's whole ancestor chain, case-sensitive for ids,
// classes and values; type names are compared in lower case.
//
// Selectors are constant texts of the code, compiled once: `compile` ends
// the process on a text it cannot read. Values from settings are never
// spliced into a selector; callers test them on the matched elements.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/html/html_document.hpp"

namespace kiv::acquisition::html {

class Selector {
 public:
  // A constant selector text; one that does not compile is a programming
  // error and ends the process.
  static Selector compile(std::string_view text);
  // The same, giving none for a text that does not compile.
  static std::optional<Selector> try_compile(std::string_view text);

  Selector(Selector&&) noexcept;
  Selector& operator=(Selector&&) noexcept;
  ~Selector();

  bool matches(const HtmlDocument& doc, NodeId element) const;

  struct Compiled;
  const Compiled& compiled() const { return *compiled_; }

 private:
  explicit Selector(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// Every matching element of the document, in document order.
std::vector<NodeId> select_all(const HtmlDocument& doc, const Selector& selector);
std::optional<NodeId> select_first(const HtmlDocument& doc, const Selector& selector);
bool has_match(const HtmlDocument& doc, const Selector& selector);

// The matching descendants of `scope` (never `scope` itself), in document
// order; each is matched against its whole ancestor chain, not only the part
// below `scope`.
std::vector<NodeId> select_within(const HtmlDocument& doc, NodeId scope, const Selector& selector);
std::optional<NodeId> select_first_within(const HtmlDocument& doc, NodeId scope,
                                          const Selector& selector);

}  // namespace kiv::acquisition::html
