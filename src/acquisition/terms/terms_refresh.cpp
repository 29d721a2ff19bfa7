/*
 * Turns a refresh request into a task and carries it out. start_terms_refresh reads the product
 * list from the store, moves it into a job and hands that to the terms lane; run_terms_refresh_job
 * later walks the list, and for each source downloads, caches, reads or reuses, and records. A
 * document that cannot be fetched or read is counted and the run goes on, while a store or cache
 * error ends the whole run. Results are recorded source by source, so a run that is cancelled or
 * fails keeps what it had already stored.
 */
#include "acquisition/terms/terms_refresh.hpp"

#include <set>
#include <system_error>

#include "acquisition/terms/terms_errors.hpp"
#include "acquisition/terms/terms_links.hpp"
#include "acquisition/terms/vn3/vn3_parser.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"

namespace kiv::acquisition::terms_refresh {

namespace detail_terms_refresh {

// Both names become single folders under the terms folder. "." and ".." are ruled out explicitly
// because, as path parts, they would resolve to the folder itself or its parent instead of naming
// a new one.
bool is_cache_segment(std::string_view segment) {
  return terms_links::is_valid_google_file_id(segment) && segment != "." && segment != "..";
}

// A folder of the cache path: refused when it is a link, created otherwise.
Result<void, std::string> ensure_cache_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // symlink_status looks at the entry itself. This has to come before create_directories, which
  // accepts a link that leads to an existing folder.
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (!ec && std::filesystem::is_symlink(status)) return Err("the cache folder " + common::path_to_utf8(folder) + " is a link");
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err("cannot create the cache folder " + common::path_to_utf8(folder) + ": " + ec.message());
  // Looks again without following links, so the path counts as a folder only if the entry itself
  // is one after creation.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
    return Err("the cache path " + common::path_to_utf8(folder) + " is not a folder");
  return {};
}

}  // namespace detail_terms_refresh

// Library and product requests hash differently even before the id counts: a library refresh
// hashes {"method":"terms.refreshLibrary","productId":null}. Changing the keys or their order
// changes every fingerprint.
std::string terms_refresh_fingerprint(std::string_view method, const std::optional<std::string>& product_id) {
  json::Value request = json::Value::object();
  request["method"] = std::string(method);
  request["productId"] = product_id ? json::Value(*product_id) : json::Value(nullptr);
  return common::sha256_hex(request.dump());
}

// The digest must be the SHA-256 hex of the bytes: it becomes the file name and is not recomputed
// when the file is first written. An existing file is compared and never overwritten.
Result<void, std::string> cache_terms_document(const std::filesystem::path& terms_folder, std::string_view kind,
                                               std::string_view file_id, std::string_view digest,
                                               std::string_view bytes) {
  if (!detail_terms_refresh::is_cache_segment(kind) || !detail_terms_refresh::is_cache_segment(file_id))
    return Err(std::string("the source cannot name a cache folder"));
  const std::filesystem::path kind_folder = terms_folder / std::string(kind);
  const std::filesystem::path file_folder = kind_folder / std::string(file_id);
  // Parents come first, so each level is known to be a real folder before anything is created
  // below it.
  for (const auto& folder : {terms_folder, kind_folder, file_folder}) {
    KIV_TRY_VOID(detail_terms_refresh::ensure_cache_folder(folder));
  }
  const std::filesystem::path file = file_folder / (std::string(digest) + ".pdf");
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  // A missing file can be reported through ec as well as through the status, so either one leads
  // to the write.
  if (ec || !std::filesystem::exists(status)) {
    // Through a flushed temporary sibling: a write that breaks off never
    // leaves a partial file that would fail every later refresh.
    if (auto written = common::write_file_atomic(file, bytes); !written)
      return Err("cannot write the cache file " + common::path_to_utf8(file));
    return {};
  }
  if (std::filesystem::is_directory(status) || std::filesystem::is_symlink(status) ||
      !std::filesystem::is_regular_file(status))
    return Err("the cache file " + common::path_to_utf8(file) + " is not a plain file");
  // The size is compared first to spare reading a file that cannot match. ec is tested after the
  // call, since || evaluates from left to right.
  if (std::filesystem::file_size(file, ec) != bytes.size() || ec)
    return Err("the cache file " + common::path_to_utf8(file) + " has another size");
  auto stored = common::read_file_bounded(file, bytes.size());
  if (!stored || common::sha256_hex(*stored) != digest)
    return Err("the cache file " + common::path_to_utf8(file) + " differs from the download");
  return {};
}

zov_store::ZovResult<void> record_description_terms_links(zov_store::ZovStore& store, std::string_view product_id,
                                                          const std::optional<std::string>& description,
                                                          std::string_view now) {
  // No description records nothing; a description without links still reaches the store call.
  if (!description) return {};
  return zov_store::record_unobserved_product_terms_links(
      store, product_id, terms_links::find_plain_text_terms_links(*description), now);
}

Result<json::Value, orchestrator::AppErrorV1> start_terms_refresh(
    const std::shared_ptr<const TermsRefreshService>& service, const std::optional<std::string>& product_id,
    std::string_view correlation_id, std::string_view command_id) {
  TermsRefreshJob job;
  job.service = service;
  job.operation = product_id ? "terms.refreshProduct" : "terms.refreshLibrary";
  if (product_id) {
    // The outer result tells of a store error, the inner optional of an unknown product. Both are
    // answered here, before any task exists.
    auto found = zov_store::read_product_description(*service->store, *product_id);
    if (!found) return Err(terms_error("store_failed"));
    if (!*found) return Err(terms_error("product_not_found"));
    job.products.push_back(std::move(**found));
  } else {
    auto listed = zov_store::list_products_needing_terms(*service->store);
    if (!listed) return Err(terms_error("store_failed"));
    job.products = std::move(*listed);
  }
  const std::string fingerprint = terms_refresh_fingerprint(job.operation, product_id);
  // Copied out because the job is moved into the task body below, while the accept call still
  // needs the operation name.
  const std::string operation = job.operation;

  orchestrator::TaskCommand command;
  command.correlation_id = std::string(correlation_id);
  // The body moves its job out when it runs, so it is good for one run only.
  command.body = [job = std::move(job)](orchestrator::TaskContext& context) mutable {
    return run_terms_refresh_job(std::move(job), context);
  };
  orchestrator::LaneAssignment lane{service->terms_lane, product_id, !product_id.has_value()};
  KIV_TRY(orchestrator::CommandAcceptedV1 accepted,
          orchestrator::accept_idempotent_laned_task_command(service->runtime, std::move(command), std::move(lane),
                                                             operation, command_id, fingerprint));
  json::Value result = json::Value::object();
  result["schemaVersion"] = "0.1";
  result["taskId"] = accepted.task_id;
  return result;
}

orchestrator::TaskBodyOutcome run_terms_refresh_job(TermsRefreshJob job, orchestrator::TaskContext& context) {
  const TermsRefreshService& service = *job.service;
  zov_store::ZovStore& store = *service.store;
  // The downloader and the text extractor poll this same probe, so a cancellation can also
  // interrupt a long step.
  const pdf_text::StopProbe stop = [&context] { return orchestrator::is_task_cancellation_requested(context); };
  // A cancelled run ends without a result. (Made where it is returned: g++ 12
  // at -O2 takes the empty optional of a local one for a read of an
  // uninitialised JSON value when the local is destroyed.)
  const auto cancelled = [] { return orchestrator::TaskBodyOutcome(std::optional<json::Value>()); };
  RefreshReport report;
  report.schema_version = "0.1";
  // Spans all products: a source shared by two products is handled under the first and skipped
  // under the second.
  std::set<std::string, std::less<>> seen;

  for (const zov_store::ProductDescription& product : job.products) {
    if (stop()) return cancelled();
    json::Value progress = json::Value::object();
    progress["operation"] = job.operation;
    // Counts finished products, so the first one reports 0 and the third reports 2.
    progress["processedProducts"] = report.processed_products;
    orchestrator::report_task_progress(context, std::move(progress));

    // Recorded before the view is read, so that links found in the description can be among the
    // sources walked below.
    if (!record_description_terms_links(store, product.product_id, product.description,
                                        service.clock->format_now_rfc3339_millis()))
      return Err(terms_error("store_failed"));
    auto capture = zov_store::read_product_terms_view(store, product.product_id);
    if (!capture) return Err(terms_error("store_failed"));
    if (capture->capture_problem) {
      orchestrator::mark_task_succeeded_with_warnings(context);
      ++report.processed_products;
      continue;
    }
    for (const zov_store::TermsSourceRecord& source : capture->sources) {
      if (!source.google_file_id || seen.contains(source.source_id)) continue;
      // Marked before the download, so a source that fails is not tried again in this run.
      seen.insert(source.source_id);
      terms_download::TermsDownloadOutcome outcome = service.downloader->download_terms_document(source, stop);
      if (outcome.kind == terms_download::TermsDownloadOutcome::Kind::Cancelled) return cancelled();
      if (outcome.kind == terms_download::TermsDownloadOutcome::Kind::Failed) {
        if (!zov_store::record_terms_source_result(store, source.source_id, outcome.status,
                                                   service.clock->format_now_rfc3339_millis(), outcome.problem,
                                                   std::nullopt))
          return Err(terms_error("store_failed"));
        orchestrator::mark_task_succeeded_with_warnings(context);
        ++report.problem_documents;
        continue;
      }
      if (stop()) return cancelled();
      const std::string digest = common::sha256_hex(outcome.bytes);
      // The copy is stored before the document is read or recorded, so a recorded reading has its
      // bytes in the cache.
      if (!cache_terms_document(service.terms_folder, source.source_kind, *source.google_file_id, digest,
                                outcome.bytes))
        return Err(terms_error("cache_failed"));
      // A reading stored by another reader revision is not reused: it may
      // be one that this reader corrects.
      auto stored = zov_store::read_terms_document_read_by(store, source.source_id, digest,
                                                           zov_store::kVn3ParserVersion, service.reader_revision);
      if (!stored) return Err(terms_error("store_failed"));
      zov_store::TermsDocument document;
      if (*stored) {
        document = std::move(**stored);
        ++report.cached_documents;
      } else {
        pdf_text::PdfTextResult text = service.extract_text(outcome.bytes, stop);
        if (pdf_text::is_pdf_tool_outcome(text.outcome)) {
          // Nothing is known of the document: no reading is stored, so a
          // later refresh with the tools in place reads it.
          if (stop()) return cancelled();
          report.warnings.push_back(RefreshWarning{std::string(text.outcome), text.message, source.source_id});
          orchestrator::mark_task_succeeded_with_warnings(context);
          ++report.problem_documents;
          continue;
        }
        const std::string_view columns =
            text.summary_text ? std::string_view(*text.summary_text) : "";
        // Text that cannot be extracted still yields a document, with status "unsupported" and the
        // outcome as its warning. It is recorded like a reading and counted as a problem below.
        document = text.ok()
                       ? service.parse_document(*text.text, digest, columns)
                       : zov_store::new_vn3_document_with_warning(
                             "unsupported", digest, zov_store::kVn3ParserVersion, text.outcome);
      }
      // Extraction may have been cut short by the probe; leaving here keeps such a result out of
      // the store.
      if (stop()) return cancelled();
      if (!zov_store::record_terms_source_result(store, source.source_id, document.status,
                                                 service.clock->format_now_rfc3339_millis(), std::nullopt, document,
                                                 service.reader_revision))
        return Err(terms_error("store_failed"));
      // Reused readings are counted here too. One reused parsed sheet, one newly parsed and one
      // unsupported give cached 1, parsed 2 and problem 1.
      if (document.status == "parsed") {
        ++report.parsed_documents;
        if (!document.warnings.empty()) orchestrator::mark_task_succeeded_with_warnings(context);
      } else if (document.status == "translation") {
        // A Korean or Chinese sheet read as what it is: no problem to report.
      } else {
        orchestrator::mark_task_succeeded_with_warnings(context);
        ++report.problem_documents;
      }
    }
    ++report.processed_products;
  }
  return std::optional<json::Value>(serialize_refresh_report(report));
}

}  // namespace kiv::acquisition::terms_refresh
