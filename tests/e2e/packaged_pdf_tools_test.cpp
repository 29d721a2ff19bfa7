// The PDF tools as the product finds them, through the built program: the
// synthetic Japanese VN3 sheet (CID-keyed text) served from a loopback HTTPS
// server is refreshed first by a provider that has no PDF tools, which names
// the missing tool in the task's warnings and stores nothing, then by one
// that has them, which reads all 23 items.
//
// On Linux the two are the built binary with PATH holding an empty folder,
// then poppler's folder. Under Wine (the Windows stage) they are the build's
// .exe, which has no tools beside it, and the .exe of a copy of the packaged
// folder (KIV_E2E_WINDOWS_PACKAGE), which has them beside it with
// poppler-data's encoding files: Wine's PATH holds only the Windows system
// folders, so the sheet can only be read through the packaged pdftotext.exe.
// The copy lies under folders named in Japanese, as the package does when a
// Windows user whose name is Japanese installs it in their own profile; its
// temporary folder (where the documents are handed to the tools) is there
// too. The packaged .exe also answers the handshake with the build identifier
// its manifest names, and the application snapshot; the manifest lists every
// file. A second copy of the sheet in a font without a Unicode map of its own
// (a predefined CMap over the Adobe-Japan1 collection) is read only through
// poppler-data's encoding files: the system's on Linux, the package's under
// Wine, found and read through the Japanese path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/network_fixture_file.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/marketplace_pages.hpp"
#include "support/pdf_writer.hpp"
#include "support/program_path.hpp"
#include "support/tls_loopback_server.hpp"
#include "support/vn3_sheet_pdf.hpp"

namespace packaged_pdf_tools_e2e_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::provider_path;
using kiv::test::provider_under_wine;
namespace ts = kiv::test_support;

// The packaged folder under test (scripts/test.sh names it), or empty.
fs::path package_folder() {
  const char* folder = std::getenv("KIV_E2E_WINDOWS_PACKAGE");
  return folder != nullptr ? fs::path(folder) : fs::path();
}

// `value`'s member `key`; null when it has none or is no object (answers
// are read through it, so an unexpected answer fails the test with its text).
Value member(const Value& value, const std::string& key) {
  return value.is_object() && value.contains(key) ? value[key] : Value();
}

std::string with(const std::string& kind, const Value& params, const std::string& command_id = "") {
  std::string extra = R"(,"kind":")" + kind + "\"";
  if (!command_id.empty()) extra += R"(,"commandId":")" + command_id + "\"";
  return extra + R"(,"params":)" + kiv::json::write_compact(params);
}

// Pages of placed text in a font that carries no Unicode map: the
// predefined CMap UniJIS-UCS2-H over Adobe-Japan1, whose codes are the
// text's UTF-16 units (every character of the sheet is in the CMap); the
// CMap's file and the collection's CID-to-Unicode table (poppler-data) give
// the text back. CIDs 1 to 95 are the proportional forms of U+0020 to U+007E.
std::string predefined_cmap_pdf(const std::vector<std::vector<ts::PlacedText>>& pages) {
  ts::PdfWriter writer;
  const int descriptor = writer.add(
      "<< /Type /FontDescriptor /FontName /KivMincho /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");
  std::string widths = "278";
  for (int cid = 2; cid <= 95; ++cid) widths += " 556";
  const int cid_font = writer.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KivMincho /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Japan1) /Supplement 6 >> /FontDescriptor " +
      std::to_string(descriptor) + " 0 R /DW 1000 /W [1 [" + widths + "]] >>");
  const int font = writer.add("<< /Type /Font /Subtype /Type0 /BaseFont /KivMincho-UniJIS-UCS2-H /Encoding "
                              "/UniJIS-UCS2-H /DescendantFonts [" +
                              std::to_string(cid_font) + " 0 R] >>");
  std::vector<std::string> contents;
  for (const auto& page : pages) {
    std::string content;
    for (const ts::PlacedText& piece : page) {
      char place[96];
      std::snprintf(place, sizeof place, "BT /F1 %.2f Tf %.2f %.2f Td <", piece.size, piece.x, piece.y);
      content += place;
      for (const char32_t cp : piece.text) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(cp));
        content += unit;
      }
      content += "> Tj ET\n";
    }
    contents.push_back(std::move(content));
  }
  return ts::detail_pdf_writer::pages_pdf(writer, contents,
                                          "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
}

// The package's manifest: its build identifier (header line) and the paths
// it lists.
struct Manifest {
  std::string build_id;
  std::set<std::string> files;
};
Manifest read_manifest(const fs::path& folder) {
  Manifest manifest;
  const std::string text = ts::read_text(folder / "MANIFEST.txt");
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::string marker = ", build ";
    if (line.starts_with("#")) {
      if (const auto at = line.find(marker); at != std::string::npos && line.ends_with("."))
        manifest.build_id = line.substr(at + marker.size(), line.size() - at - marker.size() - 1);
      continue;
    }
    manifest.files.insert(line.substr(0, line.find('\t')));
  }
  return manifest;
}

class PackagedPdfTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (provider_under_wine() && package_folder().empty())
      GTEST_SKIP() << "KIV_E2E_WINDOWS_PACKAGE names no packaged folder (scripts/test.sh sets it)";
    if (!provider_under_wine() && !ts::program_on_path("pdftotext"))
      GTEST_SKIP() << "poppler-utils are needed (scripts/setup-deps.sh)";
    fs::create_directories(empty_);
    ts::write_text(ca_, server_.ca_pem());
    ts::write_text(fixture_, kiv::test::network_fixture_text(server_.port(), provider_path(ca_), kHosts));
  }

  // A provider over the machine's stores: with or without the PDF tools.
  EnvironmentProvider provider(bool with_tools) {
    std::vector<std::string> environment = {
        "HOME=" + machine_.dir.path().string(), "LOCALAPPDATA=" + (machine_.dir.path() / "local").string(),
        "APPDATA=" + provider_path(machine_.dir.path() / "roaming"),
        "KIV_DATA_ROOT=" + provider_path(machine_.data_root), "KIV_NETWORK_FIXTURE=" + provider_path(fixture_)};
    if (!provider_under_wine()) {
      environment.push_back(with_tools ? "PATH=/usr/bin:/bin" : "PATH=" + empty_.string());
      return EnvironmentProvider(kiv::test::provider_command({"--database", provider_path(machine_.tasks())}),
                                 environment);
    }
    // Under Wine the provider's PATH is the prefix's: the Windows system
    // folders only (no WINEPATH is handed over).
    kiv::test::ProviderCommand command = kiv::test::provider_command({"--database", provider_path(machine_.tasks())});
    if (with_tools) {
      command.arguments.front() = (installed_ / "kiv-orchestrator-provider.exe").string();
      const std::string temp = provider_path(profile_ / "AppData" / "Local" / "Temp");
      environment.insert(environment.end(), {"TEMP=" + temp, "TMP=" + temp});
    }
    return EnvironmentProvider(command, environment);
  }

  // The packaged folder as a user with a Japanese name installs it: a copy
  // in their profile (whose temporary folder is there too).
  void install_package() {
    fs::create_directories(profile_ / "AppData" / "Local" / "Temp");
    fs::create_directories(installed_.parent_path());
    fs::copy(package_folder(), installed_, fs::copy_options::recursive);
  }

  // Refreshes booth:700's terms; the task's completion event.
  static Value refresh(EnvironmentProvider& provider, const std::string& command_id,
                       const std::string& product_id = "booth:700") {
    const Value product{{"schemaVersion", "0.1"}, {"productId", product_id}};
    const Value accepted = provider.call("r-" + command_id, "terms.refreshProduct", with("command", product, command_id));
    const Value task_id = member(member(accepted, "value"), "taskId");
    EXPECT_TRUE(task_id.is_string()) << accepted.dump();
    if (!task_id.is_string()) return Value();
    const auto events = provider.events_until("task.completed", task_id.get<std::string>(),
                                              kiv::test::provider_limit(std::chrono::seconds(40)));
    EXPECT_FALSE(events.empty());
    return events.empty() ? Value() : events.back();
  }

  static Value source(EnvironmentProvider& provider, const std::string& product_id = "booth:700") {
    const Value product{{"schemaVersion", "0.1"}, {"productId", product_id}};
    const Value detail = provider.call("g", "terms.getProduct", with("query", product));
    const Value sources = member(member(detail, "value"), "sources");
    EXPECT_TRUE(sources.is_array() && sources.size() == 1) << detail.dump();
    return sources.is_array() && sources.size() == 1 ? sources[0] : Value();
  }

  inline static const std::vector<std::string> kHosts{"drive.usercontent.google.com", "docs.google.com"};
  const std::string sheet_ = ts::vn3_sheet_pdf(ts::vn3_synthetic_sheet_text("ja"),
                                               ts::Vn3SheetLayout{.zero_width_spaces = true});
  const std::string cmap_sheet_ = predefined_cmap_pdf(ts::vn3_sheet_pages(ts::vn3_synthetic_sheet_text("ja")));
  ts::TlsLoopbackServer server_{kHosts, [this](const ts::TlsRequest& r) {
                                  if (r.target == "/download?id=TermsSheet_1&export=download")
                                    return ts::TlsReply{.status = 200, .body = sheet_};
                                  if (r.target == "/download?id=TermsSheet_2&export=download")
                                    return ts::TlsReply{.status = 200, .body = cmap_sheet_};
                                  return ts::TlsReply{404};
                                }};
  kiv::test::LibraryMachine machine_;
  fs::path empty_ = machine_.dir.path() / "no-tools";
  fs::path ca_ = machine_.dir.path() / "ca.pem";
  fs::path fixture_ = machine_.dir.path() / "network.json";
  // C:\Users\山田太郎 and its AppData\Local\Programs\配布.
  fs::path profile_ = machine_.dir.path() / "Users" / fs::path(u8"\u5c71\u7530\u592a\u90ce");
  fs::path installed_ = profile_ / "AppData" / "Local" / "Programs" / fs::path(u8"\u914d\u5e03");
};

TEST_F(PackagedPdfTools, MissingToolIsReportedThenTheJapaneseSheetIsRead) {
  {
    EnvironmentProvider without = provider(false);
    for (const auto& [item, file] : {std::pair{"700", "TermsSheet_1"}, std::pair{"701", "TermsSheet_2"}}) {
      const Value observe{
          {"schemaVersion", "0.1"},
          {"productId", std::string("booth:") + item},
          {"format", "html"},
          {"sourceUrl", std::string("https://booth.pm/ja/items/") + item},
          {"body", ts::marketplace_pages::page(
                       std::string("<div id=items data-product-id=\"") + item +
                       "\"><article><div class=\"js-market-item-detail-description description\"><p>Terms: "
                       "https://drive.google.com/file/d/" + file + "/view</p></div></article></div>")},
          {"fetchedAt", "2026-01-01T00:00:00Z"}};
      const Value observed =
          without.call(std::string("o") + item, "catalog.observeProduct", with("command", observe, std::string("c-") + item));
      ASSERT_EQ(member(observed, "ok"), true) << observed.dump();
    }

    const Value completed = refresh(without, "c-without");
    // A download that failed is a problem document without a warning: the
    // source's record says why.
    const Value unread = source(without);
    const Value payload = member(completed, "payload");
    EXPECT_EQ(member(completed, "state"), "succeeded_with_warnings") << completed.dump();
    EXPECT_EQ(member(payload, "problemDocuments"), 1) << completed.dump();
    const Value warnings = member(payload, "warnings");
    ASSERT_TRUE(warnings.is_array() && warnings.size() == 1) << completed.dump() << "\nsource: " << unread.dump();
    EXPECT_EQ(member(warnings[0], "code"), "pdf_tool_missing");
    EXPECT_EQ(member(warnings[0], "sourceId"), "drive:TermsSheet_1");
    EXPECT_NE(kiv::json::text_member(warnings[0], "message").find("pdftotext"), std::string::npos)
        << warnings.dump();
    EXPECT_EQ(member(unread, "document"), nullptr) << unread.dump();
    EXPECT_EQ(member(unread, "status"), "pending") << unread.dump();
    without.finish();
  }

  if (provider_under_wine()) install_package();
  EnvironmentProvider with_tools = provider(true);
  if (provider_under_wine()) {
    const Manifest manifest = read_manifest(installed_);
    std::set<std::string> present;
    for (const auto& entry : fs::recursive_directory_iterator(installed_)) {
      if (entry.is_regular_file()) present.insert(fs::relative(entry.path(), installed_).generic_string());
    }
    EXPECT_EQ(manifest.files, present);
    EXPECT_TRUE(manifest.build_id.starts_with("0.1.0")) << manifest.build_id;

    EXPECT_TRUE(with_tools.write_line(R"({"frameVersion":"0.1","frameId":"h1","kind":"handshake","payload":null})"));
    const auto [frame_id, handshake] = with_tools.next_response();
    EXPECT_EQ(frame_id, "h1");
    EXPECT_EQ(member(handshake, "providerBuildId"), manifest.build_id) << handshake.dump();
    const Value snapshot = with_tools.call("a", "application.getSnapshot", with("query", Value::object()));
    EXPECT_EQ(member(snapshot, "ok"), true) << snapshot.dump();
  }

  for (const std::string product : {"booth:700", "booth:701"}) {
    SCOPED_TRACE(product);
    const Value completed = refresh(with_tools, "c-with-" + product, product);
    EXPECT_EQ(member(completed, "state"), "succeeded") << completed.dump();
    const Value read = source(with_tools, product);
    const Value document = member(read, "document");
    ASSERT_TRUE(document.is_object()) << completed.dump() << "\nsource: " << read.dump();
    EXPECT_EQ(member(document, "status"), "parsed");
    EXPECT_EQ(member(document, "language"), "ja");
    const Value listed = member(document, "items");
    ASSERT_TRUE(listed.is_array()) << read.dump();
    std::string values;
    std::size_t items = 0;
    for (const Value& item : listed) {
      const std::string name = kiv::json::text_member(item, "item");
      if (name == "X") continue;
      ++items;
      values += name + "=" + kiv::json::text_member(item, "value") + " ";
    }
    EXPECT_EQ(items, 23u);
    EXPECT_EQ(values,
              "A=permitted B=contact_licensor C=permitted D=prohibited E=permitted F=permitted G=permitted "
              "H=prohibited I=permitted J=permitted K=prohibited L=permitted M=prohibited N=contact_licensor "
              "O=permitted P=permitted Q=prohibited R=prohibited S=permitted T=permitted U=permitted V=permitted "
              "W=prohibited ");
  }
  with_tools.finish();
}

}  // namespace packaged_pdf_tools_e2e_test
