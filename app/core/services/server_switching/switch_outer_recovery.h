#pragma once
// The last line of a switch request: every error that leaves the prelude,
// the plain connect or the locked switch (its 45 s bound included) ends here
// as a late success, a rescue with one more seamless connect, or a reported
// failure raised to the caller.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/services/server_switching/switch_engine.h"

namespace nelvo {

class SwitchOuterRecovery {
 public:
  static constexpr platform::Millis kRescueWait{8000};

  explicit SwitchOuterRecovery(std::shared_ptr<SwitchEngine> engine) : engine_(std::move(engine)) {}

  // Completes on a late success or a rescue; raises `error` otherwise.
  // `switchId` names the locked run the error ended, if one began: once that
  // run has announced its end (its own completion, or the connected stage's
  // for it), the recovery tidies up after it but announces nothing more,
  // starts no rescue, and completes when that end was a success.
  platform::Task<void> handleSwitchFailure(VpnServerRow target, std::exception_ptr error,
                                           std::optional<std::string> switchId = std::nullopt) const;
  platform::Task<bool> _attemptRescueReconnect(VpnServerRow target) const;

 private:
  static platform::Task<void> recover(std::shared_ptr<SwitchEngine> engine, VpnServerRow target,
                                      std::exception_ptr error, std::optional<std::string> switchId);
  static platform::Task<bool> rescue(std::shared_ptr<SwitchEngine> engine, VpnServerRow target);
  std::shared_ptr<SwitchEngine> engine_;
};

}  // namespace nelvo
