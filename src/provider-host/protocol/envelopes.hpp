// The two answers to a request: the success envelope and the error
// envelope. Their member orders are wire format.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::provider_host {

// Ordered (name, value) parameters of an error envelope; a repeated name
// keeps its first position and takes the later value.
using EnvelopeParams = std::vector<std::pair<std::string, orchestrator::ParamValue>>;

// {"contractVersion":"0.1","requestId":…,"ok":true,"value":…}
json::Value build_ok_response_envelope(std::string_view request_id, json::Value value);

// {"contractVersion":"0.1","requestId":…,"ok":false,"error":{…}}; the error
// object always says "recoverable":true and "retryable":false, and carries
// "params" only when there is at least one.
json::Value build_error_response_envelope(std::string_view request_id,
                                          std::string_view correlation_id, std::string_view code,
                                          std::string_view message_key, std::string_view category,
                                          const EnvelopeParams& params);

// The error envelope of a request refused only because the queue it would
// wait in is full: category "conflict" and "retryable": true (sent again
// later, it is answered), otherwise as above.
json::Value build_busy_response_envelope(std::string_view request_id, std::string_view correlation_id,
                                         std::string_view code, std::string_view message_key,
                                         const EnvelopeParams& params);

// The same, taking code, category, message key and params from an error
// record (its own flags and correlation id are not used).
json::Value build_error_response_envelope(std::string_view request_id,
                                          std::string_view correlation_id,
                                          const orchestrator::AppErrorV1& error);

// The answer to a task command that its runtime refused because the
// runtime's journal needs recovery: that error as it is, whatever the
// family, so that the front end can tell that a restart is the cure. None
// for any other refusal, which the family answers in its own terms.
std::optional<json::Value> journal_recovery_response(std::string_view request_id, std::string_view correlation_id,
                                                     const orchestrator::AppErrorV1& refusal);

}  // namespace kiv::provider_host
