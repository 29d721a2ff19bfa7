/*
 * Builds errors that differ only in their code: "store_failed" becomes "kiv.terms.store_failed",
 * while category, message key and flags stay the same.
 */
#include "acquisition/terms/terms_errors.hpp"

#include <string>

namespace kiv::acquisition {

orchestrator::AppErrorV1 terms_error(std::string_view code) {
  auto error = orchestrator::new_app_error("kiv.terms." + std::string(code),
                                           orchestrator::ErrorCategory::Unavailable,
                                           "errors.terms.failed", "terms");
  error.recoverable = true;
  error.retryable = false;
  return error;
}

}  // namespace kiv::acquisition
