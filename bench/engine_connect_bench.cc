// Connect time of the engine against plain openvpn on the same test bed.
//
// Builds the two-namespace openvpn test bed (root and /dev/net/tun needed),
// then alternates: LinuxVpnService::startVpn until the stage "connected", and
// a plain `openvpn` start (same profile, credentials from a file, same
// routing options) until it prints "Initialization Sequence Completed".
// Prints both medians and gates on their ratio: at most 1.1.
//
//   build/bin/bench/engine_connect_bench [rounds]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_gate.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"

using namespace nelvo;
using Clock = std::chrono::steady_clock;

namespace {

// Takes its own copy, so the caller's series keeps its order. An even count gives the upper of the
// two middle values: four values yield index 2, the third smallest. An empty series gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Times one engine connect in ms, or returns -1 when "connected" does not arrive in time. The
// tunnel is stopped after the time is taken, so teardown is not counted and the plain round that
// follows starts without it.
double engineRound(const std::shared_ptr<LinuxVpnService>& service, const std::string& profile) {
  VpnConfig c;
  c.config = profile;
  c.username = testbed::OpenVpnTestBed::kUser;
  c.password = testbed::OpenVpnTestBed::kPassword;
  c.serverAlias = "bench";
  bool connected = false;
  // Listening starts before startVpn, so a "connected" stage sent while that task still runs is
  // caught. The handler writes to a local by reference, so it must not outlive this call.
  auto sub = service->vpnStageStream().listen([&](const VpnPlatformStage& s) {
    if (s.stage() == VpnStage::connected) connected = true;
  });
  const auto t0 = Clock::now();
  platform::runTask(service->startVpn(c), platform::Millis(20000));
  if (!platform::runLoopUntil([&] { return connected; }, platform::Millis(20000))) return -1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  platform::runTask(service->stopVpn(), platform::Millis(30000));
  return ms;
}

// The credentials come from a file so that openvpn does not prompt for them, and "none" makes it
// exit on a rejected login instead of trying again. main treats a negative result as a failed
// round.
double plainRound(const testbed::OpenVpnTestBed& bed) {
  return testbed::plainOpenVpnConnectMs(bed.file("plain.ovpn"),
                                        {"--auth-user-pass", bed.file("creds"), "--auth-retry", "none"});
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so the series printed below are never
  // empty.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  if (auto why = testbed::unavailableReason()) {
    std::printf("engine_connect_bench: skipped (%s)\n", why->c_str());
    return 0;
  }
  testbed::OpenVpnTestBed bed;
  if (!testbed::setUpBenchBed(bed)) return 1;
  const std::string profile = bed.clientProfile();
  // The temporary stream closes at the end of this statement, so the profile is fully written
  // before openvpn reads it.
  std::ofstream(bed.file("plain.ovpn")) << profile;
  {
    std::ofstream creds(bed.file("creds"));
    creds << testbed::OpenVpnTestBed::kUser << "\n" << testbed::OpenVpnTestBed::kPassword << "\n";
  }
  ::chmod(bed.file("creds").c_str(), 0600);

  std::vector<double> engine, plain;
  {
    // This scope ends the service first, then the environment it was created in, both before the
    // client namespace is left.
    testbed::EngineEnv env("/usr/sbin/openvpn");
    auto service = LinuxVpnService::create();
    // Warm-up: builds the engine (program search, profile directory).
    engineRound(service, profile);
    plainRound(bed);
    // Alternating the two sides spreads any drift of the machine over both medians.
    for (int i = 0; i < rounds; ++i) {
      const double e = engineRound(service, profile);
      const double p = plainRound(bed);
      if (e < 0 || p < 0) {
        std::fprintf(stderr, "round %d failed (engine %.1f ms, plain %.1f ms)\n", i, e, p);
        std::printf("engine_connect_bench: MISS (round %d did not connect)\n", i);
        return 1;
      }
      engine.push_back(e);
      plain.push_back(p);
    }
    platform::runTask(testbed::disposeEngine(service));
  }
  bed.leaveClientNamespace();
  const double me = median(engine), mp = median(plain);
  std::printf("rounds: %d\n", rounds);
  std::printf("engine startVpn -> connected: median %.1f ms (min %.1f, max %.1f)\n", me,
              *std::min_element(engine.begin(), engine.end()), *std::max_element(engine.begin(), engine.end()));
  std::printf("plain openvpn start -> CONNECTED: median %.1f ms (min %.1f, max %.1f)\n", mp,
              *std::min_element(plain.begin(), plain.end()), *std::max_element(plain.begin(), plain.end()));
  nelvo::bench::Gates gates;
  // A plain median of 0 cannot be divided by, so 99.0 stands in and misses the gate. Medians of
  // 230 and 200 ms give 1.15, also a miss.
  gates.atMost("ratio engine/plain", mp > 0 ? me / mp : 99.0, 1.1, "", 2);
  return gates.finish("engine_connect_bench");
}
