// A click's connect against plain openvpn on the same test bed.
//
// Builds the two-namespace openvpn test bed (root and /dev/net/tun needed)
// with its certificate server, serves a 5,000-server catalogue, the account
// and the session lease from FakeNelvoService on loopback, signs in and
// caches the list. Then alternates: ConnectFacade::connectStandard of a
// catalogue row until "connected" in VpnConnectionStateStore (once with the
// row's configuration cached, once after dropping it), and a plain `openvpn`
// start of the same profile until "Initialization Sequence Completed". In
// the same run it times each request of the click on its own (lease start,
// configuration download). Its headline is the time the user waits, click to
// "connected", the connect pipeline's fixed pause after "prepare" included;
// beside it the same click without the pause against its target: plain
// openvpn + the click's round trips + 100 ms. Exits non-zero on a miss.
//
//   build/bin/bench/connect_click_bench [rounds]
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/vpn/disconnect_facade.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connect_coordinator.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/io/process.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "bench/bench_engine_stack.h"
#include "bench/bench_gate.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"

using namespace nelvo;
using bench::median;
using Clock = std::chrono::steady_clock;
using platform::Millis;

namespace {

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

platform::Task<void> clickTask(VpnServerRow row, UnifiedVpnService* vpn, bool* failed, bool* done) {
  ConnectResult r = co_await AppServices::current().connectFacade().connectStandard(AppServices::current().locks(), row, *vpn);
  *failed = !r.success;
  *done = true;
}

// Click to "connected" in the state store; -1 when it failed.
double clickRound(UnifiedVpnService& vpn, const VpnServerRow& row, bool cached) {
  if (!cached) platform::runTask(AppServices::current().configCache().invalidateConfig(row->id));
  bool failed = false, done = false;
  auto& store = AppServices::current().connectionStateStore();
  const auto t0 = Clock::now();
  platform::spawn(clickTask(row, &vpn, &failed, &done));
  const bool up = platform::runLoopUntil(
      [&] { return store.snapshot().connectionState == VpnConnectionState::connected || (done && failed); },
      Millis(30000));
  const double ms = msSince(t0);
  platform::runLoopUntil([&] { return done; }, Millis(30000));
  platform::runTask(AppServices::current().disconnectFacade().disconnectForUser(vpn), Millis(30000));
  platform::runLoopUntil([&] { return store.snapshot().connectionState == VpnConnectionState::disconnected; },
                         Millis(15000));
  return up && !failed ? ms : -1;
}

double plainRound(const testbed::OpenVpnTestBed& bed) { return testbed::plainOpenVpnConnectMs(bed.file("plain.ovpn")); }

// One request of the click, as the click sends it; -1 when it failed.
double requestRound(platform::HttpClient& http, const std::string& method, const std::string& url,
                    const std::string& body, const std::string& bearer) {
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + bearer}};
  if (!body.empty()) {
    request.body = body;
    request.contentType = "application/json";
  }
  const auto t0 = Clock::now();
  auto response = platform::runTask(http.send(std::move(request)), Millis(20000));
  return response.ok() ? msSince(t0) : -1;
}

void printLine(const char* what, const std::vector<double>& v) {
  std::printf("%s: median %.1f ms (min %.1f, max %.1f)\n", what, median(v), *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  if (auto why = testbed::unavailableReason()) {
    std::printf("connect_click_bench: skipped (%s)\n", why->c_str());
    return 0;
  }
  testbed::OpenVpnTestBed bed;
  if (!bench::startBed(bed, {&testbed::OpenVpnTestBed::setUp, &testbed::OpenVpnTestBed::startCertificateServer}))
    return 1;
  std::ofstream(bed.file("plain.ovpn")) << bed.certificateProfile();

  std::vector<double> cachedClicks, uncachedClicks, plain, leaseStarts, configs;
  {
    bench::EngineStack stack;
    test::ServerCatalogue catalogue(5000);
    catalogue.catalogueCount = 3;
    catalogue.catalogueOvpn = bed.certificateProfile();
    if (!stack.signIn(catalogue)) return 1;
    const std::string& base = stack.base;
    const auto& user = stack.user;
    VpnServerRows rows = platform::runTask(AppServices::current().serverListCache().refreshAfterAuthChange());
    ServerListStore::Commit commit;
    commit.servers = rows;
    AppServices::current().serverList().commit(commit);
    VpnServerRow row;
    for (const auto& r : rows)
      if (r && r->id == "cat-1") row = r;
    if (!row) {
      std::fprintf(stderr, "catalogue row cat-1 missing from %zu cached servers\n", rows.size());
      return 1;
    }
    auto vpn = UnifiedVpnService::bootstrap();
    platform::runTask(vpn->initialize(), Millis(20000));

    platform::HttpClient http;
    const std::string deviceId = platform::runTask(AppServices::current().stableDeviceId().resolve());
    const std::string startBody =
        nlohmann::json{{"device_id", deviceId}, {"start_intent", "connect"}, {"stable_key", "cat1.example.test|x"}}
            .dump();
    // Warm-up: builds the engine, fills the configuration cache.
    clickRound(*vpn, row, false);
    plainRound(bed);
    for (int i = 0; i < rounds; ++i) {
      const double cached = clickRound(*vpn, row, true);
      const double p1 = plainRound(bed);
      const double uncached = clickRound(*vpn, row, false);
      const double p2 = plainRound(bed);
      const double start = requestRound(http, "POST", base + "/vpn/sessions/start", startBody, user->token);
      const double config = requestRound(http, "GET", base + "/vpn/servers/cat-1/config", "", user->token);
      if (cached < 0 || uncached < 0 || p1 < 0 || p2 < 0 || start < 0 || config < 0) {
        std::fprintf(stderr, "round %d failed (cached %.1f, uncached %.1f, plain %.1f/%.1f, start %.1f, config %.1f)\n",
                     i, cached, uncached, p1, p2, start, config);
        std::printf("connect_click_bench: MISS (round %d failed)\n", i);
        return 1;
      }
      cachedClicks.push_back(cached);
      uncachedClicks.push_back(uncached);
      plain.push_back(p1);
      plain.push_back(p2);
      leaseStarts.push_back(start);
      configs.push_back(config);
    }
    stack.stop(vpn);
  }
  bed.leaveClientNamespace();

  const double pause = static_cast<double>(VpnConnectCoordinator::kPreparePause.count());
  const double mp = median(plain), ms = median(leaseStarts), mc = median(configs);
  std::printf("rounds: %d, servers cached: 5003\n", rounds);
  printLine("click -> connected, configuration cached", cachedClicks);
  printLine("click -> connected, configuration not cached", uncachedClicks);
  printLine("plain openvpn start -> CONNECTED", plain);
  printLine("request POST /vpn/sessions/start", leaseStarts);
  printLine("request GET /vpn/servers/{id}/config", configs);
  std::printf("fixed pause after \"prepare\": %.0f ms\n", pause);
  const double cachedTarget = mp + ms + 100, uncachedTarget = mp + ms + mc + 100;
  const double cachedNet = median(cachedClicks) - pause, uncachedNet = median(uncachedClicks) - pause;
  // The headline is what the user waits; the rule leaves the fixed pause out,
  // so both sides of it carry the pause here and the verdict is the rule's.
  bench::Gates gates;
  gates.atMost("user waits, click -> connected, configuration cached (pause included)", median(cachedClicks),
               cachedTarget + pause, "ms", 1,
               bench::format("without the pause %.1f ms (target <= %.1f ms)", cachedNet, cachedTarget));
  gates.atMost("user waits, click -> connected, configuration not cached (pause included)", median(uncachedClicks),
               uncachedTarget + pause, "ms", 1,
               bench::format("without the pause %.1f ms (target <= %.1f ms)", uncachedNet, uncachedTarget));
  return gates.finish("connect_click_bench");
}
