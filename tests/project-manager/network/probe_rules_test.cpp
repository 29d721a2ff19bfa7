// The stateless rules of the network probe: redirect decisions, status
// codes, the trace reader, the "Connection" header, regional URL indices,
// result assembly and proxy detection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project-manager/network/probe_rules.hpp"
#include "project-manager/network/proxy_detection.hpp"
#include "project-manager/network/redirect_policy.hpp"
#include "project-manager/network/website_results.hpp"
#include "project-manager/network/probe_fixture.hpp"

namespace probe_rules_test {

using namespace kiv::project_manager;
using namespace std::chrono_literals;
using probe_fixture::test_endpoints;
using probe_fixture::variables;

// visited counts the URLs requested so far, so 1 is the first redirect and 3 the last that may be
// followed. The next host must equal one of the target's domains or end in a dot plus that domain,
// over https, on port 443 and without a user name.
TEST(ProbeRedirectRules, CheckClientFollowsOnlyItsTargetsDomains) {
  const auto endpoints = test_endpoints();
  struct Case {
    std::optional<NetworkTarget> target;
    const char* next;
    std::size_t visited;
    RedirectAction want;
  };
  const auto F = RedirectAction::Follow;
  const auto S = RedirectAction::Stop;
  const auto download = NetworkTarget::SteamDownload;
  // "notdownload.test" ends in the domain without a dot before it, and "download.test.evil.test"
  // merely begins with it; a bare suffix or prefix comparison would let one of them through.
  const Case cases[] = {
      {download, "https://download.test/x", 1, F},
      {download, "https://edge.cdn.test/x", 3, F},       // second domain, subdomain, third hop
      {download, "https://edge.cdn.test/x", 4, S},       // a fourth redirect is not followed
      {download, "https://HOST.Download.TEST/x", 1, F},  // the parser lower-cases the host
      {download, "https://download.test:443/x", 1, F},
      {download, "https://download.test:8443/x", 1, S},
      {download, "http://download.test/x", 1, S},
      {download, "https://u:p@download.test/x", 1, S},
      {download, "https://@download.test/x", 1, F},  // an empty user name is none
      {download, "https://notdownload.test/x", 1, S},
      {download, "https://download.test.evil.test/x", 1, S},
      {download, "https://store.test/", 1, S},  // another target's domain
      {download, "not a url", 1, S},
      {std::nullopt, "https://download.test/x", 1, S},  // no target, no redirects
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_redirect_policy(endpoints, c.target, c.next, c.visited), c.want) << c.next << " " << c.visited;
  }
  EXPECT_TRUE(target_allows_host(endpoints, NetworkTarget::PicoConnect, "pico.test"));
  EXPECT_FALSE(target_allows_host(endpoints, NetworkTarget::PicoConnect, ".pico.test.x"));
  EXPECT_FALSE(target_allows_host(endpoints, NetworkTarget::PicoConnect, "xpico.test"));
}

// The call returns the URL to request next, or nullopt to stop at the redirect. The returned text
// is the parsed form: "OTHER.test:443/a" becomes "other.test/a", lower-cased and without the
// default port.
TEST(ProbeRedirectRules, WebsiteProbeFollowsProbeAddressesButNeverFromAReference) {
  const auto endpoints = test_endpoints();
  EXPECT_EQ(website_redirect_allowed(endpoints, "https://site.test/", "https://OTHER.test:443/a", 1),
            "https://other.test/a");
  EXPECT_EQ(website_redirect_allowed(endpoints, "https://site.test/", "https://other.test/a", 3),
            "https://other.test/a");
  EXPECT_EQ(website_redirect_allowed(endpoints, "https://site.test/", "https://other.test/a", 4), std::nullopt);
  // Each of these breaks one rule on its own: port, scheme, user name, fragment, scheme again. The
  // fragment counts even when it is empty.
  for (const char* bad : {"https://other.test:8443/", "http://other.test/", "https://u@other.test/",
                          "https://other.test/#", "ftp://other.test/"}) {
    EXPECT_EQ(website_redirect_allowed(endpoints, "https://site.test/", bad, 1), std::nullopt) << bad;
  }
  // A regional reference never follows, byte for byte: another spelling is a plain site.
  EXPECT_EQ(website_redirect_allowed(endpoints, "https://tyo.test/", "https://other.test/", 1), std::nullopt);
  // The added "?" makes the text differ from the reference, so the plain rule applies and the
  // redirect is followed.
  EXPECT_EQ(website_redirect_allowed(endpoints, "https://tyo.test/?", "https://other.test/", 1),
            "https://other.test/");
}

TEST(ProbeRules, StatusCodes) {
  // Values at the edges of the ranges: 200 to 299 is Reachable, 300 to 399 Redirected, and what
  // lies outside, 199 as well as 500, is HttpError.
  const std::pair<int, ProbeStatus> cases[] = {
      {200, ProbeStatus::Reachable}, {299, ProbeStatus::Reachable},  {300, ProbeStatus::Redirected},
      {399, ProbeStatus::Redirected}, {404, ProbeStatus::HttpError}, {199, ProbeStatus::HttpError},
      {500, ProbeStatus::HttpError},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(status_for_http_code(code), want) << code;
}

TEST(ProbeRules, TraceAnswers) {
  using R = NetworkRegion;
  // A value counts when the line is "loc=" plus exactly two capital letters, with a trailing
  // carriage return ignored. CN gives ChinaMainland and another pair gives Other; nullopt is kept
  // for answers that name no country, so a malformed line is not mistaken for a foreign one.
  const std::pair<std::string, std::optional<R>> cases[] = {
      {"fl=1\nh=x\nloc=CN\nts=1\n", R::ChinaMainland},
      {"fl=1\r\nloc=CN\r\ntls=1.3\r\n", R::ChinaMainland},
      {"loc=US", R::Other},
      {"loc=cn\n", std::nullopt},
      {"loc=C\n", std::nullopt},
      {"loc=CHN\n", std::nullopt},
      {"loc=CN \n", std::nullopt},  // seven bytes
      {"loc=\nloc=CN\n", std::nullopt},  // only the first "loc=" line counts
      {"ip=1\xff\xfe\nloc=CN\n", R::ChinaMainland},  // invalid bytes elsewhere do not matter
      {"loc=C\xff\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(read_trace_region(body), want) << body;
}

TEST(ProbeRules, ConnectionHeaderClose) {
  using kiv::platform::HttpHeaders;
  // The header name and the tokens are compared without regard to case, and the value is split at
  // commas with blanks trimmed: " keep-alive,\tCLOSE " yields "keep-alive" and "CLOSE". Tokens
  // match whole, so "closed" is not "close".
  const std::pair<HttpHeaders, bool> cases[] = {
      {{{"Connection", " close"}}, true},
      {{{"connection", " keep-alive,\tCLOSE "}}, true},
      {{{"Connection", " keep-alive"}, {"Connection", "close"}}, false},  // only the first header counts
      {{{"Connection", " closed"}}, false},
      {{{"Connection", " close\x7f"}}, false},  // a byte outside tab and visible ASCII: ignored
      {{{"Keep-Alive", " close"}}, false},
      {{}, false},
  };
  for (const auto& [headers, want] : cases) EXPECT_EQ(connection_requests_close(headers), want);
}

TEST(ProbeRules, RegionalIndicesAndAssembly) {
  const auto endpoints = test_endpoints();
  // The fixture lists its references as tyo, sjc, iad, ams, so tyo at index 2 comes before ams at
  // index 0 in the result, and the second ams at index 3 is left out.
  const std::vector<std::string> urls{"https://ams.test/", "https://site.test/", "https://tyo.test/",
                                      "https://ams.test/", "https://tyo.test"};
  // Reference order, first copies only; "https://tyo.test" is not the same text.
  EXPECT_EQ(regional_url_indices(endpoints, urls), (std::vector<std::size_t>{2, 0}));

  const auto start = std::chrono::steady_clock::now();
  // An empty slot means a probe that had not finished. It becomes a Timeout with the time from
  // start to now in whole milliseconds: 1234 ms plus 999 us gives 1234.
  std::vector<std::optional<WebsiteObservation>> slots(3);
  slots[1] = WebsiteObservation{"https://b.test/", ProbeStatus::Reachable, 7, 200, std::nullopt};
  const auto out = assemble_website_results({"https://a.test/", "https://b.test/", "https://c.test/"}, slots, start,
                                            start + 1234ms + 999us);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (WebsiteObservation{"https://a.test/", ProbeStatus::Timeout, 1234, std::nullopt, std::nullopt}));
  EXPECT_EQ(out[1], *slots[1]);
  EXPECT_EQ(out[2].url, "https://c.test/");
  EXPECT_EQ(out[2].status, ProbeStatus::Timeout);
}

TEST(ProxyDetection, EnvironmentVariables) {
  using V = probe_fixture::Variables;
  // Variables, host, expected answer. An empty upper-case variable gives way to the lower-case
  // one, and HTTP_PROXY has no bearing on https URLs. A NO_PROXY entry matches the host itself or
  // a parent domain at a dot, so "test" covers s3.tyo.test but "yo.test" does not cover tyo.test;
  // entries with a port, a "*." prefix or an address range match nothing here.
  const std::tuple<V, const char*, bool> cases[] = {
      {{}, "tyo.test", false},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "tyo.test", true},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://p:3128"}}, "tyo.test", true},
      {{{"HTTPS_PROXY", "\xff"}}, "tyo.test", false},  // not valid UTF-8: not set
      {{{"HTTP_PROXY", "http://p:3128"}}, "tyo.test", false},
      {{{"all_proxy", "socks5://p"}}, "tyo.test", true},
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", "*"}}, "tyo.test", false},
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", "a.test, tyo.test"}}, "tyo.test", false},
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", "test"}}, "s3.tyo.test", false},
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", ".tyo.test"}}, "s3.tyo.test", false},
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", "TYO.test"}}, "tyo.test", true},  // case-sensitive
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", "yo.test"}}, "tyo.test", true},
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", "tyo.test:443,*.test,127.0.0.0/8"}}, "tyo.test", true},
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", " , ,"}}, "tyo.test", true},
      {{{"ALL_PROXY", "x"}, {"NO_PROXY", ""}, {"no_proxy", "tyo.test"}}, "tyo.test", false},
  };
  for (const auto& [vars, host, want] : cases) {
    std::string shown;
    for (const auto& [k, v] : vars) shown += k + "=" + v + " ";
    EXPECT_EQ(env_proxy_applies(host, variables(vars)), want) << shown << host;
  }
}

TEST(ProxyDetection, BenchmarkBlockAddressesOrTheEnvironment) {
  auto address = [](const char* text) { return *IpAddress::parse(text); };
  const StaticResolver resolver({{"a.test", {address("198.18.0.1")}},
                                 {"b.test", {address("::1"), address("198.19.255.254")}},
                                 {"c.test", {address("198.20.0.1"), address("198.17.255.255")}}});
  const auto no_proxy = variables({});
  const auto proxy = variables({{"HTTPS_PROXY", "http://p"}});
  const auto soon = std::chrono::steady_clock::now() + 1s;
  EXPECT_TRUE(detect_proxy_path("https://a.test/", resolver, no_proxy, soon));
  EXPECT_TRUE(detect_proxy_path("https://B.test/", resolver, no_proxy, soon));
  EXPECT_FALSE(detect_proxy_path("https://c.test/", resolver, no_proxy, soon));
  EXPECT_TRUE(detect_proxy_path("https://c.test/", resolver, proxy, soon));
  EXPECT_TRUE(detect_proxy_path("https://unknown.test/", resolver, proxy, soon));  // failed lookup
  // Without a host there is nothing to look up or to match, so the answer is false even with a
  // proxy set.
  EXPECT_FALSE(detect_proxy_path("not a url", resolver, proxy, soon));
}

TEST(ProxyDetection, SystemLookupNeverOutlastsItsDeadline) {
  const auto resolver = make_system_resolver();
  const auto start = std::chrono::steady_clock::now();
  // Literal addresses resolve without asking anyone.
  const auto v4 = resolver->resolve("198.18.0.1", 443, start + 2s);
  ASSERT_TRUE(v4);
  EXPECT_EQ(*v4, std::vector<IpAddress>{*IpAddress::parse("198.18.0.1")});
  // The brackets are the form an IPv6 host has inside a URL; the resolver accepts that form
  // directly.
  const auto v6 = resolver->resolve("[::1]", 443, start + 2s);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->front(), *IpAddress::parse("::1"));
  // A deadline already gone answers nothing at once.
  const auto late = std::chrono::steady_clock::now();
  // Even a literal address, which needs no lookup, gives no answer once the deadline has passed.
  EXPECT_FALSE(resolver->resolve("198.18.0.1", 443, late - 1ms));
  EXPECT_LT(std::chrono::steady_clock::now() - late, 2s);
}

}  // namespace probe_rules_test
