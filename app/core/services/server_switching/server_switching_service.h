#pragma once
// The one entry of the server switch. The main screen hands it the server
// the user picked: with no tunnel up or being set up it selects the server
// and connects; otherwise it moves the tunnel under the lock
// "switch_server" (setup, disconnect phase, reconnect phase, outcome), and
// every error that leaves that ends in the outer recovery.
//
// Construction: the main screen's bootstrap builds one with the nine members
// of ServerSwitchDependencies that are the screen's (state provider, loading
// states, animation manager, server coordinator, VPN service, the
// remember-selection callback, the switch connect facade, the connected-stage
// test and the state request); AppServices::switchDependencies() adds the
// program's services. The dependencies must outlive the service.
#include <memory>
#include <optional>
#include <string>

#include "core/services/server_switching/switch_types.h"
#include "platform/async/task.h"

namespace nelvo {

struct SwitchEngine;
class SwitchOuterRecovery;
class SwitchValidation;
class ServerSwitchOrchestrator;

class ServerSwitchingService {
 public:
  explicit ServerSwitchingService(ServerSwitchDependencies dependencies);
  ~ServerSwitchingService();
  ServerSwitchingService(const ServerSwitchingService&) = delete;
  ServerSwitchingService& operator=(const ServerSwitchingService&) = delete;

  // Completes when the request has been handled. Raises only a
  // SwitchAbortedException, or the error that ended the switch when the
  // outer recovery could not save it.
  platform::Task<void> switchToServer(VpnServerRow target);

  const SwitchSession& session() const;

 private:
  static platform::Task<void> handle(std::shared_ptr<SwitchEngine> engine, VpnServerRow target);
  // `lockedRun` receives the switch id once the request starts a locked run.
  static platform::Task<void> attemptSwitch(std::shared_ptr<SwitchEngine> engine, VpnServerRow target,
                                            std::shared_ptr<std::optional<std::string>> lockedRun);
  std::shared_ptr<SwitchEngine> engine_;
};

}  // namespace nelvo
