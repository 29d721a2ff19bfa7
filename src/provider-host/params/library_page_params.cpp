#include "provider-host/params/library_page_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::catalog {

namespace {
constexpr auto kLibraryPageTexts =
    json::record<LibraryPageTexts>("LibraryPageTexts", json::Unknown::Ignore,
                                   json::field("html", &LibraryPageTexts::html),
                                   json::field("sourceUrl", &LibraryPageTexts::source_url),
                                   json::field("fetchedAt", &LibraryPageTexts::fetched_at))
        .objects_only();
}  // namespace

KIV_JSON_RECORD(LibraryPageTexts, kLibraryPageTexts)

}  // namespace kiv::provider_host::catalog
