/*
 * Pins how addresses found in terms text and in product description HTML become classified links
 * with a normalised URL and a stable source id. A table drives the classifier for a single link,
 * and the other tests pass a text, several query strings and a page through the functions that
 * find links or ids in them. Expected ids follow one pattern: the kind, a colon, then the Google
 * file id if there is one or else the SHA-256 of the normalised URL. The tests share no state and
 * can run in any order.
 */
#include "acquisition/terms/terms_links.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/hash.hpp"

namespace kiv::acquisition::terms_links_test {

using terms_links::classify_terms_link;
using terms_links::TermsLink;

// One row of the table. With an empty kind the other two expectations are not read, because the
// loop moves on once the refusal is checked.
struct LinkCase {
  std::string input;
  std::string kind;  // "" when the link is refused
  std::string url;   // expected source URL
  // Empty when no Google file id is expected; the source id is then built from the hash of the
  // URL.
  std::string file_id;
};

TEST(TermsLinks, ClassifiesDriveDocsVn3AndPlainLinks) {
  // The row with this id expects a plain link that keeps its URL, not a refusal: an overlong id
  // costs the link its kind but not its place.
  const std::string long_id(201, 'a');
  // 20 characters of prefix plus 4080 make 4100, and the row expects a refusal.
  const std::string long_href = "https://example.com/" + std::string(4080, 'x');
  // Four spellings of a Drive file (view, edit, preview, no ending) reduce to the same /view URL.
  // Near misses such as /copy, an extra segment or port 8443 fall back to "link" with the URL
  // kept. In "i%64=Q2" the name is decoded first, %64 being "d", so it counts as id; in "id=a+b"
  // the plus stands for a space, which the row doesn't accept as part of a file id.
  const std::vector<LinkCase> cases = {
      {"https://drive.google.com/file/d/AbC_1-2/view?usp=sharing#frag", "drive",
       "https://drive.google.com/file/d/AbC_1-2/view", "AbC_1-2"},
      {"  https://drive.google.com/file/d/AbC_1-2/edit  ", "drive", "https://drive.google.com/file/d/AbC_1-2/view",
       "AbC_1-2"},
      {"https://drive.google.com/file/d/AbC/preview", "drive", "https://drive.google.com/file/d/AbC/view", "AbC"},
      {"https://drive.google.com/file/d/AbC", "drive", "https://drive.google.com/file/d/AbC/view", "AbC"},
      {"https://drive.google.com/file/d/AbC/copy", "link", "https://drive.google.com/file/d/AbC/copy", ""},
      {"https://drive.google.com/file/d/AbC/view/extra", "link", "https://drive.google.com/file/d/AbC/view/extra", ""},
      {"https://drive.google.com/uc?export=download&id=Q1", "drive", "https://drive.google.com/file/d/Q1/view", "Q1"},
      {"https://drive.google.com/open?i%64=Q2", "drive", "https://drive.google.com/file/d/Q2/view", "Q2"},
      {"https://drive.usercontent.google.com/download?id=Q3&export=download", "drive",
       "https://drive.google.com/file/d/Q3/view", "Q3"},
      {"https://drive.google.com/open", "link", "https://drive.google.com/open", ""},
      {"https://drive.google.com/open?id=", "link", "https://drive.google.com/open?id=", ""},
      {"https://drive.google.com/open?id=a+b", "link", "https://drive.google.com/open?id=a+b", ""},
      {"https://drive.google.com:8443/file/d/AbC/view", "link", "https://drive.google.com:8443/file/d/AbC/view", ""},
      {"https://docs.google.com/document/d/D0c/export?format=pdf", "docs", "https://docs.google.com/document/d/D0c/edit",
       "D0c"},
      {"https://drive.google.com/file/d/" + long_id + "/view", "link",
       "https://drive.google.com/file/d/" + long_id + "/view", ""},
      {"https://drive.google.com/file/d/a.b/view", "link", "https://drive.google.com/file/d/a.b/view", ""},
      {"https://vn3.org/terms?x=1", "vn3", "https://vn3.org/terms?x=1", ""},
      {"https://www.vn3.org/", "vn3", "https://www.vn3.org/", ""},
      {"https://vn3.org:444/terms", "link", "https://vn3.org:444/terms", ""},
      {"HTTPS://Example.COM/a", "link", "https://example.com/a", ""},
      {"ftp://example.com/a", "", "", ""},
      {"mailto:a@example.com", "", "", ""},
      {"https://user@example.com/", "", "", ""},
      {"https://:pw@example.com/", "", "", ""},
      {long_href, "", "", ""},
      {"/relative/path", "", "", ""},
  };
  for (const LinkCase& c : cases) {
    // Cut to 80 characters because one input is 4100 long and would flood a failure message.
    SCOPED_TRACE(c.input.substr(0, 80));
    const std::optional<TermsLink> link = classify_terms_link(c.input);
    if (c.kind.empty()) {
      EXPECT_FALSE(link.has_value());
      continue;
    }
    // Must be an ASSERT: the lines after it dereference the optional.
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->source_kind, c.kind);
    EXPECT_EQ(link->source_url, c.url);
    if (c.file_id.empty()) {
      EXPECT_FALSE(link->google_file_id.has_value());
      EXPECT_EQ(link->source_id, c.kind + ":" + common::sha256_hex(c.url));
    } else {
      EXPECT_EQ(link->google_file_id, c.file_id);
      // Built from the file id alone, so different spellings of one document share a source id.
      EXPECT_EQ(link->source_id, c.kind + ":" + c.file_id);
    }
  }
}

TEST(TermsLinks, PlainTextStripsTrailingPunctuationAndDeduplicates) {
  // F1 occurs twice, as /view and /edit, and must give one link. Brackets, Japanese punctuation,
  // the ideographic space and ">" end an address or are cut from its end, which also costs "a_(b)"
  // its closing bracket. The address with an upper-case scheme has no entry in the expected list.
  const std::string text =
      "規約(https://drive.google.com/file/d/F1/view)。 also https://drive.google.com/file/d/F1/edit, "
      "see https://example.com/a_(b) and https://example.com/規約です\u3000https://vn3.org/x】 "
      "HTTPS://upper.example.com/ <https://docs.google.com/document/d/D1/edit>";
  const std::vector<TermsLink> links = terms_links::find_plain_text_terms_links(text);
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < links.size(); ++i) {
    urls.push_back(links[i].source_kind + " " + links[i].source_url);
    if (i > 0) {
      // Strictly less, so this checks the ascending order and the absence of duplicates at once.
      EXPECT_LT(links[i - 1].source_id, links[i].source_id);
    }
  }
  // The result is ordered by source id, which for some kinds contains a hash; sorting by kind and
  // URL lets the expected list be written in a readable order.
  std::sort(urls.begin(), urls.end());
  const std::vector<std::string> want = {
      "docs https://docs.google.com/document/d/D1/edit",
      "drive https://drive.google.com/file/d/F1/view",
      "link https://example.com/%E8%A6%8F%E7%B4%84%E3%81%A7%E3%81%99",
      "link https://example.com/a_(b",
      "vn3 https://vn3.org/x",
  };
  EXPECT_EQ(urls, want);
  EXPECT_TRUE(terms_links::find_plain_text_terms_links("no links here").empty());
}

TEST(TermsLinks, QueryIdIsFormDecodedFirstMatch) {
  // %2D decodes to "-", and the later id=Z is ignored.
  EXPECT_EQ(terms_links::find_query_param_id("a=1&id=X%2DY&id=Z"), "X-Y");
  // Names are compared whole and after decoding: "ids" is no match, "%69d" is. The plus in the
  // value becomes a space.
  EXPECT_EQ(terms_links::find_query_param_id("ids=1&%69d=A+B"), "A B");
  // A bare name counts as present with an empty value, unlike the two absent cases below.
  EXPECT_EQ(terms_links::find_query_param_id("id"), "");
  EXPECT_FALSE(terms_links::find_query_param_id("").has_value());
  EXPECT_FALSE(terms_links::find_query_param_id("x=id").has_value());
}

TEST(TermsLinks, DescriptionAnchorsAndTextAreMerged) {
  // F9 appears both as an anchor target and as its text and must be merged into one link. The ftp
  // anchor is dropped, and the last paragraph lies outside the description element, so its address
  // must not appear.
  const std::string page =
      "<html><body><div id=\"items\"><article><div class=\"js-market-item-detail-description description\">"
      "<p>Terms: <a href=\"https://drive.google.com/file/d/F9/view\">https://drive.google.com/file/d/F9/view</a></p>"
      "<p>Also https://vn3.org/t and <a href=\"ftp://x/\">ftp</a> <a href=\"https://example.com/p\">here</a></p>"
      "</div></article></div>"
      "<p>outside https://outside.example.com/</p></body></html>";
  const auto links = terms_links::extract_terms_links_from_description(page);
  ASSERT_TRUE(links.has_value());
  std::vector<std::string> ids;
  // Keeps the part before the colon, so the hashes of the last two ids need not be spelled out.
  for (const TermsLink& link : *links) ids.push_back(link.source_id.substr(0, link.source_id.find(':')));
  EXPECT_EQ(ids, (std::vector<std::string>{"drive", "link", "vn3"}));
  EXPECT_EQ((*links)[0].source_id, "drive:F9");

  // No description element gives no value, while an element without links, as below, gives an
  // empty list. Callers can tell the two apart.
  EXPECT_FALSE(terms_links::extract_terms_links_from_description("<p>https://vn3.org/t</p>").has_value());
  const auto empty = terms_links::extract_terms_links_from_description(
      "<div id=\"items\"><article><div class=\"js-market-item-detail-description description\">none</div></article></div>");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace kiv::acquisition::terms_links_test
