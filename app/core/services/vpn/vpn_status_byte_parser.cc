#include "core/services/vpn/vpn_status_byte_parser.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/utils/pcre2_pattern.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

std::int64_t parseDisplayAmount(std::string_view trimmed) {
  std::string_view rest = trimmed;
  for (std::string_view arrow : {std::string_view("\u2191"), std::string_view("\u2193")}) {
    if (rest.substr(0, arrow.size()) == arrow) {
      rest.remove_prefix(arrow.size());
      break;
    }
  }
  const auto dash = rest.find(" - ");
  if (dash != std::string_view::npos) rest = rest.substr(0, dash);
  rest = text::trimView(rest);

  static const Pcre2Pattern kAmount("([0-9]+(?:\\.[0-9]+)?)\\s*([KMGT]?B)", /*caseless=*/true);
  const auto match = kAmount.first(rest);
  if (!match) return 0;
  const std::string number(match->group(rest, 1));
  const std::string unit = match->has(2) ? std::string(match->group(rest, 2)) : std::string("B");
  // from_chars reads a point whatever locale the process runs in.
  double value = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) value = 0;
  std::string upper;
  for (char c : unit) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  int power = 0;
  if (upper == "TB") power = 4;
  else if (upper == "GB") power = 3;
  else if (upper == "MB") power = 2;
  else if (upper == "KB") power = 1;
  const double bytes = value * std::pow(1024.0, power);
  // Beyond what a signed 64-bit integer holds there is no counter to give.
  if (!std::isfinite(bytes) || std::fabs(bytes) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(std::llround(bytes));
}

}  // namespace

std::int64_t parseVpnStatusByteCount(std::string_view input) {
  const std::string_view trimmed = text::trimView(input);
  if (trimmed.empty()) return 0;
  if (const auto whole = text::parseInt64(trimmed)) return *whole;
  // from_chars takes no plus sign; "+5" is still a whole integer.
  if (trimmed.size() > 1 && trimmed[0] == '+' && trimmed[1] >= '0' && trimmed[1] <= '9') {
    if (const auto whole = text::parseInt64(trimmed.substr(1))) return *whole;
  }
  try {
    return parseDisplayAmount(trimmed);
  } catch (...) {
    return 0;  // never fails: an unreadable counter is 0
  }
}

}  // namespace nelvo
