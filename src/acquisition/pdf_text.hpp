// The text layer of a downloaded PDF terms document, in reading order.
//
// The document is read by the system's PDF tools (poppler-utils), run as
// programs: `pdftotext -bbox-layout` renders its words with their boxes,
// given a user password nobody knows so that it loads no encrypted
// document; a run that ends cleanly thereby also tells that the document
// loaded, is not encrypted, and how many pages it has. When the run does not
// end cleanly, `pdfinfo` loads the document and tells encryption and page
// count, which decide before the run's own failure. The text is the words in
// pdftotext's reading order (pdf_layout_text.hpp); the first pages are also
// read column by column from the boxes, since a licence sheet's summary
// table has two columns, which the reading order interleaves. Each program
// runs as a bounded child: time limit, address-space limit, capped output,
// the caller's stop check polled while it runs, LANG=C, and the input in a
// private temporary file. The text goes through a `BoundedTextSink`, which
// caps it at 2 MiB and asks the stop check at most once per 4096 bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orchestrator/process/process_runner.hpp"

namespace kiv::acquisition::pdf_text {

inline constexpr std::size_t kMaxPdfTextBytes = 2'097'152;
inline constexpr std::size_t kMaxPdfPages = 128;
inline constexpr std::size_t kSinkCheckStepBytes = 4096;
// The first pages read column by column.
inline constexpr std::size_t kColumnOrderedPages = 3;
// The word-box output kept: about 20 bytes of it make a byte of text, so
// this holds a text of the limit or more, unless it is made of very short
// words; output beyond it is read as a text beyond the limit.
inline constexpr std::size_t kMaxWordBoxBytes = 64ULL << 20;

// Answers true when the work must stop.
using StopProbe = std::function<bool()>;

// Collects extracted text up to kMaxPdfTextBytes.
struct BoundedTextSink {
  std::string text;
  std::size_t next_check = 0;
  StopProbe stop;
  // "cancelled" or "text_limit" once a write was refused.
  std::optional<std::string_view> failure;
};

// Appends one piece. An empty piece is skipped. Once the text has reached
// the next check point the stop probe is asked (the first non-empty write
// always asks); a stop records "cancelled". A piece that would take the text
// past kMaxPdfTextBytes records "text_limit" and is not appended. After a
// failure every write fails.
bool write_bounded_text(BoundedTextSink& sink, std::string_view piece);

struct PdfToolSettings {
  // Looked up in PATH when they hold no "/".
  std::filesystem::path pdfinfo = "pdfinfo";
  std::filesystem::path pdftotext = "pdftotext";
  std::chrono::milliseconds time_limit{60'000};
  std::uint64_t memory_limit_bytes = 1ULL << 30;
  // Where the private input folders are made; empty: the system's.
  std::filesystem::path temp_root;
};

// Either the text or an outcome code: "not_pdf", "cancelled",
// "malformed_pdf", "encrypted_pdf", "page_limit", "text_limit",
// "text_extraction_failed", "no_text_layer".
struct PdfTextResult {
  std::optional<std::string> text;
  std::string_view outcome;  // empty when `text` is present
  // With the text: the first kColumnOrderedPages pages read column by
  // column, each ending in a form feed; absent when they hold no text.
  std::optional<std::string> summary_text;

  bool ok() const { return text.has_value(); }
};

PdfTextResult extract_pdf_text(orchestrator::ProcessRunner& runner, const PdfToolSettings& settings,
                               std::string_view bytes, const StopProbe& stop);

// The same with the system's runner and default settings.
PdfTextResult extract_pdf_text(std::string_view bytes, const StopProbe& stop);

// From pdfinfo's standard output: the values of the last "Pages:" and
// "Encrypted:" lines (a document title can carry lines of its own before
// them).
struct PdfInfoSummary {
  std::optional<std::uint64_t> pages;
  bool encrypted = false;
};
PdfInfoSummary read_pdfinfo_output(std::string_view output);

}  // namespace kiv::acquisition::pdf_text
