#pragma once
// The engine's state. The rest of the system sees it only as its lower-case
// text ("disconnected", "connecting", "connected", "error"), on the state
// stream and through the engine's accessor.
#include <optional>
#include <string>
#include <string_view>

namespace nelvo {

enum class VexaOpenVpnState { disconnected, connecting, connected, error };

constexpr std::string_view toString(VexaOpenVpnState state) {
  switch (state) {
    case VexaOpenVpnState::disconnected: return "disconnected";
    case VexaOpenVpnState::connecting: return "connecting";
    case VexaOpenVpnState::connected: return "connected";
    case VexaOpenVpnState::error: return "error";
  }
  return "disconnected";
}

// The state named by its text; none for any other text.
constexpr std::optional<VexaOpenVpnState> parseVexaOpenVpnState(std::string_view text) {
  for (auto s : {VexaOpenVpnState::disconnected, VexaOpenVpnState::connecting, VexaOpenVpnState::connected,
                 VexaOpenVpnState::error})
    if (toString(s) == text) return s;
  return std::nullopt;
}

}  // namespace nelvo
