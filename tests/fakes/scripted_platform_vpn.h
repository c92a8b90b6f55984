#pragma once
// A platform VPN service that replays what the Linux engine reports: stage
// strings and traffic on its streams, scripted answers to the state and
// connection queries (the state query can be left unanswered, as a hung
// engine does), starts that fail with a scripted text, and a journal of the
// start, stop and kill requests.
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/platform_vpn/platform_vpn_service.h"
#include "platform/async/completer.h"

namespace nelvo::test {

class ScriptedPlatformVpn : public PlatformVpnService {
 public:
  platform::Task<void> startVpn(VpnConfig config) override {
    journal.push_back("startVpn");
    started.push_back(std::move(config));
    if (!startFailures.empty()) {
      const std::string failure = startFailures.front();
      startFailures.pop_front();
      throw std::runtime_error(failure);
    }
    co_return;
  }
  platform::Task<void> stopVpn() override {
    journal.push_back("stopVpn");
    if (stopEndsTunnel) {
      connected = false;
      currentState = "disconnected";
    }
    co_return;
  }
  platform::Task<void> forceKillVpn() override {
    ++forceKills;
    journal.push_back("forceKillVpn");
    if (stopEndsTunnel) {
      connected = false;
      currentState = "disconnected";
    }
    if (killGate) co_await killGate->wait();
  }
  platform::Task<bool> isConnected() override { co_return connected; }
  platform::Task<VpnStage> getCurrentState() override {
    ++stateQueries;
    if (stateFailure) throw std::runtime_error(*stateFailure);
    if (hang) {
      // Never answered: the gate is never completed.
      auto gate = hangGate;
      ++unansweredQueries;
      co_await gate->wait();
    }
    co_return VpnPlatformStage::parse(currentState).stage();
  }
  platform::Stream<VpnPlatformStage> vpnStageStream() override { return stages.stream(); }
  platform::Stream<VpnStatusUpdate> vpnStatusStream() override { return statuses.stream(); }
  platform::Task<void> refreshConnectionMetrics() override {
    ++metricRefreshes;
    co_return;
  }
  platform::Task<void> restartUsageTrackingIfNeeded() override {
    ++usageRestarts;
    co_return;
  }
  void dispose() override { ++disposals; }
  platform::Task<bool> endLeftoverTunnel() override {
    ++leftoverChecks;
    co_return false;
  }

  // The engine's words, parsed on their way out as the Linux service does.
  struct EngineStages {
    void add(std::string_view words) { controller.add(VpnPlatformStage::parse(words)); }
    platform::Stream<VpnPlatformStage> stream() const { return controller.stream(); }
    platform::StreamController<VpnPlatformStage> controller;
  };
  EngineStages stages;
  platform::StreamController<VpnStatusUpdate> statuses;
  std::shared_ptr<platform::Completer<void>> killGate;
  std::shared_ptr<platform::Completer<void>> hangGate = std::make_shared<platform::Completer<void>>();
  std::vector<std::string> journal;
  // What each start was given.
  std::vector<VpnConfig> started;
  // The next starts fail with these texts, one each.
  std::deque<std::string> startFailures;
  bool hang = false;
  // The state query fails with this text.
  std::optional<std::string> stateFailure;
  bool connected = false;
  std::string currentState = "disconnected";
  // A stop or kill takes the tunnel down: the state and connection queries say so.
  bool stopEndsTunnel = false;
  int forceKills = 0;
  int usageRestarts = 0;
  int metricRefreshes = 0;
  int stateQueries = 0;
  int unansweredQueries = 0;
  int disposals = 0;
  int leftoverChecks = 0;
};

}  // namespace nelvo::test
