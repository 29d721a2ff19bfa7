// A generated 128-page PDF through extract_pdf_text (a bounded
// `pdftotext -fixed` layout, input copied to a private temporary file, the text
// read from the layout text through the bounded sink, the first pages
// ordered by column) against a bare plain pdftotext run on the same file.
//
// The same for a 12-page VN3 sheet (the English synthetic sheet, two-column
// summary, filled with article text): BM_SheetTextPaired alternates the two
// and reports extraction_time / pdftotext_time as "ratio" (the target is at
// most 1.3).
//
// BM_HungChildCancellation: a pdftotext that hangs, cancelled by the caller
// 50 ms into the run: "cancel_ms" is how long the extraction took to return
// after the cancellation (the figure the PdfText test leaves to this bench).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "acquisition/terms/pdf_text/pdf_layout_text.hpp"
#include "acquisition/terms/pdf_text/pdf_text.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "support/pdf_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/vn3_sheet_pdf.hpp"

namespace kiv::pdf_text_bench {

const std::string& document() {
  static const std::string pdf = [] {
    std::vector<std::string> pages;
    for (int page = 0; page < 128; ++page) {
      std::string text;
      for (int line = 0; line < 40; ++line)
        text += "Page " + std::to_string(page) + " line " + std::to_string(line) + " of the licence terms\n";
      pages.push_back(text);
    }
    return test_support::make_text_pdf(pages);
  }();
  return pdf;
}

// A bounded pdftotext run with the given arguments.
orchestrator::ChildProcessOptions pdftotext_run(std::vector<std::string> arguments) {
  orchestrator::ChildProcessOptions options = orchestrator::new_child_process_options();
  options.program = "pdftotext";
  options.arguments = std::move(arguments);
  options.run_time_limit = std::chrono::seconds(60);
  options.output_limit_bytes = 4 << 20;
  return options;
}

void BM_ExtractPdfText(benchmark::State& state) {
  orchestrator::SystemProcessRunner runner;
  const acquisition::pdf_text::PdfToolSettings settings;
  for (auto _ : state) {
    auto result = acquisition::pdf_text::extract_pdf_text(runner, settings, document(), [] { return false; });
    if (!result.ok()) state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ExtractPdfText)->Unit(benchmark::kMillisecond);

void BM_BarePdftotext(benchmark::State& state) {
  test_support::TempDir dir;
  const auto path = dir.path() / "doc.pdf";
  std::ofstream(path, std::ios::binary) << document();
  orchestrator::SystemProcessRunner runner;
  const orchestrator::ChildProcessOptions options =
      pdftotext_run({"-enc", "UTF-8", "-q", path.string(), "-"});
  for (auto _ : state) {
    auto result = runner.run_process(options);
    if (!result || result->exit_code != 0) state.SkipWithError("pdftotext failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BarePdftotext)->Unit(benchmark::kMillisecond);

const std::string& sheet_document() {
  static const std::string pdf = [] {
    const std::string text = test_support::vn3_synthetic_sheet_text("en");
    for (std::size_t filled = 12; filled > 0; --filled) {
      const auto pages =
          test_support::vn3_sheet_pages(text, test_support::Vn3SheetLayout{false, filled});
      if (pages.size() == 12) return test_support::make_placed_text_pdf(pages);
    }
    std::abort();
  }();
  return pdf;
}

void BM_SheetTextPaired(benchmark::State& state) {
  test_support::TempDir dir;
  const auto path = dir.path() / "sheet.pdf";
  std::ofstream(path, std::ios::binary) << sheet_document();
  orchestrator::SystemProcessRunner runner;
  const acquisition::pdf_text::PdfToolSettings settings;
  const orchestrator::ChildProcessOptions bare =
      pdftotext_run({"-enc", "UTF-8", "-q", path.string(), "-"});
  double extraction_seconds = 0;
  double bare_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto result = acquisition::pdf_text::extract_pdf_text(runner, settings, sheet_document(),
                                                          [] { return false; });
    const auto t1 = std::chrono::steady_clock::now();
    auto plain = runner.run_process(bare);
    const auto t2 = std::chrono::steady_clock::now();
    if (!result.ok() || !result.summary_text) state.SkipWithError("extraction failed");
    if (!plain || plain->exit_code != 0) state.SkipWithError("pdftotext failed");
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(plain);
    extraction_seconds += std::chrono::duration<double>(t1 - t0).count();
    bare_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = extraction_seconds / bare_seconds;
  state.counters["pdftotext_ms"] = 1000 * bare_seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SheetTextPaired)->Unit(benchmark::kMillisecond)->Iterations(40);

// All that extract_pdf_text does in this process with the layout text of
// the whole sheet: the text and page count, the first pages in column order.
void BM_SheetLayoutTextRead(benchmark::State& state) {
  test_support::TempDir dir;
  const auto path = dir.path() / "sheet.pdf";
  std::ofstream(path, std::ios::binary) << sheet_document();
  orchestrator::SystemProcessRunner runner;
  auto layout =
      runner.run_process(pdftotext_run({"-fixed", "3", "-enc", "UTF-8", "-q", path.string(), "-"}));
  if (!layout || layout->exit_code != 0) {
    state.SkipWithError("pdftotext failed");
    return;
  }
  namespace pdf_text = acquisition::pdf_text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        pdf_text::read_layout_text(layout->stdout_text, pdf_text::kMaxPdfTextBytes));
    benchmark::DoNotOptimize(
        pdf_text::column_ordered_layout_text(layout->stdout_text, pdf_text::kColumnOrderedPages));
  }
  state.counters["bytes"] = static_cast<double>(layout->stdout_text.size());
}
BENCHMARK(BM_SheetLayoutTextRead)->Unit(benchmark::kMillisecond);

void BM_HungChildCancellation(benchmark::State& state) {
  test_support::TempDir dir;
  test_support::TempDir tools;
  const std::filesystem::path script = tools.path() / "hang";
  std::ofstream(script) << "#!/bin/sh\nexec sleep 30\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  acquisition::pdf_text::PdfToolSettings settings;
  settings.pdftotext = script;
  settings.temp_root = dir.path();
  orchestrator::SystemProcessRunner runner;
  double total_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point stopped_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stopped_at = std::chrono::steady_clock::now();
      stop = true;
    });
    const auto result =
        acquisition::pdf_text::extract_pdf_text(runner, settings, "%PDF-1.4\n", [&] { return stop.load(); });
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    if (result.outcome != "cancelled") state.SkipWithError("the hung child was not cancelled");
    total_ms += std::chrono::duration<double, std::milli>(ended - stopped_at).count();
  }
  state.counters["cancel_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HungChildCancellation)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace kiv::pdf_text_bench
