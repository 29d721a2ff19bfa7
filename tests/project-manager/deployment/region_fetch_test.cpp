// The download-region look against a loopback trace endpoint: the first
// "loc=" line decides, and every failure is no answer.
#include "project-manager/unity_download_region/region_fetch.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support/tls_loopback_server.hpp"

namespace region_fetch_test {

namespace ts = kiv::test_support;
using kiv::project_manager::DownloadRegion;

// One server stays up for the whole table: its handler returns whatever reply holds, and the loop
// swaps that before it fetches.
TEST(RegionFetch, TraceAnswers) {
  if (!ts::kTlsLoopbackServer) GTEST_SKIP() << ts::kNoTlsLoopbackServer;
  // The handler and the loop both lock this around reply. Both variables are declared before the
  // server, so they are still alive when it is destroyed.
  std::mutex mu;
  ts::TlsReply reply;
  ts::TlsLoopbackServer server({"trace.test"}, [&](const ts::TlsRequest& r) {
    std::lock_guard lock(mu);
    if (r.target != "/cdn-cgi/trace") return ts::TlsReply{404, {}, ""};
    return reply;
  });
  auto routes = server.routes();
  const kiv::platform::HttpExchangeClientFactory http = [routes](const kiv::platform::HttpExchangeOptions& o) {
    auto with = o;
    with.loopback = routes;
    return kiv::platform::make_curl_exchange_client(with);
  };
  // The line "loc=CN\n" takes 7 bytes, so with 8,185 filler bytes the body is exactly 8,192. One
  // more byte loses the answer, although the deciding line was read long before the limit.
  const std::string filler(8192 - 7, 'x');
  const std::vector<std::pair<ts::TlsReply, std::optional<DownloadRegion>>> cases = {
      {{200, {}, "h=x\nloc=CN\n"}, DownloadRegion::ChinaMainland},
      {{200, {}, "h=x\r\nloc=CN\r\nip=1"}, DownloadRegion::ChinaMainland},
      {{200, {}, "loc=JP"}, DownloadRegion::Other},
      {{200, {}, "loc=cn"}, std::nullopt},
      {{200, {}, "loc=CHN"}, std::nullopt},
      {{200, {}, "loc=C1"}, std::nullopt},
      {{200, {}, "loc=X\nloc=CN"}, std::nullopt},
      {{200, {}, "ip=1\nts=2"}, std::nullopt},
      {{200, {}, "loc=CN\n" + filler}, DownloadRegion::ChinaMainland},  // 8,192 bytes
      {{200, {}, "loc=CN\n" + filler + "x"}, std::nullopt},              // 8,193 bytes
      {{200, {}, "loc=CN\n\xff"}, std::nullopt},
      {{301, {{"Location", "https://trace.test/cdn-cgi/trace"}}, ""}, std::nullopt},
      {{500, {}, "loc=CN"}, std::nullopt},
  };
  for (const auto& [served, want] : cases) {
    {
      // The inner scope frees the lock before the fetch. Held any longer, it would block the
      // handler that has to answer that fetch.
      std::lock_guard lock(mu);
      reply = served;
    }
    EXPECT_EQ(kiv::project_manager::fetch_download_region("https://trace.test/cdn-cgi/trace", http), want)
        << served.status << " " << served.body.substr(0, 20);
  }
  EXPECT_EQ(kiv::project_manager::fetch_download_region("", http), std::nullopt);
}

}  // namespace region_fetch_test
