/*
 * Turns description HTML or plain text into a list of terms links without duplicates. Candidates
 * come from anchors and from URLs recognised in text, and each passes through classify_terms_link,
 * which rejects it or gives it a kind, a source id and a URL. The results meet in a map keyed by
 * source id, so the same target found twice appears once and the list comes out sorted by id.
 * Different URL forms of one Google file are rewritten to a single form.
 */
#include "acquisition/terms/terms_links.hpp"

#include <array>
#include <map>

#include "acquisition/html/css_selector.hpp"
#include "acquisition/html/html_document.hpp"
#include "acquisition/terms/terms_patterns.hpp"
#include "common/hash.hpp"
#include "common/unicode.hpp"
#include "common/url.hpp"

namespace kiv::acquisition::terms_links {

namespace detail_terms_links {

using LinkMap = std::map<std::string, TermsLink, std::less<>>;

// A later link replaces an earlier one with the same id. The key is copied first because the link
// itself is moved into the map.
void put_link(LinkMap& links, TermsLink link) {
  std::string key = link.source_id;
  links.insert_or_assign(std::move(key), std::move(link));
}

// Map order becomes list order, so ids sort by their bytes: "docs:" before "drive:", then "link:",
// then "vn3:".
std::vector<TermsLink> to_list(LinkMap&& links) {
  std::vector<TermsLink> out;
  out.reserve(links.size());
  for (auto& [key, link] : links) out.push_back(std::move(link));
  return out;
}

// The characters a plain-text match loses at its end, as many as stand
// there in any order.
constexpr std::array<std::string_view, 11> kStripSuffixes = {
    ".", ",", ";", ")", "]", "}", "\u3002", "\u3001", "\u300D", "\uFF09", "\u3011"};

// The list is searched again from its start after each removal, so mixed endings go too: "a)."
// loses "." and then ")". The full-width marks are several UTF-8 bytes long and are removed whole,
// never cut in the middle.
std::string_view strip_trailing(std::string_view text) {
  for (bool stripped = true; stripped && !text.empty();) {
    stripped = false;
    for (std::string_view suffix : kStripSuffixes) {
      if (text.ends_with(suffix)) {
        text.remove_suffix(suffix.size());
        stripped = true;
        break;
      }
    }
  }
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a space, "%XX" a byte,
// a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // The bound keeps both digits inside the text, so a "%4" at the end stays as it is. For
      // "%69" the result is 6 * 16 + 9 = 105, the letter "i".
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Empty segments are kept: "/file/d/abc/" gives "file", "d", "abc" and "", four segments. The
// views point into the caller's path and must not outlive it.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options)
    if (value == option) return true;
  return false;
}

// The id is empty when a URL has the shape of a Google file link but no "id" parameter. The kind
// is a view, so it must refer to text that outlives the candidate, such as a literal.
struct FileCandidate {
  std::string_view kind;
  std::optional<std::string> id;
};

// Expects the host in lower case, while path segments are compared exactly. A URL with a port is
// never a candidate. The id is not validated here; the caller must do that before using it.
std::optional<FileCandidate> google_file_candidate(const common::Url& url, std::string_view host) {
  if (url.port) return std::nullopt;
  const std::vector<std::string_view> segments = split_path(url.path);
  // Three segments are a bare file path; a fourth must be one of the listed words, so a path with
  // a trailing slash or a deeper one does not match.
  const bool file_path = (segments.size() == 3 || segments.size() == 4) && segments[0] == "file" &&
                         segments[1] == "d" &&
                         (segments.size() == 3 || is_one_of(segments[3], {"view", "edit", "preview"}));
  if (host == kDriveFileHost && file_path) return FileCandidate{"drive", std::string(segments[2])};
  if ((host == kDriveFileHost && (url.path == "/uc" || url.path == "/open")) ||
      (host == kDriveDownloadHost && url.path == "/download")) {
    return FileCandidate{"drive", find_query_param_id(url.query.value_or(std::string()))};
  }
  const bool document_path = (segments.size() == 3 || segments.size() == 4) && segments[0] == "document" &&
                             segments[1] == "d" &&
                             (segments.size() == 3 || is_one_of(segments[3], {"edit", "preview", "export"}));
  if (host == kDocsHost && document_path) return FileCandidate{"docs", std::string(segments[2])};
  return std::nullopt;
}

}  // namespace detail_terms_links

bool is_valid_google_file_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> find_query_param_id(std::string_view query) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Names are decoded before comparing, so "%69d=x" counts as "id". The first match wins even
    // when its value is empty: "id=&id=x" gives an empty string, which then fails the id check.
    if (!pair.empty() && detail_terms_links::form_decode(name) == "id") return detail_terms_links::form_decode(value);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<TermsLink> classify_terms_link(std::string_view candidate) {
  // The raw text is measured before trimming and parsing, so oversized input costs little; the
  // rebuilt URL is measured again below because its length can differ.
  if (candidate.size() > kMaxTermsLinkBytes) return std::nullopt;
  const std::string_view trimmed = common::trim_white_space(candidate);
  auto parsed = common::parse_url(trimmed);
  if (!parsed) return std::nullopt;
  common::Url url = std::move(parsed).value();
  if ((url.scheme != "http" && url.scheme != "https") || url.has_credentials()) return std::nullopt;
  // The fragment goes before the URL is rebuilt and hashed, so two links to different places in
  // one page share an id.
  url.fragment.reset();
  std::string href = url.href();
  if (href.size() > kMaxTermsLinkBytes || url.host.empty()) return std::nullopt;
  const std::string host = common::to_ascii_lower(url.host);

  // A Google URL with a missing or invalid id is not dropped; it falls through and is recorded as
  // a plain "link".
  if (auto file = detail_terms_links::google_file_candidate(url, host); file && file->id &&
                                                                        is_valid_google_file_id(*file->id)) {
    const std::string& id = *file->id;
    TermsLink link;
    link.source_kind = std::string(file->kind);
    link.google_file_id = id;
    link.source_id = link.source_kind + ":" + id;
    // The stored URL is rebuilt from the id, so an "/open?id=abc" link and a "/file/d/abc/view"
    // link yield the same record.
    link.source_url = file->kind == "drive" ? "https://" + std::string(kDriveFileHost) + "/file/d/" + id + "/view"
                                            : "https://" + std::string(kDocsHost) + "/document/d/" + id + "/edit";
    return link;
  }
  TermsLink link;
  link.source_kind = (!url.port && (host == kVn3Host || host == kVn3WwwHost)) ? "vn3" : "link";
  // The hash is taken before the text is moved into source_url on the next line; swapping the two
  // would hash a moved-from string.
  link.source_id = link.source_kind + ":" + common::sha256_hex(href);
  link.source_url = std::move(href);
  return link;
}

std::vector<TermsLink> find_plain_text_terms_links(std::string_view text) {
  detail_terms_links::LinkMap links;
  for (const std::string& match : find_terms_urls(text)) {
    if (auto link = classify_terms_link(detail_terms_links::strip_trailing(match)))
      detail_terms_links::put_link(links, std::move(*link));
  }
  return detail_terms_links::to_list(std::move(links));
}

std::optional<std::vector<TermsLink>> extract_terms_links_from_description(std::string_view html_text) {
  static const html::Selector description =
      html::Selector::compile("#items article .js-market-item-detail-description.description");
  static const html::Selector anchor = html::Selector::compile("a[href]");
  auto parsed = html::HtmlDocument::parse(html_text);
  if (!parsed) return std::nullopt;
  const html::HtmlDocument& doc = parsed.value();
  const std::vector<html::NodeId> elements = html::select_all(doc, description);
  // No description element answers none, whereas a description without links answers an empty
  // list; callers can tell the two apart.
  if (elements.empty()) return std::nullopt;
  detail_terms_links::LinkMap links;
  for (html::NodeId element : elements) {
    for (html::NodeId a : html::select_within(doc, element, anchor)) {
      if (auto href = doc.attribute(a, "href"))
        if (auto link = classify_terms_link(*href)) detail_terms_links::put_link(links, std::move(*link));
    }
    // The recognizer stops at a line feed, so a URL at the end of one piece of text does not run
    // on into the next. A URL that is both an anchor's target and its text ends up as one entry.
    for (TermsLink& link : find_plain_text_terms_links(doc.joined_text(element, "\n")))
      detail_terms_links::put_link(links, std::move(link));
  }
  return detail_terms_links::to_list(std::move(links));
}

std::optional<std::vector<TermsLink>> DescriptionTermsLinkFinder::extract_terms_links_from_description(
    std::string_view html_text) const {
  // The namespace qualifier is needed: the bare name would find this member function and call
  // itself without end.
  return terms_links::extract_terms_links_from_description(html_text);
}

std::vector<TermsLink> DescriptionTermsLinkFinder::find_plain_text_terms_links(std::string_view text) const {
  return terms_links::find_plain_text_terms_links(text);
}

}  // namespace kiv::acquisition::terms_links
