// Which addresses the network probe accepts.
#include "project-manager/network/probe_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace probe_url_test {

using kiv::project_manager::check_https_probe_url;

TEST(ProbeUrl, Accepted) {
  const std::string long_path = "https://a.test/" + std::string(2048 - 15, 'x');
  ASSERT_EQ(long_path.size(), 2048u);
  const std::string accepted[] = {
      "https://example.test/",
      "https://example.test",
      "https://example.test:443/path?q=1&r=%20",
      "https://example.test:0443/",
      "https://example.test:/",
      "HTTPS://EXAMPLE.test/",
      "hTtPs://example.test/",
      "https:example.test/a",         // the parser supplies the slashes
      "https:\\\\example.test\\a",    // backslashes count as slashes
      "https:///example.test/",
      "https://@example.test/",       // empty user name, no password
      "https://:@example.test/",
      "https://exa\tmple.test/",      // tabs and line breaks inside are dropped
      "https://127.0.0.1/",
      "https://0x7f.1/",
      "https://[::1]/",
      "https://[2001:db8::192.0.2.1]:443/",
      "https://example.test./",
      "https://ex%61mple.test/",
      "https://bücher.test/",
      "https://xn--bcher-kva.test/",
      "https://example.test/?q",
      long_path,
  };
  for (const auto& url : accepted) EXPECT_TRUE(check_https_probe_url(url)) << url;
}

TEST(ProbeUrl, Refused) {
  const std::string too_long = "https://a.test/" + std::string(2049 - 15, 'x');
  const std::string refused[] = {
      too_long,
      "",
      " https://example.test/",
      "https://example.test/ ",
      "https://example.test/\n",
      "https://example.test/\u3000",     // a Unicode space at the end
      "http://example.test/",
      "ftp://example.test/",
      "example.test/",                    // no scheme
      "//example.test/",
      "https://",
      "https:///",
      "https://user@example.test/",
      "https://user:pw@example.test/",
      "https://:pw@example.test/",
      "https://a@b@example.test/",
      "https://@@example.test/",
      "https://example.test@/",
      "https://example.test/#",
      "https://example.test/#top",
      "https://example.test:8443/",
      "https://example.test:80/",
      "https://example.test:65536/",
      "https://example.test:44a/",
      "https://:443/",
      "https://exa mple.test/",
      "https://exa%20mple.test/",
      "https://exa<mple.test/",
      "https://ex%25ample.test/",
      "https://%ff.test/",
      "https://[::1/",
      "https://[1:2:3:4:5:6:7:8:9]/",
      "https://[::1::]/",
      "https://256.0.0.1/",
      "https://1.2.3.4.5/",
      "https://0x100000000/",
      "https://1.09/",
      "https://xn--a.test/",              // not a valid A-label
  };
  for (const auto& url : refused) EXPECT_FALSE(check_https_probe_url(url)) << url;
}

}  // namespace
