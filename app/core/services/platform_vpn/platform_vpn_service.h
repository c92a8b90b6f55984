#pragma once
// The operations through which the rest of the system drives the VPN on this
// platform. The Linux implementation is LinuxVpnService.
#include "core/models/vpn_config.h"
#include "core/models/vpn_status.h"
#include "core/services/vpn/vpn_platform_stage.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo {

class PlatformVpnService {
 public:
  virtual ~PlatformVpnService() = default;

  // Completes once openvpn has been started; progress arrives on vpnStageStream.
  virtual platform::Task<void> startVpn(VpnConfig config) = 0;
  // Never fail; watch the stage stream for the outcome.
  virtual platform::Task<void> stopVpn() = 0;
  virtual platform::Task<void> forceKillVpn() = 0;
  virtual platform::Task<bool> isConnected() = 0;
  // Disconnected, connecting, connected, disconnecting, prepare,
  // authenticating, waitConnection, error or paused.
  virtual platform::Task<VpnStage> getCurrentState() = 0;
  // A new stream per call: the stages of later changes, each parsed from the
  // engine's words where they arrive.
  virtual platform::Stream<VpnPlatformStage> vpnStageStream() = 0;
  // A new stream per call: traffic records, and user-facing error texts on
  // its error channel (VpnStatusUpdate::error).
  virtual platform::Stream<VpnStatusUpdate> vpnStatusStream() = 0;
  virtual platform::Task<void> refreshConnectionMetrics() = 0;
  virtual platform::Task<void> restartUsageTrackingIfNeeded() = 0;
  virtual void dispose() = 0;
  // Ends a tunnel that an earlier run of this program left running (it was
  // killed before it could stop its openvpn); true when one was ended.
  // Never touches anything that is not ours.
  virtual platform::Task<bool> endLeftoverTunnel() { co_return false; }
};

}  // namespace nelvo
