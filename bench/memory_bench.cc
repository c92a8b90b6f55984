// Resident memory of the real root view walking every screen once, with a
// 5,000-server catalogue on FakeNelvoService (the catalogue fixtures the
// tests use) and a scripted engine (no root needed). The walk follows a
// first start: the onboarding story signed out, the sign-in, sign-up and
// password reset pages, then signed in the main screen with the whole list
// loaded, the server selection sheet, and each page the settings reach, each
// pushed, measured and popped. After each it prints RSS and PSS of the
// walking process from /proc/self/smaps_rollup, gated at 60 MB (RSS).
//
// The fake service, its 5,000-server catalogue and the account fixtures run
// in a process of their own, forked before anything is built: the walking
// process holds the program and the bench's set-up only, so the figures say
// what the program takes, not what the service's answers took to build. Each
// line also prints what the walk added above the process before the window.
// Exits non-zero on a miss. Needs a display:
//   bash tests/ui/with_display.sh build/bin/bench/memory_bench
#include <gtkmm.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <functional>
#include <memory>
#include <string>

#include "app_services.h"
#include "bench/bench_gate.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/cache/server_list_store.h"
#include "nelvo_vpn_app.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/environment.h"
#include "platform/io/preferences.h"
#include "platform/ui/images.h"
#include "platform/ui/navigator.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "ui/screens/app_entry_gate.h"
#include "ui/screens/auth/forgot_account_password_screen.h"
#include "ui/screens/auth/sign_up_screen.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/screens/logs_screen.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/screens/main_screen/main_screen_ui_builder.h"
#include "ui/widgets/nelvo_connect_button.h"
#include "ui/screens/main_screen/server_selection_presenter.h"
#include "ui/screens/notifications_screen.h"
#include "ui/screens/settings/faq_screen.h"
#include "ui/screens/settings/payout_requests_screen.h"
#include "ui/screens/settings/referrals_settings_screen.h"
#include "ui/screens/settings/settings_screen.h"
#include "ui/screens/settings/shared_vpn_credentials_password_screen.h"
#include "ui/screens/settings/support_ticket_detail_screen.h"
#include "ui/screens/settings/support_tickets_screen.h"
#include "ui/screens/settings/vpn_password_settings_screen.h"
#include "ui/screens/settings/vpn_profiles_settings_screen.h"
#include "ui/screens/vpn_status_screen.h"

using namespace nelvo;
using startuptest::pumpRealUntil;

namespace {

constexpr double kTargetMb = 60;
constexpr std::size_t kServers = 5000;

struct Memory {
  double rssMb = -1;
  double pssMb = -1;
};

Memory memoryNow() {
  Memory m;
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Rss:", 0) == 0) m.rssMb = std::atof(line.c_str() + 4) * 1024 / 1e6;
    if (line.rfind("Pss:", 0) == 0) m.pssMb = std::atof(line.c_str() + 4) * 1024 / 1e6;
  }
  return m;
}

// With NELVO_BENCH_MEMORY_DETAIL set: resident memory by mapping (heap,
// anonymous, each library) and the allocator's arenas, to tell what a
// screen's figure is made of.
void printMemoryDetail(const std::string& what) {
  if (!g_getenv("NELVO_BENCH_MEMORY_DETAIL")) return;
  std::ifstream in("/proc/self/smaps");
  std::map<std::string, double> byMapping;
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17 &&
        line.find(' ') != std::string::npos && line.find(':') > line.find(' ')) {
      // "start-end perms offset dev inode   path"
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, path;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields, path);
      const auto first = path.find_first_not_of(' ');
      path = first == std::string::npos ? std::string("[anonymous]") : path.substr(first);
      current = path;
    } else if (line.rfind("Rss:", 0) == 0) {
      byMapping[current] += std::atof(line.c_str() + 4) / 1024;
    }
  }
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [name, mb] : byMapping) sorted.emplace_back(mb, name);
  std::sort(sorted.rbegin(), sorted.rend());
  std::printf("  detail after %s (RSS MiB by mapping):\n", what.c_str());
  for (std::size_t i = 0; i < sorted.size() && i < 24; ++i)
    std::printf("    %7.2f  %s\n", sorted[i].first, sorted[i].second.c_str());
  struct mallinfo2 heap = mallinfo2();
  std::printf("    heap in use %.1f MB (mmapped %.1f), held free %.1f MB, top pad %.1f MB, arenas %zu\n",
              (heap.uordblks + heap.hblkhd) / 1e6, heap.hblkhd / 1e6, heap.fordblks / 1e6, heap.keepcost / 1e6,
              heap.arena);
  std::fflush(stdout);
  malloc_stats();
}

class Walk {
 public:
  Walk(startuptest::RootViewBed& bed, bench::Gates& gates, Memory before)
      : bed_(bed), gates_(gates), before_(before) {}

  // Lets the page's requests answer and its frames draw, then measures.
  void measure(const std::string& what) {
    uitest::pumpFor(1500);
    const Memory m = memoryNow();
    printMemoryDetail(what);
    peak_ = std::max(peak_, m.rssMb);
    gates_.atMost("RSS after " + what, m.rssMb, kTargetMb, "MB", 1,
                  bench::format("PSS %.1f MB; %.1f MB RSS above the bench before the window", m.pssMb,
                                m.rssMb - before_.rssMb));
  }

  // Pushes `build` as `route`, measures it, and goes back.
  void page(const std::string& what, const std::string& route, std::function<Gtk::Widget*()> build) {
    platform::Navigator* navigator = bed_.app()->navigator();
    const auto depth = navigator->routeNames().size();
    platform::spawn(pushed(navigator, platform::namedPageRoute(std::move(build), route)));
    if (!pumpRealUntil([&] { return navigator->currentRouteName() == route && !navigator->transitioning(); },
                       30000)) {
      gates_.check(what + " opened", false);
      return;
    }
    measure(what);
    navigator->pop();
    if (!pumpRealUntil([&] { return navigator->routeNames().size() == depth && !navigator->transitioning(); },
                       30000))
      gates_.check(what + " closed", false);
  }

  double peak() const { return peak_; }

 private:
  static platform::Task<void> pushed(platform::Navigator* navigator, platform::PageRoute route) {
    (void)co_await navigator->push(std::move(route));
  }

  startuptest::RootViewBed& bed_;
  bench::Gates& gates_;
  Memory before_;
  double peak_ = 0;
};

test::AppTestEnv::Options scriptedEngine(std::shared_ptr<test::ScriptedPlatformVpn> engine) {
  test::AppTestEnv::Options o;
  o.services.platformVpnService = [engine] { return engine; };
  return o;
}

}  // namespace

// The service process: the fake service with the catalogue and the account
// fixtures, answering until the walking process ends. Tells the walk its
// port through `portOut` once every answer is in place. Without a `walk`
// child to watch it answers until a signal ends it.
int serveUntilTheWalkEnds(pid_t walk, int portOut) {
  test::FakeNelvoService service;
  {
    auto user = std::make_shared<test::FakeAccountUser>();
    auto vpn = std::make_shared<test::FakeVpnAccount>();
    test::ServerCatalogue catalogue(kServers);
    // What RootViewBed and its serveAccount() script on a service of their own.
    service.onJson("GET", startuptest::RootViewBed::kBootstrapPath, 200,
                   nlohmann::json{{"data", {{"config", {{"maintenance", false}}}}}});
    test::AccountApiFixtures::install(service, user);
    test::NelvoApiFixtures::install(service, vpn);
    catalogue.install(service);
  }
  const int port = service.port();
  if (write(portOut, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) return 2;
  close(portOut);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  struct Ended {
    GMainLoop* loop;
    int* status;
  } ended{loop, &status};
  if (walk > 0)
    g_child_watch_add(
        walk,
        [](GPid, gint waitStatus, gpointer data) {
          auto* e = static_cast<Ended*>(data);
          *e->status = waitStatus;
          g_main_loop_quit(e->loop);
        },
        &ended);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "memory_bench: the walking process ended by signal %d\n",
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 1;
}

// The walking process: the root view against the service process at
// 127.0.0.1:`port`.
int walkEveryScreen(int argc, char** argv, int port) {
  g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
  // The program's pictures and icons, as the program finds them beside
  // itself (bin/assets; the bench runs from bin/bench): a walk without them
  // would draw no picture and measure none.
  platform::AssetImages::setAssetRoot(std::filesystem::path(platform::executableDir()).parent_path().string());
  auto gtk = Gtk::Main(argc, argv);
  bench::Gates gates;
  {
    // The bed scripts the bootstrap and the account on a service of its own;
    // that one stays unasked: the requests go to the service process.
    test::FakeNelvoService unused;
    auto engine = std::make_shared<test::ScriptedPlatformVpn>();
    test::AppTestEnv env{scriptedEngine(engine)};
    auto user = std::make_shared<test::FakeAccountUser>();
    auto vpn = std::make_shared<test::FakeVpnAccount>();
    startuptest::RootViewBed bed(env, unused);
    bed.serveAccount(user, vpn);
    env.useApi("http://127.0.0.1:" + std::to_string(port) + "/api/v1");
    bed.connectStartupServices();
    std::printf("memory: 5,000-server catalogue (served by a process of its own); target: RSS at most %.0f MB "
                "after every screen\n",
                kTargetMb);
    const Memory before = memoryNow();
    std::printf("before the window: RSS %.1f MB, PSS %.1f MB\n", before.rssMb, before.pssMb);
    Walk walk(bed, gates, before);

    // A first start: signed out, the onboarding story.
    if (!bed.start()) {
      gates.check("the root view drew its first frame", false);
      return gates.finish("memory_bench");
    }
    walk.measure("the first screen (onboarding, signed out)");
    walk.page("the sign-in page", "auth_login", [] { return makeUnifiedLoginScreen(); });
    walk.page("the sign-up page", "auth_signup", [] { return makeSignUpScreen(); });
    walk.page("the password reset page", "auth_forgot_password",
              [] { return static_cast<Gtk::Widget*>(Gtk::manage(new ForgotAccountPasswordScreen())); });

    // Signed in: the main screen with the whole list.
    platform::Preferences::instance().setBool(NelvoOnboardingStore::kCompletedKey, true);
    platform::Preferences::instance().setBool(PrivacyConsentStore::kNoticeShownKey, true);
    const bool signedIn =
        platform::runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success &&
        platform::runTask(AppServices::current().authService().authenticate(vpn->username, vpn->password)).success;
    if (!gates.check("signed in", signedIn)) return gates.finish("memory_bench");
    bed.app()->navigator()->replaceStack(
        {platform::namedPageRoute([] { return static_cast<Gtk::Widget*>(Gtk::manage(new AppEntryGate())); }, "home")});
    const bool listed =
        pumpRealUntil([&] { return bed.mainScreen() && bed.mainScreen()->wired(); }, 30000) &&
        pumpRealUntil(
            [&] {
              return AppServices::current().serverList().servers().size() == kServers &&
                     !AppServices::current().loadingStates().isLoadingServers();
            },
            30000);
    if (!gates.check("the main screen showed the whole list", listed)) return gates.finish("memory_bench");
    walk.measure("the main screen with 5,000 servers");

    MainScreen& main = *bed.mainScreen();
    uitest::clickThroughServer(main.homeView()->connectControl(), *bed.window);
    if (gates.check("the server selection sheet opened",
                    pumpRealUntil([&] { return main.presenter()->sheet() != nullptr; }, 30000))) {
      walk.measure("the server selection sheet");
      uitest::pressKey(*bed.window, GDK_KEY_Escape);
      gates.check("the server selection sheet closed",
                  pumpRealUntil([&] { return main.presenter()->sheet() == nullptr; }, 30000));
    }

    Gtk::Widget& context = *bed.app()->navigator();
    walk.page("the settings page", "settings", [&context] { return makeSettingsScreen(context); });
    walk.page("the connection status page", "vpn_status", [] { return makeVpnStatusScreen(); });
    walk.page("the logs page", "logs", [&context] { return makeLogsScreen(context); });
    walk.page("the notifications page", "notifications", [] { return makeNotificationsScreen(); });
    walk.page("the support tickets page", "settings_support", [] { return makeSupportTicketsScreen(std::nullopt); });
    walk.page("a support ticket", "settings_support_detail", [] { return makeSupportTicketDetailScreen("1"); });
    walk.page("the referrals page", "settings_referrals", [] { return makeReferralsSettingsScreen(); });
    walk.page("the payout requests page", "settings_payouts", [] { return makePayoutRequestsScreen(); });
    walk.page("the questions page", "settings_faq", [] { return makeFaqScreen(); });
    walk.page("the VPN profiles page", "settings_vpn_profiles", [] { return makeVpnProfilesSettingsScreen(); });
    walk.page("the VPN password page", "settings_vpn_password_settings",
              [] { return makeVpnPasswordSettingsScreen(); });
    walk.page("the shared credentials page", "settings_vpn_credentials",
              [] { return makeSharedVpnCredentialsPasswordScreen(); });
    walk.measure("the walk, back on the main screen");
    const Memory end = memoryNow();
    struct mallinfo2 heap = mallinfo2();
    std::printf("peak RSS %.1f MB; at the end PSS %.1f MB, heap in use %.1f MB, held free %.1f MB\n", walk.peak(),
                end.pssMb, (heap.uordblks + heap.hblkhd) / 1e6, heap.fordblks / 1e6);
  }
  return gates.finish("memory_bench");
}

// The walk and the service in two processes, the service's port told
// through a pipe. The forked one ends when the first one dies.
struct Split {
  bool forked = false;  // whether this is the forked process
  pid_t child = 0;      // in the first process, the forked one
  int portIn = -1, portOut = -1;
};

// Forks; `serviceForked` says which of the two serves. Fails (false) with a
// message when no pipe or process can be made.
bool split(bool serviceForked, Split& out) {
  int portPipe[2];
  if (pipe(portPipe) != 0) {
    std::perror("memory_bench: pipe");
    return false;
  }
  const pid_t first = getpid();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("memory_bench: fork");
    return false;
  }
  out.forked = child == 0;
  if (out.forked) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != first) _exit(2);
  }
  const bool serves = out.forked == serviceForked;
  close(serves ? portPipe[0] : portPipe[1]);
  (serves ? out.portOut : out.portIn) = serves ? portPipe[1] : portPipe[0];
  out.child = child;
  return true;
}

// The walk's side: the service's port, then every screen.
int walkOnceTold(int argc, char** argv, int portIn) {
  int port = 0;
  const bool told = read(portIn, &port, sizeof port) == static_cast<ssize_t>(sizeof port);
  close(portIn);
  if (!told) {
    std::fprintf(stderr, "memory_bench: the service process did not start\n");
    return 2;
  }
  std::fflush(stdout);
  const int code = walkEveryScreen(argc, argv, port);
  std::fflush(stdout);
  return code;
}

int main(int argc, char** argv) {
  // With NELVO_BENCH_WALK_IN_PARENT set the walk keeps the first process and
  // the service is the forked one: heap profilers (heaptrack, massif) follow
  // the process they started, not its children. Otherwise the walk is the
  // forked one, so that its figures hold nothing the service built.
  const bool walkInParent = g_getenv("NELVO_BENCH_WALK_IN_PARENT") != nullptr;
  Split side;
  if (!split(walkInParent, side)) return 2;
  if (walkInParent) {
    if (side.forked) _exit(serveUntilTheWalkEnds(0, side.portOut));
    const int code = walkOnceTold(argc, argv, side.portIn);
    kill(side.child, SIGTERM);
    waitpid(side.child, nullptr, 0);
    return code;
  }
  if (side.forked) _exit(walkOnceTold(argc, argv, side.portIn));
  return serveUntilTheWalkEnds(side.child, side.portOut);
}
