/*
 * Translates raw tunnel stages into the connection state shown to the rest of the program, and
 * answers whether one stage is expected to follow another. Both functions are pure lookups that
 * change nothing, so they can be called in any order.
 */
#include "core/services/vpn/vpn_state_transition.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

namespace nelvo {

// The switch has no default label, which lets a compiler warn when a new stage is not mapped. The
// return after it covers a value outside the enumerators.
VpnConnectionState mapVpnStateToConnectionState(VpnStage stage) {
  switch (stage) {
    case VpnStage::prepare: return VpnConnectionState::preparing;
    case VpnStage::waitConnection: return VpnConnectionState::waitingConnection;
    case VpnStage::connecting:
    case VpnStage::reconnect: return VpnConnectionState::connecting;
    case VpnStage::authenticating: return VpnConnectionState::authenticating;
    case VpnStage::connected: return VpnConnectionState::connected;
    case VpnStage::disconnecting: return VpnConnectionState::disconnecting;
    case VpnStage::paused: return VpnConnectionState::paused;
    case VpnStage::error: return VpnConnectionState::error;
    case VpnStage::disconnected:
    case VpnStage::noConnection:
    case VpnStage::denied:
    case VpnStage::unknown: return VpnConnectionState::disconnected;
  }
  return VpnConnectionState::disconnected;
}

// Connected to paused is true, while paused to connecting is false. A repeated stage is unexpected
// too, except prepare after prepare.
bool isValidVpnStateTransition(VpnStage from, VpnStage to) {
  using V = VpnStage;
  // Built once, on the first call. The stage unknown has no row, and no row leads to noConnection,
  // denied or unknown.
  static const std::map<VpnStage, std::vector<VpnStage>> kTable = {
      {V::disconnected, {V::connecting, V::prepare, V::error}},
      {V::connecting,
       {V::connected, V::disconnected, V::disconnecting, V::prepare, V::authenticating, V::waitConnection, V::error}},
      {V::prepare,
       {V::prepare, V::connecting, V::authenticating, V::waitConnection, V::connected, V::disconnected, V::error}},
      {V::authenticating, {V::connected, V::waitConnection, V::disconnected, V::error}},
      {V::waitConnection, {V::connected, V::authenticating, V::disconnected, V::error}},
      {V::connected, {V::disconnecting, V::disconnected, V::reconnect, V::paused, V::error}},
      {V::paused, {V::connected, V::disconnecting, V::disconnected, V::error}},
      {V::disconnecting, {V::disconnected, V::error}},
      {V::reconnect, {V::connecting, V::connected, V::disconnected, V::error}},
      {V::error, {V::disconnected, V::connecting, V::prepare}},
      {V::noConnection, {V::disconnected, V::connecting, V::error}},
      {V::denied, {V::disconnected, V::error}},
  };
  const auto it = kTable.find(from);
  // A stage without a row has no expected successor, so unknown gives false for every target.
  if (it == kTable.end()) return false;
  return std::find(it->second.begin(), it->second.end(), to) != it->second.end();
}

}  // namespace nelvo
