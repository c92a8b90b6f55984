#pragma once
// Stage to connection state, and the table of expected stage pairs.
#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

// Reconnect is connecting; no connection, denied and an unknown stage are
// disconnected.
VpnConnectionState mapVpnStateToConnectionState(VpnStage stage);

// Whether `to` is an expected next stage after `from`. The table is advisory:
// the controller applies unexpected pairs too, except prepare while
// connected.
bool isValidVpnStateTransition(VpnStage from, VpnStage to);

}  // namespace nelvo
