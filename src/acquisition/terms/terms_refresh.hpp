// Refreshing the licence terms of library products: "terms.refreshProduct"
// and "terms.refreshLibrary" accept a task on the terms lane (capacity 1),
// whose body records each product's description links once, downloads every
// Google Drive or Docs source (once per run), keeps an exact copy under the
// terms folder, parses it unless a parse of the same bytes by the same
// reader revision is stored, and stores the outcome. The task's result is a `RefreshReport`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/terms/pdf_text/pdf_text.hpp"
#include "acquisition/terms/refresh_records.hpp"
#include "acquisition/terms/terms_download.hpp"
#include "acquisition/terms/vn3/vn3_parser.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/clock.hpp"
#include "zov-store/terms.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::terms_refresh {

using TextExtractor = std::function<pdf_text::PdfTextResult(std::string_view bytes, const pdf_text::StopProbe&)>;

// What every terms refresh works with, shared for the life of the process.
struct TermsRefreshService {
  std::filesystem::path terms_folder;
  std::shared_ptr<zov_store::ZovStore> store;
  orchestrator::TaskRuntimePtr runtime;
  orchestrator::TaskLanePtr terms_lane = orchestrator::new_shared_task_lane();
  std::shared_ptr<terms_download::TermsDocumentDownloader> downloader;
  std::shared_ptr<orchestrator::Clock> clock;
  // The PDF text layer; default: the system's PDF tools.
  TextExtractor extract_text = [](std::string_view bytes, const pdf_text::StopProbe& stop) {
    return pdf_text::extract_pdf_text(bytes, stop);
  };
  // The VN3 reading of a text with its digest and its first pages read
  // column by column (empty when there are none); default: the built-in
  // vocabulary's parser.
  std::function<zov_store::TermsDocument(std::string_view text, std::string_view digest,
                                         std::string_view summary_text)>
      parse_document =
          [](std::string_view text, std::string_view digest, std::string_view summary_text) {
            return parse_vn3_terms(text, digest, summary_text);
          };
  // The revision of that reading: a stored document is reused only when it
  // was read by this revision, and read again otherwise.
  std::string reader_revision = std::string(kVn3ReaderRevision);
};

struct TermsRefreshJob {
  std::vector<zov_store::ProductDescription> products;
  std::string operation;  // "terms.refreshProduct" or "terms.refreshLibrary"
  std::shared_ptr<const TermsRefreshService> service;
};

// The request fingerprint: sha256 hex of {"method":...,"productId":... or null}.
std::string terms_refresh_fingerprint(std::string_view method, const std::optional<std::string>& product_id);

// Accepts the refresh of one product (`product_id` present) or of the whole
// library: {"schemaVersion":"0.1","taskId":...}, "kiv.terms.store_failed",
// "kiv.terms.product_not_found" or the runtime's refusal.
Result<json::Value, orchestrator::AppErrorV1> start_terms_refresh(
    const std::shared_ptr<const TermsRefreshService>& service, const std::optional<std::string>& product_id,
    std::string_view correlation_id, std::string_view command_id);

// The task body.
orchestrator::TaskBodyOutcome run_terms_refresh_job(TermsRefreshJob job, orchestrator::TaskContext& context);

// Records the links of a description the first time the product is seen.
zov_store::ZovResult<void> record_description_terms_links(zov_store::ZovStore& store, std::string_view product_id,
                                                          const std::optional<std::string>& description,
                                                          std::string_view now);

// Keeps `bytes` at <terms folder>/<kind>/<file id>/<digest>.pdf: written
// atomically when absent, checked against the digest when present. Fails
// (with a reason) on a linked folder or file, or a differing file.
Result<void, std::string> cache_terms_document(const std::filesystem::path& terms_folder, std::string_view kind,
                                               std::string_view file_id, std::string_view digest,
                                               std::string_view bytes);

}  // namespace kiv::acquisition::terms_refresh
