#include "acquisition/terms/vn3/vn3_parser.hpp"

#include <re2/re2.h>

#include <vector>

#include "acquisition/terms/terms_text.hpp"
#include "acquisition/terms/vn3/vn3_items.hpp"
#include "acquisition/terms/vn3/vn3_summary.hpp"
#include "common/result.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition {

namespace detail_vn3_parser {

struct VersionMatch {
  std::string generator_version;
  std::string language;
  std::string vn3_version;

  bool operator==(const VersionMatch&) const = default;
};

// The labels of one language, in normalised form.
struct Vn3Labels {
  std::string_view detailed_marker;
  std::string_view section1;
  std::string_view section2;
  std::string_view section4;
  std::string_view section5;
  std::string_view section6;
  std::string_view section7;
  std::string_view section8;
  std::string_view closing_start;
};

constexpr Vn3Labels kEnglishLabels{
    "Termsforparticularcases1.TheDigitalContenttobelicensed",
    "1.TheDigitalContenttobelicensed",
    "2.Conditionsofuse",
    "4.Licensor(s)andtheircontactinformation",
    "5.Creditnotation",
    "6.Recommendedhashtags",
    "7.Licenseperiodandmodificationofthelicense",
    "8.VersionofthisAgreement",
    "ThisAgreementwascreatedby"};

constexpr Vn3Labels kJapaneseLabels{
    "個別条件1.許諾対象データ", "1.許諾対象データ", "2.利用条件",
    "4.権利者および権利者への問い合わせ先", "5.クレジット表記", "6.推奨するハッシュタグ",
    "7.許諾期間および許諾の変更等", "8.利用規約のバージョン", "この利用規約は、VN3ライセンス"};

const RE2& compiled(const char* pattern) {
  // Every pattern is a constant of this file; one that does not compile is a broken build.
  auto* re = new RE2(pattern);
  if (!re->ok()) fatal("VN3 reader pattern does not compile");
  return *re;
}

const RE2& japanese_closing_pattern() {
  static const RE2& re = compiled(
      "VN3ライセンスVer\\.([0-9][0-9A-Za-z._-]*)に準拠したVN3ライセンス利用規約ジェネレータVer\\.("
      "[0-9][0-9A-Za-z._-]*)");
  return re;
}

const RE2& english_closing_pattern() {
  static const RE2& re = compiled(
      "(?i)VN3licensegeneratorversion([0-9][0-9A-Za-z._-]*)basedontheVN3licenseversion([0-9]["
      "0-9A-Za-z._-]*)");
  return re;
}

// The closing lines of the generator's Korean and Chinese sheets, which
// hold only the summary and the short list and defer to the Japanese sheet:
// Korean names the licence version and then the generator version; Chinese
// (its traditional part, then its simplified one) the licence version only.
const RE2& korean_closing_pattern() {
  static const RE2& re = compiled(
      "VN3라이센스Ver\\.([0-9][0-9A-Za-z._-]*)에준거한VN3라이센스이용규약제네레이터Ver\\.([0-9]["
      "0-9A-Za-z._-]*)");
  return re;
}

const RE2& chinese_closing_pattern() {
  static const RE2& re = compiled(
      "VN3授(?:權協議|权协议)Ver\\.([0-9][0-9A-Za-z._-]*),使用VN3授(?:權協議|权协议)生成器");
  return re;
}

const RE2& hashtag_pattern() {
  static const RE2& re = compiled("(#[\\p{L}\\p{M}\\p{N}_]+)");
  return re;
}

std::string without_trailing_full_stops(std::string_view version) {
  while (!version.empty() && version.back() == '.') version.remove_suffix(1);
  return std::string(version);
}

// Every non-overlapping match of a two-group closing pattern, left to right.
void collect_closing_lines(std::string_view n, const RE2& re, bool japanese,
                           std::vector<VersionMatch>& out) {
  re2::StringPiece input(n.data(), n.size());
  re2::StringPiece first;
  re2::StringPiece second;
  while (RE2::FindAndConsume(&input, re, &first, &second)) {
    VersionMatch match;
    match.language = japanese ? "ja" : "en";
    // Japanese: VN3 licence version, then generator; English the other way round.
    match.generator_version = without_trailing_full_stops(japanese ? second : first);
    match.vn3_version = without_trailing_full_stops(japanese ? first : second);
    out.push_back(std::move(match));
  }
}

// Every closing line of a translation: Korean ones, then Chinese ones.
void collect_translation_closing_lines(std::string_view n, std::vector<VersionMatch>& out) {
  re2::StringPiece input(n.data(), n.size());
  re2::StringPiece licence;
  re2::StringPiece generator;
  while (RE2::FindAndConsume(&input, korean_closing_pattern(), &licence, &generator)) {
    out.push_back(VersionMatch{without_trailing_full_stops(generator), "ko",
                               without_trailing_full_stops(licence)});
  }
  input = re2::StringPiece(n.data(), n.size());
  while (RE2::FindAndConsume(&input, chinese_closing_pattern(), &licence)) {
    out.push_back(VersionMatch{"", "zh", without_trailing_full_stops(licence)});
  }
}

// The normalised view of a text, invalid UTF-8 read as U+FFFD (into
// `repaired`, which the view then reads and must outlive it).
NormalizedText normalize_repairing(std::string_view& text, std::string& repaired) {
  if (std::optional<NormalizedText> valid = normalize_valid_terms_text(text))
    return std::move(*valid);
  repaired = common::to_utf8_lossy(text);
  text = repaired;
  return normalize_terms_text(text);
}

std::vector<std::string> find_hashtags(std::string_view text) {
  std::vector<std::string> tags;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece tag;
  while (RE2::FindAndConsume(&input, hashtag_pattern(), &tag)) tags.emplace_back(tag);
  return tags;
}

}  // namespace detail_vn3_parser

void push_term_warning(zov_store::TermsDocument& document, std::string_view code,
                       std::optional<std::string_view> item) {
  document.warnings.push_back(zov_store::TermWarning{
      std::string(code), item ? std::optional<std::string>(std::string(*item)) : std::nullopt});
}

zov_store::TermsDocument parse_vn3_terms(std::string_view text, std::string_view digest,
                                         std::string_view summary_text) {
  return parse_vn3_terms(shared_vn3_vocabulary(), text, digest, summary_text);
}

zov_store::TermsDocument parse_vn3_terms(const Vocabulary& vocabulary, std::string_view text,
                                         std::string_view digest, std::string_view summary_text) {
  using namespace detail_vn3_parser;
  constexpr auto npos = std::string_view::npos;
  zov_store::TermsDocument document = zov_store::new_vn3_document_with_warning(
      "unrecognized", digest, zov_store::kVn3ParserVersion, "unrecognized_version");
  if (text.size() > kMaxVn3TextBytes) {
    document.status = "unsupported";
    document.warnings.front().code = "text_limit";
    return document;
  }
  // Texts kept for people are cut from the document text, so it must be
  // valid UTF-8 throughout: invalid sequences become U+FFFD first.
  std::string repaired;
  const NormalizedText view = normalize_repairing(text, repaired);
  const std::string_view n = view.normalized;

  std::vector<VersionMatch> versions;
  collect_closing_lines(n, japanese_closing_pattern(), true, versions);
  collect_closing_lines(n, english_closing_pattern(), false, versions);
  // A sheet without a Japanese or English closing line may be one of the
  // generator's translations: kept as such, with its versions, and read no
  // further (its terms are those of the Japanese sheet).
  const bool translation = versions.empty();
  if (translation) collect_translation_closing_lines(n, versions);
  if (versions.empty()) return document;
  for (const VersionMatch& match : versions) {
    if (match != versions.front()) {
      document.warnings.front().code = "ambiguous_version";
      return document;
    }
  }
  const VersionMatch& version = versions.front();
  if (translation) {
    document.status = "translation";
    document.warnings.clear();
    if (!version.generator_version.empty()) document.generator_version = version.generator_version;
    document.vn3_version = version.vn3_version;
    document.language = version.language;
    return document;
  }
  document.generator_version = version.generator_version;
  document.vn3_version = version.vn3_version;
  document.language = version.language;
  if (!is_listed_vn3_version(vocabulary, version.generator_version, version.vn3_version)) {
    return document;
  }

  const Vn3Labels& labels = version.language == "ja" ? kJapaneseLabels : kEnglishLabels;
  const std::size_t d = find_last(n, labels.detailed_marker);
  if (d == npos) {
    document.warnings.front().code = "missing_detailed_section";
    return document;
  }
  document.status = "parsed";
  document.warnings.clear();

  document.content_title = labelled_field_text(view, d, labels.section1, labels.section2);
  document.licensor = labelled_field_text(view, d, labels.section4, labels.section5);
  document.credit_notation = labelled_field_text(view, d, labels.section5, labels.section6);
  if (auto agreement = labelled_field_text(view, d, labels.section8, labels.closing_start)) {
    document.agreement_version = strip_all_whitespace(*agreement);
  }
  if (auto hashtags = labelled_field_text(view, d, labels.section6, labels.section7)) {
    document.hashtags = find_hashtags(*hashtags);
    if (document.hashtags.empty() && !is_none_placeholder_text(*hashtags)) {
      push_term_warning(document, "unrecognized_hashtags");
    }
  }

  const std::size_t section4 = find_in_range(n, labels.section4, d, n.size());
  const std::size_t ce = section4 == npos ? n.size() : section4;
  const std::size_t section2 = find_in_range(n, labels.section2, d, ce);
  const std::size_t cs = section2 == npos ? d : section2 + labels.section2.size();

  // The column-ordered text is read whole: a sheet's summary stands on its
  // first page, the table's groups end at its end markers, and the text that
  // a half of the table brings before the other (the short list, the
  // agreement's table of contents, which names the detailed section too)
  // must not cut the other half off.
  std::string summary_repaired;
  std::optional<NormalizedText> columns;
  std::vector<Vn3SummaryText> summary_texts;
  if (!summary_text.empty() && summary_text.size() <= kMaxVn3TextBytes) {
    columns = normalize_repairing(summary_text, summary_repaired);
    summary_texts.push_back(Vn3SummaryText{&*columns, columns->normalized.size()});
  }
  summary_texts.push_back(Vn3SummaryText{&view, d});
  const SummaryMap summary = read_vn3_summary_from(vocabulary, summary_texts, version.language);
  read_vn3_items(vocabulary, document, view, cs, ce, summary_texts, version.language, summary);
  if (summary.empty()) push_term_warning(document, "summary_unrecognized");
  return document;
}

}  // namespace kiv::acquisition
