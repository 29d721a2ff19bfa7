#include "common/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiv::common {
namespace url_test {

struct Case {
  const char* input;
  const char* href;  // nullptr: the parse fails
  const char* error = nullptr;
};

TEST(Url, NormalisesLikeTheUrlStandard) {
  const Case cases[] = {
      // Scheme and host in lower case, empty path written as "/".
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://vpm.anatawa12.com/vpm.json", "https://vpm.anatawa12.com/vpm.json"},
      {"https://vpm.nadena.dev/vpm.json?x=1#top", "https://vpm.nadena.dev/vpm.json?x=1#top"},
      // Default ports dropped, others kept (leading zeros read as decimal).
      {"https://example.com:443/a", "https://example.com/a"},
      {"http://example.com:80/a", "http://example.com/a"},
      {"https://example.com:0443/a", "https://example.com/a"},
      {"https://example.com:8443/a", "https://example.com:8443/a"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:/a", "https://example.com/a"},
      // Back slashes and extra slashes; dot segments.
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:example.com/a", "https://example.com/a"},
      {"https:///example.com/a", "https://example.com/a"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2E%2e/b", "https://example.com/b"},
      {"https://example.com/../..", "https://example.com/"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://example.com/a/.", "https://example.com/a/"},
      {"https://example.com/a/b/", "https://example.com/a/b/"},
      // White space: outer C0 and spaces trimmed, tab/CR/LF removed.
      {"  \x01https://example.com/a\t\n \x1f", "https://example.com/a"},
      {"ht\ttps://exa\nmple.com/p\rath", "https://example.com/path"},
      // Percent-encoding by component, existing escapes kept.
      {"https://example.com/a b/\xC3\xA9?q=a b'\"#f g`", "https://example.com/a%20b/%C3%A9?q=a%20b%27%22#f%20g%60"},
      {"https://example.com/{x}^|", "https://example.com/%7Bx%7D%5E|"},
      {"https://example.com/%zz%41", "https://example.com/%zz%41"},
      {"https://example.com/a?b?c", "https://example.com/a?b?c"},
      {"https://example.com?", "https://example.com/?"},
      {"https://example.com#", "https://example.com/#"},
      // Host: percent-decoded, IPv4 forms, IPv6.
      {"https://ex%41mple.com/", "https://example.com/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://0177.0.0.1/", "https://127.0.0.1/"},
      {"https://127.0.0.1./", "https://127.0.0.1/"},
      {"https://[0:0:0:0:0:0:0:1]:8080/", "https://[::1]:8080/"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[::ffff:192.0.2.1]/", "https://[::ffff:c000:201]/"},
      {"https://example.com./", "https://example.com./"},
      // User info kept in the normalised text, encoded.
      {"https://us er:p@ss:w@Example.com/", "https://us%20er:p%40ss%3Aw@example.com/"},
      {"https://user@example.com/", "https://user@example.com/"},
      // Failures.
      {"", nullptr, "relative URL without a base"},
      {"example.com/vpm.json", nullptr, "relative URL without a base"},
      {"/vpm.json", nullptr, "relative URL without a base"},
      {"1https://example.com", nullptr, "relative URL without a base"},
      {"https://", nullptr, "empty host"},
      {"https:///", nullptr, "empty host"},
      {"https://user@/", nullptr, "empty host"},
      {"https://:443/", nullptr, "empty host"},
      {"https://example.com:65536/", nullptr, "invalid port number"},
      {"https://example.com:12ab/", nullptr, "invalid port number"},
      {"https://exa mple.com/", nullptr, "invalid domain character"},
      {"https://ex%2Fample.com/", nullptr, "invalid domain character"},
      {"https://b\xC3\xBC" "cher.example/", nullptr, "international domain names are not supported"},
      {"https://256.0.0.1/", nullptr, "invalid IPv4 address"},
      {"https://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"https://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"https://[::1/", nullptr, "invalid IPv6 address"},
      {"ftp://example.com/", nullptr, "unsupported URL scheme \"ftp\" (only http and https are handled)"},
      {"file:///etc/passwd", nullptr, "unsupported URL scheme \"file\" (only http and https are handled)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_url(c.input);
    if (c.href) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->href(), c.href);
      // The normalised text is a fixed point.
      auto again = parse_url(r->href());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->href(), c.href);
    } else {
      ASSERT_FALSE(r) << r->href();
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Url, MessagesNeverShowUserInfo) {
  auto url = parse_url("https://token:secret@example.com/vpm.json");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->display(), "https://example.com/vpm.json");
  EXPECT_EQ(redact_url("https://token:secret@example.com/vpm.json"), "https://example.com/vpm.json");
  // Text that does not parse still loses its user info.
  EXPECT_EQ(redact_url("ftp://token:secret@example.com/x"), "ftp://example.com/x");
  EXPECT_EQ(redact_url("no url at all"), "no url at all");
}

}  // namespace
}  // namespace kiv::common
