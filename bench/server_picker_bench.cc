// Drives the desktop server panel in a real window with 5,000 servers in 60
// countries (the largest holds 1,000) through the input a user gives it: a
// click on the home view's server line opens it, a click on the search
// toggle, "united" typed one key at a time, Ctrl+A and BackSpace to clear,
// the wheel down to the largest country, a click on its header, the wheel to
// the end of the list, ten clicks on hearts; then the pointer leaves, the
// panel closes, and the server line opens it again. Then the selection sheet over
// the same list: a click on the button that opens it, clicks on both tabs,
// typing and clearing the search, the wheel down to the largest country, a
// click on its header and the wheel to the end.
//
// Every poll of the main loop is timed: the processor time the main thread
// spends in one round of dispatching (between two polls) is the gated
// figure, at most 8 ms in every round of every step, so that a machine twice
// as slow or twice as busy still draws each frame in 16 ms. The wall-clock
// stall of the longest round is printed beside it (a loaded machine inflates
// it). The program exits non-zero when a figure misses its target or a step
// did not reach its end.
//
//   bash tests/ui/with_display.sh build/bin/bench/server_picker_bench [rounds]
//   bash tests/ui/with_display.sh build/bin/bench/server_picker_bench --sheet [rounds]
#include <sys/resource.h>
#include <gdk/gdk.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/providers/main_screen_state_provider.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "platform/ui/navigator.h"
#include "platform/ui/screen.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_server_manager.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"
#include "ui/screens/main_screen/server_selection_presenter.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/server_picker/desktop_server_panel.h"
#include "ui/server_picker/server_picker_tile.h"

using namespace nelvo;

namespace {

struct Country {
  const char* code;
  const char* name;
};

// United States is the largest; three names contain "united".
const Country kCountries[60] = {
    {"US", "United States"}, {"GB", "United Kingdom"}, {"AE", "United Arab Emirates"}, {"DE", "Germany"},
    {"FR", "France"},        {"NL", "Netherlands"},    {"FI", "Finland"},              {"SE", "Sweden"},
    {"NO", "Norway"},        {"DK", "Denmark"},        {"PL", "Poland"},               {"CZ", "Czechia"},
    {"AT", "Austria"},       {"CH", "Switzerland"},    {"IT", "Italy"},                {"ES", "Spain"},
    {"PT", "Portugal"},      {"IE", "Ireland"},        {"BE", "Belgium"},              {"LU", "Luxembourg"},
    {"HU", "Hungary"},       {"RO", "Romania"},        {"BG", "Bulgaria"},             {"GR", "Greece"},
    {"TR", "Turkey"},        {"UA", "Ukraine"},        {"EE", "Estonia"},              {"LV", "Latvia"},
    {"LT", "Lithuania"},     {"IS", "Iceland"},        {"CA", "Canada"},               {"MX", "Mexico"},
    {"BR", "Brazil"},        {"AR", "Argentina"},      {"CL", "Chile"},                {"CO", "Colombia"},
    {"PE", "Peru"},          {"JP", "Japan"},          {"KR", "South Korea"},          {"SG", "Singapore"},
    {"HK", "Hong Kong"},     {"TW", "Taiwan"},         {"IN", "India"},                {"ID", "Indonesia"},
    {"MY", "Malaysia"},      {"TH", "Thailand"},       {"VN", "Vietnam"},              {"PH", "Philippines"},
    {"AU", "Australia"},     {"NZ", "New Zealand"},    {"ZA", "South Africa"},         {"EG", "Egypt"},
    {"MA", "Morocco"},       {"NG", "Nigeria"},        {"KE", "Kenya"},                {"IL", "Israel"},
    {"SA", "Saudi Arabia"},  {"QA", "Qatar"},          {"RS", "Serbia"},               {"HR", "Croatia"},
};

VpnServerRows makeServers() {
  VpnServerRows rows;
  for (int n = 1; n <= 5000; ++n) {
    // The first 1,000 are in the United States, the rest spread over the other 59.
    const Country& c = n <= 1000 ? kCountries[0] : kCountries[1 + (n - 1001) % 59];
    VpnServer s;
    s.id = "srv-" + std::to_string(n);
    s.name = std::string(c.name) + " #" + std::to_string(n);
    s.country = c.name;
    s.countryCode = c.code;
    s.city = "City " + std::to_string(n % 97);
    s.flag = VpnServer::flagEmojiFor(s.countryCode);
    s.flagUrl = "";  // no network pictures: the emoji box
    s.ipAddress = "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
                  std::to_string(n % 256);
    s.isActive = n % 23 != 0;
    s.loadPercentage = std::to_string(n * 7 % 100);
    rows.push_back(std::make_shared<const VpnServer>(std::move(s)));
  }
  return rows;
}

// The home view's server line. Beside its text it draws a kit icon, as the
// main screen's server panel does (its shuffle button): the program has
// loaded the vector-drawing library before a picker opens over it.
Gtk::Widget& homeLine(const char* markup) {
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_markup(markup);
  line->pack_start(*label, Gtk::PACK_SHRINK);
  line->pack_start(*Gtk::manage(new KitIcon("shuffle", platform::kWhite, 18)), Gtk::PACK_SHRINK);
  return *line;
}

// With NELVO_BENCH_TRACE set, each stall over 16 ms is printed with the
// share of it the frame clock's update, layout and paint phases took.
bool tracing = false;
// NELVO_BENCH_TRACE=8 prints the stalls over 8 ms instead.
double traceOverMs() {
  const char* v = g_getenv("NELVO_BENCH_TRACE");
  const double ms = v ? std::atof(v) : 0;
  return ms > 1 ? ms : 16;
}
gint64 phaseStart[4] = {0, 0, 0, 0};  // before-paint, update, layout, paint ends

// Main-loop stalls: the time between a poll's return and the next poll.
GPollFunc realPoll = nullptr;
gint64 lastPollReturn = 0;
bool measuring = false;
std::vector<double> stallsMs;
std::string phase = "setup";
std::vector<std::pair<std::string, double>> phaseMax;

// The main thread's own processor time, which other programs on a busy
// machine do not inflate.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double lastPollReturnCpu = 0;
// The main thread's page faults and system time, read only while tracing:
// on a guest whose page faults are slow, a round that touches fresh memory
// shows its faults here, and the system time is the part of the round the
// kernel spent for the thread. The kernel samples that split at its clock
// ticks (every 4 ms at 250 Hz), so for one round it is a rough share.
struct ThreadUsage {
  long faults = 0;
  double systemMs = 0;
};
ThreadUsage threadUsage() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {u.ru_minflt + u.ru_majflt, u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3};
}
ThreadUsage lastPollReturnUsage;
std::vector<std::pair<std::string, double>> phaseMaxCpu;
// Each step's processor time over all its rounds, and its rounds over 1 ms:
// what a change costs or saves beside the longest round, which the
// machine's neighbours move more.
struct StepSum {
  double cpuMs = 0;
  int busyRounds = 0;
  double busyCpuMs = 0;
};
std::vector<StepSum> phaseSumCpu;

gint measuringPoll(GPollFD* fds, guint nfds, gint timeout) {
  const gint64 enter = g_get_monotonic_time();
  const double enterCpu = threadCpuMs();
  if (measuring && lastPollReturn > 0) {
    const double gap = (enter - lastPollReturn) / 1000.0;
    stallsMs.push_back(gap);
    if (tracing && gap > traceOverMs()) {
      const ThreadUsage usage = threadUsage();
      const long faults = usage.faults - lastPollReturnUsage.faults;
      const double systemMs = usage.systemMs - lastPollReturnUsage.systemMs;
      if (phaseStart[0] >= lastPollReturn)
        std::printf("    stall at %.6f %5.1f ms (cpu %.1f, system %.1f, %ld page faults) in %s: before frame %.1f, update %.1f, layout %.1f, paint %.1f, after %.1f\n",
                    lastPollReturn / 1e6, gap, enterCpu - lastPollReturnCpu, systemMs, faults, phase.c_str(), (phaseStart[0] - lastPollReturn) / 1000.0, (phaseStart[1] - phaseStart[0]) / 1000.0,
                    (phaseStart[2] - phaseStart[1]) / 1000.0, (phaseStart[3] - phaseStart[2]) / 1000.0,
                    (enter - phaseStart[3]) / 1000.0);
      else
        std::printf("    stall at %.6f %5.1f ms (cpu %.1f, system %.1f, %ld page faults) in %s: no frame\n", lastPollReturn / 1e6, gap,
                    enterCpu - lastPollReturnCpu, systemMs, faults, phase.c_str());
    }
    if (phaseMax.empty() || phaseMax.back().first != phase) phaseMax.emplace_back(phase, 0.0);
    phaseMax.back().second = std::max(phaseMax.back().second, gap);
    if (phaseMaxCpu.empty() || phaseMaxCpu.back().first != phase) phaseMaxCpu.emplace_back(phase, 0.0);
    phaseMaxCpu.back().second = std::max(phaseMaxCpu.back().second, enterCpu - lastPollReturnCpu);
    if (phaseSumCpu.size() < phaseMaxCpu.size()) phaseSumCpu.resize(phaseMaxCpu.size());
    StepSum& sum = phaseSumCpu[phaseMaxCpu.size() - 1];
    sum.cpuMs += enterCpu - lastPollReturnCpu;
    if (enterCpu - lastPollReturnCpu > 1) {
      ++sum.busyRounds;
      sum.busyCpuMs += enterCpu - lastPollReturnCpu;
    }
  }
  const gint result = realPoll(fds, nfds, timeout);
  lastPollReturn = g_get_monotonic_time();
  lastPollReturnCpu = threadCpuMs();
  if (tracing) lastPollReturnUsage = threadUsage();
  return result;
}

std::vector<double> frameTimesMs;
void onFramePhase(GdkFrameClock*, gpointer which) {
  phaseStart[GPOINTER_TO_INT(which)] = g_get_monotonic_time();
}
void onAfterPaint(GdkFrameClock*, gpointer) {
  if (measuring) frameTimesMs.push_back(g_get_monotonic_time() / 1000.0);
}

// Runs the main loop as the program does (blocking iterations) until `done`
// or `limitMs` have passed.
template <typename Pred>
void pumpUntil(Pred done, int limitMs) {
  bool expired = false;
  const guint timer = g_timeout_add(static_cast<guint>(limitMs), [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
}

void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

void key(Gtk::Window& window, guint keyval) {
  GdkWindow* top = window.get_window()->gobj();
  gdk_test_simulate_key(top, -1, -1, keyval, static_cast<GdkModifierType>(0), GDK_KEY_PRESS);
  gdk_test_simulate_key(top, -1, -1, keyval, static_cast<GdkModifierType>(0), GDK_KEY_RELEASE);
}

void click(Gtk::Widget& widget, Gtk::Window& window) {
  int x = 0, y = 0;
  widget.translate_coordinates(window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  GdkWindow* top = window.get_window()->gobj();
  int ox = 0, oy = 0;
  gdk_window_get_origin(top, &ox, &oy);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_device_warp(gdk_seat_get_pointer(seat), gdk_window_get_screen(top), ox + x, oy + y);
  pumpFor(30);
  gdk_test_simulate_button(top, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  pumpFor(20);
  gdk_test_simulate_button(top, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  pumpFor(30);
}

void warpPointer(Gtk::Window& window, int x, int y) {
  GdkWindow* top = window.get_window()->gobj();
  int ox = 0, oy = 0;
  gdk_window_get_origin(top, &ox, &oy);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_device_warp(gdk_seat_get_pointer(seat), gdk_window_get_screen(top), ox + x, oy + y);
}

// Ctrl+A and BackSpace in the focused entry.
void clearByKeys(Gtk::Window& window) {
  GdkWindow* top = window.get_window()->gobj();
  gdk_test_simulate_key(top, -1, -1, GDK_KEY_a, GDK_CONTROL_MASK, GDK_KEY_PRESS);
  gdk_test_simulate_key(top, -1, -1, GDK_KEY_a, GDK_CONTROL_MASK, GDK_KEY_RELEASE);
  pumpFor(40);
  key(window, GDK_KEY_BackSpace);
}

// One turn of the wheel over the list, queued as the window system's own
// scroll event is: it reaches the list's window in a round of the main loop.
void wheel(Gtk::ScrolledWindow& scroller, double dy) {
  auto* viewport = GTK_VIEWPORT(scroller.get_child()->gobj());
  GdkWindow* target = gtk_viewport_get_view_window(viewport);
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(target));
  event->scroll.send_event = TRUE;
  event->scroll.time = GDK_CURRENT_TIME;
  event->scroll.x = gdk_window_get_width(target) / 2.0;
  event->scroll.y = gdk_window_get_height(target) / 2.0;
  event->scroll.direction = GDK_SCROLL_SMOOTH;
  event->scroll.delta_x = 0;
  event->scroll.delta_y = dy;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gdk_event_put(event);
  gdk_event_free(event);
}

// Turns the wheel until `reached` says so or the list is at its end; each
// turn waits for the list to move, then for a frame's time as a hand does.
template <typename Pred>
bool wheelUntil(Gtk::ScrolledWindow& scroller, Pred reached) {
  auto adj = scroller.get_vadjustment();
  const gint64 bound = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!reached() && adj->get_value() < adj->get_upper() - adj->get_page_size() - 1 &&
         g_get_monotonic_time() < bound) {
    const double before = adj->get_value();
    wheel(scroller, 2.0);
    pumpUntil([&] { return adj->get_value() != before; }, 3000);
    pumpFor(16);
  }
  return reached() || adj->get_value() >= adj->get_upper() - adj->get_page_size() - 1;
}

// Whether `widget` lies in the list's view, `margin` px clear of its edges.
bool inView(Gtk::Widget& widget, Gtk::ScrolledWindow& scroller, int margin) {
  int x = 0, y = 0;
  if (!widget.get_mapped() || !widget.translate_coordinates(scroller, 0, 0, x, y)) return false;
  return y >= margin && y + widget.get_allocated_height() <= scroller.get_allocated_height() - margin;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

struct Round {
  double maxStall = 0;
  double p99Frame = 0;
  double maxFrame = 0;
  std::size_t frames = 0;
  double expandMs = 0;
  double scrolledTo = 0, scrollEnd = 0;
  std::size_t rowsShown = 0;
  // Steps that did not reach their end, for the verdict.
  std::vector<std::string> missed;
};

Round runRound(const VpnServerRows& servers) {
  test::AppTestEnv env;
  MainScreenStateProvider provider(env.services().mainScreenSources());
  Gtk::Window window;
  window.set_default_size(1100, 760);
  auto* nav = Gtk::manage(new platform::Navigator());
  DesktopServerPanel* panel = nullptr;
  Gtk::Button* opener = nullptr;
  nav->addRoute("home", [&](const platform::RouteSettings&) -> Gtk::Widget* {
    DesktopServerPanelInputs in;
    in.servers = servers;
    in.onServerSelected = [](const VpnServerRow&) {};
    // The home view's server line: a click asks for the panel, as the main
    // screen's header does.
    opener = Gtk::manage(new Gtk::Button());
    opener->add(homeLine("home"));
    opener->set_halign(Gtk::ALIGN_START);
    opener->set_valign(Gtk::ALIGN_START);
    opener->set_margin_start(40);
    opener->set_margin_top(120);
    opener->signal_clicked().connect(
        [] { AppServices::current().eventBus().publish(ServerSelectionRequestEvent("main_screen_header")); });
    panel = Gtk::manage(new DesktopServerPanel(opener, provider, std::move(in)));
    return panel;
  });
  auto* overlay = Gtk::manage(new platform::Overlay(nav));
  window.add(*overlay);
  window.show_all();
  (void)nav->pushNamed("home");
  pumpUntil([&] { return panel && panel->get_mapped() && panel->favoritesLoaded(); }, 5000);
  pumpFor(300);

  GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
  const gulong paintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), nullptr);
  tracing = g_getenv("NELVO_BENCH_TRACE") != nullptr;
  const char* phases[] = {"before-paint", "update", "layout", "paint"};
  for (int i = 0; i < 4; ++i)
    g_signal_connect_after(clock, phases[i], G_CALLBACK(onFramePhase), GINT_TO_POINTER(i));
  gdk_frame_clock_begin_updating(clock);
  stallsMs.clear();
  frameTimesMs.clear();
  lastPollReturn = 0;
  measuring = true;

  phaseMax.clear();
  phaseMaxCpu.clear();
  phaseSumCpu.clear();
  Round round;
  phase = "open";
  // A click on the home view's server line, then the pointer moves over the
  // panel, which keeps it open.
  click(*opener, window);
  pumpUntil([&] { return panel->isOpen(); }, 30000);
  // The pointer follows the panel in once it has slid into place.
  pumpUntil([&] { return panel->slideOffset() < 0.001; }, 30000);
  if (!panel->isOpen()) round.missed.push_back("open");
  warpPointer(window, 1100 - 160, 300);
  pumpFor(500);
  phase = "type";
  if (auto* toggle = platform::Screen::findNamed(panel->panel(), DesktopServerPanel::kSearchToggleName))
    click(*toggle, window);
  pumpUntil([&] { return panel->searchField() && panel->searchField()->entry().has_focus(); }, 30000);
  pumpFor(300);
  if (panel->searchField()) click(panel->searchField()->entry(), window);
  pumpFor(300);
  for (const char* p = "united"; *p; ++p) {
    key(window, gdk_unicode_to_keyval(static_cast<gunichar>(*p)));
    pumpFor(120);
  }
  pumpUntil([&] { return panel->query() == "united"; }, 30000);
  if (panel->query() != "united") round.missed.push_back("type");
  pumpFor(300);
  phase = "clear";
  clearByKeys(window);
  pumpUntil([&] { return panel->query().empty(); }, 30000);
  if (!panel->query().empty()) round.missed.push_back("clear");
  // The countries come back a few per frame; the user scrolls once they are there.
  pumpUntil([&] { return panel->countryItem("US") != nullptr; }, 30000);
  pumpFor(300);
  phase = "expand";
  Gtk::Widget* section = panel->countryItem("US");
  // The user turns the wheel down to the country first.
  if (section) {
    auto* head = platform::Screen::findNamed(*section, CountryGroupHeader::kName);
    wheelUntil(panel->scroller(), [&] { return head && inView(*head, panel->scroller(), 40); });
    pumpFor(200);
  }
  auto* header = section ? platform::Screen::findNamed<CountryGroupHeader>(*section, CountryGroupHeader::kName) : nullptr;
  const gint64 expandStart = g_get_monotonic_time();
  if (header) click(*header, window);
  pumpUntil([&] { return panel->builtRows("US") > 0; }, 3000);
  if (panel->builtRows("US") == 0) {
    // On a loaded machine the list may still move under the pointer between
    // aiming and pressing; the country is then opened the way a tap does.
    std::printf("  (the click missed the header; opened through its tap action)\n");
    panel->tapGroup("US");
    pumpUntil([&] { return panel->builtRows("US") > 0; }, 20000);
  }
  round.expandMs = (g_get_monotonic_time() - expandStart) / 1000.0;
  if (panel->builtRows("US") == 0) round.missed.push_back("expand");
  pumpFor(500);
  phase = "scroll";
  auto adj = panel->scroller().get_vadjustment();
  if (!wheelUntil(panel->scroller(), [] { return false; })) round.missed.push_back("scroll");
  round.scrolledTo = adj->get_value();
  round.scrollEnd = adj->get_upper() - adj->get_page_size();
  round.rowsShown = panel->builtRows("US");
  pumpFor(300);
  phase = "favourites";
  for (int i = 0; i < 10; ++i) {
    auto rows = panel->rowsFor("srv-" + std::to_string(990 - i));
    if (!rows.empty()) click(*rows.back()->heart(), window);
    pumpFor(150);
  }
  pumpFor(300);
  // The pointer leaves, the panel closes, and the header opens it again.
  phase = "reopen";
  warpPointer(window, 100, 300);
  pumpUntil([&] { return !panel->isOpen(); }, 30000);
  pumpFor(200);
  click(*opener, window);
  pumpUntil([&] { return panel->isOpen(); }, 30000);
  pumpUntil([&] { return panel->slideOffset() < 0.001; }, 30000);
  if (!panel->isOpen()) round.missed.push_back("reopen");
  warpPointer(window, 1100 - 160, 300);
  pumpFor(600);

  measuring = false;
  gdk_frame_clock_end_updating(clock);
  g_signal_handler_disconnect(clock, paintHandler);

  std::vector<double> intervals;
  for (std::size_t i = 1; i < frameTimesMs.size(); ++i) intervals.push_back(frameTimesMs[i] - frameTimesMs[i - 1]);
  round.maxStall = stallsMs.empty() ? 0 : *std::max_element(stallsMs.begin(), stallsMs.end());
  round.p99Frame = percentile(intervals, 0.99);
  round.maxFrame = intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end());
  round.frames = frameTimesMs.size();
  window.remove();
  pumpFor(100);
  return round;
}

// The selection sheet over the same list, in a window the program's size:
// open it through its presenter, switch to favourites and back, type
// "united" (the search waits 250 ms after the last key), clear it, expand the
// largest country and scroll to the end of the list.
struct SheetRound {
  std::vector<std::string> missed;
  double maxStall = 0;
  double openMs = 0;
  double scrolledTo = 0, scrollEnd = 0;
  std::size_t tiles = 0;
};

SheetRound runSheetRound(const VpnServerRows& servers) {
  test::AppTestEnv env;
  env.services().serverList().commit({servers, nullptr, false});
  MainScreenStateProvider provider(env.services().mainScreenSources());
  test::FakeServerManager manager(env.services().serverList(), servers);
  MainScreenServerCoordinator coordinator(manager, MainScreenServerCoordinator::Hooks{}, env.services().serverList());
  Gtk::Window window;
  window.set_default_size(420, 842);
  auto* nav = Gtk::manage(new platform::Navigator());
  Gtk::Widget* home = nullptr;
  Gtk::Button* opener = nullptr;
  nav->addRoute("home", [&](const platform::RouteSettings&) -> Gtk::Widget* {
    // The main screen shows a flag and bold text before the sheet opens, so
    // the fonts they need are loaded already; a click on the line opens the
    // sheet, as the main screen's server line does.
    opener = Gtk::manage(new Gtk::Button());
    opener->add(homeLine("<b>home</b> \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"));
    opener->set_valign(Gtk::ALIGN_START);
    opener->set_margin_top(120);
    home = opener;
    return home;
  });
  auto* overlay = Gtk::manage(new platform::Overlay(nav));
  window.add(*overlay);
  window.show_all();
  (void)nav->pushNamed("home");
  pumpUntil([&] { return home && home->get_mapped(); }, 5000);
  pumpFor(300);

  GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
  tracing = g_getenv("NELVO_BENCH_TRACE") != nullptr;
  const char* framePhases[] = {"before-paint", "update", "layout", "paint"};
  for (int i = 0; i < 4; ++i)
    g_signal_connect_after(clock, framePhases[i], G_CALLBACK(onFramePhase), GINT_TO_POINTER(i));
  gdk_frame_clock_begin_updating(clock);
  stallsMs.clear();
  lastPollReturn = 0;
  measuring = true;
  phaseMax.clear();
  phaseMaxCpu.clear();
  phaseSumCpu.clear();

  SheetRound round;
  phase = "sheet open";
  ServerSelectionPresenter::Dependencies deps;
  deps.context = home;
  deps.coordinator = &coordinator;
  deps.loadingStateManager = &env.services().loadingStates();
  deps.lockService = &env.services().locks();
  deps.provider = [&]() -> MainScreenStateProvider& { return provider; };
  deps.handleServerSelection = [](VpnServerRow) -> platform::Task<void> { co_return; };
  ServerSelectionPresenter presenter(deps);
  opener->signal_clicked().connect([&presenter] { presenter.show(false, false); });
  const gint64 openStart = g_get_monotonic_time();
  click(*opener, window);
  pumpUntil([&] { return presenter.sheet() != nullptr; }, 30000);
  ServerSelectionBottomSheet* sheet = presenter.sheet();
  if (!sheet) {
    round.missed.push_back("sheet open");
    return round;
  }
  pumpUntil([&] { return sheet->get_mapped() && sheet->groupCard("US") != nullptr && sheet->groupCard("HR") != nullptr; },
            30000);
  if (!sheet->groupCard("US") || !sheet->groupCard("HR")) round.missed.push_back("sheet open");
  round.openMs = (g_get_monotonic_time() - openStart) / 1000.0;
  pumpFor(500);

  phase = "sheet tabs";
  click(*sheet->tabs()->tab(0), window);
  pumpFor(300);
  click(*sheet->tabs()->tab(1), window);
  pumpFor(300);

  phase = "sheet type";
  click(sheet->searchField()->entry(), window);
  pumpUntil([&] { return sheet->searchField()->entry().has_focus(); }, 30000);
  for (const char* p = "united"; *p; ++p) {
    key(window, gdk_unicode_to_keyval(static_cast<gunichar>(*p)));
    pumpFor(80);
  }
  pumpUntil([&] { return sheet->query() == "united"; }, 30000);
  if (sheet->query() != "united") round.missed.push_back("sheet type");
  pumpFor(300);
  phase = "sheet clear";
  clearByKeys(window);
  pumpUntil([&] { return sheet->query().empty() && sheet->groupCard("HR") != nullptr; }, 30000);
  if (!sheet->query().empty()) round.missed.push_back("sheet clear");
  pumpFor(400);

  phase = "sheet expand";
  // The wheel down to the country, then a click on its header.
  Gtk::Widget* header = sheet->groupHeader("US");
  wheelUntil(*sheet->scroller(), [&] { return header && inView(*header, *sheet->scroller(), 40); });
  pumpFor(200);
  if (header) click(*header, window);
  pumpUntil([&] { return sheet->shownExpandedKey() == std::optional<std::string>("US"); }, 3000);
  if (sheet->shownExpandedKey() != std::optional<std::string>("US")) {
    std::printf("  (the click missed the header; opened through its tap action)\n");
    sheet->tapGroup("US");
  }
  pumpUntil([&] { return sheet->builtTiles() > 0; }, 30000);
  if (sheet->shownExpandedKey() != std::optional<std::string>("US")) round.missed.push_back("sheet expand");
  pumpFor(800);
  phase = "sheet scroll";
  auto adj = sheet->scroller()->get_vadjustment();
  if (!wheelUntil(*sheet->scroller(), [] { return false; })) round.missed.push_back("sheet scroll");
  round.scrolledTo = adj->get_value();
  round.scrollEnd = adj->get_upper() - adj->get_page_size();
  round.tiles = sheet->builtTiles();
  pumpFor(300);

  measuring = false;
  gdk_frame_clock_end_updating(clock);
  round.maxStall = stallsMs.empty() ? 0 : *std::max_element(stallsMs.begin(), stallsMs.end());
  overlay->closeAllModals();
  pumpFor(100);
  window.remove();
  pumpFor(100);
  return round;
}

// GTK for one round in this process, with every main-loop poll measured.
void startMeasuredRound() {
  g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  realPoll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, measuringPoll);
}

constexpr double kRoundCpuTargetMs = 8.0;

// Each step's longest round in processor time (the gate) and in wall time
// (what the machine's load added to it). Returns the longest processor time.
double printPhaseFigures() {
  double worst = 0;
  for (std::size_t i = 0; i < phaseMaxCpu.size(); ++i) {
    const double cpu = phaseMaxCpu[i].second;
    worst = std::max(worst, cpu);
    const StepSum sum = i < phaseSumCpu.size() ? phaseSumCpu[i] : StepSum{};
    std::printf("  %-13s longest round: processor time %5.1f ms (target <= %.0f ms) %-4s  wall stall %5.1f ms; "
                "step %.1f ms, %d rounds over 1 ms averaging %.1f ms\n",
                phaseMaxCpu[i].first.c_str(), cpu, kRoundCpuTargetMs, cpu <= kRoundCpuTargetMs ? "ok" : "OVER",
                i < phaseMax.size() ? phaseMax[i].second : 0.0, sum.cpuMs, sum.busyRounds,
                sum.busyRounds ? sum.busyCpuMs / sum.busyRounds : 0.0);
  }
  return worst;
}

// The lines the parent reads back from a round.
void printVerdictLines(double stall, double cpu, const std::vector<std::string>& missed) {
  for (const auto& step : missed) std::printf("  MISSED: the step \"%s\" did not reach its end\n", step.c_str());
  std::printf("STALL %.3f CPU %.3f MISSED %zu\n", stall, cpu, missed.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Each round runs in a process of its own, so no round inherits the
  // caches, fonts or main-loop state of the one before.
  if (argc > 1 && std::string(argv[1]) == "--sheet-round") {
    const int number = argc > 2 ? std::atoi(argv[2]) : 1;
    startMeasuredRound();
    SheetRound round = runSheetRound(makeServers());
    const double cpu = printPhaseFigures();
    if (round.scrolledTo < round.scrollEnd - 1) round.missed.push_back("sheet scroll");
    std::printf("sheet round %d: longest main-loop stall %.1f ms, all countries shown %.0f ms after opening, "
                "scrolled to %.0f of %.0f px with %zu tiles\n",
                number, round.maxStall, round.openMs, round.scrolledTo, round.scrollEnd, round.tiles);
    printVerdictLines(round.maxStall, cpu, round.missed);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--round") {
    const int number = argc > 2 ? std::atoi(argv[2]) : 1;
    startMeasuredRound();
    Round round = runRound(makeServers());
    const double cpu = printPhaseFigures();
    if (round.scrolledTo < round.scrollEnd - 1) round.missed.push_back("scroll");
    std::printf("round %d: longest main-loop stall %.1f ms, frame interval p99 %.1f ms (max %.1f, %zu frames), "
                "largest country open in %.0f ms, scrolled to %.0f of %.0f px with %zu row widgets\n",
                number, round.maxStall, round.p99Frame, round.maxFrame, round.frames, round.expandMs, round.scrolledTo,
                round.scrollEnd, round.rowsShown);
    printVerdictLines(round.maxStall, cpu, round.missed);
    return 0;
  }
  // `--sheet [rounds]` runs the sheet's rounds alone.
  const bool sheetOnly = argc > 1 && std::string(argv[1]) == "--sheet";
  const int countArg = sheetOnly ? 2 : 1;
  const int rounds = argc > countArg ? std::max(1, std::atoi(argv[countArg])) : 3;
  if (sheetOnly)
    std::printf("server picker: 5000 servers, 60 countries, largest 1000; %d rounds of the sheet\n", rounds);
  else
    std::printf("server picker: 5000 servers, 60 countries, largest 1000; %d rounds of the panel, then of the sheet\n",
                rounds);
  std::fflush(stdout);
  double worstStall = 0, worstCpu = 0;
  int missedSteps = 0, brokenRounds = 0;
  for (int r = sheetOnly ? rounds + 1 : 1; r <= 2 * rounds; ++r) {
    // The panel's rounds first, then the sheet's.
    const std::string number = std::to_string(r <= rounds ? r : r - rounds);
    const char* mode = r <= rounds ? "--round" : "--sheet-round";
    char* args[] = {argv[0], const_cast<char*>(mode), const_cast<char*>(number.c_str()), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, args, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, nullptr)) {
      std::fprintf(stderr, "round %d did not start\n", r);
      return 1;
    }
    const std::string text = out ? out : "";
    g_free(out);
    const auto at = text.find("STALL ");
    std::fputs(text.substr(0, at).c_str(), stdout);
    double stall = 0, cpu = 0;
    int missed = 0;
    // A round that crashed or hung prints no verdict: it counts as a miss.
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "STALL %lf CPU %lf MISSED %d", &stall, &cpu, &missed) != 3 ||
        !g_spawn_check_wait_status(status, nullptr)) {
      std::printf("  round %s (%s) ended without its figures\n", number.c_str(), mode);
      ++brokenRounds;
      continue;
    }
    worstStall = std::max(worstStall, stall);
    worstCpu = std::max(worstCpu, cpu);
    missedSteps += missed;
    std::fflush(stdout);
  }
  const bool cpuOk = worstCpu <= kRoundCpuTargetMs;
  std::printf("longest processor time in one main-loop round over all rounds: %.1f ms (target: at most %.0f ms) %s\n",
              worstCpu, kRoundCpuTargetMs, cpuOk ? "PASS" : "FAIL");
  std::printf("longest wall stall over all rounds: %.1f ms (beside it; a loaded machine adds to it)\n", worstStall);
  std::printf("steps that did not reach their end: %d (target: 0) %s; rounds without figures: %d (target: 0) %s\n",
              missedSteps, missedSteps == 0 ? "PASS" : "FAIL", brokenRounds, brokenRounds == 0 ? "PASS" : "FAIL");
  return cpuOk && missedSteps == 0 && brokenRounds == 0 ? 0 : 1;
}
