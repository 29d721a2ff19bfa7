// The VN3 terms reader over a generated 2 MiB Japanese sheet (summary table,
// detailed section, a long licence-period section of mixed kana, kanji,
// full-width forms, ASCII and line breaks), against ICU's NFKC normalisation
// of the same text in one library call (UTF-8 in, UTF-8 out).
//
// BM_Vn3ParsePaired alternates the two and reports parse_time / nfkc_time as
// "ratio" (the target is at most 4).
#include <benchmark/benchmark.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "acquisition/terms/vn3/vn3_parser.hpp"
#include "support/vn3_sheets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Builds the sheet once, on the first call, and hands the same text to all three benchmarks, so
// their figures refer to the same bytes.
const std::string& sheet_text() {
  static const std::string text = [] {
    kiv::test_support::Vn3Sheet sheet;
    sheet.language = "ja";
    std::string base = kiv::test_support::build_vn3_sheet(sheet);
    const std::string marker = "期間の定めなし\n";
    const std::string paragraph =
        "本データの利用期間は定めません。ｶﾀｶﾅ・全角ＡＢＣ１２３（注）ver.2 update\n"
        "Licence text line with ASCII words, numbers 12345 and ① ㍻ ㌔.\u3000次の行へ。\n";
    std::string filler;
    // The base sheet must not be longer than the cap, because this subtraction is unsigned. Only
    // whole paragraphs are added, so no UTF-8 sequence is cut: with room for 1000 bytes and a
    // paragraph of 300, three copies (900 bytes) go in.
    const std::size_t room = kiv::acquisition::kMaxVn3TextBytes - base.size();
    while (filler.size() + paragraph.size() <= room) filler += paragraph;
    // The filler goes in front of the first marker. The marker must occur in the sheet, since
    // insert throws when given npos.
    base.insert(base.find(marker), filler);
    return base;
  }();
  return text;
}

std::string icu_nfkc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  std::string out;
  // The size hint reserves room for the output up front, so that growing the string weighs less in
  // the measured time.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  n->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                   status);
  if (U_FAILURE(status)) std::abort();
  return out;
}

void BM_Vn3Parse(benchmark::State& state) {
  const std::string& text = sheet_text();
  const auto& vocabulary = kiv::acquisition::shared_vn3_vocabulary();
  for (auto _ : state) {
    auto document = kiv::acquisition::parse_vn3_terms(vocabulary, text, "digest");
    // A sheet that is refused or read with warnings would time a different path, so the run aborts
    // rather than report it.
    if (document.status != "parsed" || !document.warnings.empty()) std::abort();
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Vn3Parse)->Unit(benchmark::kMillisecond);

void BM_IcuNfkc(benchmark::State& state) {
  const std::string& text = sheet_text();
  for (auto _ : state) benchmark::DoNotOptimize(icu_nfkc(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IcuNfkc)->Unit(benchmark::kMillisecond);

// Runs both operations in each iteration, so that a change in machine load falls on both sides of
// the ratio.
void BM_Vn3ParsePaired(benchmark::State& state) {
  const std::string& text = sheet_text();
  const auto& vocabulary = kiv::acquisition::shared_vn3_vocabulary();
  double parse_seconds = 0;
  double nfkc_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto document = kiv::acquisition::parse_vn3_terms(vocabulary, text, "digest");
    // One reading ends the parse and starts the normalisation. Both results live past t2, so
    // destroying them is in neither time.
    const auto t1 = Clock::now();
    auto normalized = icu_nfkc(text);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(document);
    benchmark::DoNotOptimize(normalized);
    parse_seconds += std::chrono::duration<double>(t1 - t0).count();
    nfkc_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // A ratio of sums, not a mean of ratios: 0.8 s of parsing against 0.25 s of normalising gives
  // 3.2.
  state.counters["ratio"] = parse_seconds / nfkc_seconds;
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Vn3ParsePaired)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
