// The time a server switch leaves the user without a working tunnel.
//
// Builds the openvpn test bed (root and /dev/net/tun needed) with its two
// certificate servers on two addresses, serves the catalogue, the account
// and the session leases from FakeNelvoService on loopback, connects to the
// first server and then switches A -> B -> A ... through ServerSwitchingService
// with the real connect facade, VPN service and engine. A probe thread asks a
// service of the server namespace every 10 ms over TCP who is calling: an
// answer from a tunnel address came through that tunnel, one from the
// client's veth address did not. Each switch's gap runs from the last answer
// through the old tunnel to the first through the new one. A switch that
// fails, or after which no answer comes through the new tunnel, counts as a
// failure and the run goes on with the next. Prints how many switches
// completed, the median and maximum of the gaps and the switch's own fixed
// waits; targets: every switch completes, median gap under 2 s. Exits
// non-zero on a miss.
//
//   build/bin/bench/server_switch_bench [switches]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_services.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/server_switching/server_switching_service.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connect_coordinator.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/run.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "bench/bench_engine_stack.h"
#include "bench/bench_gate.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fake_server_manager.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

using namespace nelvo;
using bench::median;
using SteadyClock = std::chrono::steady_clock;
using platform::Millis;

namespace {

struct Answer {
  SteadyClock::time_point at;
  std::string caller;  // "" when nothing answered
};

// One TCP exchange with the caller-address service, at most 60 ms.
std::string askCaller() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(7001);
  ::inet_pton(AF_INET, testbed::OpenVpnTestBed::kCallerAddressServiceAddress, &to.sin_addr);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) {
    pollfd p{fd, POLLIN, 0};
    char buf[64];
    const auto end = SteadyClock::now() + std::chrono::milliseconds(60);
    while (SteadyClock::now() < end) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count());
      if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      if (n <= 0) break;
    }
  }
  ::close(fd);
  return got;
}

class Probe {
 public:
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto next = SteadyClock::now() + std::chrono::milliseconds(10);
        Answer a{SteadyClock::now(), askCaller()};
        {
          std::lock_guard<std::mutex> lock(mutex_);
          answers_.push_back(std::move(a));
        }
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Answer> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Answer> answers_;
};

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// What the probe saw after `since`, for a switch that found no new tunnel.
std::string seenSince(const std::vector<Answer>& answers, SteadyClock::time_point since) {
  std::string seen;
  std::string last = "-";
  int run = 0;
  auto flush = [&] {
    if (run) seen += bench::format(" %s x%d", last.empty() ? "(none)" : last.c_str(), run);
  };
  for (const auto& a : answers) {
    if (a.at < since) continue;
    const std::string caller = a.caller.substr(0, a.caller.find_first_of("\r\n"));
    if (caller != last) {
      flush();
      last = caller;
      run = 0;
    }
    ++run;
  }
  flush();
  return seen;
}

// From the last answer through `from` before the first answer through `to`
// (both after `since`); -1 when either is missing.
double gapMs(const std::vector<Answer>& answers, SteadyClock::time_point since, const std::string& from,
             const std::string& to) {
  std::optional<SteadyClock::time_point> lastOld, firstNew;
  for (const auto& a : answers) {
    if (a.at < since) {
      if (startsWith(a.caller, from)) lastOld = a.at;
      continue;
    }
    if (startsWith(a.caller, to)) {
      firstNew = a.at;
      break;
    }
    if (startsWith(a.caller, from)) lastOld = a.at;
  }
  if (!lastOld || !firstNew) return -1;
  return std::chrono::duration<double, std::milli>(*firstNew - *lastOld).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int switches = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  if (auto why = testbed::unavailableReason()) {
    std::printf("server_switch_bench: skipped (%s)\n", why->c_str());
    return 0;
  }
  testbed::OpenVpnTestBed bed;
  if (!bench::startBed(bed, {&testbed::OpenVpnTestBed::setUp, &testbed::OpenVpnTestBed::startCertificateServer,
                             &testbed::OpenVpnTestBed::startSecondAddressServer,
                             &testbed::OpenVpnTestBed::startCallerAddressService}))
    return 1;

  std::vector<double> gaps;
  int completed = 0;
  {
    bench::EngineStack stack;
    test::ServerCatalogue catalogue(1);
    catalogue.catalogueCount = 2;
    catalogue.catalogueOvpn = bed.certificateProfile();
    catalogue.profiles["cat-2"] = bed.secondAddressProfile();
    if (!stack.signIn(catalogue)) return 1;
    auto& app = stack.app;
    auto a = std::make_shared<VpnServer>(VpnServer::fromJson(test::ServerCatalogue::catalogueServerJson(1)));
    auto b = std::make_shared<VpnServer>(VpnServer::fromJson(test::ServerCatalogue::catalogueServerJson(2)));
    ServerListStore::Commit rows;
    rows.servers = VpnServerRows{a, b};
    rows.selected = a;
    AppServices::current().serverList().commit(rows);
    test::FakeServerManager manager(AppServices::current().serverList(), *rows.servers);
    MainScreenServerCoordinator coordinator(manager, MainScreenServerCoordinator::Hooks{});
    MainScreenStateProvider screen(app.services().mainScreenSources());

    auto vpn = UnifiedVpnService::bootstrap();
    platform::runTask(vpn->initialize(), Millis(20000));
    SwitchConnectFacade::Dependencies f;
    f.unifiedVpnService = vpn;
    f.screenState = &screen;
    f.serverListGetter = [] { return AppServices::current().serverList().servers(); };
    f.selectedServerGetter = [&coordinator] { return coordinator.selectedServer(); };
    f.pendingTargetIdGetter = [&screen] { return screen.switchingTargetId(); };
    ServerSwitchDependencies d;
    d.screenState = &screen;
    d.loadingStateManager = &app.services().loadingStates();
    d.serverCoordinator = &coordinator;
    d.unifiedVpnService = vpn;
    d.switchConnect = std::make_shared<SwitchConnectFacade>(app.services().switchConnectDependencies(f));
    ServerSwitchingService switching(app.services().switchDependencies(d));

    ConnectResult first = platform::runTask(
        AppServices::current().connectFacade().connectStandard(AppServices::current().locks(), a, *vpn), Millis(90000));
    if (!first.success) {
      std::fprintf(stderr, "first connect failed: %s\n", errorText(first.error).c_str());
      return 1;
    }
    Probe probe;
    probe.start();
    const auto probed = SteadyClock::now();
    const std::string tunnelA = "10.252.0.", tunnelB = "10.253.0.";
    // The first switch's gap starts at the last answer through A: wait for
    // A to answer at all before switching away from it.
    const bool answeredThroughA = platform::runLoopUntil(
        [&] {
          for (const auto& answer : probe.answers())
            if (startsWith(answer.caller, tunnelA)) return true;
          return false;
        },
        Millis(30000));
    if (!answeredThroughA)
      std::printf("no answer through the first tunnel after connecting; seen:%s\n",
                  seenSince(probe.answers(), probed).c_str());
    for (int i = 0; i < switches; ++i) {
      const bool toB = i % 2 == 0;
      const auto since = SteadyClock::now();
      auto done = platform::runTask(platform::attempt(switching.switchToServer(toB ? b : a)), Millis(120000));
      if (!done) {
        std::printf("switch %d (%s): FAILED, %s\n", i + 1, toB ? "A->B" : "B->A", errorText(done.error()).c_str());
      } else {
        // Up to 30 s for the first answer through the new tunnel: only a
        // switch that never delivers one ends here.
        double gap = -1;
        for (int wait = 0; wait < 300 && gap < 0; ++wait) {
          platform::runLoopFor(Millis(100));
          gap = gapMs(probe.answers(), since, toB ? tunnelA : tunnelB, toB ? tunnelB : tunnelA);
        }
        if (gap < 0) {
          std::printf("switch %d (%s): FAILED, no answer through the new tunnel; seen since the probe started:%s\n",
                      i + 1, toB ? "A->B" : "B->A", seenSince(probe.answers(), probed).c_str());
        } else {
          ++completed;
          gaps.push_back(gap);
          std::printf("switch %d (%s): %.0f ms without a working tunnel\n", i + 1, toB ? "A->B" : "B->A", gap);
        }
      }
      std::fflush(stdout);
      platform::runLoopFor(Millis(2500));  // the completion events' 2 s guard
    }
    probe.stop();
    stack.stop(vpn);
    screen.dispose();
  }
  std::printf("fixed waits inside each switch: underlay settle 400 ms, \"prepare\" pause %lld ms\n",
              static_cast<long long>(VpnConnectCoordinator::kPreparePause.count()));
  bench::Gates gates;
  gates.atLeast(bench::format("switches completed of %d", switches), completed, switches, "", 0);
  gates.below(bench::format("median gap without a working tunnel over %zu switches", gaps.size()),
              gaps.empty() ? 1e9 : median(gaps), 2000, "ms", 0,
              bench::format("max %.0f ms", gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end())));
  return gates.finish("server_switch_bench");
}
