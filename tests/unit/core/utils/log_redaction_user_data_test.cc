// Redaction of the user's own data in log texts: user names (by key, and in
// openvpn's echo of the credential commands), e-mail addresses and the
// user's own address. One table of input -> expected output.
#include <gtest/gtest.h>

#include <string>

#include "core/utils/log_redaction.h"

namespace nelvo {
namespace {

struct UserDataCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const UserDataCase& c, std::ostream* os) { *os << c.name; }

class UserDataRedaction : public ::testing::TestWithParam<UserDataCase> {};

TEST_P(UserDataRedaction, Sanitize) {
  const auto& c = GetParam();
  EXPECT_EQ(LogRedaction::sanitize(c.input), c.expected) << "input: " << c.input;
}

const UserDataCase kUserDataCases[] = {
    {"openvpn echo of the user name", "2026-12-15 05:00:01 MANAGEMENT: CMD 'username \"Auth\" \"bob\"'",
     "2026-12-15 05:00:01 MANAGEMENT: CMD 'username [REDACTED]'"},
    {"openvpn echo with an escaped quote", "MANAGEMENT: CMD 'username \"Auth\" \"b\\\"ob x\"'",
     "MANAGEMENT: CMD 'username [REDACTED]'"},
    {"openvpn echo of the password", "MANAGEMENT: CMD 'password [...]'", "MANAGEMENT: CMD 'password [REDACTED]'"},
    {"other commands stay", "MANAGEMENT: CMD 'state on'", "MANAGEMENT: CMD 'state on'"},
    {"credential answer as written", "sent username \"Auth\" \"bob.vpn\" then", "sent username \"Auth\" \"[REDACTED_USER]\" then"},
    {"user name by key", "Tunnel session for username=bob.vpn, mode=owner",
     "Tunnel session for username: [REDACTED_USER], mode=owner"},
    {"vpn user name, camel case", "vpnUsername: carol_7", "vpnUsername: [REDACTED_USER]"},
    {"quoted user name", "user: 'bob smith' ok", "user: [REDACTED_USER] ok"},
    {"json user name", R"({"username":"bob","platform":"linux"})", R"({"username": "[REDACTED_USER]","platform":"linux"})"},
    {"json vpn_username", R"({"vpn_username": "b\"ob"})", R"({"vpn_username": "[REDACTED_USER]"})"},
    {"user id is no name", "user_id=42 username_check: skipped", "user_id=42 username_check: skipped"},
    {"prose stays", "Partner config missing username/password", "Partner config missing username/password"},
    {"e-mail address", "Signed in as carol.owner@example.test", "Signed in as [REDACTED_EMAIL]"},
    {"own address", "Public address 198.51.100.23 (via geo)", "Public address [REDACTED_IP] (via geo)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UserDataRedaction, ::testing::ValuesIn(kUserDataCases));

}  // namespace
}  // namespace nelvo
