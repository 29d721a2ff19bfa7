#include "acquisition/terms/pdf_text/pdf_text.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "acquisition/terms/pdf_text/pdf_layout_text.hpp"
#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/program_location.hpp"

namespace kiv::acquisition::pdf_text {

namespace detail_pdf_text {

constexpr std::size_t kPdfInfoOutputBytes = 1 << 20;
// The width of a character column of the layout text, in points. pdftotext
// keeps words less than this apart in one piece of text and sets each piece
// at the character column of its x position: it is narrower than the
// characters of text of about 6 points and more (so that a piece ends before
// the next one's column) and than the gap between the columns of a licence
// sheet's summary, and wider than the spaces of text up to about 10 points.
// Narrower columns make longer rows of padding for pdftotext to write.
constexpr const char* kLayoutPitchPoints = "3";

// A folder only this process can read, removed with its content when the
// guard goes.
class PrivateInputFolder {
 public:
  static std::optional<PrivateInputFolder> make(const std::filesystem::path& root) {
    std::error_code ec;
    const std::filesystem::path base = root.empty() ? std::filesystem::temp_directory_path(ec) : root;
    if (ec) return std::nullopt;
    auto made = common::make_unique_directory(base, "kiv-pdf-");
    if (!made) return std::nullopt;
    return PrivateInputFolder(std::move(made).value());
  }
  PrivateInputFolder(PrivateInputFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateInputFolder& operator=(PrivateInputFolder&&) = delete;
  PrivateInputFolder(const PrivateInputFolder&) = delete;
  ~PrivateInputFolder() {
    if (path_.empty()) return;
    (void)common::remove_directory_tree_robust(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateInputFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

orchestrator::ChildProcessOptions tool_options(const PdfToolSettings& settings, const std::filesystem::path& program,
                                               std::vector<std::string> arguments, std::size_t output_limit) {
  orchestrator::ChildProcessOptions options = orchestrator::new_child_process_options();
  options.program = program;
  options.arguments = std::move(arguments);
  options.run_time_limit = settings.time_limit;
  options.output_limit_bytes = output_limit;
  options.memory_limit_bytes = settings.memory_limit_bytes;
  options.environment = {{"LANG", "C"}, {"LC_ALL", "C"}};
  options.removed_environment.push_back("LANGUAGE");
  return options;
}

// The input copy lives only for this call: written once, never flushed.
bool write_private_input(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return static_cast<bool>(file);
}

PdfTextResult outcome(std::string_view code) { return PdfTextResult{std::nullopt, code}; }

PdfTextResult tool_outcome(std::string_view code, std::string message) {
  PdfTextResult result{std::nullopt, code};
  result.message = std::move(message);
  return result;
}

// A tool's file: the one the settings name, or the one found by its name.
struct ToolFile {
  std::filesystem::path path;
  std::optional<PdfTextResult> missing;
};

ToolFile tool_file(const std::filesystem::path& configured, std::string_view name,
                   const std::vector<std::filesystem::path>& folders) {
  if (!configured.empty()) return ToolFile{configured, std::nullopt};
  if (auto found = locate_pdf_tool(name, folders)) return ToolFile{*found, std::nullopt};
  std::string where;
  for (const std::filesystem::path& folder : folders) {
    if (!folder.is_absolute()) continue;
    where += (where.empty() ? "" : "; ") + common::path_to_utf8_lossy(folder);
  }
  return ToolFile{{}, tool_outcome(kPdfToolMissing, "the PDF tool " + platform::program_file_name(name) +
                                                        " was not found beside the provider or on PATH (looked in: " +
                                                        (where.empty() ? "no folder" : where) + ")")};
}

PdfTextResult unstartable(const std::filesystem::path& program, const orchestrator::ProcessError& error) {
  return tool_outcome(kPdfToolUnstartable, "the PDF tool " + common::path_to_utf8_lossy(program) +
                                               " could not be started: " + error.to_string());
}

// 32 random hexadecimal digits, new for every run (from the clocks when the
// system has no random source).
std::string unguessable_password() {
  std::array<std::uint8_t, 16> bytes{};
  try {
    std::random_device source;
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(source());
  } catch (...) {
    const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(ticks >> (8 * (i % 8)));
  }
  return common::to_hex_lower(bytes);
}

std::optional<std::string_view> last_value(std::string_view output, std::string_view label) {
  std::optional<std::string_view> found;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.starts_with(label)) found = common::trim_white_space(line.substr(label.size()));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return found;
}

}  // namespace detail_pdf_text

std::vector<std::filesystem::path> default_pdf_tool_folders() {
  std::vector<std::filesystem::path> folders;
  if (auto own = platform::own_executable_path()) folders.push_back(own->parent_path());
  for (std::filesystem::path& folder : platform::search_path_folders()) folders.push_back(std::move(folder));
  return folders;
}

std::optional<std::filesystem::path> locate_pdf_tool(std::string_view name,
                                                     const std::vector<std::filesystem::path>& folders) {
  const std::filesystem::path file = common::path_from_utf8(platform::program_file_name(name));
  for (const std::filesystem::path& folder : folders) {
    // A relative entry would depend on the current folder.
    if (!folder.is_absolute()) continue;
    std::error_code ec;
    const std::filesystem::path candidate = folder / file;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

bool write_bounded_text(BoundedTextSink& sink, std::string_view piece) {
  if (sink.failure) return false;
  if (piece.empty()) return true;
  if (sink.text.size() >= sink.next_check) {
    sink.next_check = sink.text.size() + kSinkCheckStepBytes;
    if (sink.stop && sink.stop()) {
      sink.failure = "cancelled";
      return false;
    }
  }
  if (piece.size() > kMaxPdfTextBytes - sink.text.size()) {
    sink.failure = "text_limit";
    return false;
  }
  sink.text.append(piece);
  return true;
}

PdfInfoSummary read_pdfinfo_output(std::string_view output) {
  PdfInfoSummary summary;
  if (auto pages = detail_pdf_text::last_value(output, "Pages:")) {
    std::uint64_t value = 0;
    bool digits = !pages->empty() && pages->size() <= 18;
    for (char c : *pages) {
      if (c < '0' || c > '9') digits = false;
      else value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) summary.pages = value;
  }
  if (auto encrypted = detail_pdf_text::last_value(output, "Encrypted:")) {
    summary.encrypted = encrypted->starts_with("yes");
  }
  return summary;
}

PdfTextResult extract_pdf_text(orchestrator::ProcessRunner& runner, const PdfToolSettings& settings,
                               std::string_view bytes, const StopProbe& stop) {
  using detail_pdf_text::outcome;
  if (bytes.size() < 5 || bytes.substr(0, 5) != "%PDF-") return outcome("not_pdf");
  const StopProbe probe = stop ? stop : StopProbe([] { return false; });
  if (probe()) return outcome("cancelled");

  const std::vector<std::filesystem::path> folders =
      settings.tool_folders.empty() ? default_pdf_tool_folders() : settings.tool_folders;
  const detail_pdf_text::ToolFile pdftotext = detail_pdf_text::tool_file(settings.pdftotext, "pdftotext", folders);
  if (pdftotext.missing) return *pdftotext.missing;

  auto folder = detail_pdf_text::PrivateInputFolder::make(settings.temp_root);
  if (!folder) return outcome("text_extraction_failed");
  const std::filesystem::path input = folder->path() / "document.pdf";
  if (!detail_pdf_text::write_private_input(input, bytes)) return outcome("text_extraction_failed");

  // One pdftotext run writes the layout text of at most one page past the
  // limit. It is given a user password nobody knows, which an unencrypted
  // document ignores and on which every encrypted one fails to load, even
  // one that opens without a password: a run that ends cleanly has loaded
  // an unencrypted document, and its form feeds tell the page count. Only a
  // run that did not end cleanly, or whose form feeds (text can hold them
  // too) pass the limit, has pdfinfo judge the document (load, encryption,
  // page count), so that those refusals keep their order before the run's
  // own failure. Line ends are Unix ones on every system (pdftotext writes
  // CR LF on Windows by default, which would stay in the stored texts).
  auto rendered = runner.run_process_with_stop_check(
      detail_pdf_text::tool_options(settings, pdftotext.path,
                                    {"-fixed", detail_pdf_text::kLayoutPitchPoints, "-enc", "UTF-8",
                                     "-eol", "unix", "-q", "-upw", detail_pdf_text::unguessable_password(),
                                     "-l", std::to_string(kMaxPdfPages + 1), common::path_to_utf8(input), "-"},
                                    kMaxLayoutTextBytes),
      probe);
  if (!rendered) return detail_pdf_text::unstartable(pdftotext.path, rendered.error());
  if (rendered->stopped_on_request) return outcome("cancelled");
  // The text is read one byte past the limit at most, so that a longer text
  // is told apart from one of exactly the limit.
  const LayoutText read = read_layout_text(rendered->stdout_text, kMaxPdfTextBytes);
  const bool clean = rendered->exit_code == 0 && !rendered->time_limit_reached &&
                     !rendered->output_truncated;
  if (!clean || read.page_count > kMaxPdfPages) {
    const detail_pdf_text::ToolFile pdfinfo = detail_pdf_text::tool_file(settings.pdfinfo, "pdfinfo", folders);
    if (pdfinfo.missing) return *pdfinfo.missing;
    auto info = runner.run_process_with_stop_check(
        detail_pdf_text::tool_options(settings, pdfinfo.path, {common::path_to_utf8(input)},
                                      detail_pdf_text::kPdfInfoOutputBytes),
        probe);
    if (!info) return detail_pdf_text::unstartable(pdfinfo.path, info.error());
    if (info->stopped_on_request) return outcome("cancelled");
    if (info->time_limit_reached || !info->exit_code) return outcome("malformed_pdf");
    if (*info->exit_code != 0) {
      return outcome(info->stderr_text.find("Incorrect password") != std::string::npos
                         ? "encrypted_pdf"
                         : "malformed_pdf");
    }
    const PdfInfoSummary summary = read_pdfinfo_output(info->stdout_text);
    if (summary.encrypted) return outcome("encrypted_pdf");
    if (!summary.pages) return outcome("malformed_pdf");
    if (*summary.pages > kMaxPdfPages) return outcome("page_limit");
    // Layout text cut short stands for a text beyond what is read.
    if (rendered->output_truncated) return outcome("text_limit");
  }

  BoundedTextSink sink;
  sink.stop = probe;
  std::string_view produced = read.text;
  if (produced.size() > kMaxPdfTextBytes + 1) produced = produced.substr(0, kMaxPdfTextBytes + 1);
  while (!produced.empty()) {
    const std::string_view piece = produced.substr(0, kSinkCheckStepBytes);
    produced.remove_prefix(piece.size());
    if (!write_bounded_text(sink, piece)) return outcome(*sink.failure);
  }
  if (rendered->time_limit_reached || rendered->exit_code != 0) {
    return outcome("text_extraction_failed");
  }
  if (!common::is_valid_utf8(sink.text)) return outcome("text_extraction_failed");
  if (common::is_blank(sink.text)) return outcome("no_text_layer");
  PdfTextResult result{std::move(sink.text), {}};
  std::string columns = column_ordered_layout_text(rendered->stdout_text, kColumnOrderedPages);
  if (!common::is_blank(columns)) result.summary_text = std::move(columns);
  return result;
}

PdfTextResult extract_pdf_text(std::string_view bytes, const StopProbe& stop) {
  static orchestrator::SystemProcessRunner runner;
  return extract_pdf_text(runner, PdfToolSettings{}, bytes, stop);
}

}  // namespace kiv::acquisition::pdf_text
