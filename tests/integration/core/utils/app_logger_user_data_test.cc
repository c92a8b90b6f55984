// The log files after a user's whole walk against the fake service, with
// file logging on from the start: sign-up, sign-in, a refused sign-in whose
// answer quotes the e-mail, a password reset, the public location, a click
// that connects to a server with its own tunnel credentials, a disconnect
// and sign-out. Every file in the log folder is then read for the user's
// data: none of it may be there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/vpn/disconnect_facade.h"
#include "core/services/location/location_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/io_activity.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/integration/core/services/vpn/session_lease_env.h"

namespace nelvo::testing_vpn {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDisplayName = "Dora Lindqvist";
constexpr const char* kTunnelUser = "dora.tunnel";
constexpr const char* kTunnelPassword = "Dora-Tunnel-Pw-93";
constexpr const char* kPublicAddress = "198.51.100.77";

VpnServerRow partnerRow() {
  return std::make_shared<VpnServer>(VpnServer::fromJson(test::ServerCatalogue::serverJson(2)));
}

class LogFilesUserData : public SessionLeaseEnv {
 protected:
  void SetUp() override {
    user->email = "dora.lindqvist@example.test";
    user->password = "Dora-Acct-Pw-41";
    user->token = "dora-bearer-7c2e91";
    user->vpnUsername = "dora.vpn.owner";
    user->name = kDisplayName;
    // On before anything of the user is known, as in the program.
    platform::runTask(AppLogger::setFileLoggingEnabled(true));
    ASSERT_TRUE(AppLogger::fileLoggingActive());
    SessionLeaseEnv::SetUp();
    if (HasFatalFailure()) return;
    CatalogFeedbackApiService::resetForTesting();
    catalogue.username = kTunnelUser;
    catalogue.password = kTunnelPassword;
    catalogue.install(fake);
    const std::string base = fake.baseUrl() + "/api/v1";
    AppServices::current().authService().setServerFetchers(std::make_shared<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource()),
                                              std::make_shared<AuthServerListFetcher>(base));
    geolocation.onJson("GET", "/json", 200,
                       {{"ip", kPublicAddress}, {"city", "Uppsala"}, {"country_name", "Sweden"}, {"country_code", "SE"}});
    AppConstants::setGeolocationServicesForTesting(
        std::vector<GeolocationServiceEntry>{{geolocation.baseUrl(), GeolocationDialect::countryName}});
  }
  void TearDown() override {
    AppConstants::setGeolocationServicesForTesting(std::nullopt);
    CatalogFeedbackApiService::resetForTesting();
    SessionLeaseEnv::TearDown();
    platform::runTask(AppLogger::setFileLoggingEnabled(false));
  }
  void drain() {
    ASSERT_TRUE(platform::runLoopUntil([] { return platform::IoActivity::inFlight() == 0; }));
    settle();
  }
  // Every line of every file in the log folder that holds `word`.
  static std::vector<std::string> linesHolding(const std::string& word) {
    std::vector<std::string> out;
    const auto dir = AppLogger::logDirectoryPath();
    if (!dir) return out;
    for (const auto& entry : fs::recursive_directory_iterator(*dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      for (std::string line; std::getline(in, line);)
        if (line.find(word) != std::string::npos) out.push_back(entry.path().filename().string() + ": " + line);
    }
    return out;
  }

  test::ServerCatalogue catalogue{3};
  test::FakeNelvoService geolocation;
};

TEST_F(LogFilesUserData, NoFileInTheLogFolderHoldsTheUsersDataAfterTheirWholeWalk) {
  auto& accounts = (*AppServices::current().accountAuthService());

  // Sign-up of the account (after SetUp's sign-in, signed out again).
  platform::runTask(accounts.logout());
  VpnUsernameCheckResult check = platform::runTask(accounts.checkVpnUsername(user->vpnUsername));
  (void)check;
  RegisterResult registered = platform::runTask(
      accounts.registerAccount(user->email, kDisplayName, user->password, user->password, user->vpnUsername));
  ASSERT_TRUE(registered.success);
  platform::runTask(accounts.logout());

  // A refused sign-in whose answer quotes what the user typed, then a
  // refused password, a password reset, and the sign-in that works.
  fake.enqueue("POST", "/api/v1/auth/login",
               test::FakeResponse::json(
                   422, {{"success", false},
                         {"message", "No verified account for " + user->email + " (user " + kDisplayName + ")"},
                         {"error_code", "email_not_verified"},
                         {"errors", {{"email", {"The email " + user->email + " is not verified."}}}}}));
  EXPECT_FALSE(platform::runTask(accounts.loginDashboard(user->email, user->password)).success);
  EXPECT_FALSE(platform::runTask(accounts.loginDashboard(user->email, "Wrong-" + user->password)).success);
  platform::runTask(accounts.forgotPassword(user->email));
  ASSERT_TRUE(platform::runTask(accounts.loginDashboard(user->email, user->password)).success);

  // Where the user is, while disconnected.
  AppServices::current().locationService().configure(vpn);
  platform::runTask(AppServices::current().locationService().getCurrentLocation());
  EXPECT_EQ(AppServices::current().locationService().ip, kPublicAddress);

  // A click that connects with the server's tunnel credentials, counters
  // while connected, and the user's disconnect.
  auto outcome = std::make_shared<platform::Completer<ConnectResult>>();
  platform::spawn([](UnifiedVpnService& s, UnifiedLockService& locks,
                     std::shared_ptr<platform::Completer<ConnectResult>> done) -> platform::Task<void> {
    ConnectResult r = co_await AppServices::current().connectFacade().connectStandard(locks, partnerRow(), s);
    done->complete(std::move(r));
  }(service(), env.services().locks(), outcome));
  ASSERT_TRUE(platform::runLoopUntil([&] { return !engine->started.empty() || outcome->isCompleted(); },
                                     platform::Millis(30000)));
  ASSERT_FALSE(engine->started.empty()) << errorText(outcome->value().error);
  EXPECT_EQ(engine->started[0].username.value_or(""), kTunnelUser) << "the tunnel credentials reached the engine";
  tunnelUp();
  ASSERT_TRUE(platform::runLoopUntil([&] { return outcome->isCompleted(); }, platform::Millis(30000)));
  ASSERT_TRUE(outcome->value().success) << errorText(outcome->value().error);
  for (int i = 1; i <= 3; ++i) {
    engine->statuses.add(VpnStatusUpdate::ofStatus(
        VpnStatus{std::nullopt, std::nullopt, std::to_string(i * 4096), std::to_string(i * 1024)}));
    advance(platform::Millis(2000));
  }
  DisconnectResult down = platform::runTask(AppServices::current().disconnectFacade().disconnectForUser(service()));
  EXPECT_TRUE(down.success);
  drain();

  platform::runTask(accounts.logout());
  drain();

  // The walk's steps reached the files.
  for (const char* step : {"Account session recorded", "Sign-in refused", "Connected to", "VPN disconnected"})
    ASSERT_FALSE(linesHolding(step).empty()) << step;
  const struct {
    const char* what;
    std::string text;
  } data[] = {
      {"e-mail", user->email},
      {"account password", user->password},
      {"account token", user->token},
      {"account's VPN user name", user->vpnUsername},
      {"display name", kDisplayName},
      {"tunnel user name", kTunnelUser},
      {"tunnel password", kTunnelPassword},
      {"public address", kPublicAddress},
      {"a credential answer", "username \"Auth\" \""},
      {"byte counters", "bytecount"},
  };
  for (const auto& d : data) {
    const auto found = linesHolding(d.text);
    EXPECT_TRUE(found.empty()) << d.what << ": " << found.front();
  }
}

}  // namespace
}  // namespace nelvo::testing_vpn
