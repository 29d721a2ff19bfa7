// The error the terms operations answer: code "kiv.terms.<code>", category
// unavailable, message key "errors.terms.failed", correlation id "terms",
// recoverable, not retryable.
#pragma once

#include <string_view>

#include "orchestrator/records/task_records.hpp"

namespace kiv::acquisition {

orchestrator::AppErrorV1 terms_error(std::string_view code);

}  // namespace kiv::acquisition
