/*
 * Checks, one table row per test, which addresses the URL launcher lets through: well-formed web
 * and mail links pass, the other rows are refused.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/plugins/url_launcher.h"

namespace nelvo::testing {
namespace {

struct UrlCase {
  std::string url;
  bool allowed;
};

// Used by the test library when it reports a parameter; the quotes make an empty address or a
// trailing newline visible.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class UrlSchemeTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlSchemeTest, OnlyWebAndMailLinksAreOpened) {
  EXPECT_EQ(platform::UrlLauncher::isAllowedUrl(GetParam().url), GetParam().allowed) << GetParam().url;
}

// The rows pin these rules: the scheme's case does not matter, a web link needs a host (the one
// with three slashes has none), a mail link needs an address, and a space or newline spoils an
// otherwise good link.
INSTANTIATE_TEST_SUITE_P(Table, UrlSchemeTest,
                         ::testing::Values(UrlCase{"https://nelvovpn.com/support", true},
                                           UrlCase{"http://example.com", true}, UrlCase{"HTTPS://Example.com", true},
                                           UrlCase{"mailto:help@nelvovpn.com", true},
                                           UrlCase{"file:///etc/passwd", false},
                                           UrlCase{"javascript:alert(1)", false}, UrlCase{"nelvo://settings", false},
                                           UrlCase{"https://", false}, UrlCase{"https:///path", false},
                                           UrlCase{"mailto:", false}, UrlCase{"https://a.com/x y", false},
                                           UrlCase{"https://a.com/\n", false}, UrlCase{"", false},
                                           UrlCase{"/usr/bin/xterm", false}),
                         [](const auto& caseInfo) {
                           // Test names may hold only letters, digits and underscores, so the
                           // address cannot serve as one; the index keeps names unique, as in
                           // Allowed0 for the first row and Refused4 for the fifth.
                           return std::string(caseInfo.param.allowed ? "Allowed" : "Refused") +
                                  std::to_string(caseInfo.index);
                         });

}  // namespace
}  // namespace nelvo::testing
