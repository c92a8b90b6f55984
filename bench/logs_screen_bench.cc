// Logs screen benchmark: opens the logs page in a 420 x 842 window on a
// 5 MiB application log (the logger's rotation size) while 100 new lines a
// second arrive on its live stream (and are written to the file, as the
// logger does), then keeps following them for two more seconds.
//
// Reports per round the longest main-loop stall (the time between a poll's
// return and the next poll: one round of the main context, in which no frame
// can be drawn) beside the longest processor time of the main thread in one
// round (what a busy machine added shows as the difference), and the time
// from opening the page to the full content in the view (the file and every
// live line so far). Targets: no stall over 16 ms, full content within 2 s.
// A first, uncounted round on a small log loads the fonts, icons and styles
// that the running program has loaded before its logs page can open.
//
//   bash tests/ui/with_display.sh build/bin/bench/logs_screen_bench [rounds]
#include <gdk/gdk.h>
#include <gtkmm.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_gate.h"
#include "core/themes/app_themes.h"
#include "core/utils/app_logger.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/stream.h"
#include "platform/io/file_util.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/screens/logs/logs_tab.h"
#include "ui/screens/logs_screen.h"

namespace {

using nelvo::LogsScreen;

GPollFunc realPoll = nullptr;
gint64 lastPollReturn = 0;
double lastPollReturnCpu = 0;
bool measuring = false;
// NELVO_BENCH_TRACE=1 lists every stall over 16 ms with its time on the monotonic clock.
const bool tracing = g_getenv("NELVO_BENCH_TRACE") != nullptr;
double maxStallMs = 0;
double maxCpuMs = 0;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

gint measuringPoll(GPollFD* fds, guint nfds, gint timeout) {
  const gint64 enter = g_get_monotonic_time();
  const double enterCpu = threadCpuMs();
  if (measuring && lastPollReturn > 0) {
    const double gap = (enter - lastPollReturn) / 1000.0;
    if (tracing && gap > 16.0)
      std::printf("    stall at %.3f s: %.1f ms (processor %.1f ms)\n", lastPollReturn / 1e6, gap,
                  enterCpu - lastPollReturnCpu);
    maxStallMs = std::max(maxStallMs, gap);
    maxCpuMs = std::max(maxCpuMs, enterCpu - lastPollReturnCpu);
  }
  const gint result = realPoll(fds, nfds, timeout);
  lastPollReturn = g_get_monotonic_time();
  lastPollReturnCpu = threadCpuMs();
  return result;
}

// Runs the main loop as the program does (blocking iterations) until `done` or `limitMs`.
template <typename Pred>
bool pumpUntil(Pred done, int limitMs) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limitMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}
void pumpFor(int ms) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  pumpUntil([end] { return g_get_monotonic_time() >= end; }, ms + 1000);
  g_source_remove(tick);
}

// A line of the kind the logger writes, about 110 bytes.
std::string logLine(long n) {
  static const char* kinds[] = {"ℹ️ 🌐 Server list refreshed: 48 servers in 12 countries",
                                "ℹ️ 🛡️ Tunnel state: connected, 1,204,331 bytes in, 301,877 bytes out",
                                "⚠️ 🔐 Token refresh postponed: network unreachable",
                                "✅ 🖥️ Window shown after resume"};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2025-03-02 14:%02ld:%02ld.%03ld", (n / 60000) % 60, (n / 1000) % 60, n % 1000);
  return std::string(stamp) + " " + kinds[n % 4] + " #" + std::to_string(n);
}

struct Round {
  double maxStall = 0;
  double maxCpu = 0;
  double fullMs = -1;
  std::size_t shownBytes = 0;
  long liveLines = 0;
};

Round runRound(std::size_t logBytes) {
  gchar* folder = g_dir_make_tmp("nelvo-logs-bench-XXXXXX", nullptr);
  if (!folder) std::abort();
  const std::string dir = folder;
  g_free(folder);
  const std::string path = dir + "/app.logs";
  std::string content;
  long n = 0;
  while (content.size() < logBytes) content += logLine(n++) + "\n";
  content.resize(logBytes);
  content.erase(content.rfind('\n') + 1);
  if (!nelvo::platform::writeFileAtomic(path, content)) std::abort();

  Gtk::Window window;
  window.set_default_size(420, 842);
  auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  nelvo::AppThemes::install(*root);
  nelvo::L10nX::attach(*root, std::shared_ptr<nelvo::AppLocalizations>(nelvo::lookupAppLocalizations("en")));
  auto* navigator = Gtk::manage(new nelvo::platform::Navigator());
  navigator->setTransitionDuration(0);
  navigator->addRoute("home", [](const nelvo::platform::RouteSettings&) -> Gtk::Widget* {
    auto* page = Gtk::manage(new Gtk::Label("home"));
    page->show();
    return page;
  });
  auto* overlay = Gtk::manage(new nelvo::platform::Overlay(navigator));
  root->pack_start(*overlay, true, true);
  window.add(*root);
  window.show_all();
  pumpUntil([&] { return window.get_mapped(); }, 30000);
  (void)navigator->pushNamed("home");
  pumpFor(300);

  // 100 lines a second, written to the file and sent on the live stream.
  nelvo::platform::StreamController<std::string> live;
  struct Writer {
    nelvo::platform::StreamController<std::string>* live;
    int fd;
    long next;
    long sent = 0;
  } writer{&live, ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), n};
  if (writer.fd < 0) std::abort();
  const guint feed = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Writer*>(data);
        const std::string line = logLine(w->next++);
        (void)nelvo::platform::writeAll(w->fd, line + "\n");
        w->live->add(line);
        ++w->sent;
        return G_SOURCE_CONTINUE;
      },
      &writer);

  auto deps = LogsScreen::standard();
  deps.appLogPath = [path] { return std::optional<std::string>(path); };
  deps.appLogStream = [&live] { return live.stream(); };
  deps.selectionHaptic = nullptr;
  deps.fileSelector = nullptr;

  Round round;
  maxStallMs = 0;
  maxCpuMs = 0;
  measuring = true;
  lastPollReturn = 0;
  const gint64 opened = g_get_monotonic_time();
  LogsScreen* screen = nullptr;
  (void)navigator->push(nelvo::platform::namedPageRoute(
      [&] {
        screen = Gtk::manage(new LogsScreen(*navigator, deps));
        return screen;
      },
      "logs"));
  // Full content: the whole file is in the view and the view has caught up
  // with the live lines too.
  pumpUntil([&] { return screen && screen->tab(0) && screen->tab(0)->fullyShown(); }, 30000);
  round.fullMs = (g_get_monotonic_time() - opened) / 1000.0;
  pumpFor(2000);
  measuring = false;
  round.maxStall = maxStallMs;
  round.maxCpu = maxCpuMs;
  round.shownBytes = screen && screen->tab(0) ? screen->tab(0)->shownText().size() : 0;
  round.liveLines = writer.sent;
  g_source_remove(feed);
  navigator->pop();
  pumpFor(100);
  ::close(writer.fd);
  std::filesystem::remove_all(dir);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  realPoll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, measuringPoll);
  // The running program has drawn its pages before the logs page can be
  // opened: fonts, icons and styles are loaded. One page on a small log
  // loads them here too; its figures are shown, not counted.
  const Round warm = runRound(64 * 1024);
  std::printf("warm-up on a 64 KiB log: longest main-loop stall %.1f ms (processor %.1f ms), not counted\n",
              warm.maxStall, warm.maxCpu);
  double worstStall = 0, worstFull = 0;
  for (int i = 1; i <= rounds; ++i) {
    const Round r = runRound(static_cast<std::size_t>(nelvo::AppLogger::kMaxLogBytes));
    std::printf("round %d: longest main-loop stall %.1f ms (longest processor time in one round %.1f ms), "
                "full content %.0f ms after opening, %zu bytes shown, %ld live lines\n",
                i, r.maxStall, r.maxCpu, r.fullMs, r.shownBytes, r.liveLines);
    worstStall = std::max(worstStall, r.maxStall);
    worstFull = std::max(worstFull, r.fullMs);
  }
  nelvo::bench::Gates gates;
  gates.atMost("longest stall over all rounds", worstStall, 16, "ms");
  gates.atMost("slowest full content", worstFull, 2000, "ms", 0);
  return gates.finish("logs_screen_bench");
}
