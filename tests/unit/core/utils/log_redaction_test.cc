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
    // Secret words anywhere in the key.
    {"password confirmation", "password_confirmation=hunter2", "password_confirmation= [REDACTED]"},
    {"new password confirmation colon", "new_password_confirmation: hunter2", "new_password_confirmation: [REDACTED]"},
    {"secret key equals", "secret_key=k9", "secret_key= [REDACTED]"},
    {"secret key colon", "secret_key: k9", "secret_key: [REDACTED]"},
    {"json keys with a secret word inside",
     R"({"email":"x","password_confirmation":"a b","new_password_confirmation":"c","secret_key":"k"})",
     R"({"email":"x","password_confirmation": "[REDACTED]","new_password_confirmation": "[REDACTED]","secret_key": "[REDACTED]"})"},
    {"single quoted pair", "{'private_key': 'abc', 'n': 1}", "{'private_key': '[REDACTED]', 'n': 1}"},
    {"json number value", R"({"token": 12345, "n": 1})", R"({"token": [REDACTED], "n": 1})"},
    {"command line option", "openvpn --auth-nocache --api-key=k1 --verb 3", "openvpn --auth-nocache --api-key= [REDACTED]"},
    {"cookie header", "Cookie: sid=abc; theme=dark", "Cookie: [REDACTED]; theme=dark"},
    {"prose is not a key", "Token refresh scheduled; password reset mail sent", "Token refresh scheduled; password reset mail sent"},
    {"short words only as the end", "passenger=3 pwdump=1 vpn_pass=x", "passenger=3 pwdump=1 vpn_pass= [REDACTED]"},
    {"empty value untouched", "password= , retry=1", "password= , retry=1"},
    {"value starting with a separator", "password==x1, secret::x2, token=:x3", "password= [REDACTED]"},
    // Where a value ends.
    {"unquoted value runs to the line end", "password=p\"a ss\\w0rd!", "password= [REDACTED]"},
    {"unquoted value ends at the next key", "password=hunter 2, x; y retry=1", "password= [REDACTED] retry=1"},
    {"unquoted value ends at its line", "password=a b\nnext line", "password= [REDACTED]\nnext line"},
    {"quoted value ends at its unescaped quote", "password: \"p\\\"a ss\\\\w0rd!\" tail",
     "password: [REDACTED] tail"},
    {"quoted value goes on after its quote", "password=\"ab\"cd rest", "password= [REDACTED]"},
    {"unclosed quote runs to the line end", "password: \"ab cd", "password: [REDACTED]"},
    {"json escaped backslash before quote", R"({"password":"a\\","mode":"bob"})",
     R"({"password": "[REDACTED]","mode":"bob"})"},
    // A secret's value is removed whole even when it reads like a key.
    {"secret key before a key", "token: password: X1", "token: [REDACTED]"},
    {"bearer before a key", "Bearer password: X1", "Bearer [REDACTED_TOKEN]"},
    {"plain key inside a secret value", "token: note: X1", "token: [REDACTED]"},
    {"management password line", ">PASSWORD:Auth-Token:SESS123abc", ">PASSWORD: [REDACTED]"},
    {"password reading like a key", "vpn_password=MyPassword1: retry", "vpn_password= [REDACTED]"},
    {"password reading like a key then a key", "password=Secret1: x, retry=1", "password= [REDACTED], retry=1"},
    {"bearer token reading like a key", "Authorization: Bearer tokenXYZ: invalid",
     "Authorization: Bearer [REDACTED_TOKEN]"},
    {"auth token with a quoted value", "Bearer \"a b\" end", "Bearer [REDACTED_TOKEN] end"},
    // URL parameters stay inside the URL.
    {"secret query parameter", "GET https://x.io/p?client_secret=abc&a=1 -> 304",
     "GET https://x.io/p?client_secret=%5BREDACTED%5D&a=1 -> 304"},
    {"token query parameter", "GET https://x.io/p?token=abc -> 304", "GET https://x.io/p?token=%5BREDACTED%5D -> 304"},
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
    // "Bearer" is followed by its token in every form.
    {"bearer token before a separator", "Authorization: Bearer abc123xyz =", "Authorization: Bearer [REDACTED_TOKEN]"},
    {"bearer token before a key", "Authorization: Bearer abc123xyz, retry=1",
     "Authorization: Bearer [REDACTED_TOKEN], retry=1"},
    {"auth-token with a bearer", "auth-token Bearer abc123xyz", "auth-token [REDACTED]"},
    {"bearer twice", "sent Bearer Bearer abc123xyz now", "sent Bearer [REDACTED_TOKEN] now"},
    {"bearer before a key and a blank", "Bearer id_token :X1 y", "Bearer [REDACTED_TOKEN]"},
    {"bearer in a key value", "access_token=Bearer abc123xyz: expired", "access_token= Bearer [REDACTED_TOKEN]"},
    // A key stacked after "Bearer" loses its value, and a "Bearer" after a
    // key its token, whatever quotes, blanks and separators stand between.
    {"bearer, key, bearer", "Bearer authorization=Bearer s3cr3tTok", "Bearer [REDACTED_TOKEN]"},
    {"bearer, key, bearer with blanks", "Bearer authorization = Bearer s3cr3tTok", "Bearer [REDACTED_TOKEN]"},
    {"bearer, key, bearer before a key", "Bearer authorization: Bearer s3cr3tTok, retry=1",
     "Bearer [REDACTED_TOKEN], retry=1"},
    {"bearer, quoted key, quoted bearer", "Bearer \"authorization\"=\"Bearer s3cr3tTok\"", "Bearer [REDACTED_TOKEN]"},
    {"bearer, single quoted key, bearer", "Bearer 'authorization': Bearer s3cr3tTok end",
     "Bearer [REDACTED_TOKEN] end"},
    {"bearer, repeated keys and bearers", "Bearer Authorization=Bearer authorization=Bearer s3cr3tTok",
     "Bearer [REDACTED_TOKEN]"},
    {"lower case bearer, token key, bearer", "bearer token=Bearer s3cr3t", "Bearer [REDACTED_TOKEN]"},
    {"bearer, key, value, separator", "Bearer password: s3cr3t :", "Bearer [REDACTED_TOKEN]"},
    {"bearer, key and value with blanks before separators", "Bearer password : s3cr3t :", "Bearer [REDACTED_TOKEN]"},
    {"bearer, key, value, equals", "Bearer password= s3cr3t =", "Bearer [REDACTED_TOKEN]"},
    {"bearer, quoted key and value, separator", "Bearer \"password\": \"s3cr3t\" :", "Bearer [REDACTED_TOKEN]"},
    {"bearer, single quotes, separator and more", "Bearer 'password' = 's3cr3t' :x", "Bearer [REDACTED_TOKEN]"},
    {"bearer, repeated key", "Bearer password: password: s3cr3t :", "Bearer [REDACTED_TOKEN]"},
    {"bearer, tab, separator before more", "Bearer  password:\ts3cr3t : tail", "Bearer [REDACTED_TOKEN]"},
    {"bearer, bracket before the key", "Bearer {secret: 's3cr3t' :x", "Bearer [REDACTED_TOKEN]"},
    {"bearer, doubled quotes before the key", "Bearer ''api_key'= s3cr3t=x", "Bearer [REDACTED_TOKEN]"},
    {"bearer, delimiter, bracket, key, bearer", "Bearer ; [password=bearer s3cr3t = y", "Bearer [REDACTED_TOKEN]"},
    {"key, delimiter, quoted key, bearer", "token: ; {\"token\"\t:\tBearer s3cr3t=x,", "token: [REDACTED]"},
    {"key ending a value, bearer", "x, auth:Bearer s3cr3t", "x, auth:Bearer [REDACTED_TOKEN]"},
    {"quoted value reading like a key", "code_verifier: \"ab=,cd=ef\" next", "code_verifier: [REDACTED] next"},
    {"auth-token stacked after a key", "bearer: [api_key :auth-token s3cr3t: }", "bearer: [REDACTED]"},
    {"auth-token inside a value", "token: x, auth-token s3cr3t", "token: [REDACTED]"},
    // Punctuation of a URL query outside a URL: read as any key.
    {"quoted value after an ampersand", "&api_key='s3cr3t'#x", "&api_key= [REDACTED]"},
    {"quoted value after a question mark", "{,&<?pwd=\"s3cr3t\" done", "{,&<?pwd= [REDACTED] done"},
    {"doubled separator before a quote", "?cookie==\"s3cr3t\" done", "?cookie= [REDACTED]"},
    // A URL parameter whose value reads like a key loses what follows too.
    {"url parameter before a separator", "GET https://h.example/p?pwd=Bearer = s3cr3t",
     "GET https://h.example/p?pwd=%5BREDACTED%5D [REDACTED]"},
    {"url parameter ending in a separator", "GET https://h.example/p?password=api_key==\"s3cr3t\"",
     "GET https://h.example/p?password=%5BREDACTED%5D [REDACTED]"},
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
    {"state is a place key", "state=Bavaria", "state: [REDACTED_LOCATION]"},
    // ...but a state word names no place.
    {"engine state stays", "OpenVPN process exited with code: 1 (state: connected, manual: false)",
     "OpenVPN process exited with code: 1 (state: connected, manual: false)"},
    {"service state stays", "ServiceMetadata(name: cache, state: ServiceState.initialized, health: x)",
     "ServiceMetadata(name: cache, state: ServiceState.initialized, health: x)"},
    {"management state stays", "state=CONNECTED", "state=CONNECTED"},
    {"dotted state tag stays", "UI.State: clearSwitchingMask (after) active=false",
     "UI.State: clearSwitchingMask (after) active=false"},
    {"json state word stays", "{\"state\":\"disconnected\"}", "{\"state\":\"disconnected\"}"},
    {"json state place", "{\"state\":\"Bavaria\"}", "{\"state\": \"[REDACTED_LOCATION]\"}"},
    {"state word starting a place", "state: connected Bavaria", "state: [REDACTED_LOCATION]"},
    {"connected to keeps comma", "Connected to nl-ams-01, ok", "Connected to [REDACTED_SERVER], ok"},
    {"connecting to", "Connecting  to de-fra-3", "Connecting  to [REDACTED_SERVER]"},
    {"server key", "server=de-fra-3; next", "server: [REDACTED_SERVER]; next"},
    {"country code key", "cc=DE, ok", "cc: [REDACTED_COUNTRY_CODE], ok"},
    {"country code long key", "country_code_iso2: DE", "country_code_iso2: [REDACTED_COUNTRY_CODE]"},
    {"already redacted stays", "server: [REDACTED_SERVER]", "server: [REDACTED_SERVER]"},
    // The public location's lines keep their wording, never the place.
    {"location cache saved", "Location cache saved: Berlin, Germany", "Location cache saved: [REDACTED_LOCATION]"},
    {"restoring cached location", "Restoring cached location: Berlin, Germany\nnext",
     "Restoring cached location: [REDACTED_LOCATION]\nnext"},
    {"location refresh failed", "Location refresh failed, but keeping valid display: Germany",
     "Location refresh failed, but keeping valid display: [REDACTED_LOCATION]"},
    {"location stream update",
     "LocationServices.stream: received update {countryCode: DE, flag: \U0001F1E9\U0001F1EA, ip: 203.0.113.7, "
     "location: Berlin, Germany}",
     "LocationServices.stream: received update [REDACTED_LOCATION]"},
    {"flag emoji", "flag \U0001F1E9\U0001F1EA shown", "flag [REDACTED_COUNTRY_CODE] shown"},
    {"globe is no country", "flag \U0001F30D shown", "flag \U0001F30D shown"},
    {"flag image address", "warm https://nelvovpn.com/images/flags/de.png done",
     "warm https://nelvovpn.com/images/flags/[REDACTED_COUNTRY_CODE].png done"},
    // URL parameters.
    {"url query token", "open https://x.io/cb?a=1&email=a", "open https://x.io/cb?a=1&email=%5BREDACTED%5D"},
    {"url fragment token", "https://x.io/cb#access_token", "https://x.io/cb#access_token=%5BREDACTED%5D"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RedactionTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RedactionCase>& caseInfo) {
                           std::string n = caseInfo.param.name;
                           for (auto& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

struct UrlCase {
  const char* input;
  const char* expected;
};

TEST(RedactionEscapes, OutsideTextStaysOnItsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"X\nFORGED", "X\\nFORGED"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"del\x7f", "del\\x7F"},
      {"next\u0085line", "next\\u0085line"},
      {"sep\u2028par\u2029", "sep\\u2028par\\u2029"},
      {"M\u00fcnchen \u6771\u4eac \U0001F1E9\U0001F1EA", "M\u00fcnchen \u6771\u4eac \U0001F1E9\U0001F1EA"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LogRedaction::escapeControlCharacters(in), out) << in;
}

// Server names as every log line writes them: the place goes, the server's
// number stays, and the redaction of the line leaves the result alone.
TEST(RedactionServerNames, OneRuleForEveryLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"Frankfurt #3", "[REDACTED_SERVER] #3"},
      {"Tokyo #2", "[REDACTED_SERVER] #2"},
      {"New York #12", "[REDACTED_SERVER] #12"},
      {"Tokyo", "[REDACTED_SERVER]"},
      {"S\u00e3o Paulo", "[REDACTED_SERVER]"},
      {"Berlin#3", "[REDACTED_SERVER]"},
      {"Berlin #", "[REDACTED_SERVER]"},
      {"#3", "[REDACTED_SERVER]"},
      {"", "[REDACTED_SERVER]"},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(LogRedaction::serverName(name), shown) << name;
    for (const std::string line : {"Core saved selected server to prefs | id=103 name=", "Connected to ",
                                   "ConnectFacade.connectStandard starting (server="}) {
      const std::string logged = line + LogRedaction::serverName(name);
      EXPECT_EQ(LogRedaction::sanitize(logged), logged) << logged;
    }
  }
}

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
