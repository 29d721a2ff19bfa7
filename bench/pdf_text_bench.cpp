// A generated 128-page PDF through extract_pdf_text (pdfinfo, then bounded
// pdftotext, input copied to a private temporary file, output through the
// bounded sink) against a bare pdftotext run on the same file.
#include <benchmark/benchmark.h>

#include <fstream>

#include "acquisition/pdf_text.hpp"
#include "support/pdf_writer.hpp"
#include "support/temp_dir.hpp"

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
  orchestrator::ChildProcessOptions options = orchestrator::new_child_process_options();
  options.program = "pdftotext";
  options.arguments = {"-enc", "UTF-8", "-q", path.string(), "-"};
  options.run_time_limit = std::chrono::seconds(60);
  options.output_limit_bytes = 4 << 20;
  for (auto _ : state) {
    auto result = runner.run_process(options);
    if (!result || result->exit_code != 0) state.SkipWithError("pdftotext failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BarePdftotext)->Unit(benchmark::kMillisecond);

}  // namespace kiv::pdf_text_bench
