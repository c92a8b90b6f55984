// Redaction of log texts: one table of input -> expected output.
#include <gtest/gtest.h>

#include <string>

#include "core/utils/log_redaction.h"

namespace nelvo {
namespace {

struct RedactionCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const RedactionCase& c, std::ostream* os) { *os << c.name; }

class RedactionTable : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactionTable, Sanitize) {
  const auto& c = GetParam();
  EXPECT_EQ(LogRedaction::sanitize(c.input), c.expected) << "input: " << c.input;
}

const RedactionCase kCases[] = {
    {"plain text unchanged", "Service registry started in 12 ms", "Service registry started in 12 ms"},
    {"duration with equals", "duration=1:02:03", "duration= 1:02:03"},
    {"uptime with blanks", "uptime : 12:30 total", "uptime: 12:30 total"},
    {"password keeps comma", "login password=hunter2, retry=1", "login password= [REDACTED], retry=1"},
    {"key case kept", "PASSWORD: hunter2", "PASSWORD: [REDACTED]"},
    {"quoted value whole", "password: \"my secret phrase\" end", "password: [REDACTED] end"},
    {"json token", "{\"token\":\"abc123\"}", "{\"token\": \"[REDACTED]\"}"},
    {"json escaped quote inside value", R"({"refresh_token": "ab\"cd"})", R"({"refresh_token": "[REDACTED]"})"},
    {"json country code", "{\"countryCode\":\"DE\"}", "{\"countryCode\": \"[REDACTED_COUNTRY_CODE]\"}"},
    {"json place", "{\"city\": \"Berlin\"}", "{\"city\": \"[REDACTED_LOCATION]\"}"},
    // Secret key names match as suffixes.
    {"suffix vpn_password", "vpn_password=s3cret", "vpn_password= [REDACTED]"},
    {"suffix access_token", "access_token: eyJhbGciOi", "access_token: [REDACTED]"},
    {"suffix id_token json", "{\"id_token\":\"eyJ.x.y\"}", "{\"id_token\": \"[REDACTED]\"}"},
    {"suffix refresh_token", "refresh_token=r1", "refresh_token= [REDACTED]"},
    {"suffix client_secret", "client_secret=GOCSPX-abc", "client_secret= [REDACTED]"},
    {"suffix current_password", "current_password: old1", "current_password: [REDACTED]"},
    {"suffix code_verifier", "code_verifier=dBjftJeZ4CVP", "code_verifier= [REDACTED]"},
    {"suffix lease_token", "lease_token=lt-77", "lease_token= [REDACTED]"},
    {"suffix camel case", "{\"accessToken\":\"tok\",\"clientSecret\":\"cs\"}",
     "{\"accessToken\": \"[REDACTED]\",\"clientSecret\": \"[REDACTED]\"}"},
    {"api key spelling", "x-api-key: k-123", "x-api-key: [REDACTED]"},
    // Bearer tokens.
    {"authorization header", "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig",
     "Authorization: Bearer [REDACTED_TOKEN]"},
    {"bearer anywhere", "retrying with bearer abc.def.ghi now", "retrying with Bearer [REDACTED_TOKEN] now"},
    // The header rule takes every non-blank character after the token start.
    {"bearer in header map", "headers {Accept: application/json, Authorization: Bearer t0k}",
     "headers {Accept: application/json, Authorization: Bearer [REDACTED_TOKEN]"},
    {"basic authorization", "headers {Authorization: Basic dXNlcjpwYXNz, Accept: x}",
     "headers {Authorization: [REDACTED_TOKEN], Accept: x}"},
    {"openvpn pushed auth-token", "PUSH_REPLY,ping 10,auth-token SESS_ID_abc123,peer-id 0",
     "PUSH_REPLY,ping 10,auth-token [REDACTED],peer-id 0"},
    // Key material.
    {"pem block", "key -----BEGIN PRIVATE KEY-----\nMIIEvQIBADAN\nBgkqhkiG9w0B\n-----END PRIVATE KEY----- done",
     "key -----BEGIN PRIVATE KEY----- [REDACTED] done"},
    {"unterminated pem block", "-----BEGIN OpenVPN Static key V1-----\n6acef03f62675b4b",
     "-----BEGIN OpenVPN Static key V1----- [REDACTED]"},
    {"inline tls-crypt", "profile <tls-crypt>\n6acef03f\n</tls-crypt> end", "profile <tls-crypt>[REDACTED]</tls-crypt> end"},
    {"inline key", "<key>\nMIIabc\n</key>", "<key>[REDACTED]</key>"},
    // Personal data.
    {"email", "user alice.b+x@example.co.uk signed in", "user [REDACTED_EMAIL] signed in"},
    {"ipv4", "remote 10.1.2.3 port 1194", "remote [REDACTED_IP] port 1194"},
    {"ipv6 six groups", "peer 2a:3b:4c:5d:6e:7f up", "peer [REDACTED_IPv6] up"},
    {"ipv6 compressed", "addr fe80::1ff:fe23 ok", "addr [REDACTED_IPv6] ok"},
    {"coordinate keys", "lat=52.52 lon=-13.40", "lat: [REDACTED_COORD] lon: [REDACTED_COORD]"},
    {"coordinate pair", "at 52.5200, 13.4050 now", "at [REDACTED_COORDS] now"},
    {"url credentials", "fetch https://bob:pw@10.0.0.1/x", "fetch https://[REDACTED]@[REDACTED_IP]/x"},
    {"location to end of line", "Location: Berlin, DE\nnext line", "Location: [REDACTED_LOCATION]\nnext line"},
    {"loc key", "loc=Berlin, more", "loc: [REDACTED_LOCATION], more"},
    {"state is a place key", "state=connected", "state: [REDACTED_LOCATION]"},
    {"connected to keeps comma", "Connected to nl-ams-01, ok", "Connected to [REDACTED_SERVER], ok"},
    {"connecting to", "Connecting  to de-fra-3", "Connecting  to [REDACTED_SERVER]"},
    {"server key", "server=de-fra-3; next", "server: [REDACTED_SERVER]; next"},
    {"country code key", "cc=DE, ok", "cc: [REDACTED_COUNTRY_CODE], ok"},
    {"country code long key", "country_code_iso2: DE", "country_code_iso2: [REDACTED_COUNTRY_CODE]"},
    {"already redacted stays", "server: [REDACTED_SERVER]", "server: [REDACTED_SERVER]"},
    // URL parameters.
    {"url query token", "open https://x.io/cb?a=1&email=a", "open https://x.io/cb?a=1&email=%5BREDACTED%5D"},
    {"url fragment token", "https://x.io/cb#access_token", "https://x.io/cb#access_token=%5BREDACTED%5D"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RedactionTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RedactionCase>& info) {
                           std::string n = info.param.name;
                           for (auto& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

struct UrlCase {
  const char* input;
  const char* expected;
};

TEST(RedactionUrls, QueryAndFragmentParameters) {
  const UrlCase cases[] = {
      // One value per name (the last one), sensitive values blanked.
      {"https://x.io/cb?a=1&a=2&token=abc", "https://x.io/cb?a=2&token=%5BREDACTED%5D"},
      // No query and no fragment: untouched.
      {"see https://x.io/path/here", "see https://x.io/path/here"},
      // A one-word fragment on a URL with a query comes back with "=".
      {"https://x.io/p?a=1#frag", "https://x.io/p?a=1#frag="},
      {"nelvovpn://auth?code=xyz&state=s", "nelvovpn://auth?code=%5BREDACTED%5D&state=s"},
      {"https://x.io/p?flag&Signature=abc", "https://x.io/p?flag=&Signature=%5BREDACTED%5D"},
      {"(https://x.io/p?user=bob) tail", "(https://x.io/p?user=%5BREDACTED%5D) tail"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogRedaction::redactSensitiveQueryParamsInUrls(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace nelvo
