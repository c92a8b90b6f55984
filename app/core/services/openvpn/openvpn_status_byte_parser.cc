/*
 * Turns status text into one pair of byte counts, incoming first. Each line is trimmed and matched
 * against several layouts, which fill four optional counters: two for the tunnel device and two
 * for the network link. The counters are merged per direction only after the last line, so line
 * order matters only where several lines feed the same counter.
 */
#include "core/services/openvpn/openvpn_status_byte_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

using text::trimView;
using text::parseInt64;

using text::lower;

// The pieces are views into s and last only as long as its text. Empty fields are kept: "a,,b"
// gives three pieces.
std::vector<std::string_view> splitComma(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t c = s.find(',', start);
    out.push_back(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  return out;
}

bool isSep(char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); }

// The digits after `key` and at least one comma or blank; else the second
// comma-separated field as an integer.
std::optional<std::int64_t> keyedValue(std::string_view lowerLine, std::string_view line, std::string_view key) {
  std::size_t pos = lowerLine.find(key);
  while (pos != std::string_view::npos) {
    std::size_t i = pos + key.size();
    std::size_t sepStart = i;
    while (i < lowerLine.size() && isSep(lowerLine[i])) ++i;
    std::size_t digits = i;
    while (digits < lowerLine.size() && std::isdigit(static_cast<unsigned char>(lowerLine[digits]))) ++digits;
    if (i > sepStart && digits > i) {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(lowerLine.data() + i, lowerLine.data() + digits, v);
      if (ec == std::errc()) return v;
    }
    // No usable number followed this occurrence (other text, or digits that overflow 64 bits), so
    // a later one is tried.
    pos = lowerLine.find(key, pos + 1);
  }
  auto fields = splitComma(line);
  if (fields.size() >= 2) return parseInt64(fields[1]);
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> OpenVpnStatusByteParser::parseLines(
    const std::vector<std::string>& lines) {
  std::optional<std::int64_t> tunnelOut, tunnelIn, linkIn, linkOut;
  for (const auto& raw : lines) {
    std::string_view line = trimView(raw);
    if (line.empty() || line == "END") continue;
    const std::string l = lower(line);
    struct Keyed {
      const char* key;
      std::optional<std::int64_t>* slot;
    };
    // Reading from the tunnel device picks up outgoing traffic, while reading from the link picks
    // up incoming traffic, hence the crossed slots.
    for (Keyed k : {Keyed{"tun/tap read bytes", &tunnelOut}, Keyed{"tun/tap write bytes", &tunnelIn},
                    Keyed{"tcp/udp read bytes", &linkIn}, Keyed{"tcp/udp write bytes", &linkOut}}) {
      // The key is tested here because keyedValue falls back to the second field even without it.
      // A counter already set is kept.
      if (!*k.slot && l.find(k.key) != std::string::npos) *k.slot = keyedValue(l, line, k.key);
    }
    if (l.rfind("bytes received", 0) == 0) {
      auto f = splitComma(line);
      if (!tunnelOut && f.size() >= 2) tunnelOut = parseInt64(f[1]);
    } else if (l.rfind("bytes sent", 0) == 0) {
      auto f = splitComma(line);
      if (!tunnelIn && f.size() >= 2) tunnelIn = parseInt64(f[1]);
    } else if (line.rfind("CLIENT_LIST,", 0) == 0) {
      auto f = splitComma(line);
      if (f.size() <= 4 || f[1] == "Common Name") continue;
      // Rows of five or six fields hold the counts at 3 and 4, longer ones at 5 and 6. Unlike the
      // layouts above, a later row replaces earlier values.
      std::size_t a = f.size() < 7 ? 3 : 5;
      if (auto v = parseInt64(f[a])) tunnelOut = v;
      if (auto v = parseInt64(f[a + 1])) tunnelIn = v;
    }
  }
  auto larger = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) -> std::optional<std::int64_t> {
    if (a && b) return std::max(*a, *b);
    return a ? a : b;
  };
  // With 5000 on the link and 4200 on the tunnel, the result is 5000; a single known value is used
  // alone.
  auto in = larger(linkIn, tunnelIn);
  auto out = larger(linkOut, tunnelOut);
  if (!in || !out) return std::nullopt;
  return std::make_pair(*in, *out);
}

}  // namespace nelvo
