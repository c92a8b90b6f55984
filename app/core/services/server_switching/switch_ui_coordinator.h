#pragma once
// What the switch shows: the switching mask and its phase, the connecting
// feedback (the loading key "connection" and the pulse) and the completion
// event. Every call catches and logs its own failure.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/services/server_switching/switch_types.h"

namespace nelvo {

class SwitchUiCoordinator {
 public:
  explicit SwitchUiCoordinator(std::shared_ptr<const ServerSwitchDependencies> deps);

  void startSwitchMask(const VpnServerRow& target) const;
  void clearSwitchMask() const;
  void showPhase(SwitchPhase phase) const;
  void startConnectingFeedback() const;
  void stopConnectingFeedback() const;
  // Phase finalizing and the mask cleared (one failure boundary), then the
  // feedback stopped.
  void finalizeSwitchUi() const;
  bool emitSwitchCompleted(const std::string& newServerId, bool success, std::optional<std::string> error = std::nullopt,
                           std::optional<std::chrono::microseconds> duration = std::nullopt) const noexcept;

 private:
  std::shared_ptr<const ServerSwitchDependencies> deps_;
};

}  // namespace nelvo
