#include "provider-host/params/network_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::network {

using json::field;

namespace {
constexpr auto kParams =
    json::record<Params>("Params", json::Unknown::Refuse, field("intent", &Params::intent));
constexpr auto kWebsites =
    json::record<Websites>("Websites", json::Unknown::Refuse, field("urls", &Websites::urls));
}  // namespace

KIV_JSON_RECORD(Params, kParams)
KIV_JSON_RECORD(Websites, kWebsites)

}  // namespace kiv::provider_host::network
