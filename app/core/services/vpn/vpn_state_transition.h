#pragma once
// Stage string to connection state, and the table of expected stage pairs.
#include <string_view>

#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

// Exact stage strings only (no case folding); "reconnect" is connecting and
// every string outside the table, "no_connection" and "denied" included, is
// disconnected.
VpnConnectionState mapVpnStateToConnectionState(std::string_view stage);

// Whether `to` is an expected next stage after `from`. The table is advisory:
// the controller applies unexpected pairs too, except "prepare" while
// connected.
bool isValidVpnStateTransition(std::string_view from, std::string_view to);

}  // namespace nelvo
