/*
 * Puts a real root view into a window of the test's process, with the service, plugins and kill
 * switch around it replaced. The constructor prepares the app-wide services and the window,
 * start() adds the app and runs the main loop until a frame is painted, and the destructor undoes
 * the set-up in reverse dependency order. Much of this state hangs on AppServices::current(), so
 * what one bed sets there is visible to all code in the process.
 */
#include "tests/ui/root_view_bed.h"

#include "app_services.h"
#include "core/managers/server_manager.h"
#include "core/services/auth/auth_bootstrap.h"
#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/location/location_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_tunnel_session_coordinator.h"
#include "nelvo_vpn_app.h"
#include "platform/embedder/engine_binding.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/navigator.h"
#include "platform/ui/screen.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/screens/main_screen/main_screen.h"

namespace nelvo::startuptest {

RootViewBed::RootViewBed(test::AppTestEnv& env, test::FakeNelvoService& service) : env_(env), service_(service) {
  uitest::ensureGtk();
  env.useApi(service.baseUrl() + "/api/v1");
  service.onJson("GET", kBootstrapPath, 200, nlohmann::json{{"data", {{"config", {{"maintenance", false}}}}}});
  platform::EngineBinding::attachForTesting(&plugins.registry);
  // The provider copies the shared pointer, so it does not reach back into the bed when it is
  // called.
  AppServices::current().killSwitchCoordinator().setPlatformServiceProvider([ks = ks] { return ks; });
  window = std::make_unique<Gtk::Window>();
  window->set_default_size(420, 842);
}

void RootViewBed::serveAccount(const std::shared_ptr<test::FakeAccountUser>& user,
                               const std::shared_ptr<test::FakeVpnAccount>& vpn) {
  AuthBootstrap::resetForTesting();
  // One service knows one account: its tunnel calls accept the token its
  // sign-in hands out (a refused token would end the session), and its
  // tunnel sessions name that account (another account's would be cleared
  // and minted again).
  vpn->accountToken = user->token;
  // The caller's own account object is changed, before the fixtures are installed with it.
  vpn->accountId = user->id;
  vpn->email = user->email;
  test::AccountApiFixtures::install(service_, user);
  test::NelvoApiFixtures::install(service_, vpn);
  env_.services().locale.systemLanguages = [] { return std::vector<std::string>{"en_US.UTF-8"}; };
}

RootViewBed::~RootViewBed() {
  // The app is a managed child of the window and goes with it, before the services it uses are
  // taken away.
  window.reset();
  // The store may only go once its refresh has ended.
  pumpRealUntil([] { return !AppServices::current().bootstrapState().isRefreshing(); });
  AppServices::current().killSwitchCoordinator().setPlatformServiceProvider(nullptr);
  platform::EngineBinding::detach();
}

bool RootViewBed::start() {
  app_ = Gtk::manage(new NelvoVPNApp());
  bool painted = false;
  // Registered before the window is shown, so the first frame cannot slip by unseen.
  platform::addPostFrameCallback(*app_, [&] { painted = true; });
  window->add(*app_);
  window->show_all();
  return pumpRealUntil([&] { return painted; });
}

// One VPN service is shared by all three, so they work on the same tunnel state.
std::shared_ptr<UnifiedVpnService> RootViewBed::connectStartupServices() {
  AppServices::current().connectServerFetchers();
  auto vpn = UnifiedVpnService::bootstrap();
  AppServices::current().tunnelSessionCoordinator()->configure(vpn);
  AppServices::current().serverManager().configure(vpn);
  AppServices::current().locationService().configure(vpn);
  return vpn;
}

MainScreen* RootViewBed::mainScreen() const {
  // Null before start(), and also while the navigator has no page.
  Gtk::Widget* page = app_ ? app_->navigator()->currentPage() : nullptr;
  return page ? platform::Screen::findNamed<MainScreen>(*page, MainScreen::kName) : nullptr;
}

}  // namespace nelvo::startuptest
