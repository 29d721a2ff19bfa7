// Synthetic VN3 terms sheets for tests and benchmarks, written against a
// vocabulary (by default the built-in one). Sheets spread labels over lines
// and spaces as PDF text does.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/terms/vn3/vn3_vocabulary.hpp"

namespace kiv::test_support {

// One sheet's content. Answers and notes are written as given (PDF text).
struct Vn3Sheet {
  std::string language = "en";  // "en" or "ja"
  std::map<char, std::string> answers;          // A-W; default answers fill the rest
  std::map<char, std::string> summary_answers;  // default: the detailed answers
  std::optional<std::string> note;              // detailed special note; default "none"
  std::optional<std::string> summary_note;      // default: the detailed note
  std::string generator_version = "1.11";
  std::string vn3_version = "1.10";
  std::string content_title = "Sample Avatar \"Mofu\"";
  std::string licensor = "Atelier Mofu\n  contact@example.com";
  std::string credit = "Not required";
  std::string hashtags = "#MofuAvatar #モフ";
  std::string agreement = "1. 0";
  bool summary = true;   // write the summary table
  bool detailed = true;  // write the detailed-section marker
  // The items of the detailed section.
  std::string letters = "ABCDEFGHIJKLMNOPQRSTUVW";
};

// The text with a line break and spaces after its first character, as a PDF
// layout breaks labels.
inline std::string vn3_broken(std::string_view text) {
  std::size_t first = 1;
  while (first < text.size() && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) ++first;
  return std::string(text.substr(0, first)) + " \n " + std::string(text.substr(first));
}

inline std::string vn3_default_answer(const std::string& language, char letter) {
  static const char* const en[] = {"Permitted", "Prohibited", "Permitted (Content Rating is required)",
                                   "Please contact the Licensor(s)", "Not necessary, but preferred"};
  static const char* const ja[] = {"許可します", "許可しません", "許可します（ただし棲み分けはおこなうこと）",
                                   "権利者に個別に問い合わせて下さい", "不要ですがあると嬉しいです"};
  const auto index = static_cast<std::size_t>(letter - 'A') % 5;
  return language == "ja" ? ja[index] : en[index];
}

inline std::string build_vn3_sheet(
    const Vn3Sheet& sheet,
    const acquisition::Vocabulary& vocabulary = acquisition::shared_vn3_vocabulary()) {
  const bool ja = sheet.language == "ja";
  const std::string lang = ja ? "ja" : "en";
  auto answer = [&](char letter) {
    auto it = sheet.answers.find(letter);
    return it != sheet.answers.end() ? it->second : vn3_default_answer(lang, letter);
  };
  auto summary_answer = [&](char letter) {
    auto it = sheet.summary_answers.find(letter);
    return it != sheet.summary_answers.end() ? it->second : answer(letter);
  };
  const std::string note = sheet.note.value_or(ja ? "なし" : "None.");
  const std::string summary_note = sheet.summary_note.value_or(note);
  const auto& groups = vocabulary.groups.at(lang);
  static constexpr std::string_view kLetters[8] = {"AB", "CDE", "FGH", "IJKL", "MN", "OPQR", "STU", "VW"};

  std::string out = ja ? "VN3ライセンス 利用規約\n" : "VN3 License Terms of Use\n";
  if (sheet.summary) {
    for (std::size_t g = 0; g < 8; ++g) {
      out += vn3_broken(groups[g]) + "\n";
      for (char letter : kLetters[g]) {
        out += std::string(1, letter) + " " +
               vn3_broken(*vocabulary.summary_labels.at(lang)[static_cast<std::size_t>(letter - 'A')]) + "\n";
      }
      for (char letter : kLetters[g]) out += summary_answer(letter) + "\n";
    }
    out += vn3_broken(groups[8]) + "\nX " + (ja ? "特記事項" : "Special note") + "\n" + summary_note + "\n";
  }
  if (sheet.detailed) out += ja ? "個別条件\n" : "Terms for particular cases\n";
  out += ja ? "１．許諾対象データ\n" : "1. The Digital Content to be licensed\n";
  out += sheet.content_title + "\n";
  out += ja ? "2. 利用条件\n" : "2. Conditions of use\n";
  for (char letter : sheet.letters) {
    out += std::string(1, letter) + ". " + vn3_broken(vocabulary.headings.at(lang).at(std::string(1, letter))) +
           "\n" + answer(letter) + "\n";
  }
  out += ja ? "3. 特記事項\nX. 特記事項\n" : "3. Special note\nX. Special note\n";
  out += note + "\n";
  out += ja ? "4. 権利者および権利者への問い合わせ先\n" : "4. Licensor(s) and their contact information\n";
  out += sheet.licensor + "\n";
  out += ja ? "5. クレジット表記\n" : "5. Credit notation\n";
  out += sheet.credit + "\n";
  out += ja ? "6. 推奨するハッシュタグ\n" : "6. Recommended hashtags\n";
  out += sheet.hashtags + "\n";
  out += ja ? "7. 許諾期間および許諾の変更等\n" : "7. License period and modification of the license\n";
  out += ja ? "期間の定めなし\n" : "No fixed period.\n";
  out += ja ? "8. 利用規約のバージョン\n" : "8. Version of this Agreement\n";
  out += sheet.agreement + "\n";
  if (ja) {
    out += "この利用規約は、VN3ライセンスVer." + sheet.vn3_version +
           "に準拠したVN3ライセンス利用規約ジェネレータVer." + sheet.generator_version +
           "で作成されています。\n";
  } else {
    out += "This Agreement was created by VN3 license generator version " + sheet.generator_version +
           " based on the VN3 license version " + sheet.vn3_version + "\n";
  }
  return out;
}

// A Korean ("ko") or Chinese ("zh", its traditional part followed by its
// simplified one) sheet as the generator writes them since licence 1.10:
// our own lines in place of the summary and the short list, and the
// generator's closing line (Korean: the licence version, then the
// generator's; Chinese: the licence version alone).
inline std::string vn3_translation_sheet_text(const std::string& language,
                                              const std::string& vn3_version = "1.10",
                                              const std::string& generator_version = "1.11") {
  if (language == "ko") {
    return "VN3 라이센스 이용규약 (시험용)\n1. 이용 주체\nA 개인 이용\n허가합니다\n"
           "이 이용규약은 VN3라이센스 Ver." + vn3_version + "에 준거한 VN3라이센스 이용규약 제네레이터 Ver." +
           generator_version + "을 이용하여 시험 작가 가 작성하였습니다.\n";
  }
  return "VN3授權協議使用規約（測試用）\n1. 使用目的\nA 個人使用\n"
         "此使用規約乃根據VN3授權協議Ver. " + vn3_version + "，使用VN3授權協議生成器，由測試作者製作。\n"
         "VN3授权协议使用规约（测试用）\n1. 使用目的\nA 个人使用\n"
         "此使用规约乃根据VN3授权协议Ver. " + vn3_version + "，使用VN3授权协议生成器，由测试作者制作。\n";
}

}  // namespace kiv::test_support
