// The URL parser. An accepted URL's text parses to the same URL again, and
// the redacted forms never carry its user info.
#include "common/url.hpp"
#include "support/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kiv::fuzz::check;
  const std::string_view text = kiv::fuzz::bytes_of(data, size);
  (void)kiv::common::redact_url(text);
  auto url = kiv::common::parse_url(text);
  if (!url) return 0;
  const std::string href = url->href();
  auto again = kiv::common::parse_url(href);
  check(again.has_value(), "the text of an accepted URL is refused");
  check(*again == *url, "the text of an accepted URL reads as another URL");
  check(again->href() == href, "the text of a URL is not stable");
  const std::string shown = url->display();
  auto shown_url = kiv::common::parse_url(shown);
  check(shown_url && !shown_url->has_credentials(), "the display form keeps credentials");
  check(kiv::common::redact_url(href) == shown, "redacting a URL differs from its display form");
  return 0;
}
