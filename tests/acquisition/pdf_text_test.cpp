#include "acquisition/terms/pdf_text/pdf_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/program_location.hpp"
#include "support/helper_stand_in.hpp"
#include "support/pdf_writer.hpp"
#include "support/program_path.hpp"
#include "support/temp_dir.hpp"

namespace kiv::acquisition::pdf_text_test {

using pdf_text::BoundedTextSink;
using pdf_text::extract_pdf_text;
using pdf_text::PdfTextResult;
using pdf_text::PdfToolSettings;
using pdf_text::write_bounded_text;

using test_support::program_on_path;

#define PDF_TEXT_REQUIRE_TOOLS()                                                                \
  if (!program_on_path("pdfinfo") || !program_on_path("pdftotext") || !program_on_path("qpdf")) \
  GTEST_SKIP() << "poppler-utils and qpdf are needed (scripts/setup-deps.sh)"
#define PDF_TEXT_REQUIRE_POPPLER()                                 \
  if (!program_on_path("pdfinfo") || !program_on_path("pdftotext")) \
  GTEST_SKIP() << "poppler-utils are needed (scripts/setup-deps.sh)"

// Gives fixed outputs for pdfinfo (the first) and pdftotext (the second,
// when given; a crash when not), without starting anything.
class ScriptedRunner final : public orchestrator::ProcessRunner {
 public:
  std::vector<orchestrator::ProcessOutput> outputs;
  std::map<std::string, orchestrator::ChildProcessOptions> seen;  // by program
  Result<orchestrator::ProcessOutput, orchestrator::ProcessError> run_process_with_stop_check(
      const orchestrator::ChildProcessOptions& options, const orchestrator::StopCheck&) override {
    std::lock_guard lock(mutex_);
    seen[options.program.string()] = options;
    const std::size_t index = options.program.filename() == "pdfinfo" ? 0 : 1;
    if (index >= outputs.size()) return orchestrator::ProcessOutput{};
    return outputs[index];
  }

 private:
  std::mutex mutex_;
};

// The tools by their bare names, as the scripted runner knows them.
PdfToolSettings scripted_tools() {
  PdfToolSettings settings;
  settings.pdfinfo = "pdfinfo";
  settings.pdftotext = "pdftotext";
  return settings;
}

// pdftotext's layout text of pages of lines.
std::string layout_text(const std::vector<std::vector<std::string>>& pages) {
  std::string out;
  for (const auto& lines : pages) {
    for (const std::string& line : lines) out += line + "\n";
    out += "\f";
  }
  return out;
}

orchestrator::ProcessOutput exited(int code, std::string out, std::string err = {}) {
  orchestrator::ProcessOutput output;
  output.exit_code = code;
  output.stdout_text = std::move(out);
  output.stderr_text = std::move(err);
  return output;
}

std::string encrypt_with_qpdf(const std::filesystem::path& dir, const std::string& pdf, const std::string& user) {
  const auto in = dir / "plain.pdf";
  const auto out = dir / ("locked-" + std::to_string(user.size()) + ".pdf");
  std::ofstream(in, std::ios::binary) << pdf;
  orchestrator::SystemProcessRunner runner;
  orchestrator::ChildProcessOptions options = orchestrator::new_child_process_options();
  options.program = "qpdf";
  options.arguments = {"--encrypt", user, "owner-secret", "256", "--", in.string(), out.string()};
  options.run_time_limit = std::chrono::seconds(20);
  options.output_limit_bytes = 4096;
  auto ran = runner.run_process(options);
  EXPECT_TRUE(ran && ran->exit_code == 0);
  std::ifstream file(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(BoundedTextSink, AsksTheStopCheckOncePer4096BytesAndCapsAt2MiB) {
  int asked = 0;
  BoundedTextSink sink;
  sink.stop = [&] {
    ++asked;
    return false;
  };
  EXPECT_TRUE(write_bounded_text(sink, ""));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(write_bounded_text(sink, "a"));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(write_bounded_text(sink, std::string(4094, 'b')));
  EXPECT_EQ(asked, 1);  // 4095 bytes: below the next check at 4097
  EXPECT_TRUE(write_bounded_text(sink, std::string(3, 'c')));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(write_bounded_text(sink, "d"));  // length 4098 >= 4097
  EXPECT_EQ(asked, 2);
  // One write may add any amount up to the cap; exactly the cap is fine.
  EXPECT_TRUE(write_bounded_text(sink, std::string(pdf_text::kMaxPdfTextBytes - sink.text.size(), 'e')));
  EXPECT_EQ(sink.text.size(), pdf_text::kMaxPdfTextBytes);
  EXPECT_FALSE(write_bounded_text(sink, "f"));
  EXPECT_EQ(sink.failure, "text_limit");
  EXPECT_EQ(sink.text.size(), pdf_text::kMaxPdfTextBytes);
  EXPECT_FALSE(write_bounded_text(sink, ""));  // refused for good

  // Cancellation wins over the limit on the same write.
  BoundedTextSink stopping;
  stopping.stop = [] { return true; };
  EXPECT_FALSE(write_bounded_text(stopping, std::string(pdf_text::kMaxPdfTextBytes + 1, 'x')));
  EXPECT_EQ(stopping.failure, "cancelled");
  EXPECT_TRUE(stopping.text.empty());
}

TEST(PdfText, ToolOutcomesMapToCodes) {
  const std::string pdf = "%PDF-1.4 whatever";
  const std::string info_ok = "Title:   x\nPages:          3\nEncrypted:      no\n";
  struct Case {
    std::string name;
    std::vector<orchestrator::ProcessOutput> outputs;
    std::string want;  // outcome, or "=text" for the text
  };
  orchestrator::ProcessOutput crashed;
  orchestrator::ProcessOutput timed_out;
  timed_out.time_limit_reached = true;
  // A page of one word is the word, the end of its line and a form feed: two
  // bytes more.
  const std::string limit_word(pdf_text::kMaxPdfTextBytes - 2, 'a');
  orchestrator::ProcessOutput cut_short = exited(0, layout_text({{"x"}}));
  cut_short.output_truncated = true;
  const std::vector<Case> cases = {
      {"malformed",
       {exited(1, "", "Syntax Error: Couldn't find trailer dictionary")},
       "malformed_pdf"},
      {"password", {exited(1, "", "Command Line Error: Incorrect password")}, "encrypted_pdf"},
      {"empty password",
       {exited(0, "Pages: 1\nEncrypted: yes (print:yes copy:yes)\n")},
       "encrypted_pdf"},
      {"info crash", {crashed}, "malformed_pdf"},
      {"info timeout", {timed_out}, "malformed_pdf"},
      {"no pages line", {exited(0, "Title: x\n")}, "malformed_pdf"},
      {"title injects pages",
       {exited(0, "Title: a\nPages: 1\nPages: 129\nEncrypted: no\n")},
       "page_limit"},
      {"title injects small count",
       {exited(0, "Title: a\nPages: 1\nPages: 128\nEncrypted: no\n"),
        exited(0, layout_text({{"x"}}))},
       "=x\n\f"},
      {"exact limit",
       {exited(0, info_ok), exited(0, layout_text({{limit_word}}))},
       "=" + limit_word + "\n\f"},
      {"one more byte",
       {exited(0, info_ok), exited(0, layout_text({{limit_word + "b"}}))},
       "text_limit"},
      {"limit wins over failure",
       {exited(0, info_ok), exited(3, layout_text({{limit_word + "b"}}))},
       "text_limit"},
      {"layout text cut short", {exited(0, info_ok), cut_short}, "text_limit"},
      // A clean run tells the page count by its form feeds (it reads one page
      // past the limit); past the limit pdfinfo tells whether the pages or
      // form feeds in the text made them.
      {"pages past the limit",
       {exited(0, "Pages: 129\nEncrypted: no\n"),
        exited(0, layout_text(std::vector<std::vector<std::string>>(129)))},
       "page_limit"},
      {"form feeds in the text past the limit",
       {exited(0, info_ok),
        exited(0, layout_text(std::vector<std::vector<std::string>>(129, {"p"})))},
       "=" + layout_text(std::vector<std::vector<std::string>>(129, {"p"}))},
      {"failed run of a long document",
       {exited(0, "Pages: 200\nEncrypted: no\n"), exited(1, "")},
       "page_limit"},
      {"text crash", {exited(0, info_ok), crashed}, "text_extraction_failed"},
      {"text timeout", {exited(0, info_ok), timed_out}, "text_extraction_failed"},
      {"not utf-8",
       {exited(0, info_ok), exited(0, layout_text({{"ab\xff"}}))},
       "text_extraction_failed"},
      {"blank", {exited(0, info_ok), exited(0, layout_text({{}, {"\u3000"}}))}, "no_text_layer"},
      {"untrimmed", {exited(0, info_ok), exited(0, layout_text({{"規約"}}))}, "=規約\n\f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.outputs = c.outputs;
    const PdfTextResult result = extract_pdf_text(runner, scripted_tools(), pdf, [] { return false; });
    if (c.want.starts_with("=")) {
      ASSERT_TRUE(result.ok()) << result.outcome;
      EXPECT_TRUE(*result.text == c.want.substr(1));
    } else {
      EXPECT_EQ(result.outcome, c.want);
    }
  }
  // The tools run bounded, in the C locale; the first pages are also read
  // column by column. A clean run asks pdfinfo nothing.
  ScriptedRunner runner;
  runner.outputs = {exited(0, info_ok),
                    exited(0, layout_text({{"Sheet"}, {"two"}, {"three"}, {"four"}}))};
  const PdfTextResult read = extract_pdf_text(runner, scripted_tools(), pdf, {});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.text, "Sheet\n\ftwo\n\fthree\n\ffour\n\f");
  EXPECT_EQ(read.summary_text, "Sheet\n\ftwo\n\fthree\n\f");
  ASSERT_EQ(runner.seen.size(), 1u);
  const orchestrator::ChildProcessOptions& text = runner.seen.at("pdftotext");
  EXPECT_EQ(text.output_limit_bytes, pdf_text::kMaxLayoutTextBytes);
  EXPECT_EQ(text.environment.at("LANG"), "C");
  EXPECT_TRUE(text.memory_limit_bytes.has_value());
  ASSERT_EQ(text.arguments.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(text.arguments.begin(), text.arguments.begin() + 8),
            (std::vector<std::string>{"-fixed", "3", "-enc", "UTF-8", "-eol", "unix", "-q", "-upw"}));
  EXPECT_EQ(text.arguments[8].size(), 32u);  // a fresh password every run
  EXPECT_EQ(std::vector<std::string>(text.arguments.begin() + 9, text.arguments.begin() + 11),
            (std::vector<std::string>{"-l", "129"}));
  ScriptedRunner again;
  again.outputs = runner.outputs;
  ASSERT_TRUE(extract_pdf_text(again, scripted_tools(), pdf, {}).ok());
  EXPECT_NE(again.seen.at("pdftotext").arguments[8], text.arguments[8]);
  // The private input is gone afterwards.
  EXPECT_FALSE(std::filesystem::exists(text.arguments.at(11)));
}

TEST(PdfText, SignatureAndEarlyStopComeFirst) {
  ScriptedRunner runner;  // never asked
  EXPECT_EQ(extract_pdf_text(runner, scripted_tools(), "%PDF", {}).outcome, "not_pdf");
  EXPECT_EQ(extract_pdf_text(runner, scripted_tools(), "xx%PDF-1.4", {}).outcome, "not_pdf");
  EXPECT_EQ(extract_pdf_text(runner, scripted_tools(), "%PDF-garbage", [] { return true; }).outcome, "cancelled");
  EXPECT_TRUE(runner.seen.empty());
}

TEST(PdfText, RealDocumentsThroughPoppler) {
  PDF_TEXT_REQUIRE_TOOLS();
  test_support::TempDir dir;
  const std::string plain = test_support::make_text_pdf({"Hello terms", "Second page"});
  const auto none = [] { return false; };

  const PdfTextResult text = extract_pdf_text(plain, none);
  ASSERT_TRUE(text.ok()) << text.outcome;
  EXPECT_NE(text.text->find("Hello terms"), std::string::npos);
  EXPECT_LT(text.text->find("Hello terms"), text.text->find("Second page"));
  // At 12 points pdftotext sets each word apart (its spaces are wider than
  // the pitch): each is a piece of its own.
  EXPECT_EQ(text.summary_text, "Hello\nterms\n\fSecond\npage\n\f");

  const PdfTextResult japanese = extract_pdf_text(test_support::make_cid_text_pdf(U"利用規約：改変可"), none);
  ASSERT_TRUE(japanese.ok()) << japanese.outcome;
  EXPECT_NE(japanese.text->find("利用規約：改変可"), std::string::npos);

  const std::vector<std::string> pages128(128, "p");
  std::vector<std::string> pages129(129, "p");
  EXPECT_TRUE(extract_pdf_text(test_support::make_text_pdf(pages128), none).ok());
  EXPECT_EQ(extract_pdf_text(test_support::make_text_pdf(pages129), none).outcome, "page_limit");
  EXPECT_EQ(extract_pdf_text(test_support::make_image_only_pdf(2), none).outcome, "no_text_layer");
  EXPECT_EQ(extract_pdf_text("%PDF-1.4\ngarbage without objects", none).outcome, "malformed_pdf");
  EXPECT_EQ(extract_pdf_text(encrypt_with_qpdf(dir.path(), plain, "user-pass"), none).outcome, "encrypted_pdf");
  EXPECT_EQ(extract_pdf_text(encrypt_with_qpdf(dir.path(), plain, ""), none).outcome, "encrypted_pdf");

}

// The tools are looked for beside the provider, then in PATH's folders, in
// order; one that is not found or does not start is a tool outcome with a
// message, and nothing is asked of the other tool.
TEST(PdfText, ToolsFoundInOrderMissingOrUnstartable) {
  test_support::TempDir dir;
  const auto first = dir.path() / "first";
  const auto second = dir.path() / "second";
  const auto empty = dir.path() / "empty";
  for (const auto& folder : {first, second, empty}) std::filesystem::create_directories(folder);
  const std::string text_file = platform::program_file_name("pdftotext");
  test_support::write_text(second / text_file, "x");
  test_support::write_text(first / platform::program_file_name("pdfinfo"), "x");
  std::filesystem::create_directories(first / text_file);  // a folder is no program
  EXPECT_EQ(pdf_text::locate_pdf_tool("pdftotext", {"relative", first, second}), second / text_file);
  EXPECT_EQ(pdf_text::locate_pdf_tool("pdftotext", {empty}), std::nullopt);
  // The provider's own folder comes first.
  const auto folders = pdf_text::default_pdf_tool_folders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), platform::own_executable_path()->parent_path());

  const std::string pdf = "%PDF-1.4 whatever";
  ScriptedRunner never;
  PdfToolSettings nowhere;
  nowhere.tool_folders = {empty};
  const PdfTextResult missing = extract_pdf_text(never, nowhere, pdf, {});
  EXPECT_EQ(missing.outcome, "pdf_tool_missing");
  EXPECT_NE(missing.message.find(text_file), std::string::npos) << missing.message;
  EXPECT_NE(missing.message.find(common::path_to_utf8(empty)), std::string::npos) << missing.message;
  EXPECT_TRUE(never.seen.empty());

  // pdftotext fails, and pdfinfo, needed then, is not there.
  ScriptedRunner failing;
  failing.outputs = {exited(0, ""), exited(1, "")};
  PdfToolSettings text_only = nowhere;
  text_only.pdftotext = "pdftotext";
  EXPECT_EQ(extract_pdf_text(failing, text_only, pdf, {}).outcome, "pdf_tool_missing");

  PdfToolSettings absent;
  absent.pdftotext = dir.path() / "no-such-pdftotext";
  absent.pdfinfo = dir.path() / "no-such-pdfinfo";
  orchestrator::SystemProcessRunner runner;
  const PdfTextResult unstartable = extract_pdf_text(runner, absent, pdf, {});
  EXPECT_EQ(unstartable.outcome, "pdf_tool_unstartable");
  EXPECT_NE(unstartable.message.find("no-such-pdftotext"), std::string::npos) << unstartable.message;
}

// Two columns half a character height apart read column by column at the
// sizes of a licence sheet's summary: the row with the longest left text
// stands closest to the right column. (From about 11 points pdftotext sets
// each word apart at its own column; rows of such text are cut where their
// words' gaps line up.)
TEST(PdfText, ColumnsCloseTogetherAreReadWholeAtTableSizes) {
  PDF_TEXT_REQUIRE_POPPLER();
  const std::vector<std::u32string> left = {
      U"1. Main purpose", U"A Personal Use", U"Permitted to use in activities with commercial or",
      U"営利・非営利の目的問わず利用を許可します", U"Prohibited"};
  const std::vector<std::u32string> right = {U"6. Use on media", U"O Use in video production",
                                             U"Prohibited", U"許可しません", U"Permitted"};
  for (const double size : {7.0, 8.0, 9.0, 10.0}) {
    SCOPED_TRACE(size);
    double widest = 0;
    for (const std::u32string& text : left)
      widest = std::max(widest, test_support::placed_text_width(text, size));
    std::vector<test_support::PlacedText> page;
    std::string want;
    for (std::size_t row = 0; row < left.size(); ++row) {
      const double y = 700 - 1.4 * size * static_cast<double>(row);
      page.push_back(test_support::PlacedText{40, y, size, left[row]});
      page.push_back(test_support::PlacedText{40 + widest + size / 2, y, size, right[row]});
      want += common::encode_utf8(left[row]) + "\n";
    }
    for (const std::u32string& text : right) want += common::encode_utf8(text) + "\n";
    const PdfTextResult read =
        extract_pdf_text(test_support::make_placed_text_pdf({page}), [] { return false; });
    ASSERT_TRUE(read.ok()) << read.outcome;
    EXPECT_EQ(read.summary_text, want + "\f");
  }
}

// A child that hangs is ended once the caller cancels, long before it would
// end by itself (30 s); how soon is pdf_text_bench's.
TEST(PdfText, HungChildIsCancelled) {
  test_support::TempDir dir;
  test_support::TempDir tools;
  std::filesystem::path script = tools.path() / "hang";
  // Windows has no pdftotext of its own to fail on the garbage: a stand-in
  // that fails takes its place.
  std::filesystem::path failing;
  if (common::native_paths_are_windows()) {
    script += ".exe";
    test_support::make_helper_stand_in(script, {"sleep 30000"});
    failing = tools.path() / "pdftotext.exe";
    test_support::make_helper_stand_in(failing, {"exit 1"});
  } else {
    std::ofstream(script) << "#!/bin/sh\nexec sleep 30\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  // pdftotext hangs; or it fails on the garbage and pdfinfo, asked then,
  // hangs.
  for (const bool text_hangs : {true, false}) {
    SCOPED_TRACE(text_hangs ? "pdftotext" : "pdfinfo");
    PdfToolSettings settings;
    (text_hangs ? settings.pdftotext : settings.pdfinfo) = script;
    if (!text_hangs && !failing.empty()) settings.pdftotext = failing;
    settings.temp_root = dir.path();
    orchestrator::SystemProcessRunner runner;
    std::atomic<bool> stop{false};
    std::atomic<long long> stopped_at{0};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
      stop = true;
    });
    const PdfTextResult result = extract_pdf_text(runner, settings, "%PDF-1.4\n", [&] { return stop.load(); });
    const long long ended = std::chrono::steady_clock::now().time_since_epoch().count();
    canceller.join();
    EXPECT_EQ(result.outcome, "cancelled");
    EXPECT_LT(std::chrono::nanoseconds(ended - stopped_at.load()), std::chrono::seconds(10));
    // Its private input folder is removed.
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++left;
    EXPECT_EQ(left, 0u);
  }
}

}  // namespace kiv::acquisition::pdf_text_test
