// The element text rule the shared routines rely on: descendant texts joined
// with single spaces, runs of Unicode white space collapsed, no leading or
// trailing space. Compiled once the HTML document reader is part of the
// build.
#if __has_include("acquisition/html/html_document.hpp")
#include "acquisition/html/html_document.hpp"

#include <gtest/gtest.h>

namespace collapse_whitespace_rule_test {

namespace html = kiv::acquisition::html;

std::string collapsed_div(const std::string& body) {
  auto doc = html::HtmlDocument::parse("<html><body>" + body + "</body></html>");
  EXPECT_TRUE(doc);
  if (!doc) return "<unparsed>";
  for (html::NodeId id = 0; id < doc->size(); ++id) {
    if (doc->is_element(id) && doc->tag(id) == "div") return html::collapse_whitespace(*doc, id);
  }
  return "<no div>";
}

TEST(CollapseWhitespaceRule, ElementTexts) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"<div><b>Avatar</b><i>Base</i><span>Kit</span></div>", "Avatar Base Kit"},
      {"<div>\tone\n\n two\r\n</div>", "one two"},
      {"<div>  a\u3000b\u00a0c </div>", "a b c"},
      {"<div><p> </p></div>", ""},
      {"<div></div>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(collapsed_div(c.body), c.expected);
  }
}

}  // namespace collapse_whitespace_rule_test
#endif
