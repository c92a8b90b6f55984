#pragma once
// The surroundings of a root view built in this process: the cold-start
// bootstrap answered by a FakeNelvoService, the recording plugins, a kill
// switch that only records, and the 420 x 842 window the view goes into.
#include <gtkmm/window.h>

#include <memory>

#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/ui/startup_test_support.h"

namespace nelvo {
class MainScreen;
class NelvoVPNApp;
class UnifiedVpnService;
}

namespace nelvo::startuptest {

class RootViewBed {
 public:
  static constexpr const char* kBootstrapPath = "/api/v1/bootstrap";

  // Points `env` at `service`, which answers the bootstrap without an update.
  RootViewBed(test::AppTestEnv& env, test::FakeNelvoService& service);
  // Closes the window and waits for the bootstrap refresh to end.
  ~RootViewBed();
  RootViewBed(const RootViewBed&) = delete;
  RootViewBed& operator=(const RootViewBed&) = delete;

  // A new root view in the window, shown; true once its first frame is drawn
  // (real time).
  bool start();
  NelvoVPNApp* app() const { return app_; }

  // A signed-out start on an English system: the service answers the
  // account and tunnel calls of `user` and `vpn`, and no account is held.
  void serveAccount(const std::shared_ptr<test::FakeAccountUser>& user,
                    const std::shared_ptr<test::FakeVpnAccount>& vpn);

  // What the start-up's phases connect before the first screen: the server
  // fetchers, and the VPN service the session coordinator, server manager
  // and location service work with (returned).
  std::shared_ptr<UnifiedVpnService> connectStartupServices();
  // The main screen on top of the root navigator, or null.
  MainScreen* mainScreen() const;

  testing::FakePlugins plugins;
  std::shared_ptr<RecordingKillSwitchService> ks = std::make_shared<RecordingKillSwitchService>();
  std::unique_ptr<Gtk::Window> window;

 private:
  test::AppTestEnv& env_;
  test::FakeNelvoService& service_;
  NelvoVPNApp* app_ = nullptr;
};

}  // namespace nelvo::startuptest
