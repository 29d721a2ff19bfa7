// The terms refresh through the built binary: a product page linking a
// Google Drive terms sheet is observed, "terms.refreshProduct" fetches the
// sheet from a loopback HTTPS server that "KIV_NETWORK_FIXTURE" routes the
// terms hosts to, and "terms.getProduct" shows the parsed document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/network_fixture_file.hpp"
#include "e2e/serving_provider.hpp"
#include "support/marketplace_pages.hpp"
#include "support/pdf_writer.hpp"
#include "support/tls_loopback_server.hpp"
#include "support/vn3_sheets.hpp"

namespace terms_refresh_e2e_test {

using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::LibraryMachine;
namespace ts = kiv::test_support;

// An English sheet with items A and B only, whose headings the built-in
// vocabulary knows.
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

TEST(TermsRefreshEndToEnd, RefreshFetchesTheSheetFromTheLoopbackServer) {
  const std::string pdf = terms_sheet_pdf();
  const std::vector<std::string> hosts{"drive.usercontent.google.com", "docs.google.com"};
  ts::TlsLoopbackServer server(hosts, [&](const ts::TlsRequest& r) {
    if (r.target == "/download?id=TermsSheet_1&export=download") return ts::TlsReply{.status = 200, .body = pdf};
    return ts::TlsReply{404};
  });
  LibraryMachine machine;
  const auto ca = machine.dir.path() / "ca.pem";
  ts::write_text(ca, server.ca_pem());
  ts::write_text(machine.dir.path() / "network.json", kiv::test::network_fixture_text(server.port(), ca, hosts));
  auto environment = machine.environment();
  environment.push_back("KIV_NETWORK_FIXTURE=" + (machine.dir.path() / "network.json").string());
  EnvironmentProvider provider(machine.tasks(), environment);

  const Value observe{
      {"schemaVersion", "0.1"},
      {"productId", "booth:700"},
      {"format", "html"},
      {"sourceUrl", "https://booth.pm/ja/items/700"},
      {"body", ts::marketplace_pages::page(
                   "<div id=items data-product-id=\"700\"><article><div class=\"js-market-item-detail-description "
                   "description\"><p>Terms: https://drive.google.com/file/d/TermsSheet_1/view</p></div></article>"
                   "</div>")},
      {"fetchedAt", "2026-01-01T00:00:00Z"}};
  const Value observed = provider.call("o", "catalog.observeProduct", with("command", observe, "c-observe"));
  ASSERT_EQ(observed["ok"], true) << observed.dump();

  const Value product{{"schemaVersion", "0.1"}, {"productId", "booth:700"}};
  const Value accepted = provider.call("r", "terms.refreshProduct", with("command", product, "c-refresh"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  const auto events = provider.events_until("task.completed", task_id, std::chrono::seconds(40));
  ASSERT_FALSE(events.empty());
  // Parsed with warnings: the sheet has no summary table and no items C to W.
  ASSERT_EQ(events.back()["state"], "succeeded_with_warnings") << events.back().dump();
  EXPECT_EQ(events.back()["payload"]["parsedDocuments"], 1) << events.back().dump();

  const Value detail = provider.call("g", "terms.getProduct", with("query", product));
  ASSERT_EQ(detail["ok"], true) << detail.dump();
  const Value& sources = detail["value"]["sources"];
  ASSERT_EQ(sources.size(), 1u) << detail.dump();
  EXPECT_EQ(sources[0]["googleFileId"], "TermsSheet_1");
  const Value& document = sources[0]["document"];
  ASSERT_TRUE(document.is_object()) << detail.dump();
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
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, "drive.usercontent.google.com");
  EXPECT_EQ(requests[0].user_agent, "KIV-VN3-terms/1");
  provider.finish();
}

}  // namespace terms_refresh_e2e_test
