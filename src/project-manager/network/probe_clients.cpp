#include "project-manager/network/probe_clients.hpp"

#include "project-manager/network/probe_rules.hpp"
#include "project-manager/network/probe_url.hpp"
#include "project-manager/network/redirect_policy.hpp"

namespace kiv::project_manager {

namespace {

platform::HttpExchangeOptions profile(const ProbeContext& context, std::string_view user_agent,
                                      std::shared_ptr<platform::HttpCancellation> cancellation) {
  platform::HttpExchangeOptions options;
  options.user_agent = std::string(user_agent);
  options.connect_timeout = context.limits.connect;
  options.total_timeout = context.limits.request;
  options.loopback = context.loopback;
  options.cancellation = std::move(cancellation);
  return options;
}

Result<ProbeClient, std::string> build(const ProbeContext& context, const platform::HttpExchangeOptions& options) {
  if (!context.make_client) return Err(std::string("no HTTPS client factory"));
  return context.make_client(options);
}

}  // namespace

Result<ProbeClient, std::string> build_check_client(const ProbeContext& context, std::optional<NetworkTarget> target,
                                                    std::shared_ptr<platform::HttpCancellation> cancellation) {
  auto options = profile(context, kCheckUserAgent, std::move(cancellation));
  if (target) {
    // The rule owns a copy of the endpoints; the client never refers back to the context.
    options.redirect = [endpoints = context.endpoints, target](const std::string& next,
                                                               std::size_t visited) -> std::optional<std::string> {
      if (check_redirect_policy(endpoints, target, next, visited) == RedirectAction::Stop) return std::nullopt;
      return parse_probe_url(next)->href();
    };
  }
  return build(context, options);
}

Result<ProbeClient, std::string> build_website_client(const ProbeContext& context, const std::string& probed_url,
                                                      std::shared_ptr<platform::HttpCancellation> cancellation) {
  auto options = profile(context, kWebsiteUserAgent, std::move(cancellation));
  options.redirect = [endpoints = context.endpoints, probed_url](const std::string& next, std::size_t visited) {
    return website_redirect_allowed(endpoints, probed_url, next, visited);
  };
  return build(context, options);
}

std::vector<ProbeClient> build_reference_clients(const ProbeContext& context, std::size_t count,
                                                 std::shared_ptr<platform::HttpCancellation> cancellation) {
  auto options = profile(context, kReferenceUserAgent, std::move(cancellation));
  options.single_connection = true;
  std::vector<ProbeClient> clients;
  for (std::size_t i = 0; i < count; ++i) {
    if (auto client = build(context, options)) clients.push_back(std::move(client).value());
  }
  return clients;
}

}  // namespace kiv::project_manager
