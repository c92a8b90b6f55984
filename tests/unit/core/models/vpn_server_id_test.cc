// Server ids from whatever the service sends, and the request path built
// from them. Run under the sanitizer build too: no number may reach an
// undefined conversion.
#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "core/models/vpn_server.h"
#include "core/models/vpn_server_id.h"

namespace nelvo {
namespace {

using json = nlohmann::json;

// The table fixes which numbers become integer text and which keep their own number text. An
// unsigned 64-bit maximum keeps all its digits, and a whole double in signed 64-bit range reads
// like the integer. -2^63 is the smallest signed value and still converts, while +2^63 is one past
// the largest, so it keeps its floating text.
TEST(VpnServerIdParseTest, NumbersKeepDistinctDefinedIds) {
  struct Case {
    json value;
    const char* expected;
  };
  const Case cases[] = {
      {json(42), "42"},
      {json(-7), "-7"},
      {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json(42.0), "42"},  // the same server as the integer 42
      {json(-0.0), "0"},
      {json(-9223372036854775808.0), "-9223372036854775808"},
      // Not whole, or outside the 64-bit range: the number's own text.
      {json(1.5), "1.5"},
      {json(-1.5), "-1.5"},
      {json(1e300), "1e+300"},
      {json(-2e19), "-2e+19"},
      {json(9223372036854775808.0), "9.223372036854776e+18"},
      {json::parse("922337203685477580812"), "9.223372036854776e+20"},
      {json::parse("-18446744073709551616"), "-1.8446744073709552e+19"},
      // Texts and the rest.
      {json(" srv-1 "), "srv-1"},
      {json(true), "true"},
      {json(nullptr), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(VpnServerId::parse(c.value), c.expected) << c.value.dump();
}

// Clamping to the 64-bit limits would give 922337203685477580812, 1e300 and 2e19 one shared id,
// and dropping fractions would merge 1.5 with 1. The rows go through VpnServer::fromJson so that
// the whole reading path is held to this.
TEST(VpnServerIdParseTest, HugeFractionalAndNegativeRowIdsAreDistinct) {
  const char* rows[] = {R"({"id":922337203685477580812})", R"({"id":1e300})", R"({"id":-2e19})", R"({"id":1.5})",
                        R"({"id":1})",                     R"({"id":2e19})", R"({"id":-1e300})", R"({"id":-1.5})"};
  std::map<std::string, std::string> seen;
  for (const char* text : rows) {
    const std::string id = VpnServer::fromJson(json::parse(text)).id;
    EXPECT_FALSE(id.empty()) << text;
    // emplace leaves an existing entry alone, so on a collision `it` points at the row that took
    // the id first and the message can name both.
    const auto [it, inserted] = seen.emplace(id, text);
    EXPECT_TRUE(inserted) << text << " and " << it->second << " share the id " << id;
  }
}

// Random numbers of every size: the id of a value never depends on how the
// value travelled (value or JSON text), whole numbers inside the range read
// as their integer, and two different numbers never share an id.
TEST(VpnServerIdParseTest, RandomNumbersGiveStableDistinctIds) {
  // The fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 rng(20261214);
  std::map<std::string, double> byId;
  for (int i = 0; i < 200000; ++i) {
    double d;
    // Each third of the rounds draws differently: raw bit patterns reach every exponent, the
    // scaled ones cluster around the 64-bit limits, and the last third gives mostly whole numbers
    // inside the range.
    if (i % 3 == 0) {
      const std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      // NaN and the infinities have no JSON number form, so the trip through text below could not
      // hold for them.
      if (!std::isfinite(d)) continue;
    } else if (i % 3 == 1) {
      // Shifting by 11 leaves 53 bits, which a double holds exactly. The exponent runs from -70 to
      // 69, so sizes go from tiny fractions up to about 2^122, on both sides of 2^63.
      d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 140) - 70);
      if (rng() % 2) d = -d;
    } else {
      d = static_cast<double>(static_cast<std::int64_t>(rng())) / static_cast<double>(1 + rng() % 4);
    }
    const std::string id = VpnServerId::parse(json(d));
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(VpnServerId::parse(json::parse(json(d).dump())), id) << id;
    // The upper bound is exclusive because 2^63 does not fit a long long and casting it would be
    // undefined; -2^63 does fit and is included.
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      ASSERT_EQ(id, std::to_string(static_cast<long long>(d)));
    }
    const auto [it, inserted] = byId.emplace(id, d);
    // The same number may be drawn twice, so a repeated id is an error only if the values differ.
    // 0.0 and -0.0 compare equal, which allows both to read as "0".
    if (!inserted) { ASSERT_EQ(it->second, d) << "two numbers share the id " << id; }
  }
}

TEST(VpnServerIdPathTest, IdIsOneSegment) {
  struct Case {
    const char* id;
    const char* path;
  };
  // Three dots are an ordinary name and pass unchanged. A percent sign is escaped too: "%2E%2E"
  // becomes "%252E%252E", so one decoding gives back the id's text and not "..".
  const Case cases[] = {
      {" 42 ", "/vpn/servers/42/config"},
      {"...", "/vpn/servers/.../config"},
      {"a.b", "/vpn/servers/a.b/config"},
      {"a/../b?x#y", "/vpn/servers/a%2F..%2Fb%3Fx%23y/config"},
      {"%2E%2E", "/vpn/servers/%252E%252E/config"},
  };
  for (const auto& c : cases) EXPECT_EQ(VpnServerId::configApiPath(c.id), c.path) << c.id;
  struct Refused {
    const char* id;
    const char* message;
  };
  // Dots are not changed by percent-encoding, so these ids have to be refused: resolving
  // "/vpn/servers/../config" gives "/vpn/config". The check comes after trimming, which is why "
  // .. " fails like "..".
  const Refused refused[] = {{"", "must not be empty"},
                             {"   ", "must not be empty"},
                             {"\t\n", "must not be empty"},
                             {".", "must not be a dot segment"},
                             {"..", "must not be a dot segment"},
                             {" .. ", "must not be a dot segment"}};
  for (const auto& c : refused) {
    // The exception is caught by hand because its text matters: it has to name serverId and give
    // the reason for this id.
    try {
      VpnServerId::configApiPath(c.id);
      ADD_FAILURE() << "no error for \"" << c.id << "\"";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("serverId"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Random ids: the segment never holds a path or query character, is never a
// dot segment (those ids are refused), and decodes back to the trimmed id.
TEST(VpnServerIdPathTest, RandomIdsStayOneSegment) {
  // The last two bytes form one UTF-8 character but are drawn singly, so many ids hold half a
  // character and the encoder has to work byte by byte.
  const std::string alphabet = "./?#%&=;:@ab-_~ \t+\\\xC3\xA9";
  std::mt19937 rng(41);
  for (int i = 0; i < 50000; ++i) {
    std::string id;
    // Lengths run from 0 to 5, short enough that empty ids, "." and ".." turn up often and the
    // refusal branch is exercised.
    for (std::size_t n = rng() % 6; n > 0; --n) id += alphabet[rng() % alphabet.size()];
    const std::string trimmed = VpnServerId::parse(id);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") {
      EXPECT_THROW(VpnServerId::configApiPath(id), std::invalid_argument);
      continue;
    }
    const std::string path = VpnServerId::configApiPath(id);
    const std::string prefix = "/vpn/servers/", suffix = "/config";
    // With start position 0, rfind can match only at the very beginning, which makes this a prefix
    // test.
    ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
    ASSERT_EQ(path.substr(path.size() - suffix.size()), suffix) << path;
    const std::string segment = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    ASSERT_EQ(segment.find_first_of("/?# \t"), std::string::npos) << segment;
    ASSERT_NE(segment, ".");
    ASSERT_NE(segment, "..");
    char* decoded = g_uri_unescape_string(segment.c_str(), nullptr);
    ASSERT_NE(decoded, nullptr) << segment;
    // This is an EXPECT so that a mismatch still reaches g_free; an ASSERT would return first and
    // leak the string GLib allocated.
    EXPECT_EQ(std::string(decoded), trimmed);
    g_free(decoded);
  }
}

TEST(VpnServerIdTest, ConfigPathCarriesTheIdAsOneEncodedSegment) {
  EXPECT_EQ(VpnServerId::configApiPath(" 42 "), "/vpn/servers/42/config");
  EXPECT_EQ(VpnServerId::configApiPath("a/../b?x#y"), "/vpn/servers/a%2F..%2Fb%3Fx%23y/config");
  EXPECT_THROW(VpnServerId::configApiPath("  "), std::invalid_argument);
  EXPECT_EQ(VpnServerId::parse(json(7.9)), "7.9");  // not "7": that is another server's id
  EXPECT_EQ(VpnServerId::parse(json(nullptr)), "");
}

// Spaces around the id are dropped first, then each remaining character must be an ASCII digit and
// there must be at least one. Leading zeros are allowed; signs, points, inner spaces and digits of
// other scripts are not.
TEST(VpnServerIdTest, LegacyIdsAreAsciiDigitsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"123", true},         {" 123 ", true},     {"007", true},  {"", false},
      {"   ", false},        {"12a", false},      {"-5", false},  {"+5", false},
      {"1 2", false},        {"1.0", false},      {"\u0661\u0662", false},  // Arabic-Indic digits
      {"\xef\xbc\x91", false},                                      // fullwidth one
      {"6f1c2a9e-uuid", false},
  };
  for (const auto& [id, legacy] : cases) EXPECT_EQ(VpnServerId::isLegacyNumeric(id), legacy) << id;
}

// A plain type with an `id` member, used to show that resolveFromDynamic also takes values that
// are not JSON.
struct IdRecord {
  std::string id;
};

TEST(VpnServerIdTest, ResolveFindsTheIdWhereverItSits) {
  // An object gives its `id` and a text is itself the id, both trimmed. A bare number gives
  // nothing, although the same kind of number under "id" does.
  const std::pair<json, const char*> cases[] = {
      {json::object({{"id", 7}}), "7"},
      {json::object({{"id", " srv-1 "}}), "srv-1"},
      {json::object({{"name", "x"}}), ""},
      {json(" srv-2 "), "srv-2"},
      {json(42), ""},
      {json(nullptr), ""},
      {json::array({"srv"}), ""},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(VpnServerId::resolveFromDynamic(value), expected) << value;
  EXPECT_EQ(VpnServerId::resolveFromDynamic(IdRecord{" srv-3 "}), "srv-3");
  EXPECT_EQ(VpnServerId::resolveFromDynamic(IdRecord{""}), "");
}

TEST(VpnServerIdTest, AnEmptyIdHasNoPathSegment) {
  for (const char* id : {"", "  "}) {
    try {
      VpnServerId::configPathSegment(id);
      ADD_FAILURE() << "no failure for '" << id << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("serverId"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("must not be empty"), std::string::npos);
    }
  }
  EXPECT_EQ(VpnServerId::configApiPath(" srv-9 "), "/vpn/servers/srv-9/config");
}

}  // namespace
}  // namespace nelvo
