#pragma once
// What the benchmarks that drive the real root view on the openvpn test bed
// share: the app's services on a private profile pointed at the real
// openvpn, FakeNelvoService serving the account, the session leases and a
// catalogue whose three "cat-" rows connect to the bed's certificate server,
// the sign-in, and the root view in its 420 x 842 window showing the main
// screen with the whole list. Build it inside the bed's client namespace,
// after the display connection is open.
#include <memory>
#include <optional>
#include <string>

#include "app_services.h"
#include "bench/bench_engine_stack.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/screens/main_screen/main_screen_bootstrap.h"

namespace nelvo::bench {

class RootViewOnBed {
 public:
  // `partnerServers` rows of the partner catalogue come before the three
  // connectable "cat-" rows.
  RootViewOnBed(const testbed::OpenVpnTestBed& tb, std::size_t partnerServers) : catalogue_(partnerServers) {
    bed_.emplace(env_, service_);
    bed_->serveAccount(user_, vpnAccount_);
    catalogue_.catalogueCount = 3;
    catalogue_.catalogueOvpn = tb.certificateProfile();
    catalogue_.install(service_);
    leases_->accountToken = user_->token;
    test::SessionLeaseApiFixtures::install(service_, leases_);
    // A returning user past the onboarding story and the privacy notice.
    platform::Preferences::instance().setBool(NelvoOnboardingStore::kCompletedKey, true);
    platform::Preferences::instance().setBool(PrivacyConsentStore::kNoticeShownKey, true);
    platform::Preferences::instance().setBool(MainScreenInitializer::kBackgroundOptimizationKey, false);
  }

  // Closes the window first, then ends the VPN service and waits for its
  // engine's openvpn to end.
  ~RootViewOnBed() {
    bed_.reset();
    if (!vpn_) return;
    platform::runTask(vpn_->dispose(), platform::Millis(30000));
    if (auto linuxService = std::dynamic_pointer_cast<LinuxVpnService>(env_.services().platformVpnService()))
      testbed::disposeEngineAndWait(linuxService);
  }

  RootViewOnBed(const RootViewOnBed&) = delete;
  RootViewOnBed& operator=(const RootViewOnBed&) = delete;

  // Signs in, connects the start-up services and shows the root view until
  // the main screen holds the whole list; what failed, or nothing.
  std::optional<std::string> show() {
    if (!platform::runTask(AppServices::current().authService().authenticate(vpnAccount_->username,
                                                                              vpnAccount_->password))
             .success ||
        !platform::runTask(
             (*AppServices::current().accountAuthService()).loginDashboard(user_->email, user_->password))
             .success)
      return "sign-in failed";
    vpn_ = bed_->connectStartupServices();
    if (!bed_->start()) return "the root view did not draw";
    if (!startuptest::pumpRealUntil([&] { return mainScreen() && mainScreen()->wired(); }, 15000))
      return "no main screen";
    if (!startuptest::pumpRealUntil(
            [&] {
              return AppServices::current().serverList().servers().size() == catalogue_.size() &&
                     !AppServices::current().loadingStates().isLoadingServers();
            },
            30000))
      return "the server list did not load";
    return std::nullopt;
  }

  MainScreen* mainScreen() const { return bed_->mainScreen(); }
  Gtk::Window& window() const { return *bed_->window; }
  UnifiedVpnService& vpn() const { return *vpn_; }
  const std::shared_ptr<UnifiedVpnService>& vpnPointer() const { return vpn_; }
  test::FakeNelvoService& service() { return service_; }
  const test::FakeAccountUser& user() const { return *user_; }
  std::size_t servers() const { return catalogue_.size(); }

 private:
  testbed::EngineEnv engine_{"/usr/sbin/openvpn"};
  test::AppTestEnv env_{withoutUserDirs()};
  test::FakeNelvoService service_;
  std::shared_ptr<test::FakeAccountUser> user_ = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpnAccount_ = std::make_shared<test::FakeVpnAccount>();
  std::shared_ptr<test::FakeLeases> leases_ = std::make_shared<test::FakeLeases>();
  test::ServerCatalogue catalogue_;
  std::optional<startuptest::RootViewBed> bed_;
  std::shared_ptr<UnifiedVpnService> vpn_;
};

}  // namespace nelvo::bench
