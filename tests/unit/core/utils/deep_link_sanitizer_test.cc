/*
 * Pins, link by link, the exact text that analyticsTarget gives for a link. With a scheme, the
 * link is trimmed, its scheme and host go to lower case, and the port and the case of the path
 * stay. A link that fails to parse becomes "invalid" as a whole, so none of its text is passed on.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utils/deep_link_sanitizer.h"

using nelvo::DeepLinkSanitizer;

namespace {

TEST(DeepLinkSanitizerTest, AnalyticsTargetTable) {
  struct Case {
    const char* link;
    const char* expected;
  };
  // Without a scheme there is no parsing: the text is cut at the first "?" or "#", so
  // "settings#section?x" leaves "settings". "mailto:" does count as a scheme and comes out with
  // "//" added.
  const Case cases[] = {
      {"", ""},
      {"   \t ", ""},
      {"https://nelvo.example/verify?token=secret#frag", "https://nelvo.example/verify"},
      {"https://nelvo.example:8443/a/b?x=1", "https://nelvo.example:8443/a/b"},
      {"  nelvovpn://auth/callback?code=abc  ", "nelvovpn://auth/callback"},
      {"HTTPS://Nelvo.Example/Path", "https://nelvo.example/Path"},
      {"https://nelvo.example", "https://nelvo.example"},
      {"mailto:someone@example.com?subject=x", "mailto://someone@example.com"},
      {"/settings/support?ticket=7#top", "/settings/support"},
      {"settings#section?x", "settings"},
      {" relative/path?q", " relative/path"},  // without a scheme the untrimmed text is cut
      {"https://nelvo.example:99999/", "invalid"},
      {"https://nelvo.example/%zz", "invalid"},
      {"http://[::1/", "invalid"},
      // The host is never decoded into a path or a query.
      {"m+..://*++=+%2Fp%3Fq:6143", "m+..://*++=+%2Fp%3Fq:6143"},
      {"https://EVIL%2Fhost.example%23x/real?tok=1", "https://evil%2Fhost.example%23x/real"},
      {"http://[::1]:8080/x?y", "http://[::1]:8080/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeepLinkSanitizer::analyticsTarget(c.link), c.expected) << c.link;
}

}  // namespace
