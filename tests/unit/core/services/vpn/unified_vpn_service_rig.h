/*
 * Runs one real VPN service against an engine that the test scripts, in virtual time. The service
 * is built at the first call of service() and started by start(), so a test can write preferences
 * or set the engine's answers first and have start-up read them. After that stage() plays what the
 * engine reports, sync() asks for a pass, and advance() lets timers fire. Log lines are gathered
 * from the set-up on.
 */
#pragma once
// The real unified VPN service of a fresh set of services, on the virtual
// clock, with a scripted engine and the real preference store on disk.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_lifecycle_timers.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/held_lock.h"
#include "tests/fakes/scripted_platform_vpn.h"

namespace nelvo::testing_vpn {

using namespace std::chrono_literals;

class UnifiedVpnServiceRig : public ::testing::Test {
 protected:
  // Static because it runs while the members are still being initialised. The factory returns the
  // very engine the test holds, so what the test scripts is what the service sees.
  static test::AppTestEnv::Options options(std::shared_ptr<test::ScriptedPlatformVpn> engine) {
    test::AppTestEnv::Options o;
    o.services.platformVpnService = [engine] { return engine; };
    return o;
  }
  void SetUp() override { listenToLog(); }
  void listenToLog() {
    logLines.clear();
    logs = AppLogger::appLogStream().listen([this](const std::string& l) { logLines.push_back(l); });
  }
  // A test that disposes the service and keeps the pointer has it disposed a second time here. One
  // that also resets the pointer skips this.
  void TearDown() override {
    if (vpn) platform::runTask(vpn->dispose());
  }

  UnifiedVpnService& service() {
    if (!vpn) vpn = UnifiedVpnService::bootstrap();
    return *vpn;
  }
  void start() { platform::runTask(service().initialize()); }
  void settle() { clock->runPending(); }
  void advance(platform::Millis by) { clock->advance(by); }
  // Plays a stage as the engine reports it.
  void stage(const std::string& s) {
    engine->stages.add(s);
    settle();
  }
  void sync() { platform::runTask(service().synchronizeWithActualState()); }
  const VpnRuntimeState& runtime() { return service().runtimeState(); }
  // A counter that has not been written yet reads as 0.
  std::int64_t counter(const std::string& name) {
    const auto& m = service().metricsStore().performanceMetrics;
    return m.contains(name) ? m.at(name).get<std::int64_t>() : 0;
  }
  bool logged(const std::string& part) {
    settle();  // log lines arrive in a later loop turn
    for (const auto& l : logLines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  platform::Preferences& prefs() { return platform::Preferences::instance(); }

  // The order of these members matters: the engine must exist before env takes it, and the service
  // is released before the environment and the clock under it.
  platform::ScopedVirtualClock clock;
  std::shared_ptr<test::ScriptedPlatformVpn> engine = std::make_shared<test::ScriptedPlatformVpn>();
  test::AppTestEnv env{options(engine)};
  std::shared_ptr<UnifiedVpnService> vpn;
  std::vector<std::string> logLines;
  platform::Subscription logs;
};

}  // namespace nelvo::testing_vpn
