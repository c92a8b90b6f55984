// Main screen visuals: the cost of one mascot-eye frame with its glow cached,
// the CPU the night sky takes while it animates, and the CPU the sky and an
// eye at rest take. Run as root with /dev/net/tun, it then drives the real
// root view's main screen through the openvpn test bed: the CPU of the process
// while connected, first with the sky animating (the 180 s before its idle
// gate rests it), then with the sky at rest, and the processor time of the
// longest main-loop round during connect, connected and disconnect, with the
// longest wall-clock stall beside it. Needs a display (run it under Xvfb):
//   bash tests/ui/with_display.sh build/bin/bench/main_screen_bench [seconds] [connected-seconds] [animating-seconds]
// (defaults 10, 60 and 180; a shorter animating run for quick checks).
// Targets: an eye frame under 2 ms; the active sky under 3 % of one core;
// at rest no repaints; connected with the sky animating under 3 % of one
// core, at rest at most 0.2 %; no main-loop round over 8 ms of processor
// time (CLOCK_THREAD_CPUTIME_ID of the main thread), so that a machine twice
// as slow or twice as busy still draws every frame in 16 ms. Exits non-zero
// when a figure misses. With NELVO_BENCH_TRACE set (a number: its threshold
// in ms), every stall over 16 ms is printed with the step of the run it fell
// in and the frame clock phases it spent; with NELVO_BENCH_TRACE_CPU (ms),
// every round over that much processor time as well.
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <functional>
#include <memory>
#include <string>

#include "bench/bench_engine_stack.h"
#include "app_services.h"
#include "bench/bench_gate.h"
#include "bench/bench_root_view.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/cache/server_list_store.h"
#include "platform/io/preferences.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/screens/main_screen/main_screen_bootstrap.h"
#include "ui/screens/main_screen/main_screen_ui_builder.h"
#include "ui/screens/main_screen/server_selection_presenter.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/widgets/nelvo_connect_button.h"
#include "ui/widgets/nelvo_eye_connect.h"
#include "ui/widgets/nelvo_night_atmosphere.h"

using namespace nelvo;

namespace {

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The monotonic clock, as GLib and `perf record -k CLOCK_MONOTONIC` read it.
double wallSeconds() { return g_get_monotonic_time() / 1e6; }

// Runs the main loop, sleeping in it while nothing is due, for `seconds`.
void runFor(double seconds) {
  bool done = false;
  g_timeout_add(static_cast<guint>(seconds * 1000), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Milliseconds per frame of the eye at 168 px (glow cached), median of rounds.
double eyeFrameMs(int frames) {
  const double size = 168 * (1 + 2 * NelvoEyeConnect::kGlowMargin);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, static_cast<int>(size), static_cast<int>(size));
  auto cr = Cairo::Context::create(surface);
  EyeFrame frame;
  frame.accent = NelvoEyeConnect::accentFor(NelvoEyePhase::connecting);
  frame.glow = 0.55;
  frame.lookRange = 0.14;
  auto draw = [&](int i) {
    // A blink and a glance in progress, different every frame.
    frame.blink = NelvoEyeConnect::blinkClosure((i % 100) / 100.0);
    frame.look = {0.6 * ((i % 7) / 7.0) - 0.3, 0.4 * ((i % 5) / 5.0) - 0.2};
    cr->save();
    cr->set_operator(Cairo::OPERATOR_CLEAR);
    cr->paint();
    cr->restore();
    cr->save();
    cr->translate(168 * NelvoEyeConnect::kGlowMargin, 168 * NelvoEyeConnect::kGlowMargin);
    NelvoEyeConnect::paint(cr, 168, 168, frame);
    cr->restore();
  };
  draw(0);  // builds the glow masks once
  const int blursBefore = NelvoEyeConnect::glowCache().blurCount();
  std::vector<double> rounds;
  for (int r = 0; r < 7; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) draw(i);
    surface->flush();
    rounds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                     frames);
  }
  if (NelvoEyeConnect::glowCache().blurCount() != blursBefore) std::printf("warning: a frame blurred again\n");
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

// The main thread's own processor time, which Xvfb and other programs
// sharing the cores do not inflate.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// With NELVO_BENCH_TRACE set, each stall over 16 ms (NELVO_BENCH_TRACE=8:
// over 8 ms) is printed with the step of the run it fell in, its processor
// time, the share of it the window's frame clock phases took, and the
// processor time of the window's drawing with the rectangles it repainted.
double traceOverMs() {
  const char* v = g_getenv("NELVO_BENCH_TRACE");
  if (!v) return -1;
  const double ms = std::atof(v);
  return ms > 1 ? ms : 16;
}

// With NELVO_BENCH_TRACE_CPU=ms, rounds over that much processor time are
// printed too, however short their wall-clock time: the gated figure.
double traceCpuOverMs() {
  const char* v = g_getenv("NELVO_BENCH_TRACE_CPU");
  return v ? std::atof(v) : -1;
}

// The longest stretch the main context spends between two of its polls,
// that is between two rounds of dispatches: what a frame would wait for;
// and the most processor time the main thread spent in one such round, which
// a busy machine does not inflate.
class StallMeter {
 public:
  StallMeter() : traceOverMs_(traceOverMs()), traceCpuOverMs_(traceCpuOverMs()) {
    if (traceCpuOverMs_ > 0 && traceOverMs_ < 0) traceOverMs_ = 1e9;
    previous_ = g_main_context_get_poll_func(nullptr);
    meter_ = this;
    g_main_context_set_poll_func(nullptr, &StallMeter::poll);
  }
  ~StallMeter() {
    g_main_context_set_poll_func(nullptr, previous_);
    meter_ = nullptr;
    if (clock_) {
      for (gulong id : handlers_) g_signal_handler_disconnect(clock_, id);
      g_object_unref(clock_);
    }
    if (window_) {
      for (gulong id : windowHandlers_) g_signal_handler_disconnect(window_, id);
      g_object_unref(window_);
    }
  }
  struct Figures {
    double longestMs = 0;     // wall clock, the longest round
    double longestCpuMs = 0;  // processor time, the round that took the most
    long rounds = 0;          // polls of the main context
    long wakeUps = 0;         // polls that slept and were woken
  };
  // Starts a new phase; returns the figures of the one before.
  Figures restart() {
    const Figures ended = figures_;
    figures_ = {};
    lastWake_ = -1;
    return ended;
  }
  // Names the step of the run the stalls that follow belong to; traces print
  // its start on the monotonic clock (for `perf record -k CLOCK_MONOTONIC`).
  void step(const char* name) {
    step_ = name;
    if (traceOverMs_ > 0) std::printf("  %s from %.6f s\n", name, wallSeconds());
  }
  // Follows the frame clock phases of `window` for the traces.
  void follow(Gtk::Window& window) {
    if (traceOverMs_ < 0 || clock_ || !window.get_window()) return;
    clock_ = gdk_window_get_frame_clock(window.get_window()->gobj());
    g_object_ref(clock_);
    const char* phases[] = {"before-paint", "update", "layout", "paint"};
    for (int i = 0; i < 4; ++i)
      handlers_.push_back(
          g_signal_connect_after(clock_, phases[i], G_CALLBACK(&StallMeter::onPhase), GINT_TO_POINTER(i)));
    window_ = GTK_WIDGET(g_object_ref(window.gobj()));
    windowHandlers_.push_back(g_signal_connect(window_, "draw", G_CALLBACK(&StallMeter::onDraw), nullptr));
    windowHandlers_.push_back(g_signal_connect_after(window_, "draw", G_CALLBACK(&StallMeter::onDrawn), nullptr));
  }

 private:
  static void onPhase(GdkFrameClock*, gpointer which) {
    if (meter_) meter_->phaseEnd_[GPOINTER_TO_INT(which)] = wallSeconds();
  }
  // The window's drawing: its processor time, and the rectangles of the
  // region it repaints (-1: a region cairo cannot list).
  static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer) {
    if (!meter_) return FALSE;
    meter_->drawCpu_[0] = threadCpuMs();
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    meter_->drawnRectangles_ = list->status == CAIRO_STATUS_SUCCESS ? list->num_rectangles : -1;
    cairo_rectangle_list_destroy(list);
    return FALSE;
  }
  static gboolean onDrawn(GtkWidget*, cairo_t*, gpointer) {
    if (meter_) meter_->drawCpu_[1] = threadCpuMs();
    return FALSE;
  }
  static gint poll(GPollFD* fds, guint count, gint timeout) {
    StallMeter* self = meter_;
    const double now = wallSeconds();
    const double cpu = threadCpuMs();
    if (self->lastWake_ >= 0) {
      const double gap = (now - self->lastWake_) * 1000;
      const double gapCpu = cpu - self->lastWakeCpu_;
      self->figures_.longestMs = std::max(self->figures_.longestMs, gap);
      self->figures_.longestCpuMs = std::max(self->figures_.longestCpuMs, gapCpu);
      if ((self->traceOverMs_ > 0 && gap > self->traceOverMs_) ||
          (self->traceCpuOverMs_ > 0 && gapCpu > self->traceCpuOverMs_))
        self->trace(now, gap, gapCpu);
    }
    const gint result = self->previous_(fds, count, timeout);
    ++self->figures_.rounds;
    // A poll that could sleep and returned later than at once: a wake-up.
    if (timeout != 0 && wallSeconds() - now > 0.0005) ++self->figures_.wakeUps;
    self->lastWake_ = wallSeconds();
    self->lastWakeCpu_ = threadCpuMs();
    return result;
  }
  void trace(double now, double gap, double gapCpu) const {
    if (phaseEnd_[0] < lastWake_) {
      std::printf("    stall at %.6f %5.1f ms (cpu %.1f) in %s: no frame\n", lastWake_, gap, gapCpu, step_);
      return;
    }
    // Each phase from the end of the last one before it that ran in this
    // round; a phase the frame did not need shows as "-".
    const auto ms = [](double from, double to) { return (to - from) * 1000; };
    const char* names[] = {"before frame", "update", "layout", "paint"};
    std::string phases;
    double from = lastWake_;
    for (int i = 0; i < 4; ++i) {
      if (phaseEnd_[i] < lastWake_) {
        phases += bench::format("%s -, ", names[i]);
        continue;
      }
      phases += bench::format("%s %.1f, ", names[i], ms(from, phaseEnd_[i]));
      from = phaseEnd_[i];
    }
    phases += bench::format("after %.1f", ms(from, now));
    if (drawCpu_[0] >= lastWakeCpu_)
      phases += bench::format("; the window drawn in %.2f ms cpu, %d rectangles", drawCpu_[1] - drawCpu_[0],
                              drawnRectangles_);
    std::printf("    stall at %.6f %5.1f ms (cpu %.1f) in %s: %s\n", lastWake_, gap, gapCpu, step_, phases.c_str());
  }
  static inline StallMeter* meter_ = nullptr;
  GPollFunc previous_ = nullptr;
  Figures figures_;
  double lastWake_ = -1;
  double lastWakeCpu_ = 0;
  double traceOverMs_ = -1;
  double traceCpuOverMs_ = -1;
  const char* step_ = "start";
  GdkFrameClock* clock_ = nullptr;
  std::vector<gulong> handlers_;
  double phaseEnd_[4] = {-1, -1, -1, -1};  // before-paint, update, layout, paint
  GtkWidget* window_ = nullptr;
  std::vector<gulong> windowHandlers_;
  double drawCpu_[2] = {-1, -1};  // the window's drawing began, ended
  int drawnRectangles_ = 0;
};

void walk(Gtk::Widget& w, const std::function<void(Gtk::Widget&)>& visit) {
  if (!w.get_visible()) return;
  visit(w);
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : c->get_children()) walk(*child, visit);
}

Gtk::Widget* firstMapped(Gtk::Window& window, const std::string& name) {
  Gtk::Widget* found = nullptr;
  walk(window, [&](Gtk::Widget& w) {
    if (!found && w.get_name() == name && w.get_mapped()) found = &w;
  });
  return found;
}

// The real root view signed in against FakeNelvoService, its catalogue rows
// connecting to the test bed's certificate server: one connect through the
// sheet, `animating` seconds connected with the sky animating, `seconds`
// connected with the sky at rest, one disconnect. Gates the figures; a run
// that fails counts as a miss.
void connectedFigures(double seconds, double animating, bench::Gates& gates) {
  using startuptest::pumpRealUntil;
  using S = VpnConnectionState;
  auto fail = [&gates](const char* what) {
    gates.check(std::string("connected run: ") + what, false);
    return false;
  };
  testbed::OpenVpnTestBed tb;
  if (!bench::startBed(tb, {&testbed::OpenVpnTestBed::setUp, &testbed::OpenVpnTestBed::startCertificateServer}))
    return (void)fail("the test bed did not start");
  // Everything below lives in the client namespace; the display connection
  // was opened before and stays usable.
  bench::RootViewOnBed view(tb, 0);
  auto runtime = [&] { return view.vpn().runtimeState().connectionState; };
  auto screen = [&] { return view.mainScreen(); };
  auto run = [&]() -> bool {
    if (auto failed = view.show()) return fail(failed->c_str());
    uitest::pumpFor(500);
    auto& home = *screen()->homeView();

    StallMeter stalls;
    stalls.follow(view.window());
    // Connect: the eye opens the sheet, a country header connects or opens
    // to its rows.
    stalls.step("opening the sheet");
    uitest::clickThroughServer(home.connectControl(), view.window());
    if (!pumpRealUntil([&] { return screen()->presenter()->sheet() != nullptr; }, 5000))
      return fail("the sheet did not open");
    // The slide settles, then the countries come in frames of their own.
    uitest::pumpFor(500);
    Gtk::Widget* header = nullptr;
    pumpRealUntil([&] { return (header = firstMapped(view.window(), "picker_group_header")) != nullptr; }, 5000);
    if (!header) return fail("no country in the sheet");
    stalls.step("a country header (opens it, or picks its only server and closes the sheet)");
    uitest::clickThroughServer(*header, view.window());
    uitest::pumpFor(400);
    Gtk::Widget* row = nullptr;
    pumpRealUntil(
        [&] {
          row = firstMapped(view.window(), ServerPickerListRow::kName);
          return row || !screen()->presenter()->sheet();
        },
        5000);
    if (row && screen()->presenter()->sheet()) {
      stalls.step("picking a server");
      uitest::clickThroughServer(*row, view.window());
    }
    pumpRealUntil([&] { return screen()->presenter()->sheet() == nullptr; }, 5000);
    stalls.step("connecting");
    if (!pumpRealUntil([&] { return runtime() == S::connected && home.cancelPill() == nullptr; }, 30000))
      return fail("did not connect");
    const StallMeter::Figures connectRounds = stalls.restart();

    // Connected, the sky animating: the stretch after a connect before the
    // sky's idle gate rests it (180 s without the user).
    NelvoNightAtmosphere* sky = nullptr;
    walk(view.window(), [&](Gtk::Widget& w) {
      if (!sky) sky = dynamic_cast<NelvoNightAtmosphere*>(&w);
    });
    stalls.step("connected, the sky animating");
    const bool skyRanAtStart = sky && sky->running();
    double cpu0 = cpuSeconds(), wall0 = wallSeconds();
    runFor(animating);
    const double animatingShare = (cpuSeconds() - cpu0) / (wallSeconds() - wall0) * 100;
    const StallMeter::Figures animatingRounds = stalls.restart();

    // Connected, the sky at rest: animations off put it to rest the way
    // its idle gate does, and move nothing else.
    auto settings = Gtk::Settings::get_default();
    settings->property_gtk_enable_animations() = false;
    pumpRealUntil([&] { return sky && !sky->running(); }, 5000);
    uitest::pumpFor(2000);
    stalls.restart();
    stalls.step("connected, the sky at rest");
    const int eyePaints0 = home.connectControl().eye().paintCount();
    cpu0 = cpuSeconds();
    wall0 = wallSeconds();
    runFor(seconds);
    const double connectedShare = (cpuSeconds() - cpu0) / (wallSeconds() - wall0) * 100;
    const int eyePaints = home.connectControl().eye().paintCount() - eyePaints0;
    const bool stillConnected = runtime() == S::connected;
    const StallMeter::Figures restRounds = stalls.restart();
    const bool skyRested = sky && !sky->running();
    settings->property_gtk_enable_animations() = true;
    // Animations back on restyle the whole window and wake the sky: that
    // settles before the disconnect, whose rounds are its own.
    pumpRealUntil([&] { return sky && sky->running(); }, 5000);
    uitest::pumpFor(500);
    stalls.restart();

    // Disconnect.
    stalls.step("disconnecting");
    uitest::clickThroughServer(home.connectControl(), view.window());
    if (!pumpRealUntil(
            [&] { return runtime() == S::disconnected && !view.vpn().runtimeState().isDisconnecting; }, 30000))
      return fail("did not disconnect");
    const StallMeter::Figures disconnectRounds = stalls.restart();

    if (!skyRanAtStart) std::printf("warning: the sky was not animating after the connect\n");
    gates.below(bench::format("connected, sky animating: CPU over the first %.0f s", animating), animatingShare, 3,
                "% of one core", 3);
    gates.atMost(bench::format("connected, sky at rest: CPU over %.0f s", seconds), connectedShare,
                 0.2, "% of one core", 3,
                 bench::format("eye repaints %d, %.1f main-loop rounds and %.1f wake-ups a second", eyePaints,
                               restRounds.rounds / seconds, restRounds.wakeUps / seconds));
    gates.check("the tunnel stayed up while connected", stillConnected);
    gates.check("the sky rested", skyRested);
    const struct {
      const char* step;
      StallMeter::Figures rounds;
    } steps[] = {{"connect", connectRounds},
                 {"connected, sky animating", animatingRounds},
                 {"connected, sky at rest", restRounds},
                 {"disconnect", disconnectRounds}};
    for (const auto& step : steps)
      gates.atMost(std::string("processor time of the longest main-loop round, ") + step.step,
                   step.rounds.longestCpuMs, 8, "ms", 1,
                   bench::format("longest wall-clock stall %.1f ms", step.rounds.longestMs));
    return true;
  };
  run();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const double connectedSeconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  const double animatingSeconds = argc > 3 ? std::atof(argv[3]) : 180.0;
  bench::Gates gates;
  // Line by line, so that a trace can be followed while the run goes on.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The connected run clicks through the X server with core events, which
  // GDK only reads when it does not use XInput 2.
  g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
  auto app = Gtk::Main(argc, argv);

  gates.below("eye frame at 168 px, glow cached", eyeFrameMs(400), 2, "ms", 3);

  // The sky over a window of the application's size, and an idle connect control.
  Gtk::Window window;
  window.set_default_size(420, 842);
  auto* layers = Gtk::make_managed<Gtk::Overlay>();
  layers->add(*Gtk::make_managed<Gtk::Box>());
  auto* sky = Gtk::make_managed<NelvoNightAtmosphere>();
  layers->add_overlay(*sky);
  layers->set_overlay_pass_through(*sky, true);
  auto* button = Gtk::make_managed<NelvoConnectButton>(NelvoConnectButtonInputs{});
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_valign(Gtk::ALIGN_CENTER);
  layers->add_overlay(*button);
  auto* host = Gtk::make_managed<NelvoNightAtmosphereHost>(layers);
  window.add(*host);
  window.show_all();
  runFor(1.0);
  if (!sky->running()) {
    gates.check("the sky started (animations off on this display?)", false);
    return gates.finish("main_screen_bench");
  }

  double cpu0 = cpuSeconds(), wall0 = wallSeconds();
  const auto frames0 = sky->frameNumber();
  runFor(seconds);
  const double activeShare = (cpuSeconds() - cpu0) / (wallSeconds() - wall0) * 100;
  const auto repaints = sky->frameNumber() - frames0;
  gates.below(bench::format("sky active: CPU over %.0f s", seconds), activeShare, 3, "% of one core", 2,
              bench::format("%llu repaints (%.1f per second)", static_cast<unsigned long long>(repaints),
                            repaints / seconds));

  // At rest: animations switched off stop the sky the way the idle gate,
  // a covering page or a hidden window do; the eye is idle throughout.
  auto settings = Gtk::Settings::get_default();
  settings->property_gtk_enable_animations() = false;
  runFor(0.5);
  const int eyePaints0 = button->eye().paintCount();
  const auto skyFrames0 = sky->frameNumber();
  cpu0 = cpuSeconds();
  wall0 = wallSeconds();
  runFor(seconds);
  const double restShare = (cpuSeconds() - cpu0) / (wallSeconds() - wall0) * 100;
  std::printf("at rest: %.3f %% of one core\n", restShare);
  gates.atMost("at rest: sky and eye repaints", static_cast<double>(sky->frameNumber() - skyFrames0) +
                                                    (button->eye().paintCount() - eyePaints0),
               0, "", 0);
  settings->property_gtk_enable_animations() = true;
  window.hide();

  if (auto why = testbed::unavailableReason()) {
    std::printf("connected figures skipped: %s\n", why->c_str());
  } else {
    connectedFigures(connectedSeconds, animatingSeconds, gates);
  }
  return gates.finish("main_screen_bench");
}
