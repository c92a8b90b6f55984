// Clock tick benchmark: the connected main screen's clock (its status block
// in a 420-wide window) ticking through 200 seconds from 00:59:00, each
// second drawn before the next, as at rest once a second.
//
// Made for counting one tick's instructions under callgrind, the setting of
// the text and its drawing apart:
//   bash tests/ui/with_display.sh valgrind --tool=callgrind
//     --toggle-collect='nelvo::ScaleDownText::setText*' build/bin/bench/clock_tick_bench
//   (on one line; and again with --toggle-collect='nelvo::ScaleDownText::on_draw*')
// and divide the total by the ticks it prints. Fails when a tick of the
// clock's same-width figures shaped its text again.
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_gate.h"
#include "ui/widgets/vpn_status_overlay.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 200;
  Gtk::Window window;
  window.set_default_size(420, 400);
  nelvo::VpnStatusOverlayFields fields;
  fields.title = "Connected";
  fields.duration = 59min;
  auto* overlay = Gtk::manage(new nelvo::VpnStatusOverlay(window, fields));
  window.add(*overlay);
  window.show_all();
  auto& clock = overlay->timer();
  const auto pumpUntil = [](auto done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  };
  pumpUntil([&] { return clock.renderCount() > 0; });
  // The figures' shadows are blurred in free moments once shown.
  for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  const int shaped0 = clock.layoutsShaped();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= ticks; ++i) {
    const int renders = clock.renderCount();
    overlay->setDuration(59min + std::chrono::seconds(i));
    pumpUntil([&] { return clock.renderCount() > renders; });
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("ticks %d, last %s, %.2f ms a tick\n", ticks, clock.text().c_str(), ms / ticks);
  nelvo::bench::Gates gates;
  gates.atMost("texts shaped while the clock ticked", clock.layoutsShaped() - shaped0, 0, "texts", 0);
  return gates.finish("clock_tick_bench");
}
