/*
 * Binds the vocabulary types to their JSON keys, holds the built-in document and answers lookups
 * on a vocabulary that has been read. shared_vn3_vocabulary passes the built-in text through
 * parse_vn3_vocabulary_json once and keeps the result; the lookups take the vocabulary as a
 * parameter, so they work equally on one parsed from another text. Those that depend on language
 * first reduce it to "ja" or "en" with vn3_label_language. The heading and summary label lookups
 * tell two gaps apart: a text not known for a letter gives none, while a missing language ends the
 * process. Views and references they return point into the vocabulary, which must outlive them.
 */
#include "acquisition/vn3_vocabulary.hpp"


#include "acquisition/embedded_json.hpp"
#include "common/codec_impl.hpp"

namespace kiv::acquisition {

using json::field;
using json::Unknown;

// The quoted names are the keys of the document and are independent of the member names:
// generator_version is read from "generatorVersion", summary_labels from "summaryLabels". Changing
// a quoted name therefore means changing the built-in document with it. Unknown::Ignore is what
// lets that document carry "parserVersion", which has no member in Vocabulary. A null "condition"
// leaves the optional empty, meaning an answer without a condition.
KIV_JSON_RECORD(Choice, json::record<Choice>("Choice", Unknown::Ignore, field("text", &Choice::text),
                                             field("value", &Choice::value),
                                             field("condition", &Choice::condition)))

KIV_JSON_RECORD(Vn3VersionPair,
                json::record<Vn3VersionPair>("Vn3VersionPair", Unknown::Ignore,
                                             field("generatorVersion",
                                                   &Vn3VersionPair::generator_version),
                                             field("vn3Version", &Vn3VersionPair::vn3_version)))

KIV_JSON_RECORD(Vocabulary,
                json::record<Vocabulary>("Vocabulary", Unknown::Ignore,
                                         field("versions", &Vocabulary::versions),
                                         field("keys", &Vocabulary::keys),
                                         field("headings", &Vocabulary::headings),
                                         field("groups", &Vocabulary::groups),
                                         field("summaryLabels", &Vocabulary::summary_labels),
                                         field("values", &Vocabulary::values))
                    .objects_only())

Result<Vocabulary, std::string> parse_vn3_vocabulary_json(std::string_view text) {
  // A failure is handed back as a value, so the caller decides what it means;
  // shared_vn3_vocabulary treats it as fatal. No count is checked at this point: vn3_group_titles
  // and vn3_summary_label test the list sizes when they are called.
  return read_embedded_json<Vocabulary>(text);
}

// The built-in document. Its texts follow the VN3 licence template, licence
// version 1.10, as printed by the terms generator versions 1.10 and 1.11, in
// the reader's normalised form.
//
// Of the item headings and summary labels, only those below are known to this
// build; the others are left out (headings) or null (labels) rather than
// guessed, and must be filled from the published template before documents
// of the other items can be read:
//   headings "en": A, B, F, M known; C-E, G-L, N-W missing
//   headings "ja": A, B, M known; C-L, N-W missing
//   summaryLabels "en": A, B, F, V known; the other 19 null
//   summaryLabels "ja": A, B, V known; the other 20 null
// With a label missing, every summary group holding it reads as unknown; with
// a heading missing, the item reads as "unknown_heading".
std::string_view embedded_vn3_vocabulary_text() {
  // The "json" delimiter is needed because the texts themselves contain a closing parenthesis
  // followed by a quote, as in "Permitted(ContentRatingisrequired)", which would end a plain raw
  // string. Summary labels go by position, so the nulls must stay: "Creditnotation" is at index
  // 21, 'V' - 'A'. Some answer wordings begin with another one, such as "Permitted" and
  // "Prohibited", so comparing just the beginning of an answer cannot tell them apart. A wording
  // added here must already be free of white space and in NFKC form, for example with ASCII
  // parentheses instead of full-width ones.
  static constexpr std::string_view kText = R"json({
  "parserVersion": "vn3-parser/1",
  "versions": [
    ["1.10", "1.10"],
    ["1.11", "1.10"]
  ],
  "keys": {
    "A": "vn3.A.personal_use",
    "B": "vn3.B.corporate_use",
    "C": "vn3.C.social_platform_upload",
    "D": "vn3.D.gaming_platform_upload",
    "E": "vn3.E.third_party_use",
    "F": "vn3.F.sexual_expression",
    "G": "vn3.G.violence",
    "H": "vn3.H.political_religious_use",
    "I": "vn3.I.adjustment",
    "J": "vn3.J.modification",
    "K": "vn3.K.modify_other_data",
    "L": "vn3.L.outsource_modification",
    "M": "vn3.M.redistribution",
    "N": "vn3.N.modified_distribution",
    "O": "vn3.O.video_streaming",
    "P": "vn3.P.publication",
    "Q": "vn3.Q.merchandise",
    "R": "vn3.R.software_integration",
    "S": "vn3.S.mesh_weight_derivative",
    "T": "vn3.T.independent_derivative",
    "U": "vn3.U.fan_works",
    "V": "vn3.V.credit",
    "W": "vn3.W.rights_assignment",
    "X": "vn3.X.special_note"
  },
  "headings": {
    "en": {
      "A": "PersonalUse",
      "B": "CorporateUse",
      "F": "Sexualexpressions",
      "M": "Redistributionoftheoriginalversion"
    },
    "ja": {
      "A": "個人による利用",
      "B": "法人による利用",
      "M": "未改変状態での再配布"
    }
  },
  "groups": {
    "en": [
      "1.Mainpurpose(s)ofusingtheDigitalContent",
      "2.Uploadtointernetservices",
      "3.SensationalExpressions",
      "4.Editing",
      "5.Distributionandredistribution",
      "6.Useonmediaand/orinotherproducts",
      "7.Derivativework",
      "8.Others",
      "9.Specialnote"
    ],
    "ja": [
      "1.利用主体",
      "2.オンラインサービスへのアップロード",
      "3.センシティブな表現",
      "4.加工",
      "5.再配布・配布",
      "6.メディア・プロダクトへの使用",
      "7.二次創作",
      "8.その他",
      "9.特記事項"
    ]
  },
  "summaryLabels": {
    "en": [
      "PersonalUse", "CorporateUse", null, null, null, "Sexualexpressions", null, null,
      null, null, null, null, null, null, null, null, null, null, null, null, null,
      "Creditnotation", null
    ],
    "ja": [
      "個人利用", "法人利用", null, null, null, null, null, null,
      null, null, null, null, null, null, null, null, null, null, null, null, null,
      "クレジット表記", null
    ]
  },
  "values": [
    {"text": "Notnecessary,butpreferred", "value": "permitted", "condition": "credit_preferred"},
    {"text": "Permitted", "value": "permitted", "condition": null},
    {"text": "Permitted(ContentRatingisrequired)", "value": "permitted", "condition": "content_rating_required"},
    {"text": "PermittedONLYtobedonebetweentheUser(s)", "value": "permitted", "condition": "between_users_only"},
    {"text": "Permittedifthemodifiedversionisobviouslydifferentfromtheoriginalversion(nottobemistakenasanofficialrelease)", "value": "permitted", "condition": "modified_distinguishable"},
    {"text": "Permittedinlimitedpublication(includingpermissiontopublishas“Private”onVRChat,forexample)", "value": "permitted", "condition": "limited_publication_only"},
    {"text": "Permittedtouseinactivitieswithcommercialornon-profit-seekingpurposes", "value": "permitted", "condition": "commercial_and_non_profit"},
    {"text": "Permittedtouseinprivateandpersonalarenaonly", "value": "permitted", "condition": "private_use_only"},
    {"text": "PleasecontacttheLicensor(s)", "value": "contact_licensor", "condition": null},
    {"text": "Prohibited", "value": "prohibited", "condition": null},
    {"text": "Prohibited,exceptforprivateuse.", "value": "prohibited", "condition": "private_use_exception"},
    {"text": "Publicizingforbothcommercialandnon-profit-seekingpurposes(includingdistributionandtransmission)ispermitted", "value": "permitted", "condition": "commercial_and_non_profit"},
    {"text": "Publicizingfornon-profit-seekingactivitiesthatmayincurcharges(includingdistributionandtransmission)ispermitted", "value": "permitted", "condition": "non_profit_only"},
    {"text": "オリジナルと異なることが分かる程度に改変した場合は許可します(公式書籍と誤解されないため)", "value": "permitted", "condition": "modified_distinguishable"},
    {"text": "オリジナルと異なることが分かる程度に改変した場合は許可します(公式配信と誤解されないため)", "value": "permitted", "condition": "modified_distinguishable"},
    {"text": "ユーザー間で行うことを許可します", "value": "permitted", "condition": "between_users_only"},
    {"text": "不要ですがあると嬉しいです", "value": "permitted", "condition": "credit_preferred"},
    {"text": "営利・非営利の目的問わず利用を許可します", "value": "permitted", "condition": "commercial_and_non_profit"},
    {"text": "営利・非営利の目的問わず配布等(頒布、送信を含む)を許可します", "value": "permitted", "condition": "commercial_and_non_profit"},
    {"text": "権利者に個別に問い合わせて下さい", "value": "contact_licensor", "condition": null},
    {"text": "許可します", "value": "permitted", "condition": null},
    {"text": "許可します(ただし棲み分けはおこなうこと)", "value": "permitted", "condition": "content_rating_required"},
    {"text": "許可しません", "value": "prohibited", "condition": null},
    {"text": "許可しません(ただし私的使用(プライベートな範囲での利用)については禁止しません)", "value": "prohibited", "condition": "private_use_exception"},
    {"text": "非営利および非営利有償目的での配布等(頒布、送信を含む)を許可します", "value": "permitted", "condition": "non_profit_only"},
    {"text": "対象を限定しての公開を許可します(例えばVRChatにてPrivateでの公開の許可を含みます)", "value": "permitted", "condition": "limited_publication_only"},
    {"text": "私的かつ本人のみによる利用に限り許可します", "value": "permitted", "condition": "private_use_only"}
  ]
}
)json";
  // The view refers to a string literal and stays valid for the whole run.
  return kText;
}

// The reference, and the views the lookups take from it, can be kept while the program runs
// normally, since the value is never replaced.
const Vocabulary& shared_vn3_vocabulary() {
  static const Vocabulary vocabulary = [] {
    auto read = parse_vn3_vocabulary_json(embedded_vn3_vocabulary_text());
    // Must not return: the next line takes the value out of the result, which exists only after a
    // successful read.
    if (!read) fatal_embedded_document("versioned VN3 vocabulary", read.error());
    return std::move(read).value();
  }();
  return vocabulary;
}

// The comparison is exact, so "ja" alone gives Japanese; "JA", "ja-JP" and "fr" all give "en". A
// vocabulary therefore needs its language maps filled for these two names, and callers can pass
// the language of a document unchanged.
std::string_view vn3_label_language(std::string_view language) {
  return language == "ja" ? "ja" : "en";
}

// Both versions must match within the same entry, as exact text and in this order. With the
// built-in list, generator "1.11" with licence "1.10" is accepted, but "1.10" with "1.11" is not,
// and "1.1" does not equal "1.10".
bool is_listed_vn3_version(const Vocabulary& vocabulary, std::string_view generator_version,
                           std::string_view vn3_version) {
  for (const auto& pair : vocabulary.versions) {
    if (pair.generator_version == generator_version && pair.vn3_version == vn3_version) return true;
  }
  return false;
}

// Letters are matched as one-character strings and case counts: 'A' finds "vn3.A.personal_use" in
// the built-in document, 'a' ends the process.
const std::string& vn3_term_key(const Vocabulary& vocabulary, char letter) {
  auto it = vocabulary.keys.find(std::string(1, letter));
  if (it == vocabulary.keys.end()) fatal("VN3 vocabulary lacks the key of an item letter");
  return it->second;
}

// In the built-in document 'F' gives "Sexualexpressions" for "en" and for "fr", which falls back
// to English, but none for "ja". Callers must handle none as an ordinary result.
std::optional<std::string_view> vn3_heading(const Vocabulary& vocabulary,
                                            std::string_view language, char letter) {
  auto lang = vocabulary.headings.find(std::string(vn3_label_language(language)));
  if (lang == vocabulary.headings.end()) fatal("VN3 vocabulary lacks the headings of a language");
  auto it = lang->second.find(std::string(1, letter));
  if (it == lang->second.end()) return std::nullopt;
  return std::string_view(it->second);
}

// The size test lets callers use indexes 0 to 8 without checking again. The title numbered n is at
// index n - 1, so the list must keep the order of the template. More than nine titles would pass.
const std::vector<std::string>& vn3_group_titles(const Vocabulary& vocabulary,
                                                 std::string_view language) {
  auto it = vocabulary.groups.find(std::string(vn3_label_language(language)));
  if (it == vocabulary.groups.end() || it->second.size() < 9) {
    fatal("VN3 vocabulary lacks the group titles of a language");
  }
  return it->second;
}

std::optional<std::string_view> vn3_summary_label(const Vocabulary& vocabulary,
                                                  std::string_view language, char letter) {
  auto it = vocabulary.summary_labels.find(std::string(vn3_label_language(language)));
  // 'A' gives index 0 and 'W' gives 22, the last of 23 labels. 'X', the special note, has no
  // label: its index 23 is past the end and ends the process. A letter below 'A' would wrap to a
  // huge index; the condition below also refuses it explicitly.
  const auto index = static_cast<std::size_t>(letter - 'A');
  // The language is tested first because the size can be read only from an entry that was found.
  if (it == vocabulary.summary_labels.end() || letter < 'A' || index >= it->second.size()) {
    fatal("VN3 vocabulary lacks the summary label of an item letter");
  }
  // Has to stay a reference: the view returned below points into this string, and a local copy
  // would be gone when the function returns. A null label, such as that of 'C' in the built-in
  // document, becomes none.
  const auto& label = it->second[index];
  if (!label) return std::nullopt;
  return std::string_view(*label);
}

}  // namespace kiv::acquisition
