#pragma once
// One locked switch: setup, the disconnect phase, then the reconnect phase
// with its outcome. The run stops at its next wait once its cancel token is
// cancelled (the 45 s bound of "switch_server").
#include <memory>
#include <string>

#include "core/services/server_switching/switch_engine.h"

namespace nelvo {

class SwitchOrchestratorSetup {
 public:
  static constexpr platform::Millis kPreflightLimit{5000};
  // Marks the run aborted when the target's configuration cannot be had.
  static platform::Task<void> run(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run);

 private:
  static platform::Task<void> preflight(std::shared_ptr<SwitchEngine> engine, std::string targetId);
  static void abandon(SwitchEngine& engine, SwitchRunContext& run);
};

class ServerSwitchOrchestrator {
 public:
  explicit ServerSwitchOrchestrator(std::shared_ptr<SwitchEngine> engine) : engine_(std::move(engine)) {}
  platform::Task<void> runLockedSwitch(VpnServerRow target, std::string fromServerId, std::string switchId,
                                       LockOwner owner, platform::CancelToken cancel) const;

 private:
  static platform::Task<void> locked(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run);
  std::shared_ptr<SwitchEngine> engine_;
};

}  // namespace nelvo
