// Writes the seed corpora of the fuzz targets: small valid inputs made with
// the records, builders and sheets the tests use, plus a few near misses.
// Usage: fuzz_make_seeds <corpus folder>   (normally fuzz/corpus)
// Existing seeds of the same name are replaced; other files (the inputs of
// faults found) are left alone.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/bridge_records.hpp"
#include "orchestrator/records/build_records.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/production_run_fixtures.hpp"
#include "orchestrator/yox_recipe/recipe_fixtures.hpp"
#include "share_image_seeds.hpp"
#include "support/marketplace_pages.hpp"
#include "support/unitypackage_builder.hpp"
#include "support/vn3_sheets.hpp"
#include "support/zip_builder.hpp"

namespace make_seeds {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;

// A seed's name comes from its place in the list: the first one for "json" becomes json/seed-0.
// Inserting in the middle therefore shifts the content of the later names, and shortening a list
// leaves the higher numbers of an earlier run on disk.
void write_seeds(const fs::path& corpus, const std::string& target, const std::vector<std::string>& seeds) {
  const fs::path folder = corpus / target;
  fs::create_directories(folder);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    // Binary mode keeps line ends and NUL bytes as given, and truncation drops the old tail when a
    // new seed is shorter than the file it replaces.
    std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
    out << seeds[i];
  }
}

// Returns the whole file, NUL bytes included. A file that cannot be opened gives an empty string
// rather than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> json_seeds() {
  return {R"({"a":[1,-2,2.5,-0.0,1e300,18446744073709551615,"x\u00e9\ud83d\ude00"],"b":{"c":null,"d":true}})",
          "[]", " \"text\" ", R"({"a":1,"a":{"b":2,"b":3}})", "[[[[[[[[[[{}]]]]]]]]]]",
          "{\n  \"pretty\": [\n    1,\n    false\n  ]\n}\n", R"({"a":1,})", "\xef\xbb\xbf{}"};
}

// Aims at the parts of a URL that normalising changes: a default port, dot segments (/a/./b/../c
// comes down to /a/c), percent-encoded dots, backslashes, surrounding white space, and short or
// hexadecimal IPv4 hosts.
std::vector<std::string> url_seeds() {
  return {"https://user:pw@Example.COM:443/a/./b/../c?q=1&r=%zz#frag",
          "http://192.168.0.1/",
          "http://[::1]:8080/x",
          "http://[1:0:0:0:0:ffff:c0a8:1]/",
          "http://0x7f.1/",
          "https://example.com/%2e%2E/a/%2e",
          " \thttp://a.b/\n ",
          "HTTP:\\\\exa%41mple.com\\path with space",
          "https://booth.pm/ja/items/12345?x=\xe3\x81\x82",
          "ftp://example.com/"};
}

// Covers comparators, caret, tilde, hyphen, wildcard and || forms, with odd spacing such as ">
// =1.2.3". By npm's rules ^0.2.3 stays below 0.3.0, while ^3.1.x reaches up to 4.0.0, so a caret
// on a zero major version is a case of its own.
std::vector<std::string> version_range_seeds() {
  return {"1.2.3", ">=1.2.3 <2.0.0", "^0.2.3", "~1.2", "~>1.2.3", "1.2 - 2.3.4", "1.x || >=3.0.0-beta.1",
          "*", "", "=v1.2.3", "< 3.10.X", "1.2.3-beta.1+build.5", "^3.1.x", "> =1.2.3"};
}

// The line ends are separate ordinary literals because \n inside a raw string would be a backslash
// and an n. Adjacent literals join, so the frames f5 and f6 form one seed of two lines; a comma
// between them would split it. The other seeds vary the array form, a CRLF ending, another
// contract version without a request id, and a repeated frameId followed by a line that is not
// JSON.
std::vector<std::string> frame_seeds() {
  return {
      R"({"frameVersion":"0.1","frameId":"f1","kind":"handshake"})" "\n",
      R"(["0.1","f2","request",{"contractVersion":"0.1","requestId":"r1","correlationId":"c1","method":"terms.list"}])" "\n",
      R"({"frameVersion":"0.1","frameId":"f3","kind":"request","payload":{"contractVersion":"0.1","requestId":"r2","method":"environment.checkNetwork","params":{}}})" "\r\n",
      R"({"frameVersion":"0.1","frameId":"f4","kind":"request","payload":{"contractVersion":"0.2","method":"project.list"}})" "\n",
      R"({"frameVersion":"0.1","frameId":"f5","kind":"request","payload":{"contractVersion":"0.1","requestId":"r3","method":"packages.list","params":{"projectPath":"C:\\p"}}})" "\n"
      R"({"frameVersion":"0.1","frameId":"f6","kind":"request","payload":{"contractVersion":"0.1","requestId":"r4","method":"environment.startPlay","params":{}}})" "\n",
      R"({"frameVersion":"0.1","frameId":"f7","kind":"request","payload":{"contractVersion":"0.1","requestId":"r5","method":"environment.unityLicense"}})" "\n",
      R"({"frameVersion":"0.1","frameId":"","kind":"x","frameId":"y"})" "\n" "not json\n",
  };
}

// Each seed is one leading byte, 0 to 3, followed by the text of a different record: a state name,
// an error, a cancellation result and a command receipt. The byte and the record after it must
// stay paired.
std::vector<std::string> task_record_seeds() {
  orch::AppErrorV1 error;
  error.code = "kiv.task.failed";
  error.message_key = "errors.task.failed";
  error.category = orch::ErrorCategory::Validation;
  error.correlation_id = "corr-1";
  // The error is moved into the call, so the result has to be assigned back before the next
  // parameter is added. One number and one string cover two kinds of parameter value.
  error = orch::app_error_with_param(std::move(error), "count", orch::ParamValue{2.5});
  error = orch::app_error_with_param(std::move(error), "path", orch::ParamValue{std::string("C:\\a")});
  orch::StoredCancellationResult cancelled{"task-1", 4, orch::TaskState::Running, orch::CancellationOutcome::Requested};
  orch::CommandAcceptedV1 receipt;
  receipt.task_id = "demo-1";
  // The length argument is needed: without it the string would stop at the NUL and lose its
  // leading byte.
  return {std::string("\x00", 1) + "waiting_for_input",
          "\x01" + orch::write_app_error_json(error),
          "\x02" + orch::serialize_stored_cancellation_result(cancelled),
          "\x03" + kiv::json::write_compact(orch::command_accepted_to_json_value(receipt))};
}

// Gives one filled record in pretty form and one default record in compact form, so set and unset
// fields as well as both layouts are present.
std::vector<std::string> build_record_seeds() {
  orch::BuildRecordV01 record;
  record.schema_version = "0.1";
  record.record_id = "build-1";
  record.task_id = "task-1";
  record.snapshot = orch::BuildSnapshotEvidenceV01{"snap-1", true, true, false};
  orch::BridgeJobEvidenceV01 job;
  job.command_id = "cmd-1";
  job.operation = "import";
  job.status = "succeeded";
  job.changed_paths = {"Assets/A.prefab"};
  job.diagnostics = {{"kiv.bridge.warn", orch::DiagnosticSeverity::Warning, "message"}};
  record.bridge_jobs = {job};
  record.project_identity = "identity";
  return {kiv::json::to_pretty(record), kiv::json::to_compact(orch::BuildRecordV01{})};
}

std::vector<std::string> bridge_result_seeds() {
  orch::UnityResult result;
  result.schema_version = 1;
  result.command_id = "cmd-1";
  result.status = orch::UnityResultStatus::Succeeded;
  result.changed_paths = {"Assets/A.prefab"};
  result.diagnostics = {{"kiv.bridge.info", orch::DiagnosticSeverity::Info, "done"}};
  // The keys are out of alphabetical order and the array mixes an integer, a fraction and a
  // string, so a reader or writer that reorders members or changes number kinds has something to
  // act on.
  result.data = kiv::json::Value::parse(R"({"b":1,"a":{"z":1},"c":[1,1.5,"x"]})");
  orch::UnityStepReceipt step;
  step.kind = "lighting";
  step.status = orch::UnityStepStatus::Executed;
  step.warning = "w";
  result.steps = {step};
  result.replayed = false;
  result.snapshot_id = "snap-1";
  return {kiv::json::to_pretty(result), kiv::json::to_compact(orch::UnityResult{})};
}

// The sheets differ in one respect at a time from the default: the language, then a missing
// summary together with a note. The last seed is a translation sheet's text.
std::vector<std::string> vn3_seeds() {
  kiv::test_support::Vn3Sheet en;
  kiv::test_support::Vn3Sheet ja;
  ja.language = "ja";
  kiv::test_support::Vn3Sheet bare;
  bare.summary = false;
  bare.note = "Commercial use needs a credit.";
  return {kiv::test_support::build_vn3_sheet(en), kiv::test_support::build_vn3_sheet(ja),
          kiv::test_support::build_vn3_sheet(bare), kiv::test_support::vn3_translation_sheet_text("zh")};
}

// Layout text as `pdftotext -fixed` writes it: two columns under a heading,
// one space apart on one row, narrow cells side by side, Japanese text, a
// last page without its form feed, and a summary group (its title on its
// row, wrapped labels in cells, its answers in a band below).
std::vector<std::string> pdf_layout_text_seeds() {
  std::string columns = "Heading across the page and more\n\n";
  for (int row = 0; row < 6; ++row) {
    // Row 2 is the narrow case: its left text has 19 characters, leaving a gap of one space, while
    // "L0 left" has 7 and leaves 13.
    const std::string left = row == 2 ? "L2 the longest left" : "L" + std::to_string(row) + " left";
    // Padding to 20 characters starts the right column at the same place in each row. The left
    // text must not exceed 20 characters, since the subtraction is unsigned and would wrap to a
    // huge count.
    columns += left + std::string(20 - left.size(), ' ') + "R" + std::to_string(row) + " right\n";
  }
  std::string cells = "6. Use on media and other products\n";
  for (int row = 0; row < 3; ++row) {
    const std::string n = std::to_string(row);
    cells += "O" + n + " cell     P" + n + " cell     Q" + n + " cell\n";
  }
  cells += "R Integration into software\n";
  // The spaces inside these literals are the data: they place labels and answers under their
  // columns, so re-indenting them changes the layout being tested.
  const std::string group =
      "1. Main purpose of using the content       6. Media\n"
      "   A Personal      B Corporate              O Use in   P Use in\n"
      "      Use             Use                    video     books\n\n"
      "   Permitted       Please contact           Permitted  Prohibited\n"
      "                    the Licensor\n";
  // In the Japanese seed two form feeds in a row make an empty page between the first page and the
  // unended one.
  return {columns + "\f", cells + "\f",
          "1. 利用主体        6. メディア\n"
          "A\u200b 個人利用        O 映像作品\n"
          "対象を限定しての公開を許可で 許可しません\n\f\f"
          "unended   page",
          group + "\f"};
}

// Full-width letters, half-width katakana, a circled digit and ligatures are characters that
// Unicode compatibility normalisation rewrites. The last seed holds the byte 0xFF, which never
// occurs in UTF-8.
std::vector<std::string> terms_text_seeds() {
  return {"Ａｂｃ　ｄｅｆ\n①\u3000ﾊﾝｶｸ ｶﾀｶﾅ", "A. Heading\r\n B . label\tanswer", "\xe2\x80\xa8\xef\xbc\xa1",
          "ﬁ ﷺ ㌀", std::string("bad \xff utf8")};
}

std::vector<std::string> zip_seeds(const fs::path& scratch) {
  using kiv::test_support::ZipMember;
  const std::vector<ZipMember> plain{{"Assets/", "", ZipMember::Type::Directory},
                                     {"Assets/a.txt", "hello"},
                                     {"package.unitypackage", std::string(300, 'x')}};
  // Member names that would leave or confuse an extraction folder: a parent step, a drive path,
  // empty and dot segments, and a symbolic link.
  const std::vector<ZipMember> hostile{{"../escape.txt", "x"},
                                       {"C:\\abs.txt", "x"},
                                       {"a/./b//c.txt", "x"},
                                       {"link", "target", ZipMember::Type::Symlink}};
  // The first name is not UTF-8, because 0x82 is a continuation byte and cannot begin a character;
  // the second name is.
  const std::vector<ZipMember> names{{"\x82\xa0.txt", "cp437 or shift-jis bytes"}, {"日本語/ファイル.txt", "utf-8"}};
  (void)scratch;
  // The last two seeds are bare path names, not archives.
  return {kiv::test_support::make_zip(plain), kiv::test_support::make_zip(hostile),
          kiv::test_support::make_zip(names), "Assets\\..\\x", "\x80\x81\xfe name"};
}

std::vector<std::string> unity_package_seeds(const fs::path& scratch) {
  using kiv::test::PackageEntry;
  // The builder writes to a path, so the package is read back into memory before the next call
  // reuses the same file name.
  auto build = [&](const std::vector<PackageEntry>& entries, kiv::test::PackageOptions options) {
    const fs::path file = scratch / "seed.unitypackage";
    kiv::test::write_unity_package(file, entries, options);
    return read_file(file);
  };
  auto one = kiv::test::asset_entries("0123456789abcdef0123456789abcdef", "Assets/Outfit/A.prefab\n00");
  auto packages = kiv::test::asset_entries("fedcba9876543210fedcba9876543210", "Packages/com.x/y.cs");
  auto escape = kiv::test::asset_entries("../up", "Assets\\..\\x.cs");
  // Works on a copy, so `one` keeps its entries for the builds that use it without the link.
  std::vector<PackageEntry> links = one;
  links.push_back({"0123456789abcdef0123456789abcdef/link", "", PackageEntry::Type::Symlink, "/etc/passwd"});
  kiv::test::PackageOptions ustar;
  ustar.dialect = kiv::test::TarDialect::Ustar;
  kiv::test::PackageOptions gnu;
  gnu.dialect = kiv::test::TarDialect::Gnu;
  kiv::test::PackageOptions plain_tar;
  // With the same entries as the first seed, this one differs only in being a tar without the gzip
  // layer.
  plain_tar.gzip = false;
  return {build(one, {}), build(one, ustar), build(packages, gnu), build(escape, {}), build(links, {}),
          build(one, plain_tar)};
}

// "\0*", a little-endian count and a payload: the html target repeats the
// payload that many times.
std::string repeated(std::uint16_t count, const std::string& payload) {
  // The length 2 keeps the leading NUL in the string. The low byte of the count goes first: 4097
  // is 0x1001 and is written as 0x01, 0x10.
  return std::string("\0*", 2) + static_cast<char>(count & 0xFF) + static_cast<char>(count >> 8) + payload;
}

// "\0+", a count and a payload: repeated the same way up to the size limit.
std::string repeated_to_limit(std::uint16_t count, const std::string& payload) {
  // Only the marker at index 1 changes; the count and payload keep their places.
  std::string out = repeated(count, payload);
  out[1] = '+';
  return out;
}

std::vector<std::string> html_seeds() {
  namespace pages = kiv::test_support::marketplace_pages;
  // Mixes a quoted marketplace link with nested markup, an unquoted relative link, a link to
  // another host, and list items without end tags.
  const std::string description =
      "<p>Needs <a href=\"https://booth.pm/ja/items/2\"><b>Shader</b> pack</a><br>and "
      "<a href=/items/3>base</a> <a href=\"https://example.com/terms\">terms</a></p><ul><li>one<li>two</ul>";
  const std::string json_ld = R"({"@type":"Product","name":"LD","offers":[{"priceCurrency":"JPY","price":1500,)"
                              R"("availability":"https://schema.org/InStock"}],"brand":{"url":"https://s.booth.pm"}})";
  // The two <div> seeds differ by one level of nesting. At 5 bytes a tag they expand to 20480 and
  // 20485 bytes, under the html target's 32 KiB cut, so their full depth is kept.
  std::vector<std::string> seeds = {pages::card_library_page({"1", "2", "1"}, "?page=2"),
          pages::row_library_page({{"101", "Outfit (Blue)", "Shop A", {{"123", "Avatar.unitypackage"}}},
                                   {"102", "Hair", "Shop B", {}}},
                                  "?page=2"),
          pages::empty_library_page(),
          pages::sign_in_page(),
          pages::search_page({"7", "8"}, true),
          pages::orders_page({{"1", "2024/01/01 08:59:59", {"11", "12"}}, {"2", "2024/02/30 10:00:00", {"13"}}},
                             "/orders?page=2"),
          pages::item_page("5", description, json_ld),
          "<div id=items></div><table><tr><td>x<template><b><i>y</b></i></template><svg><desc><p>z"
          "</svg><script><!--</script><textarea><b></textarea><!-- c --><![CDATA[d]]>",
          repeated(4096, "<div>"),
          repeated(4097, "<div>"),
          repeated(65535, "<p class=x>text &amp; more text, and more so that it repeats past the size limit</p>")};
  // The payload has 83 bytes, so 400 copies make 33200 and are cut at 32768: 394 whole items
  // remain and the next one breaks off inside its markup.
  seeds.push_back(repeated(400, "<li class=\"item-card x\" data-product-id=1><a href=/items/1>text &amp; more</a></li>"));
  // Pages at the size limit (a fortieth of it under the fuzzer): library
  // pages of both layouts, item pages, dense markup, and markup that the
  // parser would take seconds or gigabytes on.
  seeds.push_back(repeated_to_limit(
      65535, "<li class=\"item-card x\" data-product-id=1><a href=/items/1>text &amp; more</a></li>"));
  // The names a0 to a1999 must differ, because HTML parsing drops an attribute whose name the tag
  // already has.
  std::string attributes = "<i";
  for (int i = 0; i < 2000; ++i) attributes += " a" + std::to_string(i);
  seeds.push_back(repeated_to_limit(65535, attributes + "></i>"));
  // HTML parsing turns an end tag </p> with no open paragraph into an empty element, so these
  // four-byte tags still add nodes.
  std::string end_tags = "<rb>";
  for (int i = 0; i < 300; ++i) end_tags += "</p>";
  seeds.push_back(repeated_to_limit(4000, end_tags));
  // The formatting tags are still open when </div> comes, and HTML parsing opens such elements
  // again around later text, so the tree grows faster than the markup.
  seeds.push_back(repeated_to_limit(
      65535, "<div><b><i><u><s><em><strong><code><tt><big><small><strike><nobr><font></div><div>x</div>"));
  // A further <body> tag opens no new element; HTML parsing only offers its attributes to the
  // existing body, so this adds work without depth.
  seeds.push_back(repeated_to_limit(65535, "<body a>"));
  std::string rows;
  // Ids are spaced so that none repeats within a block: row 0 is product 100 with files 500 and
  // 501, row 1 is product 101 with 502 and 503. The second file of a row has an empty name.
  for (int i = 0; i < 8; ++i) {
    rows += pages::row_purchase({std::to_string(100 + i), "Outfit " + std::to_string(i) + " (Blue)", "Shop",
                                 {{std::to_string(500 + 2 * i), "a.zip"}, {std::to_string(501 + 2 * i), ""}}});
  }
  seeds.push_back(repeated_to_limit(65535, rows));
  seeds.push_back(repeated_to_limit(65535, pages::item_page("5", description, json_ld)));
  // In an unquoted value the slash before > belongs to the value, so the image source is /i/2/ and
  // the tag is not written as self-closing.
  seeds.push_back(repeated_to_limit(65535, "<span class=text-14><a href=/items/1 rel=next>x</a><img src=/i/2/></span>"));
  return seeds;
}

}  // namespace make_seeds

// Exits with 2 for a wrong argument count and 1 when `write_share_image_seeds` returns false.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1];
  // The process id keeps runs at the same time from sharing a scratch folder.
  const fs::path scratch = fs::temp_directory_path() / ("kiv-fuzz-seeds-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  // The target name becomes the folder below the corpus, so renaming one here leaves the old
  // folder behind.
  make_seeds::write_seeds(corpus, "json", make_seeds::json_seeds());
  make_seeds::write_seeds(corpus, "url", make_seeds::url_seeds());
  make_seeds::write_seeds(corpus, "version_range", make_seeds::version_range_seeds());
  make_seeds::write_seeds(corpus, "frame", make_seeds::frame_seeds());
  make_seeds::write_seeds(corpus, "task_record", make_seeds::task_record_seeds());
  make_seeds::write_seeds(corpus, "run_document",
                          {kiv::orchestrator::encode_run_document(production_run_fixtures::new_line()),
                           kiv::orchestrator::encode_run_document(production_run_fixtures::full_line())});
  make_seeds::write_seeds(corpus, "recipe",
                          {kiv::json::to_pretty(recipe_fixtures::full_recipe()),
                           kiv::json::to_compact(recipe_fixtures::bare_recipe())});
  make_seeds::write_seeds(corpus, "build_record", make_seeds::build_record_seeds());
  make_seeds::write_seeds(corpus, "bridge_result", make_seeds::bridge_result_seeds());
  make_seeds::write_seeds(corpus, "vn3_terms", make_seeds::vn3_seeds());
  make_seeds::write_seeds(corpus, "terms_text", make_seeds::terms_text_seeds());
  make_seeds::write_seeds(corpus, "pdf_layout_text", make_seeds::pdf_layout_text_seeds());
  make_seeds::write_seeds(corpus, "html", make_seeds::html_seeds());
  make_seeds::write_seeds(corpus, "zip", make_seeds::zip_seeds(scratch));
  make_seeds::write_seeds(corpus, "unity_package", make_seeds::unity_package_seeds(scratch));
  // The result is kept until the end so that the scratch folder is removed on failure too.
  const bool share_image_ok = make_seeds::write_share_image_seeds(corpus);
  std::error_code ignored;
  // This overload reports through the error code instead of throwing, so a failed removal does not
  // change the exit code.
  fs::remove_all(scratch, ignored);
  return share_image_ok ? 0 : 1;
}
