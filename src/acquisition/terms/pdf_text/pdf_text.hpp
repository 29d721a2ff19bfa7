// The text layer of a downloaded PDF terms document.
//
// The document is read by the PDF tools of poppler, run as programs (GPL:
// never linked): `pdfinfo` and `pdftotext`, looked for beside the provider's
// own program first (where the Windows package puts them, with their
// encoding data) and then in the folders of PATH. `pdftotext -fixed` writes
// its text row by row in its physical layout, each piece of text at the
// character column of its x position, with Unix line ends on every system,
// given a user password nobody knows so that it loads no encrypted
// document; a run that ends cleanly thereby also tells that the document
// loaded, is not encrypted, and how many pages it has (its form feeds). When
// the run does not end cleanly, or tells more pages than the limit, `pdfinfo`
// loads the document and tells encryption and page count, which decide
// before the run's own failure. The text is the rows with their layout
// spacing made single spaces (pdf_layout_text.hpp); the first pages are also
// read column by column, since a licence sheet's summary table has two
// columns, which the rows interleave. Each program runs as a bounded child:
// time limit, address-space limit, capped output, the caller's stop check
// polled while it runs, LANG=C, and the input in a private temporary file.
// The text goes through a `BoundedTextSink`, which caps it at 2 MiB and asks
// the stop check at most once per 4096 bytes.
//
// A tool that is not there or cannot be started says nothing about the
// document: its outcomes ("pdf_tool_missing", "pdf_tool_unstartable") come
// with a message, and the caller keeps no reading of the document from them.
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
#include <vector>

#include "orchestrator/process/process_runner.hpp"

namespace kiv::acquisition::pdf_text {

inline constexpr std::size_t kMaxPdfTextBytes = 2'097'152;
inline constexpr std::size_t kMaxPdfPages = 128;
inline constexpr std::size_t kSinkCheckStepBytes = 4096;
// The first pages read column by column.
inline constexpr std::size_t kColumnOrderedPages = 3;
// The layout text kept: eight times the text limit. Its rows are padded with
// spaces to their character columns (about 200 across a page), which makes
// it a few times the text of ordinary pages; output beyond it is read as a
// text beyond the limit.
inline constexpr std::size_t kMaxLayoutTextBytes = 16ULL << 20;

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
  // The tools' files; empty: the tool of that name found in `tool_folders`.
  std::filesystem::path pdfinfo;
  std::filesystem::path pdftotext;
  // Where the tools are looked for, in order; empty: `default_pdf_tool_folders()`.
  std::vector<std::filesystem::path> tool_folders;
  std::chrono::milliseconds time_limit{60'000};
  std::uint64_t memory_limit_bytes = 1ULL << 30;
  // Where the private input folders are made; empty: the system's.
  std::filesystem::path temp_root;
};

// The folder of the provider's own program, then the absolute folders of
// PATH, in order.
std::vector<std::filesystem::path> default_pdf_tool_folders();

// The first of `folders` (absolute ones only) holding the program called
// `name` ("pdftotext": pdftotext.exe on Windows) as a regular file.
std::optional<std::filesystem::path> locate_pdf_tool(std::string_view name,
                                                     const std::vector<std::filesystem::path>& folders);

// The outcomes that tell about the tools, not about the document.
inline constexpr std::string_view kPdfToolMissing = "pdf_tool_missing";
inline constexpr std::string_view kPdfToolUnstartable = "pdf_tool_unstartable";
inline bool is_pdf_tool_outcome(std::string_view outcome) {
  return outcome == kPdfToolMissing || outcome == kPdfToolUnstartable;
}

// Either the text or an outcome code: "not_pdf", "cancelled",
// "malformed_pdf", "encrypted_pdf", "page_limit", "text_limit",
// "text_extraction_failed", "no_text_layer", or one of the tool outcomes.
struct PdfTextResult {
  std::optional<std::string> text;
  std::string_view outcome;  // empty when `text` is present
  // With the text: the first kColumnOrderedPages pages read column by
  // column, each ending in a form feed; absent when they hold no text.
  std::optional<std::string> summary_text;
  // With a tool outcome: which tool, where it was looked for or why it did
  // not start, for people to read.
  std::string message;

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
