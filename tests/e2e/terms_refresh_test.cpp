// The terms refresh through the built binary: a product page linking a
// Google Drive terms sheet is observed, "terms.refreshProduct" fetches the
// sheet from a loopback HTTPS server that "KIV_NETWORK_FIXTURE" routes the
// terms hosts to, and "terms.getProduct" shows the parsed document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/unicode.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/network_fixture_file.hpp"
#include "e2e/serving_provider.hpp"
#include "support/marketplace_pages.hpp"
#include "support/pdf_writer.hpp"
#include "support/program_path.hpp"
#include "support/tls_loopback_server.hpp"
#include "support/vn3_sheet_pdf.hpp"
#include "support/vn3_sheets.hpp"

namespace terms_refresh_e2e_test {

using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::LibraryMachine;
namespace ts = kiv::test_support;

// An English sheet with items A and B only.
std::string terms_sheet_pdf() {
  ts::Vn3Sheet sheet;
  sheet.summary = false;
  sheet.letters = "AB";
  sheet.answers = {{'A', "Permitted"}, {'B', "Prohibited"}};
  sheet.hashtags = "#MofuAvatar";
  std::string text = ts::build_vn3_sheet(sheet, kiv::acquisition::shared_vn3_vocabulary());
  // The closing sentence is wider than the page, whose edge would cut it in
  // the extracted text: it goes on two lines.
  text.replace(text.find(" based on"), 1, "\n");
  return ts::make_text_pdf({text});
}

std::string with(const std::string& kind, const Value& params, const std::string& command_id = "") {
  std::string extra = R"(,"kind":")" + kind + "\"";
  if (!command_id.empty()) extra += R"(,"commandId":")" + command_id + "\"";
  return extra + R"(,"params":)" + kiv::json::write_compact(params);
}

// What one refresh of booth:700 gave: the task's completion event, the
// product's terms detail, the use checks asked for and the requests the
// loopback server saw.
struct Refreshed {
  Value completed;
  Value detail;
  std::vector<Value> checks;
  std::vector<ts::TlsRequest> requests;
};

// Observes booth:700 with a description linking one Drive file per entry of
// `files` (id, PDF), which a loopback server behind the network fixture
// serves, refreshes its terms through the built program, reads them back and
// checks each of `presets` against them.
void refresh_product_serving(const std::vector<std::pair<std::string, std::string>>& files, Refreshed& out,
                             const std::vector<std::string>& presets = {}) {
  const std::vector<std::string> hosts{"drive.usercontent.google.com", "docs.google.com"};
  ts::TlsLoopbackServer server(hosts, [&](const ts::TlsRequest& r) {
    for (const auto& [id, pdf] : files) {
      if (r.target == "/download?id=" + id + "&export=download") return ts::TlsReply{.status = 200, .body = pdf};
    }
    return ts::TlsReply{404};
  });
  LibraryMachine machine;
  const auto ca = machine.dir.path() / "ca.pem";
  ts::write_text(ca, server.ca_pem());
  ts::write_text(machine.dir.path() / "network.json", kiv::test::network_fixture_text(server.port(), ca, hosts));
  auto environment = machine.environment();
  environment.push_back("KIV_NETWORK_FIXTURE=" + (machine.dir.path() / "network.json").string());
  EnvironmentProvider provider(machine.tasks(), environment);

  std::string links;
  for (const auto& [id, pdf] : files) links += "<p>Terms: https://drive.google.com/file/d/" + id + "/view</p>";
  const Value observe{
      {"schemaVersion", "0.1"},
      {"productId", "booth:700"},
      {"format", "html"},
      {"sourceUrl", "https://booth.pm/ja/items/700"},
      {"body", ts::marketplace_pages::page(
                   "<div id=items data-product-id=\"700\"><article><div class=\"js-market-item-detail-description "
                   "description\">" + links + "</div></article></div>")},
      {"fetchedAt", "2026-01-01T00:00:00Z"}};
  const Value observed = provider.call("o", "catalog.observeProduct", with("command", observe, "c-observe"));
  ASSERT_EQ(observed["ok"], true) << observed.dump();

  const Value product{{"schemaVersion", "0.1"}, {"productId", "booth:700"}};
  const Value accepted = provider.call("r", "terms.refreshProduct", with("command", product, "c-refresh"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  const auto events = provider.events_until("task.completed", task_id, std::chrono::seconds(60));
  ASSERT_FALSE(events.empty());
  out.completed = events.back();

  out.detail = provider.call("g", "terms.getProduct", with("query", product));
  ASSERT_EQ(out.detail["ok"], true) << out.detail.dump();
  ASSERT_EQ(out.detail["value"]["sources"].size(), files.size()) << out.detail.dump();
  for (const std::string& preset : presets) {
    const Value use{{"schemaVersion", "0.1"}, {"presetId", preset}, {"productIds", Value::array({"booth:700"})}};
    const Value check = provider.call("u-" + preset, "terms.checkUse", with("query", use));
    ASSERT_EQ(check["ok"], true) << check.dump();
    out.checks.push_back(check["value"]);
  }
  out.requests = server.requests();
  provider.finish();
}

void refresh_product_serving(const std::string& pdf, Refreshed& out) {
  refresh_product_serving({{"TermsSheet_1", pdf}}, out);
  if (!::testing::Test::HasFatalFailure()) {
    EXPECT_EQ(out.detail["value"]["sources"][0]["googleFileId"], "TermsSheet_1");
  }
}

TEST(TermsRefreshEndToEnd, RefreshFetchesTheSheetFromTheLoopbackServer) {
  Refreshed refreshed;
  refresh_product_serving(terms_sheet_pdf(), refreshed);
  if (HasFatalFailure()) return;
  // Parsed with warnings: the sheet has no summary table and no items C to W.
  ASSERT_EQ(refreshed.completed["state"], "succeeded_with_warnings") << refreshed.completed.dump();
  EXPECT_EQ(refreshed.completed["payload"]["parsedDocuments"], 1) << refreshed.completed.dump();

  const Value& document = refreshed.detail["value"]["sources"][0]["document"];
  ASSERT_TRUE(document.is_object()) << refreshed.detail.dump();
  EXPECT_EQ(document["status"], "parsed");
  EXPECT_EQ(document["vn3Version"], "1.10");
  std::vector<std::pair<std::string, std::string>> items;
  for (const Value& item : document["items"]) {
    if (item["item"] == "A" || item["item"] == "B") {
      items.emplace_back(item["item"].get<std::string>(), item["value"].get<std::string>());
    }
  }
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"A", "permitted"}, {"B", "prohibited"}}))
      << document.dump();

  // The request went to the loopback server, as the program sends it.
  ASSERT_EQ(refreshed.requests.size(), 1u);
  EXPECT_EQ(refreshed.requests[0].host, "drive.usercontent.google.com");
  EXPECT_EQ(refreshed.requests[0].user_agent, "KIV-VN3-terms/1");
}

// The synthetic Japanese sheet of the shared fixtures, laid out as recent
// generators print it (two-column summary, zero width spaces after markers
// and headings): every item A to W is read, and the summary agrees.
TEST(TermsRefreshEndToEnd, RealSheetLayoutGivesEveryItem) {
  if (!ts::program_on_path("pdftotext") || !ts::program_on_path("pdfinfo")) {
    GTEST_SKIP() << "poppler-utils are needed (scripts/setup-deps.sh)";
  }
  Refreshed refreshed;
  refresh_product_serving(
      ts::vn3_sheet_pdf(ts::vn3_synthetic_sheet_text("ja"), ts::Vn3SheetLayout{.zero_width_spaces = true}),
      refreshed);
  if (HasFatalFailure()) return;
  EXPECT_EQ(refreshed.completed["state"], "succeeded") << refreshed.completed.dump();

  const Value& document = refreshed.detail["value"]["sources"][0]["document"];
  ASSERT_TRUE(document.is_object()) << refreshed.detail.dump();
  EXPECT_EQ(document["status"], "parsed");
  EXPECT_EQ(document["language"], "ja");
  EXPECT_EQ(document["warnings"], Value::array()) << document.dump();
  std::string values;
  for (const Value& item : document["items"]) {
    if (item["item"] == "X") continue;
    values += item["item"].get<std::string>() + "=" + item["value"].get<std::string>() + " ";
    EXPECT_TRUE(item["summaryRawText"].is_string()) << item.dump();
  }
  EXPECT_EQ(values,
            "A=permitted B=contact_licensor C=permitted D=prohibited E=permitted F=permitted G=permitted "
            "H=prohibited I=permitted J=permitted K=prohibited L=permitted M=prohibited N=contact_licensor "
            "O=permitted P=permitted Q=prohibited R=prohibited S=permitted T=permitted U=permitted V=permitted "
            "W=prohibited ");
}

// A product whose description links the generator's four sheets: the
// Japanese and English ones (in the generator's summary layout) are read,
// the Korean and Chinese ones kept as translations, so the product's terms
// are "parsed" and a use check decides as the Japanese sheet says.
TEST(TermsRefreshEndToEnd, TranslationsBesideTheJapaneseSheetLeaveItsTermsDeciding) {
  if (!ts::program_on_path("pdftotext") || !ts::program_on_path("pdfinfo")) {
    GTEST_SKIP() << "poppler-utils are needed (scripts/setup-deps.sh)";
  }
  const auto translation_pdf = [](const std::string& language) {
    std::vector<ts::PlacedText> page;
    double y = 800;
    const std::string text = ts::vn3_translation_sheet_text(language);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      page.push_back(ts::PlacedText{40, y, 8, kiv::common::decode_utf8_lossy(text.substr(at, end - at))});
      y -= 11;
      at = end + 1;
    }
    return ts::make_placed_text_pdf({page});
  };
  Refreshed refreshed;
  refresh_product_serving({{"Sheet_1_ja", ts::vn3_sheet_pdf(ts::vn3_synthetic_sheet_text("ja"))},
                           {"Sheet_2_en", ts::vn3_sheet_pdf(ts::vn3_synthetic_sheet_text("en"))},
                           {"Sheet_3_ko", translation_pdf("ko")},
                           {"Sheet_4_zh", translation_pdf("zh")}},
                          refreshed, {"vrchat_personal", "merchandise_publication"});
  if (HasFatalFailure()) return;
  EXPECT_EQ(refreshed.completed["state"], "succeeded") << refreshed.completed.dump();
  EXPECT_EQ(refreshed.completed["payload"]["parsedDocuments"], 2) << refreshed.completed.dump();
  EXPECT_EQ(refreshed.completed["payload"]["problemDocuments"], 0) << refreshed.completed.dump();

  const Value& detail = refreshed.detail["value"];
  EXPECT_EQ(detail["state"], "parsed") << detail.dump();
  EXPECT_EQ(detail["effectiveLanguage"], "ja");
  EXPECT_EQ(detail["warnings"], Value::array()) << detail["warnings"].dump();
  std::string sources;
  for (const Value& source : detail["sources"]) {
    sources += source["googleFileId"].get<std::string>() + " " + source["status"].get<std::string>() + " " +
               source["document"]["language"].get<std::string>() + " " +
               source["document"]["vn3Version"].get<std::string>() + "\n";
  }
  EXPECT_EQ(sources,
            "Sheet_1_ja parsed ja 1.10\nSheet_2_en parsed en 1.10\nSheet_3_ko translation ko 1.10\n"
            "Sheet_4_zh translation zh 1.10\n");

  // C and J are permitted without a condition; P is permitted for
  // recognisably modified work, Q prohibited.
  ASSERT_EQ(refreshed.checks.size(), 2u);
  const Value& personal = refreshed.checks[0]["products"][0];
  EXPECT_EQ(personal["sourceState"], "parsed");
  EXPECT_EQ(personal["decision"], "conforms") << personal.dump();
  EXPECT_EQ(personal["blockingItems"], Value::array()) << personal.dump();
  EXPECT_EQ(refreshed.checks[0]["matchingProductIds"], Value::array({"booth:700"}));
  const Value& merchandise = refreshed.checks[1]["products"][0];
  EXPECT_EQ(merchandise["decision"], "nonconforming") << merchandise.dump();
  ASSERT_EQ(merchandise["blockingItems"].size(), 1u) << merchandise.dump();
  EXPECT_EQ(merchandise["blockingItems"][0]["item"], "Q");
  EXPECT_EQ(merchandise["blockingItems"][0]["reason"], "prohibited");
  EXPECT_EQ(merchandise["conditions"][0]["condition"], "modified_distinguishable");
}

// A product's Japanese and English sheets laid out as real ones are: the
// summary's halves not lined up, so that no blank row parts its groups, and
// a note written in two scripts, its Latin lines set with wide spaces, the
// English sheet's a numbered list ("1. ...", "2. ..."). Both
// sheets are read with no warning, every preset decides as the sheets say,
// and the product lists each sheet's note once, as the creator wrote it.
TEST(TermsRefreshEndToEnd, IrregularSheetsDecideEveryPresetAndListEachNoteOnce) {
  if (!ts::program_on_path("pdftotext") || !ts::program_on_path("pdfinfo")) {
    GTEST_SKIP() << "poppler-utils are needed (scripts/setup-deps.sh)";
  }
  const std::vector<std::string> ja_note = ts::vn3_two_script_note("ja");
  const std::vector<std::string> en_note = ts::vn3_two_script_note("en", true);
  const auto sheet = [](const std::string& language, const std::vector<std::string>& note) {
    return ts::vn3_sheet_pdf(
        ts::vn3_sheet_text_with_note(ts::vn3_synthetic_sheet_text(language), note),
        ts::Vn3SheetLayout{.zero_width_spaces = true, .offset_halves = true, .spaced_note = true});
  };
  const std::vector<std::string> presets{"vrchat_personal", "vtuber_individual", "vtuber_corporate",
                                         "game_development", "outfit_for_sale",  "merchandise_publication",
                                         "adult_content"};
  Refreshed refreshed;
  refresh_product_serving({{"Sheet_1_ja", sheet("ja", ja_note)}, {"Sheet_2_en", sheet("en", en_note)}}, refreshed,
                          presets);
  if (HasFatalFailure()) return;
  EXPECT_EQ(refreshed.completed["state"], "succeeded") << refreshed.completed.dump();
  EXPECT_EQ(refreshed.completed["payload"]["parsedDocuments"], 2) << refreshed.completed.dump();

  const Value& detail = refreshed.detail["value"];
  EXPECT_EQ(detail["state"], "parsed") << detail.dump();
  EXPECT_EQ(detail["warnings"], Value::array()) << detail["warnings"].dump();
  for (const Value& source : detail["sources"]) {
    EXPECT_EQ(source["document"]["warnings"], Value::array()) << source.dump();
  }
  std::string notes;
  for (const Value& note : detail["specialNotes"]) {
    notes += note["sourceId"].get<std::string>() + " " + note["language"].get<std::string>() + ": " +
             note["text"].get<std::string>() + "\n";
  }
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  EXPECT_EQ(notes, "drive:Sheet_1_ja ja: " + joined(ja_note) + "drive:Sheet_2_en en: " + joined(en_note));

  // Each preset's decision with its findings, as the sheets' answers give
  // them: A commercial and non-profit use, B contact, C and J permitted, O
  // and P for recognisably modified work, F with content rating, Q and R
  // prohibited, S private use only.
  ASSERT_EQ(refreshed.checks.size(), presets.size());
  // A member as text: "-" when null, its JSON where it is no text (a reading
  // that went wrong shows its answer rather than ending the test).
  const auto text = [](const Value& object, const char* key) {
    if (!object.contains(key)) return object.dump();
    if (object[key].is_null()) return std::string("-");
    return object[key].is_string() ? object[key].get<std::string>() : object[key].dump();
  };
  std::string decisions;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const Value& products = refreshed.checks[i]["products"];
    if (!products.is_array() || products.empty()) {
      decisions += presets[i] + " " + refreshed.checks[i].dump() + "\n";
      continue;
    }
    const Value& product = products[0];
    decisions += presets[i] + " " + text(product, "decision");
    for (const Value& blocking : product["blockingItems"]) {
      decisions += " " + text(blocking, "item") + ":" + text(blocking, "reason");
    }
    decisions += "\n";
  }
  EXPECT_EQ(decisions,
            "vrchat_personal conforms\n"
            "vtuber_individual conforms\n"
            "vtuber_corporate contact_licensor B:contact_licensor\n"
            "game_development nonconforming R:prohibited\n"
            "outfit_for_sale nonconforming S:commercial_use_not_permitted\n"
            "merchandise_publication nonconforming Q:prohibited\n"
            "adult_content conforms\n");
}

}  // namespace terms_refresh_e2e_test
