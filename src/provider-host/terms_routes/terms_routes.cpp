/*
 * Answers the terms methods through a table of rows. handle_terms_request checks what the methods
 * share (kind, params, schema version) and passes the call to the row's handler, which reads its
 * own params record, checks the values and then needs the service. refresh_terms serves both
 * commands, while the two queries run on the service's store. Results leave through terms_answer
 * and refusals through terms_refusal, so each path yields an envelope.
 */
#include "provider-host/terms_routes/terms_routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "acquisition/terms/terms_baseline.hpp"
#include "acquisition/terms/terms_presets.hpp"
#include "acquisition/terms/terms_refresh.hpp"
#include "acquisition/terms/terms_use.hpp"
#include "common/codec_io.hpp"
#include "common/result.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/params/terms_params.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_terms_routes {

constexpr std::size_t kMaxProductIds = 500;
constexpr std::size_t kMaxCommandIdChars = 256;

// Gives null both for a value that is not an object and for a missing key, so callers need one
// test. The pointer refers into the object and is valid no longer than it.
const json::Value* terms_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

json::Value terms_refusal(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                          std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, code, "errors.terms.failed", category, {});
}

}  // namespace detail_terms_routes

bool is_known_terms_preset(std::string_view id) {
  return acquisition::find_terms_preset(acquisition::shared_terms_presets(), id) != nullptr;
}

// The set holds views of the list's own strings, which stay unchanged during the call. Equal keys
// collapse into one entry, so three keys with two alike leave a set of 2 and the final size
// comparison fails.
bool validate_product_key_list(const std::vector<std::string>& list) {
  if (list.empty() || list.size() > detail_terms_routes::kMaxProductIds) return false;
  std::unordered_set<std::string_view> keys;
  for (const std::string& key : list) {
    if (!acquisition::is_booth_product_key(key)) return false;
    keys.insert(key);
  }
  return keys.size() == list.size();
}

bool is_valid_terms_command_id(std::string_view id) {
  // The empty case needs its own test because all_of is true for an empty range.
  if (id.empty() || id.size() > detail_terms_routes::kMaxCommandIdChars) return false;
  // Comparing explicit ASCII ranges keeps the result independent of the locale and refuses bytes
  // outside ASCII whether char is signed or not.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

namespace detail_terms_routes {

using TermsRow = MethodRow<const std::shared_ptr<const LicenceTermsService>, json::Value>;

json::Value terms_invalid(const MethodCall& call) {
  return terms_refusal(call.request_id, call.correlation_id, "kiv.terms.invalid_params", "validation");
}

json::Value terms_unavailable(const MethodCall& call) {
  return terms_refusal(call.request_id, call.correlation_id, "kiv.terms.unavailable", "unavailable");
}

// Takes the result by value so that a success can be moved into the envelope. The queries also
// send their errors through here, wrapped in Err, so service errors are turned into envelopes in
// one place.
json::Value terms_answer(const MethodCall& call, Result<json::Value, orchestrator::AppErrorV1> answer) {
  if (!answer) {
    const orchestrator::AppErrorV1& error = answer.error();
    return build_error_response_envelope(call.request_id, call.correlation_id, error.code, error.message_key,
                                         orchestrator::to_string(error.category), {});
  }
  return build_ok_response_envelope(call.request_id, std::move(answer).value());
}

// The params object, which the common checks found, read as the method's
// record; none when the reader refuses it.
template <class Params>
std::optional<Params> terms_params(const MethodCall& call) {
  // The dereference relies on params being present. handle_terms_request makes sure of that before
  // it calls a row, so a handler must not be run ahead of those checks.
  auto read = json::from_value<Params>(*terms_member(call.payload, "params"));
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// The command id when it is one the refresh methods accept.
std::optional<std::string> terms_command_id(const MethodCall& call) {
  auto command_id = request_command_id(call.payload);
  if (!command_id || !is_valid_terms_command_id(*command_id)) return std::nullopt;
  return command_id;
}

// The flag selects the record that params must match. For a library refresh product stays empty,
// and that empty value is what the start call receives.
json::Value refresh_terms(const std::shared_ptr<const LicenceTermsService>& service, const MethodCall& call,
                          bool one_product) {
  std::optional<std::string> product;
  bool params_pass = false;
  if (one_product) {
    auto params = terms_params<terms::ProductParams>(call);
    params_pass = params && acquisition::is_booth_product_key(params->product_id);
    // Moved out only once the key has passed, since the check above still reads it.
    if (params_pass) product = std::move(params->product_id);
  } else {
    params_pass = terms_params<terms::LibraryParams>(call).has_value();
  }
  const auto command_id = terms_command_id(call);
  // Bad params and a missing or malformed command id get the same refusal, so the caller cannot
  // tell from the code which one failed.
  if (!params_pass || !command_id) return terms_invalid(call);
  if (!service) return terms_unavailable(call);
  return terms_answer(call, acquisition::terms_refresh::start_terms_refresh(service, product, call.correlation_id,
                                                                            *command_id));
}

json::Value get_product_terms(const std::shared_ptr<const LicenceTermsService>& service, const MethodCall& call) {
  auto params = terms_params<terms::ProductParams>(call);
  if (!params || !acquisition::is_booth_product_key(params->product_id)) return terms_invalid(call);
  if (!service) return terms_unavailable(call);
  // The acquisition:: prefix is required: the bare name would find this handler, which takes other
  // arguments. The same holds for the call in check_terms_use.
  auto detail = acquisition::get_product_terms(*service->store, params->product_id);
  if (!detail) return terms_answer(call, Err(std::move(detail).error()));
  return terms_answer(call, json::to_value(*detail));
}

json::Value check_terms_use(const std::shared_ptr<const LicenceTermsService>& service, const MethodCall& call) {
  auto params = terms_params<terms::CheckUseParams>(call);
  // The order guards the later parts: params is tested before it is read, and the product list is
  // moved away only after its validation.
  const bool params_pass =
      params && is_known_terms_preset(params->preset_id) && validate_product_key_list(params->product_ids);
  if (!params_pass) return terms_invalid(call);
  if (!service) return terms_unavailable(call);
  auto check = acquisition::check_terms_use(*service->store, params->preset_id, std::move(params->product_ids));
  if (!check) return terms_answer(call, Err(std::move(check).error()));
  return terms_answer(call, json::to_value(*check));
}

// A row's kind is what handle_terms_request demands of the payload, so it must suit the handler.
// The refresh rows use lambdas to fix the flag of refresh_terms, true for one product and false
// for the library.
constexpr TermsRow kTermsMethods[] = {
    {"terms.refreshProduct", MethodKind::Command, HostService::Terms, "terms.refreshProduct",
     [](const std::shared_ptr<const LicenceTermsService>& service, const MethodCall& call) {
       return refresh_terms(service, call, true);
     }},
    {"terms.refreshLibrary", MethodKind::Command, HostService::Terms, "terms.refreshLibrary",
     [](const std::shared_ptr<const LicenceTermsService>& service, const MethodCall& call) {
       return refresh_terms(service, call, false);
     }},
    {"terms.getProduct", MethodKind::Query, HostService::Terms, "terms.getProduct", get_product_terms},
    {"terms.checkUse", MethodKind::Query, HostService::Terms, "terms.checkUse", check_terms_use},
};

}  // namespace detail_terms_routes

// The span refers to a table with static storage, so it stays valid for the life of the program.
std::span<const TermsMethodRow> terms_method_table() { return detail_terms_routes::kTermsMethods; }

json::Value handle_terms_request(const std::shared_ptr<const LicenceTermsService>& service, std::string_view method,
                                 const json::Value& payload, std::string_view request_id,
                                 std::string_view correlation_id) {
  using namespace detail_terms_routes;
  // Built before the checks because the refusals below need its request and correlation ids.
  const MethodCall call{std::string(method), payload, std::string(request_id), std::string(correlation_id)};
  const TermsRow* row = find_method_row(terms_method_table(), method);
  // A method outside the table is checked as a query, and then refused.
  const bool command = row != nullptr && row->kind == MethodKind::Command;
  // A known method sent with the wrong kind stops here, for example terms.getProduct as a command.
  if (!request_kind_is(payload, command ? "command" : "query")) return terms_invalid(call);
  const json::Value* params = terms_member(payload, "params");
  // The null test must stand first, as the version check dereferences the pointer.
  if (params == nullptr || !has_schema_version(*params, "0.1")) return terms_invalid(call);
  // An unknown method gets the same invalid_params refusal as a malformed request. This test also
  // protects the call through row below.
  if (row == nullptr) return terms_invalid(call);
  return row->handle(service, call);
}

}  // namespace kiv::provider_host
