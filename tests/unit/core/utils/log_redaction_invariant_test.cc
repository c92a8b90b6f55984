// Planted secrets never survive redaction, whatever form carries them, and
// random input never breaks it. Every run uses fixed seeds (printed on a
// failure with the line that leaked) and a bounded number of lines.
//
// A secret is made of runs of the letters Q, X, Z, J and W (the "marks") mixed
// with digits, blanks and punctuation. The marks appear nowhere else in the
// generated lines nor in any marker the redaction writes, so a mark found in
// the output is a piece of the secret that got through.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/log_redaction.h"

namespace nelvo {
namespace {

constexpr char kMarkLetters[] = "QXZJW";

class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
  std::string pickText(const std::vector<std::string>& items) { return items[below(items.size())]; }

  std::string mark() {
    std::string out;
    const std::size_t n = 4 + below(4);
    for (std::size_t i = 0; i < n; ++i) out += kMarkLetters[below(5)];
    return out;
  }

  // A secret of marks joined by characters of `glue`; it starts with a mark.
  std::string secret(const std::string& glue) {
    std::string out = mark();
    const std::size_t parts = below(4);
    for (std::size_t i = 0; i < parts; ++i) {
      const std::size_t n = 1 + below(3);
      for (std::size_t j = 0; j < n; ++j) out += glue[below(glue.size())];
      out += mark();
    }
    if (chance(30)) out += glue[below(glue.size())];
    return out;
  }

 private:
  std::mt19937 rng_;
};

// What may stand inside an unquoted value: anything but a separator (":" or
// "=") and a line break. Blanks, commas, quotes and backslashes included.
const std::string kFreeGlue = "0123456789 ,;!#$%&()*+-./<>?@[\\]^_`{|}~\"'";
// A bearer token or an openvpn session token: one word.
const std::string kWordGlue = "0123456789-._~+/";
// What a URL parameter value holds unencoded.
const std::string kUrlGlue = "0123456789-._~%";
// Inside quotes anything goes (escaped where the quote needs it).
const std::string kQuotedGlue = "0123456789 ,;:=!#$%&()*+-./<>?@[]^_`{|}~\"'\\";

const std::vector<std::string> kSecretKeys = {
    "password",        "Password",           "PASSWORD",         "passwd",        "new_password_confirmation",
    "password_confirmation", "current_password", "secret_key",   "client_secret", "secret",
    "token",           "access_token",       "refresh_token",    "id_token",      "owner_session_token",
    "config_token",    "accessToken",        "clientSecret",     "x-api-key",     "api_key",
    "apiKey",          "private_key",        "privatekey",       "code_verifier", "Cookie",
    "authorization",   "Proxy-Authorization", "bearer_token",    "vpn_pass",      "pwd",
    "--password",      "auth-token",         "lease_token",      "session_cookie"};
// Keys that are plain words, as URL parameter names are.
const std::vector<std::string> kUrlKeys = {"password", "token",         "access_token", "client_secret",
                                           "api_key",  "code_verifier", "secret",       "id_token",
                                           "apikey",   "pwd",           "refresh_token", "passwd"};
const std::vector<std::string> kSeparators = {"=", ": ", " = ", ":", "\t:\t", " :", ":  "};
const std::vector<std::string> kPrefixes = {"",
                                            "login ",
                                            "{",
                                            "req ",
                                            "retry=1, ",
                                            "(state: connected, ",
                                            "[12:01:02.003] [NelvoVPN] \xF0\x9F\x94\x90 \xF0\x9F\x93\xA3 ",
                                            "a\n",
                                            "headers {Accept: application/json, ",
                                            "user=bob; "};
const std::vector<std::string> kSuffixes = {"", "\n", "\nnext line", ", retry=1", " user=bob", "}", ")", "; n=2",
                                            "\r\nx", " mode: fast"};

std::string escaped(const std::string& s, char quote) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  return out;
}

// One secret carrier; the secrets planted go to `planted`.
std::string carrier(Gen& g, std::vector<std::string>& planted) {
  auto plant = [&planted](std::string s) {
    planted.push_back(s);
    return s;
  };
  const std::string key = g.pickText(kSecretKeys);
  switch (g.below(12)) {
    case 0:  // key=value, key: value (a password may begin with a separator)
      return key + g.pickText(kSeparators) + (g.chance(10) ? g.pickText({"=", ":", "=="}) : "") +
             plant(g.secret(kFreeGlue));
    case 1:  // a JSON pair
      return "\"" + key + "\":" + (g.chance(50) ? " " : "") + nlohmann::json(plant(g.secret(kQuotedGlue))).dump();
    case 2: {  // quoted with escapes
      const char q = g.chance(50) ? '"' : '\'';
      return key + g.pickText(kSeparators) + q + escaped(plant(g.secret(kQuotedGlue)), q) + q;
    }
    case 3:  // the authorisation header
      return std::string(g.chance(50) ? "Authorization" : "authorization") + ": Bearer " + plant(g.secret(kWordGlue));
    case 4:  // a bearer token anywhere
      return std::string(g.chance(50) ? "Bearer " : "bearer ") + plant(g.secret(kWordGlue));
    case 5:  // stacked keys
      return key + ": " + g.pickText(kSecretKeys) + g.pickText({": ", "=", ":\t"}) + plant(g.secret(kFreeGlue));
    case 6:  // a key after "Bearer"
      return "Bearer " + g.pickText(kSecretKeys) + g.pickText({": ", "="}) + plant(g.secret(kFreeGlue));
    case 7: {  // a URL query or fragment
      const std::string scheme = g.pickText({"https", "http", "nelvovpn", "nelvo", "ftp"});
      const std::string mark = g.chance(50) ? "?" : "#";
      return scheme + "://api.example.test/v1/cb" + mark + "a=1&" + g.pickText(kUrlKeys) + "=" +
             plant(g.secret(kUrlGlue)) + (g.chance(50) ? "&b=2" : "");
    }
    case 8: {  // a PEM block, maybe cut off
      const std::string label = g.pickText({"PRIVATE KEY", "RSA PRIVATE KEY", "OpenVPN Static key V1", "CERTIFICATE"});
      std::string body = plant(g.secret(kWordGlue)) + "\n" + plant(g.secret(kWordGlue));
      return "-----BEGIN " + label + "-----\n" + body + (g.chance(70) ? "\n-----END " + label + "-----" : "");
    }
    case 9: {  // an inline block of a profile, maybe cut off
      const std::string tag = g.pickText({"key", "tls-crypt", "tls-auth", "secret", "tls-crypt-v2", "auth-user-pass"});
      return "<" + tag + ">\n" + plant(g.secret(kFreeGlue)) + "\n" + (g.chance(70) ? "</" + tag + ">" : "");
    }
    case 10:  // the session token openvpn is pushed
      return "PUSH_REPLY,ping 10,auth-token " + plant(g.secret(kWordGlue)) + ",peer-id 0";
    default:  // openvpn's password request with a session token
      return ">PASSWORD:Auth-Token:" + plant(g.secret(kWordGlue));
  }
}

// Every run of marks of the secrets that is found in `out`.
std::vector<std::string> survivors(const std::string& out, const std::vector<std::string>& planted) {
  std::vector<std::string> found;
  for (const auto& secret : planted) {
    std::size_t i = 0;
    while (i < secret.size()) {
      std::size_t j = i;
      while (j < secret.size() && std::string_view(kMarkLetters).find(secret[j]) != std::string_view::npos) ++j;
      if (j - i >= 4 && out.find(secret.substr(i, j - i)) != std::string::npos) found.push_back(secret.substr(i, j - i));
      i = j + 1;
    }
  }
  return found;
}

TEST(RedactionInvariant, PlantedSecretsNeverSurviveInAnyForm) {
  for (std::uint32_t seed = 1; seed <= 20000; ++seed) {
    Gen g(seed);
    std::vector<std::string> planted;
    std::string line = g.pickText(kPrefixes) + carrier(g, planted);
    // Up to two more carriers on the same record or the next line.
    for (std::size_t more = g.below(3); more > 0; --more)
      line += g.pickText({", ", " ", "; ", "\n", " | "}) + carrier(g, planted);
    line += g.pickText(kSuffixes);
    const std::string out = LogRedaction::sanitize(line);
    const auto leaked = survivors(out, planted);
    ASSERT_TRUE(leaked.empty()) << "seed " << seed << "\n in: " << line << "\nout: " << out << "\nleaked: " << leaked[0];
  }
}

// Chains of "Bearer"s and secret keys in front of a secret, each with its
// own quotes, brackets, blanks and separators ("Bearer authorization=Bearer
// x", "Bearer 'password' : x :"): the secret at the chain's end goes.
TEST(RedactionInvariant, StackedKeysAndBearersKeepNoValue) {
  const std::vector<std::string> openers = {"", "", "", "\"", "'", "(", "[", "{", "''", "; ", ", "};
  const std::vector<std::string> separators = {"=", ": ", ":", " = ", " : ", " :", "= ", "\t:\t", " =", "==", "::"};
  const std::vector<std::string> bearers = {"Bearer ", "bearer ", "Bearer  ", "Bearer\t", "BEARER "};
  const std::vector<std::string> tails = {"", " :", " =", " :x", " = y", ",", ", retry=1", "\"", "'", ")", "}",
                                          " end", "\nnext=1"};
  Gen g(23);
  for (int round = 0; round < 20000; ++round) {
    std::string line = g.pickText(kPrefixes);
    for (std::size_t n = 1 + g.below(4); n > 0; --n) {
      line += g.pickText(openers);
      if (g.chance(40)) {
        line += g.pickText(bearers);
      } else {
        const std::string q = g.pickText({"", "", "\"", "'"});
        line += q + g.pickText(kSecretKeys) + q + g.pickText(separators);
      }
    }
    const std::string q = g.pickText({"", "", "\"", "'"});
    const std::string secret = g.secret(q.empty() ? kWordGlue : kFreeGlue);
    line += q + escaped(secret, q.empty() ? 0 : q[0]) + q + g.pickText(tails);
    const std::string out = LogRedaction::sanitize(line);
    const auto leaked = survivors(out, {secret});
    ASSERT_TRUE(leaked.empty()) << "round " << round << "\n in: " << line << "\nout: " << out;
  }
}

// Random text before and after a secret key of its own line: whatever the
// text holds (quotes, keys, URLs, blocks, bytes of any kind), the value goes.
TEST(RedactionInvariant, SecretSurvivesNoRandomSurroundings) {
  const std::vector<std::string> pieces = {
      "password", "token", ": ", "=", "\"", "'", "\\", " ", ",", ";", "&", "?", "#", "\n", "\r", "{", "}", "(", ")",
      "Bearer ", "https://h.example/p?", "-----BEGIN KEY-----", "-----END KEY-----", "<key>", "</key>", "%2F",
      "Location: ", "state: ", "server=", "duration=1:02", "10.0.0.1", "fe80::1", "a@b.example", "::", "==",
      std::string("\0", 1), "\xFF", "\xC3\xA9", "value", "x"};
  Gen g(7);
  for (int round = 0; round < 20000; ++round) {
    std::string before;
    for (std::size_t n = g.below(12); n > 0; --n) before += pieces[g.below(pieces.size())];
    std::string after;
    for (std::size_t n = g.below(12); n > 0; --n) after += pieces[g.below(pieces.size())];
    const std::string secret = g.secret(kFreeGlue);
    const std::string key = g.pickText(kSecretKeys);
    const std::string line = before + " " + key + g.pickText(kSeparators) + secret + "\n" + after;
    const std::string out = LogRedaction::sanitize(line);
    const auto leaked = survivors(out, {secret});
    ASSERT_TRUE(leaked.empty()) << "round " << round << "\n in: " << line << "\nout: " << out;
  }
}

// Arbitrary bytes: no crash, no hang, and a text without any key, address or
// block marker comes out as it went in.
TEST(RedactionInvariant, RandomBytesAreHandled) {
  Gen g(11);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const std::size_t n = g.below(400);
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>(g.below(256));
    const std::string out = LogRedaction::sanitize(text);
    EXPECT_LE(out.size(), text.size() * 40 + 64) << round;
  }
  const std::string plain = "Server list refreshed: 128 rows in 311 ms (cache age 42 s)";
  EXPECT_EQ(LogRedaction::sanitize(plain), plain);
}

}  // namespace
}  // namespace nelvo
