#pragma once
// The checks before a switch: the prelude (tap debounce, already connected,
// inactive target, the mask decision), stale connection locks, a switch
// lock left by another run, and the plain connect when no tunnel is up or
// being set up.
#include <memory>

#include "core/services/server_switching/switch_engine.h"

namespace nelvo {

class SwitchValidation {
 public:
  static constexpr platform::Millis kTapDebounce{150};

  explicit SwitchValidation(std::shared_ptr<SwitchEngine> engine) : engine_(std::move(engine)) {}

  // Raises "Server <name> is not active" for an inactive target.
  SwitchPreludeOutcome runPrelude(const VpnServerRow& target) const;
  void clearStaleConnectionLocksIfDisconnected() const;
  bool resolveSwitchServerLock() const;
  // True when the request was handled as a plain connect; raises what
  // ended that connect.
  platform::Task<bool> handleInitialConnect(VpnServerRow target) const;

  bool debounceRapidTap() const;
  bool isAlreadyConnectedToTarget(const VpnServerRow& target) const;
  void validateServerActive(const VpnServerRow& target) const;
  bool resolveUiOperationLock() const { return true; }
  void maybeStartSwitchMask(const VpnServerRow& target, bool start) const;
  bool _isStableDisconnected() const;

 private:
  static platform::Task<bool> initialConnect(std::shared_ptr<SwitchEngine> engine, VpnServerRow target);
  bool uiBusy() const;
  std::shared_ptr<SwitchEngine> engine_;
};

}  // namespace nelvo
