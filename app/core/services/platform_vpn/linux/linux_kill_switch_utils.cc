/*
 * Turns environment text into the kill switch's developer settings. Flags must match one of two
 * words, and port lists are split, checked piece by piece and stripped of duplicates. Exceptions
 * do not leave the environment readers or the port parser: a flag falls back to false, a port list
 * to the defaults.
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_utils.h"

#include <algorithm>
#include <cctype>

#include "platform/io/environment.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {
const std::vector<int> kDefaultRdpPorts = {3389, 3390};

using text::trim;

std::optional<int> parsePortPiece(const std::string& piece) {
  // Five characters are enough for 65535, and the limit keeps std::stoi below from overflowing.
  if (piece.empty() || piece.size() > 5) return std::nullopt;
  if (!std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  int v = std::stoi(piece);
  if (v < 1 || v > 65535) return std::nullopt;
  return v;
}
}  // namespace

bool LinuxKillSwitchUtils::isFlagValue(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string v = *value;
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v == "1" || v == "true";
}

bool LinuxKillSwitchUtils::isEnvFlagSet(const std::string& name) {
  try {
    return isFlagValue(platform::env(name));
  } catch (...) {
    return false;
  }
}

bool LinuxKillSwitchUtils::isDevDebugEnvironment() { return isEnvFlagSet("NELVO_DEV_DEBUG"); }

std::vector<int> LinuxKillSwitchUtils::parseRdpPorts(const std::optional<std::string>& value) {
  try {
    const std::string text = trim(value.value_or(""));
    if (text.empty()) return kDefaultRdpPorts;
    std::vector<int> ports;
    std::string piece;
    auto flush = [&] {
      // Invalid or repeated pieces are dropped without rejecting the rest: "3390;22, 22 x" gives
      // 3390 and 22, in that order.
      if (auto p = parsePortPiece(trim(piece)); p && std::find(ports.begin(), ports.end(), *p) == ports.end())
        ports.push_back(*p);
      piece.clear();
    };
    for (char c : text) {
      if (c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c)))
        flush();
      else
        piece += c;
    }
    // The last piece has no separator after it, so it is still pending here.
    flush();
    return ports.empty() ? kDefaultRdpPorts : ports;
  } catch (...) {
    return kDefaultRdpPorts;
  }
}

std::vector<int> LinuxKillSwitchUtils::devDebugRdpPorts() {
  try {
    auto value = platform::env("NELVO_DEV_RDP_PORTS");
    // The second name is read only when the first is absent, not when its value holds no valid
    // port.
    if (!value) value = platform::env("NELVO_DEV_RDP_PORT");
    return parseRdpPorts(value);
  } catch (...) {
    return kDefaultRdpPorts;
  }
}

}  // namespace nelvo
