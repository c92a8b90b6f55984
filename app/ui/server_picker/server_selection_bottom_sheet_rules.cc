// The sheet's rules as pure functions of their inputs: its height and the
// flags of a server's tile.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "ui/server_picker/server_selection_bottom_sheet.h"

namespace nelvo {

namespace {

bool isStateOneOf(VpnConnectionState s, std::initializer_list<VpnConnectionState> states) {
  return std::find(states.begin(), states.end(), s) != states.end();
}

}  // namespace

// Without rows the result is 280 held between the two bounds. At h = 400 the bounds are 140 and
// 260, so the lower one becomes 280 in the end, by the rule below.
double ServerSelectionBottomSheet::_calculateOptimalHeight(double h, std::size_t n) {
  double lower = 0.3, upper = 0.6;
  if (h < 600) lower = 0.35, upper = 0.65;
  else if (h > 900) lower = 0.25, upper = 0.55;
  // The bounds are applied one after the other: when a low window puts the
  // upper bound under the lower one, the lower bound wins.
  const auto bounded = [](double value, double low, double high) { return std::max(low, std::min(value, high)); };
  // At h = 800 the bounds are 240 and 480: 5 rows ask for 420 and get it, 10 ask for 740 and get
  // 480.
  if (n > 0) return bounded(64.0 * static_cast<double>(n) + 100.0, lower * h, upper * h);
  return bounded(lower * h, 280.0, upper * h);
}

// A positive k goes before the other two cases: h = 800 and k = 300 give 436, while k = 500 would
// leave 236 and is raised to 336. A usable maxHeight is taken as the height itself, not as a cap.
double ServerSelectionBottomSheet::sheetHeight(double h, double k, std::optional<double> maxHeight, std::size_t n) {
  if (k > 0) return std::max(0.42 * h, std::min(0.92 * h - k, 0.92 * h));
  if (maxHeight && std::isfinite(*maxHeight) && *maxHeight > 0) return *maxHeight;
  return _calculateOptimalHeight(h, n);
}

ServerRowFlags ServerSelectionBottomSheet::_computeServerFlags(const ServerRowFlagInputs& in, const VpnServer& row) {
  using S = VpnConnectionState;
  const S s = in.connectionState;
  const bool active = s == S::connected || s == S::paused;
  const bool ending = s == S::disconnecting;
  const bool idle = s == S::disconnected;
  const bool settled = active || ending || idle;
  // Settled states ignore the pending target, the mask and the intent, so values left from a
  // finished switch mark no row as connecting.
  std::optional<std::string> pending = settled ? std::nullopt : in.pendingSwitchTargetServerId;
  std::optional<std::string> maskTarget =
      settled || !in.switchingMaskActive ? std::nullopt : in.switchingTargetId;
  std::optional<std::string> effective = pending ? pending : in.currentServerId ? in.currentServerId
                                                                                 : in.selectedServerId;
  const std::string& r = row.id;
  ServerRowFlags f;
  f.connectedHere = active && in.currentServerId && *in.currentServerId == r;
  const bool intent = settled ? false : in.connectingIntent;
  // The mask's target goes before the pending one, and either decides alone: with "b" pending and
  // no mask, row "b" connects and the current row "a" does not.
  const std::optional<std::string> target = maskTarget ? maskTarget : pending;
  if (target) {
    f.connectingHere = *target == r;
  } else if (isStateOneOf(s, {S::connecting, S::preparing, S::waitingConnection, S::authenticating}) || intent) {
    f.connectingHere = effective && *effective == r;
  }
  // Narrower than connectingHere: with the mask on "c" and "b" pending, row "c" shows as
  // connecting but is not current, because the effective id is "b".
  const bool current = (f.connectingHere || f.connectedHere) && effective && *effective == r;
  f.disabled = ServerPickerController::isTileDisabled(current, active, row, in.serverListDisabled);
  f.enabled = !in.serverListDisabled && row.isActive && !in.isConnecting && !in.isDisconnecting;
  return f;
}

}  // namespace nelvo
