// The "terms." methods: starting a licence-terms refresh of one product or
// of the whole library, reading one product's terms, and checking a planned
// use of several products against a use preset. The handler checks the
// whole request before it asks the licence-terms service anything, so a
// malformed request is refused the same way whether or not the service
// exists; it always answers one response envelope.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::acquisition::terms_refresh {
struct TermsRefreshService;
}

namespace kiv::provider_host {

// The licence-terms service: the refresh tasks and the library store the
// terms reads and use checks run on.
using LicenceTermsService = acquisition::terms_refresh::TermsRefreshService;

// The family's methods; a handler is given the service, absent or not, after
// the request's kind, params object and schema version passed.
using TermsMethodRow = MethodRow<const std::shared_ptr<const LicenceTermsService>, json::Value>;
std::span<const TermsMethodRow> terms_method_table();

// Answers every method beginning "terms.". Refusals ("kiv.terms.invalid_params",
// validation) come first; then "kiv.terms.unavailable" without a service;
// then the service's answer, its errors keeping their code, message key and
// category but not their params.
json::Value handle_terms_request(const std::shared_ptr<const LicenceTermsService>& service, std::string_view method,
                                 const json::Value& payload, std::string_view request_id,
                                 std::string_view correlation_id);

// One use preset id of the built-in presets document.
bool is_known_terms_preset(std::string_view id);

// 1 to 500 entries, each a product key ("booth:" and 1 to 20 digits, the
// first not "0"), no two equal.
bool validate_product_key_list(const std::vector<std::string>& list);

// A command id of the refresh methods: 1 to 256 characters, each an ASCII
// letter or digit, '-', '.', ':' or '_'.
bool is_valid_terms_command_id(std::string_view id);

}  // namespace kiv::provider_host
