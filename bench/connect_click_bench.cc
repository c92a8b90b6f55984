// A click's connect against plain openvpn on the same test bed, as the user
// waits for it: from the click on the main screen's connect control to the
// first frame drawn with the screen showing "connected".
//
// Builds the two-namespace openvpn test bed (root and /dev/net/tun needed)
// with its certificate server, serves a 5,000-server catalogue, the account
// and the session lease from FakeNelvoService on loopback, signs in and shows
// the real root view in a 420 x 842 window with a catalogue row selected.
// Then alternates: a click through the X server on the connect control until
// the window has drawn the connected screen (once with the row's
// configuration cached, once after dropping it), a click on it again to
// disconnect, and a plain `openvpn` start of the same profile until
// "Initialization Sequence Completed". In the same run it times each request
// of the click on its own (lease start, configuration download). Its headline
// is the time the user waits, the connect pipeline's fixed pause after
// "prepare" included, with the moment the state store said "connected"
// beside it; then the same click without the pause against its target:
// plain openvpn + the click's round trips + 100 ms. Exits non-zero on a miss.
// Needs a display (run it under Xvfb):
//
//   bash tests/ui/with_display.sh build/bin/bench/connect_click_bench [rounds]
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "bench/bench_engine_stack.h"
#include "bench/bench_gate.h"
#include "bench/bench_root_view.h"
#include "core/managers/server_manager.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/vpn/disconnect_facade.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connect_coordinator.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/run.h"
#include "platform/io/http_client.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/screens/main_screen/main_screen_ui_builder.h"
#include "ui/screens/main_screen/server_selection_presenter.h"
#include "ui/widgets/nelvo_connect_button.h"

using namespace nelvo;
using bench::median;
using Clock = std::chrono::steady_clock;
using platform::Millis;
using startuptest::pumpRealUntil;

namespace {

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}
double msSince(Clock::time_point t0) { return msBetween(t0, Clock::now()); }

// Notes the end of the first frame drawn while `shows` holds, once armed.
class FrameWatch {
 public:
  FrameWatch(Gtk::Window& window, std::function<bool()> shows) : shows_(std::move(shows)) {
    clock_ = gdk_window_get_frame_clock(window.get_window()->gobj());
    handler_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(onAfterPaint), this);
  }
  ~FrameWatch() { g_signal_handler_disconnect(clock_, handler_); }
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

  void arm() {
    armed_ = true;
    drawn_.reset();
  }
  const std::optional<Clock::time_point>& drawn() const { return drawn_; }

 private:
  static void onAfterPaint(GdkFrameClock*, gpointer self) {
    auto* w = static_cast<FrameWatch*>(self);
    if (w->armed_ && !w->drawn_ && w->shows_()) {
      w->drawn_ = Clock::now();
      w->armed_ = false;
    }
  }
  GdkFrameClock* clock_;
  gulong handler_;
  std::function<bool()> shows_;
  bool armed_ = false;
  std::optional<Clock::time_point> drawn_;
};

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

struct Figures {
  std::vector<double> cachedDrawn, cachedStored, uncachedDrawn, uncachedStored, plain, leaseStarts, configs;
  std::size_t servers = 0;
};

// The signed-in root view on the bed's catalogue, clicked as the user does.
// False (and a line on stderr) when a step failed.
bool clickRounds(testbed::OpenVpnTestBed& tb, int rounds, Figures& out) {
  using S = VpnConnectionState;
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "connect_click_bench: %s\n", what.c_str());
    return false;
  };
  bench::RootViewOnBed view(tb, 5000);
  if (auto failed = view.show()) return fail(*failed);
  out.servers = view.servers();
  auto& store = AppServices::current().connectionStateStore();
  auto stored = [&] { return store.snapshot().connectionState; };
  UnifiedVpnService& vpn = view.vpn();
  // The user's server, cat-1, chosen as a pick in the picker chooses it.
  auto& list = AppServices::current().serverList();
  VpnServerRow row = list.serverById("cat-1");
  if (!row) return fail("catalogue row cat-1 missing from the list");
  platform::runTask(AppServices::current().serverManager().selectServer(row, true), Millis(15000));
  uitest::pumpFor(300);
  if (!list.selected() || list.selected()->id != "cat-1" ||
      !AppServices::current().serverManager().selectedServer() ||
      AppServices::current().serverManager().selectedServer()->id != "cat-1")
    return fail("cat-1 was not selected");
  auto& home = *view.mainScreen()->homeView();
  auto& window = view.window();

  // The first connect of an account opens the picker instead; this one,
  // through the facade, also fills the configuration cache.
  auto warm = platform::runTask(
      AppServices::current().connectFacade().connectStandard(AppServices::current().locks(), row, vpn),
      Millis(30000));
  if (!warm.success) return fail("the warm-up connect failed");
  platform::runTask(AppServices::current().disconnectFacade().disconnectForUser(vpn), Millis(30000));
  auto settled = [&](VpnVisualPhase phase) {
    const auto s = vpn.runtimeState();
    return home.state().phase == phase && home.cancelPill() == nullptr && !s.isDisconnecting &&
           s.connectionState == (phase == VpnVisualPhase::connected ? S::connected : S::disconnected);
  };
  if (!pumpRealUntil([&] { return settled(VpnVisualPhase::idle); }, 30000))
    return fail("the warm-up did not end disconnected");

  FrameWatch watch(window, [&] { return home.state().phase == VpnVisualPhase::connected; });
  // One click to "connected" drawn, the store's "connected" beside it;
  // then a click back to disconnected. False when it did not connect.
  auto click = [&](bool cached, double& drawnMs, double& storedMs) {
    if (!cached) platform::runTask(AppServices::current().configCache().invalidateConfig(row->id));
    uitest::pumpFor(300);
    const auto [x, y] = uitest::restingCentre(home.connectControl(), window);
    uitest::pointAt(window, x, y);
    watch.arm();
    std::optional<Clock::time_point> storedAt;
    // The press is the click: from here the user waits.
    const auto t0 = Clock::now();
    uitest::pressAndRelease(window, x, y);
    const bool up = pumpRealUntil(
        [&] {
          if (!storedAt && stored() == S::connected) storedAt = Clock::now();
          return watch.drawn().has_value() && settled(VpnVisualPhase::connected);
        },
        30000);
    if (!up || !storedAt) {
      std::fprintf(stderr, "not connected: store %d, drawn %d, view phase %d, pill %d, sheet %d\n",
                   static_cast<int>(stored()), watch.drawn().has_value(), static_cast<int>(home.state().phase),
                   home.cancelPill() != nullptr,
                   view.mainScreen()->presenter() && view.mainScreen()->presenter()->sheet() != nullptr);
      return false;
    }
    drawnMs = msBetween(t0, *watch.drawn());
    storedMs = msBetween(t0, *storedAt);
    uitest::pumpFor(300);
    uitest::clickThroughServer(home.connectControl(), window);
    return pumpRealUntil([&] { return settled(VpnVisualPhase::idle); }, 30000);
  };

  platform::HttpClient http;
  const std::string base = view.service().baseUrl() + "/api/v1";
  const std::string deviceId = platform::runTask(AppServices::current().stableDeviceId().resolve());
  const std::string startBody =
      nlohmann::json{{"device_id", deviceId}, {"start_intent", "connect"}, {"stable_key", "cat1.example.test|x"}}
          .dump();
  double drawn = 0, storedMs = 0;
  // Warm-up of the click itself and of a plain start.
  if (!click(true, drawn, storedMs)) return fail("the warm-up click did not connect");
  plainRound(tb);
  for (int i = 0; i < rounds; ++i) {
    double cachedDrawn = -1, cachedStored = -1, uncachedDrawn = -1, uncachedStored = -1;
    const bool cachedUp = click(true, cachedDrawn, cachedStored);
    const double p1 = plainRound(tb);
    const bool uncachedUp = click(false, uncachedDrawn, uncachedStored);
    const double p2 = plainRound(tb);
    const double start = requestRound(http, "POST", base + "/vpn/sessions/start", startBody, view.user().token);
    const double config = requestRound(http, "GET", base + "/vpn/servers/cat-1/config", "", view.user().token);
    if (!cachedUp || !uncachedUp || p1 < 0 || p2 < 0 || start < 0 || config < 0)
      return fail(bench::format("round %d failed (cached %s, not cached %s, plain %.1f/%.1f, start %.1f, "
                                "config %.1f)",
                                i, cachedUp ? "up" : "failed", uncachedUp ? "up" : "failed", p1, p2, start,
                                config));
    out.cachedDrawn.push_back(cachedDrawn);
    out.cachedStored.push_back(cachedStored);
    out.uncachedDrawn.push_back(uncachedDrawn);
    out.uncachedStored.push_back(uncachedStored);
    out.plain.push_back(p1);
    out.plain.push_back(p2);
    out.leaseStarts.push_back(start);
    out.configs.push_back(config);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  if (auto why = testbed::unavailableReason()) {
    std::printf("connect_click_bench: skipped (%s)\n", why->c_str());
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!g_getenv("DISPLAY")) {
    std::printf("connect_click_bench: needs a display; run it under tests/ui/with_display.sh\n");
    return 1;
  }
  // The clicks go through the X server with core events, which GDK only
  // reads when it does not use XInput 2.
  g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
  // The display connection is opened before the bed's namespaces and stays
  // usable inside them.
  auto app = Gtk::Main(argc, argv);
  testbed::OpenVpnTestBed bed;
  if (!bench::startBed(bed, {&testbed::OpenVpnTestBed::setUp, &testbed::OpenVpnTestBed::startCertificateServer}))
    return 1;
  std::ofstream(bed.file("plain.ovpn")) << bed.certificateProfile();

  Figures f;
  const bool ran = clickRounds(bed, rounds, f);
  bed.leaveClientNamespace();
  if (!ran) {
    std::printf("connect_click_bench: MISS (the run failed)\n");
    return 1;
  }

  const double pause = static_cast<double>(VpnConnectCoordinator::kPreparePause.count());
  const double mp = median(f.plain), ms = median(f.leaseStarts), mc = median(f.configs);
  std::printf("rounds: %d, servers in the list: %zu\n", rounds, f.servers);
  printLine("click -> connected drawn, configuration cached", f.cachedDrawn);
  printLine("click -> connected in the state store, configuration cached", f.cachedStored);
  printLine("click -> connected drawn, configuration not cached", f.uncachedDrawn);
  printLine("click -> connected in the state store, configuration not cached", f.uncachedStored);
  printLine("plain openvpn start -> CONNECTED", f.plain);
  printLine("request POST /vpn/sessions/start", f.leaseStarts);
  printLine("request GET /vpn/servers/{id}/config", f.configs);
  std::printf("fixed pause after \"prepare\": %.0f ms\n", pause);
  const double cachedTarget = mp + ms + 100, uncachedTarget = mp + ms + mc + 100;
  const double cachedNet = median(f.cachedDrawn) - pause, uncachedNet = median(f.uncachedDrawn) - pause;
  // The headline is what the user waits; the rule leaves the fixed pause out,
  // so both sides of it carry the pause here and the verdict is the rule's.
  bench::Gates gates;
  gates.atMost("user waits, click -> connected drawn, configuration cached (pause included)",
               median(f.cachedDrawn), cachedTarget + pause, "ms", 1,
               bench::format("in the state store %.1f ms; without the pause %.1f ms (target <= %.1f ms)",
                             median(f.cachedStored), cachedNet, cachedTarget));
  gates.atMost("user waits, click -> connected drawn, configuration not cached (pause included)",
               median(f.uncachedDrawn), uncachedTarget + pause, "ms", 1,
               bench::format("in the state store %.1f ms; without the pause %.1f ms (target <= %.1f ms)",
                             median(f.uncachedStored), uncachedNet, uncachedTarget));
  return gates.finish("connect_click_bench");
}
