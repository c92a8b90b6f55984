/*
 * Trims a state string, looks it up in a fixed table and remembers the stage found, so that input
 * outside the table repeats the previous answer.
 */
#include "core/services/openvpn/vexa_openvpn_state_mapper.h"

#include <array>
#include <utility>

namespace nelvo {

std::string VexaOpenVpnStateMapper::map(const std::string& state) {
  const auto first = state.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return last_;
  const auto lastChar = state.find_last_not_of(" \t\r\n\f\v");
  const std::string s = state.substr(first, lastChar - first + 1);
  static const std::array<std::pair<const char*, const char*>, 9> kTable = {{
      {"disconnected", "disconnected"},
      {"connecting", "connecting"},
      {"connected", "connected"},
      {"disconnecting", "disconnecting"},
      {"preparing", "prepare"},
      {"authenticating", "authenticating"},
      {"wait_connection", "wait_connection"},
      {"error", "error"},
      {"paused", "paused"},
  }};
  // Whole strings are compared, so "disconnected" is never taken for "connected". " preparing\n"
  // is trimmed and gives "prepare", the one stage spelled differently from its state.
  for (const auto& [from, to] : kTable) {
    if (s == from) {
      last_ = to;
      return last_;
    }
  }
  return last_;
}

}  // namespace nelvo
