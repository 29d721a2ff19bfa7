/*
 * Holds the VN3 wordings as one embedded JSON document, decodes it on first use and answers
 * lookups by language, item letter or group index. The record declarations drive the decoding,
 * shared_vn3_vocabulary keeps the single decoded copy, and the lookup functions take whichever
 * vocabulary the caller passes. Lookups hand out references and views into that vocabulary instead
 * of copies, so it must outlive their results. A gap that would make reading impossible ends the
 * process, while an entry that may be absent comes back as nullopt.
 */
#include "acquisition/terms/vn3/vn3_vocabulary.hpp"


#include "acquisition/terms/embedded_json.hpp"
#include "common/codec_impl.hpp"

namespace kiv::acquisition {

using json::field;
using json::Unknown;

// These records map JSON keys to members. Unknown::Ignore lets the document carry keys that no
// field names, such as "parserVersion". The embedded version pairs are plain arrays without keys,
// so the field order of Vn3VersionPair gives them their meaning: ["1.11", "1.10"] is generator
// 1.11 with licence 1.10, and swapping the two fields would turn every such pair round. A null
// "condition" means that the answer's value holds without a condition.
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
                                         field("groupVariants", &Vocabulary::group_variants),
                                         field("summaryLabels", &Vocabulary::summary_labels),
                                         field("values", &Vocabulary::values))
                    .objects_only())

Result<Vocabulary, std::string> parse_vn3_vocabulary_json(std::string_view text) {
  // A text that does not decode comes back as an error string and does not end the process here.
  // The caller decides how serious that is: shared_vn3_vocabulary treats it as fatal for the
  // embedded document.
  return read_embedded_json<Vocabulary>(text);
}

// The built-in document. Its texts follow the VN3 licence template, licence
// version 1.10, as printed by the terms generator versions 1.10 and 1.11, in
// the reader's normalised form. The headings and summary labels are those of
// real sheets of both languages; licence 1.00 (generator 1.00) printed the
// same ones, with "Youtube" for "YouTube" in heading O (headings are compared
// ignoring ASCII case) and "Redistribution and distribution" as the English
// title of group 5, kept as that title's variant, so its sheets are read too.
//
// Besides the wordings of the template's documentation, the answers hold the
// five that real 1.10 sheets print: the non-profit permission of A, E's
// permission that includes "Public" on VRChat, M and N's free distribution
// under these terms, S and T's "Not applicable" and V's "Not necessary".
// "Not applicable" leaves open what it grants and is read as "prohibited",
// the reading that grants nothing; "Not necessary" says that no credit is
// needed, which permits the use without a condition.
constexpr std::string_view kEmbeddedVn3Vocabulary = R"json({
  "parserVersion": "vn3-parser/1",
  "versions": [
    ["1.00", "1.00"],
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
      "C": "Uploadtosocialcommunicationplatforms(includingVRChat,VirtualCast,cluster,etc.)forpersonaluse.",
      "D": "Uploadtoonlinegamingplatformsforpersonaluse.",
      "E": "Uploadtosocialcommunicationplatformsoronlinegamingplatformsforthepurposeofprovidingtothirdpartiesontheparticularplatform.",
      "F": "Sexualexpressions",
      "G": "Expressionsinvolvingviolence",
      "H": "Useinpoliticalactivitiesandreligiousactivities",
      "I": "Adjustingorreducingthenumberofpolygonswithoutdistortingappearance,orconvertingthefileformat.",
      "J": "ModifytheDigitalContentoritspart(s),orusethemodifiedversionoftheDigitalContentunderthetermsthatwouldapplytotheoriginalversionoftheDigitalContent(whichincludescaseswheretheDigitalContentoritspart(s)formsthebasisofnewDigitalContent).",
      "K": "UsetheDigitalContentoritspart(s)forthepurposeofmodifyingotherdigitalcontent(whichincludescaseswheretheDigitalContentoritspart(s)isusedasasupplementinthecourseofmodifyingotherDigitalContent).",
      "L": "InstructathirdpartytomakeadjustmentormodificationtotheDigitalContentandprovidetheDigitalContenttoathirdpartyforsuchpurposes.",
      "M": "Redistributionoftheoriginalversion",
      "N": "Distributionofmodifiedversionofthedigitalcontent",
      "O": "Videoproduction,livestreaming(includingYouTube),andbroadcasting",
      "P": "Useinphysicalandelectronicpublications",
      "Q": "Useintangiblegoods(Merchandise)",
      "R": "Distributionasabolt-onpartofsoftware(suchasgames)wheretheycannotbeeasilyextracted,whichispurelyforthepurposeofproductdevelopment,etc",
      "S": "CreatenewcostumesoraccessoriesfortheDigitalContentbyusingmeshesandweightsextractedfromtheDigitalContent(exceptforcaseswherethechangescanhardlybenoticed)",
      "T": "Createnewcostumes,accessories,ortexture,etc.thatconformtothestandardsoftheDigitalContent,withoutusingmeshesandweightsextractedfromtheDigitalContent.",
      "U": "Createderivativeworks(so-called“doujinworks”,alsoknownasfanart)usingtheDigitalContentasamaintheme/bedrock,withoutusingtheoriginalversionoftheDigitalContentdirectly.",
      "V": "Creditforuse",
      "W": "AssignmentofRightsandObligations,etc."
    },
    "ja": {
      "A": "個人による利用",
      "B": "法人による利用",
      "C": "自ら利用する目的で、ソーシャルコミュニケーションプラットフォーム(VRChat、VirtualCast、cluster等を含みます)へアップロードすること",
      "D": "自ら利用する目的で、オンラインゲームプラットフォームへアップロードすること",
      "E": "そのプラットフォームにおいて第三者に利用させる目的で、ソーシャルコミュニケーションプラットフォームやオンラインゲームプラットフォームへアップロードすること",
      "F": "性的表現への利用",
      "G": "暴力的表現への利用",
      "H": "政治活動への利用および、宗教活動への利用",
      "I": "調整、外観を損なわない範囲でのポリゴン数削減、およびファイル形式を変換すること",
      "J": "本データまたはパーツを改変することおよび、改変したデータを本データと同じ条件で利用すること(本データまたはパーツを主たる素体として、改変を行う場合を含みます)",
      "K": "他のデータを改変する目的で、本データまたはパーツを用いること(本データまたはパーツを従たる素体として、他のモデルを主たる素体として改変を行う場合を含みます)",
      "L": "調整または改変を第三者に委託して行うことおよび、委託のために本データを貸与すること",
      "M": "未改変状態での再配布",
      "N": "改変した本データを配布すること",
      "O": "映像作品、配信(YouTubeを含みます)、放送への利用",
      "P": "出版物および電子出版物への利用",
      "Q": "有体物(グッズ)への利用",
      "R": "製品開発等のためにソフトウェア(ゲームを含みます)へ組み込み、容易に取り出せない状態にして配布すること",
      "S": "本データのメッシュやウェイトをコピーして、本データのための衣装データ等を作成すること(ただし改変が著しく少ない場合を除きます)",
      "T": "本データのメッシュやウェイトを利用せずに、本データの規格に準拠した新たな衣装データ等やテクスチャデータ等を作成すること",
      "U": "本データをそのまま利用しないで、本データをモチーフにした二次的著作物(いわゆる二次創作)を作成すること",
      "V": "利用時のクレジット表記",
      "W": "権利義務の譲渡等"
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
  "groupVariants": {
    "en": {
      "5.Distributionandredistribution": ["5.Redistributionanddistribution"]
    },
    "ja": {}
  },
  "summaryLabels": {
    "en": [
      "PersonalUse",
      "CorporateUse",
      "Uploadtosocialcommunicationplatforms",
      "Uploadtoonlinegamingplatforms",
      "Permissionforusebythirdpartieswithintheonlineservice",
      "Sexualexpressions",
      "ExpressionsofViolence",
      "Politicalandreligiousactivities",
      "Adjustment",
      "Modification",
      "ModifyingotherdatawiththeDigitalContentpermittedasmaterial",
      "Outsourceofthemodificationprocess",
      "Redistributionwithnochange(s)",
      "Distributionofmodifieddigitalcontent",
      "Useinvideoproduction,live-streamingandbroadcasting",
      "Useinpublicationsandelectronicpublications",
      "Usefortangiblegoods",
      "Integrationintosoftware,suchasproductdevelopment",
      "Creationofcostumedatabyutilizingtheparametersofmeshesandweights",
      "Creationofnewdigitalcontentoncostumesandtexturesthatcomplywithdataformat,withoutdivertingtheparametersofmeshesandweights",
      "CreationofderivativeworksbasedontheDigitalContent(“derivativeworks”)",
      "Creditnotation",
      "AssignmentofRightsandObligations,etc."
    ],
    "ja": [
      "個人利用",
      "法人利用",
      "ソーシャルコミュニケーションプラットフォームへのアップロード",
      "オンラインゲームプラットフォームへのアップロード",
      "オンラインサービス内での第三者への利用の許諾",
      "性的表現",
      "暴力的表現",
      "政治活動・宗教活動",
      "調整",
      "改変",
      "他のデータを改変するための利用",
      "調整・改変の外部委託",
      "未改変状態での再配布",
      "改変したデータの配布",
      "映像作品・配信・放送への利用",
      "出版物・電子出版物への利用",
      "有体物(グッズ)への利用",
      "製品開発等のためのソフトウェアへの組み込み",
      "メッシュやウェイトを転用した衣装データの作成",
      "メッシュやウェイトを転用しないでデータの規格に準拠した新たな衣装データ・テクスチャデータの作成",
      "データをモチーフにした二次的著作物(いわゆる二次創作)の作成",
      "クレジット表記",
      "権利義務の譲渡等"
    ]
  },
  "values": [
    {"text": "Notapplicable", "value": "prohibited", "condition": null},
    {"text": "Notnecessary", "value": "permitted", "condition": null},
    {"text": "Notnecessary,butpreferred", "value": "permitted", "condition": "credit_preferred"},
    {"text": "Permitted", "value": "permitted", "condition": null},
    {"text": "Permitted(ContentRatingisrequired)", "value": "permitted", "condition": "content_rating_required"},
    {"text": "Permitted(includingpermissiontopublishas“Public”onVRChat,forexample)", "value": "permitted", "condition": null},
    {"text": "PermittedONLYforfreedistributioninaccordancetothetermsstipulatedinthisagreement", "value": "permitted", "condition": "free_distribution_only"},
    {"text": "PermittedONLYtobedonebetweentheUser(s)", "value": "permitted", "condition": "between_users_only"},
    {"text": "Permittedifthemodifiedversionisobviouslydifferentfromtheoriginalversion(nottobemistakenasanofficialrelease)", "value": "permitted", "condition": "modified_distinguishable"},
    {"text": "Permittedinlimitedpublication(includingpermissiontopublishas“Private”onVRChat,forexample)", "value": "permitted", "condition": "limited_publication_only"},
    {"text": "Permittedtouseinactivitieswithcommercialornon-profit-seekingpurposes", "value": "permitted", "condition": "commercial_and_non_profit"},
    {"text": "Permittedtouseinnon-profit-seekingactivitiesthatmayincurcharges", "value": "permitted", "condition": "non_profit_only"},
    {"text": "Permittedtouseinprivateandpersonalarenaonly", "value": "permitted", "condition": "private_use_only"},
    {"text": "PleasecontacttheLicensor(s)", "value": "contact_licensor", "condition": null},
    {"text": "Prohibited", "value": "prohibited", "condition": null},
    {"text": "Prohibited,exceptforprivateuse.", "value": "prohibited", "condition": "private_use_exception"},
    {"text": "Publicizingforbothcommercialandnon-profit-seekingpurposes(includingdistributionandtransmission)ispermitted", "value": "permitted", "condition": "commercial_and_non_profit"},
    {"text": "Publicizingfornon-profit-seekingactivitiesthatmayincurcharges(includingdistributionandtransmission)ispermitted", "value": "permitted", "condition": "non_profit_only"},
    {"text": "オリジナルと異なることが分かる程度に改変した場合は許可します(公式書籍と誤解されないため)", "value": "permitted", "condition": "modified_distinguishable"},
    {"text": "オリジナルと異なることが分かる程度に改変した場合は許可します(公式配信と誤解されないため)", "value": "permitted", "condition": "modified_distinguishable"},
    {"text": "ユーザー間で行うことを許可します", "value": "permitted", "condition": "between_users_only"},
    {"text": "不要です", "value": "permitted", "condition": null},
    {"text": "不要ですがあると嬉しいです", "value": "permitted", "condition": "credit_preferred"},
    {"text": "営利・非営利の目的問わず利用を許可します", "value": "permitted", "condition": "commercial_and_non_profit"},
    {"text": "営利・非営利の目的問わず配布等(頒布、送信を含む)を許可します", "value": "permitted", "condition": "commercial_and_non_profit"},
    {"text": "権利者に個別に問い合わせて下さい", "value": "contact_licensor", "condition": null},
    {"text": "無償に限り本利用規約に従わせることを条件に許可します", "value": "permitted", "condition": "free_distribution_only"},
    {"text": "許可します", "value": "permitted", "condition": null},
    {"text": "許可します(ただし棲み分けはおこなうこと)", "value": "permitted", "condition": "content_rating_required"},
    {"text": "許可します(例えばVRChatにてPublicでの公開の許可を含みます)", "value": "permitted", "condition": null},
    {"text": "許可しません", "value": "prohibited", "condition": null},
    {"text": "許可しません(ただし私的使用(プライベートな範囲での利用)については禁止しません)", "value": "prohibited", "condition": "private_use_exception"},
    {"text": "該当するデータではありません", "value": "prohibited", "condition": null},
    {"text": "非営利および非営利有償目的での利用を許可します", "value": "permitted", "condition": "non_profit_only"},
    {"text": "非営利および非営利有償目的での配布等(頒布、送信を含む)を許可します", "value": "permitted", "condition": "non_profit_only"},
    {"text": "対象を限定しての公開を許可します(例えばVRChatにてPrivateでの公開の許可を含みます)", "value": "permitted", "condition": "limited_publication_only"},
    {"text": "私的かつ本人のみによる利用に限り許可します", "value": "permitted", "condition": "private_use_only"}
  ]
}
)json";

// Some rules for editing the text behind this view. Summary labels are found by position, so each
// language's list must stay in letter order from A, with null in the place of a label that is
// lacking. Group titles also go by position, and a key under "groupVariants" must repeat its title
// exactly. The order of "values" matters only for wordings that are equal apart from ASCII case
// and whitespace, where the last one wins; a wording that begins another may stand before or after
// it, because the longest match is kept.
std::string_view embedded_vn3_vocabulary_text() { return kEmbeddedVn3Vocabulary; }

// The reference stays valid until the program's static objects are destroyed, so the views, keys
// and Choice pointers taken from it can be kept without copying.
const Vocabulary& shared_vn3_vocabulary() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together; the others wait until it is ready. Later calls only return the reference, so
  // the JSON is decoded a single time.
  static const Vocabulary vocabulary = [] {
    auto read = parse_vn3_vocabulary_json(embedded_vn3_vocabulary_text());
    // The document is compiled in, so a decoding error cannot come from a user's input. It shows
    // at the first call, not at program start, which means that an edit to the JSON is checked
    // only once something asks for the shared vocabulary.
    if (!read) fatal_embedded_document("versioned VN3 vocabulary", read.error());
    // The result is a local that is about to go away, so it is cast to an rvalue to let the
    // vocabulary's maps and lists be moved out instead of copied.
    return std::move(read).value();
  }();
  return vocabulary;
}

// Reduces a language name to one of the two that the vocabulary is keyed by. The comparison is
// exact: "ja" gives "ja", while "en", "JA" and an empty name all give "en". Both results are
// string literals, so the view never depends on the argument's lifetime. The lookups below and the
// summary's end markers go through this function, which keeps titles, labels and markers in the
// same language.
std::string_view vn3_label_language(std::string_view language) {
  return language == "ja" ? "ja" : "en";
}

// Both versions must match within one pair, as text and not as numbers. Generator "1.11" with
// licence "1.10" is listed; "1.11" with "1.11" is not, although each string occurs in the list,
// and "1.1" does not equal "1.10". An empty list accepts nothing. When this returns false,
// parse_vn3_terms stops before reading any field and leaves the document "unrecognized", with the
// versions it found filled in.
bool is_listed_vn3_version(const Vocabulary& vocabulary, std::string_view generator_version,
                           std::string_view vn3_version) {
  for (const auto& pair : vocabulary.versions) {
    if (pair.generator_version == generator_version && pair.vn3_version == vn3_version) return true;
  }
  return false;
}

// The key is returned by reference into the vocabulary, so calling this with a temporary
// vocabulary would leave the reference dangling.
const std::string& vn3_term_key(const Vocabulary& vocabulary, char letter) {
  auto it = vocabulary.keys.find(std::string(1, letter));
  // A letter without a key is fatal, unlike a letter without a heading in vn3_heading: this
  // function returns a plain reference and has no way to say that there is none. The embedded
  // document has keys for A to X, so any other letter, lower case included, ends the process.
  if (it == vocabulary.keys.end()) fatal("VN3 vocabulary lacks the key of an item letter");
  return it->second;
}

std::optional<std::string_view> vn3_heading(const Vocabulary& vocabulary,
                                            std::string_view language, char letter) {
  auto lang = vocabulary.headings.find(std::string(vn3_label_language(language)));
  // A missing language and a missing letter are treated differently. Without the language no
  // heading could be looked up at all, so the vocabulary counts as unusable; a single letter may
  // well have no heading.
  if (lang == vocabulary.headings.end()) fatal("VN3 vocabulary lacks the headings of a language");
  auto it = lang->second.find(std::string(1, letter));
  // X takes this path with the embedded document, whose headings run from A to W while its keys go
  // on to X. Callers have to handle nullopt.
  if (it == lang->second.end()) return std::nullopt;
  return std::string_view(it->second);
}

const std::vector<std::string>& vn3_group_titles(const Vocabulary& vocabulary,
                                                 std::string_view language) {
  auto it = vocabulary.groups.find(std::string(vn3_label_language(language)));
  // Nine titles are required although only eight groups have summary letters: the ninth, the
  // special note, marks where group VW ends. Checking the size here lets read_vn3_summary ask for
  // the indexes 0 to 8 without a test of its own. The end() test has to come first, since
  // it->second may not be read without an entry.
  if (it == vocabulary.groups.end() || it->second.size() < 9) {
    fatal("VN3 vocabulary lacks the group titles of a language");
  }
  return it->second;
}

// Gives the main title first and then its variants. For index 4 in English that is
// "5.Distributionandredistribution" followed by "5.Redistributionanddistribution"; in Japanese,
// which has no variants, it is the title alone. The summary reader takes whichever printing occurs
// earliest in the text, so the order of this list does not affect what it finds.
std::vector<std::string_view> vn3_group_title_printings(const Vocabulary& vocabulary,
                                                        std::string_view language,
                                                        std::size_t index) {
  // Titles 0 to 8 are certain to exist after the check in vn3_group_titles; at() throws for an
  // index beyond the list. The title is bound by reference because the view stored next must point
  // into the vocabulary and not into a local copy.
  const std::string& title = vn3_group_titles(vocabulary, language).at(index);
  std::vector<std::string_view> printings{title};
  // Variants are optional at each of three levels: the whole table, the language and the single
  // title. Where one is lacking, the main title alone is returned, so a vocabulary without
  // "groupVariants" still works.
  if (!vocabulary.group_variants) return printings;
  auto lang = vocabulary.group_variants->find(std::string(vn3_label_language(language)));
  if (lang == vocabulary.group_variants->end()) return printings;
  // The lookup uses the full title, number included, and not the group index. Changing a title
  // under "groups" without changing its key here would silently drop the variants.
  if (auto variants = lang->second.find(title); variants != lang->second.end()) {
    printings.insert(printings.end(), variants->second.begin(), variants->second.end());
  }
  return printings;
}

// Works for the letters that have a place in the language's list: A is index 0 and W is index 22,
// the last in the embedded lists. X has no summary label there and would end the process; the
// summary reader asks only for the letters in kVn3GroupLetters, which stop at W.
std::optional<std::string_view> vn3_summary_label(const Vocabulary& vocabulary,
                                                  std::string_view language, char letter) {
  auto it = vocabulary.summary_labels.find(std::string(vn3_label_language(language)));
  // For a letter before 'A' the difference is negative and wraps to a huge index: '@' gives -1,
  // the largest size_t. The value does no harm, since the test below ends the process before the
  // index is used.
  const auto index = static_cast<std::size_t>(letter - 'A');
  if (it == vocabulary.summary_labels.end() || letter < 'A' || index >= it->second.size()) {
    fatal("VN3 vocabulary lacks the summary label of an item letter");
  }
  // Bound by reference, because the returned view points into this string; a view of a local copy
  // would dangle as soon as the function returned.
  const auto& label = it->second[index];
  // A null label keeps its place in the list, so the letters after it still find theirs.
  // read_vn3_summary treats nullopt like a label that is not in the text, which makes the letter's
  // whole group unknown.
  if (!label) return std::nullopt;
  return std::string_view(*label);
}

}  // namespace kiv::acquisition
