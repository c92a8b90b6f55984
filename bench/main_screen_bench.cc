// Main screen visuals: the cost of one mascot-eye frame with its glow cached,
// the CPU the night sky takes while it animates, and the CPU the sky and an
// eye at rest take. Needs a display (run it under Xvfb):
//   bash tests/ui/with_display.sh build/bin/bench/main_screen_bench [seconds]
// Targets: an eye frame under 2 ms; the active sky under 3 % of one core;
// at rest no repaints and next to no CPU.
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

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

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  auto app = Gtk::Main(argc, argv);

  const double eyeMs = eyeFrameMs(400);
  std::printf("eye frame at 168 px, glow cached: %.3f ms (target < 2 ms)\n", eyeMs);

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
    std::printf("the sky did not start (animations off on this display?)\n");
    return 2;
  }

  double cpu0 = cpuSeconds(), wall0 = wallSeconds();
  const auto frames0 = sky->frameNumber();
  runFor(seconds);
  const double activeShare = (cpuSeconds() - cpu0) / (wallSeconds() - wall0) * 100;
  const auto repaints = sky->frameNumber() - frames0;
  std::printf("sky active: %.2f %% of one core over %.0f s, %llu repaints (%.1f per second; target < 3 %%)\n",
              activeShare, seconds, static_cast<unsigned long long>(repaints), repaints / seconds);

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
  std::printf("at rest: %.3f %% of one core, sky repaints %llu, eye repaints %d (target: none)\n", restShare,
              static_cast<unsigned long long>(sky->frameNumber() - skyFrames0),
              button->eye().paintCount() - eyePaints0);
  settings->property_gtk_enable_animations() = true;
  const bool ok = eyeMs < 2.0 && activeShare < 3.0 && sky->frameNumber() == skyFrames0;
  return ok ? 0 : 1;
}
