// Texts the upload and local-test exchanges show the user: a cleaned and
// shortened editor status text, and the readable detail of an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

// `text` without control characters (code points 0-31 and 127-159) other
// than the line feed, cut after `limit` kept characters. Invalid UTF-8 is
// read lossily.
std::string sanitize_result_text(std::string_view text, std::size_t limit);

// The first `limit` characters of `text` (read lossily as UTF-8) without the
// control characters among them (code points 0-31 and 127-159) other than
// the line feed. Unlike `sanitize_result_text`, a removed character still
// counts toward the limit: the editor's status line is cut where it was
// written, then cleaned.
std::string clean_text_prefix(std::string_view text, std::size_t limit);

// The error's "detail" param when it is a text, else its code.
std::string error_detail_or_code(const AppErrorV1& error);

}  // namespace kiv::orchestrator
