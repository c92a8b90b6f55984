// The analytics name of a link never carries a query or fragment, and its host
// is the host the link wrote: nothing in a host turns into a path or query.
// Random links from fixed seeds, a bounded number of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/utils/deep_link_sanitizer.h"

namespace nelvo {
namespace {

bool isUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Host text compared the way URLs compare it: escapes of unreserved
// characters decoded, other escapes in upper case, bytes outside ASCII
// escaped, letters in lower case.
std::string normalHost(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (h[i] == '%' && i + 2 < h.size() && std::isxdigit(static_cast<unsigned char>(h[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(h[i + 2]))) {
      const char c = static_cast<char>(std::stoi(h.substr(i + 1, 2), nullptr, 16));
      if (isUnreserved(c)) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        out += '%';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(h[i + 1])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(h[i + 2])));
      }
      i += 2;
    } else if (static_cast<unsigned char>(h[i]) >= 0x80) {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[static_cast<unsigned char>(h[i]) >> 4];
      out += hex[static_cast<unsigned char>(h[i]) & 15];
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(h[i])));
    }
  }
  return out;
}

TEST(DeepLinkSanitizerFuzzTest, HostIsNeverDecodedIntoPathOrQuery) {
  const std::vector<std::string> schemes = {"https", "HTTP", "nelvo", "nelvovpn", "m+..", "a-b.c", "mailto"};
  const std::vector<std::string> hostPieces = {"a", "Z", "9", "-", ".", "_", "~", "*", "+", "=", "!", "$", "'", "(",
                                               ")", ",", ";", "%2F", "%2f", "%3F", "%23", "%40", "%3A", "%41", "%20",
                                               "%25", "%C3%A9", "\xC3\xA9"};
  const std::vector<std::string> pathPieces = {"/", "a", "B", "%2F", "%3F", "%23", "x", "-", "~", "%20", ";", "=",
                                               "@", ":"};
  std::mt19937 rng(2106);
  auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  int named = 0;
  for (int i = 0; i < 30000; ++i) {
    const std::string scheme = pick(schemes);
    std::string host;
    for (std::size_t n = 1 + rng() % 8; n > 0; --n) host += pick(hostPieces);
    const bool withPort = rng() % 3 == 0;
    const std::string port = std::to_string(rng() % 70000);
    std::string path;
    if (rng() % 4) {
      path = "/";
      for (std::size_t n = rng() % 6; n > 0; --n) path += pick(pathPieces);
    }
    std::string link = scheme + "://" + host + (withPort ? ":" + port : "") + path;
    if (rng() % 2) link += "?q=" + pick(hostPieces) + "&token=t";
    if (rng() % 3 == 0) link += "#f" + pick(hostPieces);

    const std::string out = DeepLinkSanitizer::analyticsTarget(link);
    ASSERT_EQ(out.find_first_of("?#"), std::string::npos) << link << " -> " << out;
    if (out == "invalid") continue;
    ++named;
    std::string lowerScheme = scheme;
    for (auto& c : lowerScheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(out.rfind(lowerScheme + "://", 0), 0u) << link << " -> " << out;
    // The path of the output has exactly the slashes the link's path had, so
    // no "/" came out of the host.
    const std::string rest = out.substr(lowerScheme.size() + 3);
    const std::size_t pathStart = rest.find('/');
    const std::string outPath = pathStart == std::string::npos ? "" : rest.substr(pathStart);
    std::string outHost = rest.substr(0, pathStart);
    if (withPort) {
      const std::size_t colon = outHost.rfind(':');
      ASSERT_NE(colon, std::string::npos) << link << " -> " << out;
      outHost.resize(colon);
    }
    ASSERT_EQ(std::count(outPath.begin(), outPath.end(), '/'), std::count(path.begin(), path.end(), '/'))
        << link << " -> " << out;
    ASSERT_EQ(normalHost(outHost), normalHost(host)) << link << " -> " << out;
  }
  EXPECT_GT(named, 10000);
}

// Any text at all: no crash, and never a query or fragment in the name.
TEST(DeepLinkSanitizerFuzzTest, AnyTextGivesANameWithoutQuery) {
  const std::string soup = "ab:/?#%2F@[]. \t+-=&;!*'()\\\"<>{}|^`~09\xC3\xA9\xFF";
  std::mt19937 rng(7);
  for (int i = 0; i < 30000; ++i) {
    std::string link;
    for (std::size_t n = rng() % 40; n > 0; --n) link += soup[rng() % soup.size()];
    const std::string out = DeepLinkSanitizer::analyticsTarget(link);
    ASSERT_EQ(out.find_first_of("?#"), std::string::npos) << link << " -> " << out;
  }
}

}  // namespace
}  // namespace nelvo
