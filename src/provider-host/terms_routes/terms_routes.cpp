#include "provider-host/terms_routes/terms_routes.hpp"

#include <algorithm>
#include <unordered_set>

#include "acquisition/terms_baseline.hpp"
#include "acquisition/terms_presets.hpp"
#include "acquisition/terms_refresh.hpp"
#include "acquisition/terms_use.hpp"
#include "common/codec_io.hpp"
#include "common/result.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_terms_routes {

constexpr std::size_t kMaxProductIds = 500;
constexpr std::size_t kMaxCommandIdChars = 256;

enum class TermsMethod { RefreshProduct, RefreshLibrary, GetProduct, CheckUse, Unknown };

TermsMethod classify_terms_method(std::string_view method) {
  if (method == "terms.refreshProduct") return TermsMethod::RefreshProduct;
  if (method == "terms.refreshLibrary") return TermsMethod::RefreshLibrary;
  if (method == "terms.getProduct") return TermsMethod::GetProduct;
  if (method == "terms.checkUse") return TermsMethod::CheckUse;
  return TermsMethod::Unknown;
}

const json::Value* terms_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_text_product_key(const json::Value* value) {
  return value != nullptr && value->is_string() &&
         acquisition::is_booth_product_key(value->get_ref<const std::string&>());
}

// Whether "params" holds exactly the method's keys in their forms.
bool terms_params_pass(TermsMethod method, const json::Value& params) {
  switch (method) {
    case TermsMethod::CheckUse: {
      if (params.size() != 3) return false;
      const json::Value* preset = terms_member(params, "presetId");
      const json::Value* products = terms_member(params, "productIds");
      return preset != nullptr && preset->is_string() &&
             is_known_terms_preset(preset->get_ref<const std::string&>()) && products != nullptr &&
             validate_product_key_list(*products);
    }
    case TermsMethod::GetProduct:
    case TermsMethod::RefreshProduct:
      return params.size() == 2 && is_text_product_key(terms_member(params, "productId"));
    case TermsMethod::RefreshLibrary:
      return params.size() == 1;
    case TermsMethod::Unknown:
      return false;
  }
  return false;
}

json::Value terms_refusal(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                          std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, code, "errors.terms.failed", category, {});
}

// A value the checks accepted, read again; its absence is a programming error.
const std::string& checked_text(const json::Value& params, const char* key) {
  const json::Value* value = terms_member(params, key);
  if (value == nullptr || !value->is_string()) fatal("a checked terms parameter is missing");
  return value->get_ref<const std::string&>();
}

}  // namespace detail_terms_routes

bool is_known_terms_preset(std::string_view id) {
  return acquisition::find_terms_preset(acquisition::shared_terms_presets(), id) != nullptr;
}

bool validate_product_key_list(const json::Value& list) {
  if (!list.is_array() || list.empty() || list.size() > detail_terms_routes::kMaxProductIds) return false;
  std::unordered_set<std::string_view> keys;
  for (const json::Value& entry : list) {
    if (!entry.is_string()) return false;
    const std::string& key = entry.get_ref<const std::string&>();
    if (!acquisition::is_booth_product_key(key)) return false;
    keys.insert(key);
  }
  return keys.size() == list.size();
}

std::vector<std::string> collect_validated_product_ids(const json::Value& list) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const json::Value& entry : list) ids.push_back(entry.get<std::string>());
  return ids;
}

bool is_valid_terms_command_id(std::string_view id) {
  if (id.empty() || id.size() > detail_terms_routes::kMaxCommandIdChars) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

json::Value handle_terms_request(const std::shared_ptr<const LicenceTermsService>& service, std::string_view method,
                                 const json::Value& payload, std::string_view request_id,
                                 std::string_view correlation_id) {
  using namespace detail_terms_routes;
  const TermsMethod which = classify_terms_method(method);
  const bool command = which == TermsMethod::RefreshProduct || which == TermsMethod::RefreshLibrary;
  auto invalid = [&] { return terms_refusal(request_id, correlation_id, "kiv.terms.invalid_params", "validation"); };

  const json::Value* command_id = terms_member(payload, "commandId");
  const bool has_command_id = command_id != nullptr && command_id->is_string() &&
                              is_valid_terms_command_id(command_id->get_ref<const std::string&>());
  const json::Value* kind = terms_member(payload, "kind");
  if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string&>() != (command ? "command" : "query")) {
    return invalid();
  }
  const json::Value* params = terms_member(payload, "params");
  if (params == nullptr || !params->is_object()) return invalid();
  const json::Value* version = terms_member(*params, "schemaVersion");
  if (version == nullptr || !version->is_string() || version->get_ref<const std::string&>() != "0.1") return invalid();
  if (!terms_params_pass(which, *params)) return invalid();
  if (command && !has_command_id) return invalid();

  if (!service) return terms_refusal(request_id, correlation_id, "kiv.terms.unavailable", "unavailable");

  Result<json::Value, orchestrator::AppErrorV1> answer = json::Value();
  switch (which) {
    case TermsMethod::RefreshProduct:
    case TermsMethod::RefreshLibrary: {
      std::optional<std::string> product;
      if (which == TermsMethod::RefreshProduct) product = checked_text(*params, "productId");
      answer = acquisition::terms_refresh::start_terms_refresh(
          service, product, correlation_id, command_id->get_ref<const std::string&>());
      break;
    }
    case TermsMethod::GetProduct: {
      auto detail = acquisition::get_product_terms(*service->store, checked_text(*params, "productId"));
      if (detail) {
        answer = json::to_value(*detail);
      } else {
        answer = Err(std::move(detail).error());
      }
      break;
    }
    case TermsMethod::CheckUse: {
      const json::Value* products = terms_member(*params, "productIds");
      auto check = acquisition::check_terms_use(*service->store, checked_text(*params, "presetId"),
                                                collect_validated_product_ids(*products));
      if (check) {
        answer = json::to_value(*check);
      } else {
        answer = Err(std::move(check).error());
      }
      break;
    }
    case TermsMethod::Unknown:
      fatal("an unknown terms method passed the checks");
  }
  if (!answer) {
    const orchestrator::AppErrorV1& error = answer.error();
    return build_error_response_envelope(request_id, correlation_id, error.code, error.message_key,
                                         orchestrator::to_string(error.category), {});
  }
  return build_ok_response_envelope(request_id, std::move(answer).value());
}

}  // namespace kiv::provider_host
