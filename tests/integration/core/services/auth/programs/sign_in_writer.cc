// Signs accounts in over one another into the files under <dir>, through the
// real sign-in path against a service on loopback inside this process, as
// the sign-in screen and a connect do: account N ("N@example.test") signs in
// with e-mail and password, its token is exchanged for a tunnel session, and
// its VPN user name and password are authenticated. N counts up from <first>;
// each sign-in goes over the one before.
//
//   nelvo_sign_in_writer <dir> <first> list      one sign-in; prints "point K FILE" for every file it
//                                                replaces, in order, then "done"
//   nelvo_sign_in_writer <dir> <first> kill K    one sign-in; kills itself (SIGKILL) at write point K:
//                                                the K-th replacement's new content written and synced,
//                                                not yet renamed over the file; a K past the last point
//                                                kills it after the whole sign-in
//   nelvo_sign_in_writer <dir> <first> run       sign-ins for ever, reporting each finished one
//                                                ("written N MICROS")
//
// Account N: token "tok-N", user id N, VPN user "vpn-N" with password
// "vpnpw-N", owner session "own-N", configuration token "cfg-N", tunnel user
// "tun-N", and the capability to manage VPN profiles when N is odd.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/desktop_machine_id.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/reporting_child.h"

using namespace nelvo;
using nlohmann::json;

namespace {

// The account number in "N@example.test", "tok-N", "vpn-N"; -1 otherwise.
long accountIn(const std::string& text, const std::string& prefix, const std::string& suffix = "") {
  if (text.size() <= prefix.size() + suffix.size() || text.rfind(prefix, 0) != 0) return -1;
  if (text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) return -1;
  const std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(digits);
}

json tunnelData(long n) {
  const std::string id = std::to_string(n);
  return {{"user",
           {{"id", "tun-" + id},
            {"username", "vpn-" + id},
            {"email", id + "@example.test"},
            {"expires_at", "2099-01-01T00:00:00Z"},
            {"is_active", true}}},
          {"session", {{"authenticated_at", "2026-12-14T08:00:00Z"}, {"ip_address", "10.8.0.2"}, {"auth_method", "vpn"}}},
          {"config_token", "cfg-" + id},
          {"config_token_expires_in", 86400},
          {"account_id", n},
          {"profile_id", 100 + n},
          {"is_primary", true},
          {"identity_kind", "account_owner"},
          {"vpn_connect_available", true},
          {"owner_session_token", "own-" + id},
          {"owner_session_expires_in", 86400}};
}

test::FakeResponse refused() {
  return test::FakeResponse::json(401, {{"success", false}, {"error_code", "UNAUTHENTICATED"}, {"message", "no"}});
}

void serveAccounts(test::FakeNelvoService& service) {
  service.on("POST", "/api/v1/auth/login", [](const test::FakeRequest& r) {
    json body = r.json().value_or(json::object());
    const std::string email = body.value("email", "");
    const long n = accountIn(email, "", "@example.test");
    if (n < 0 || body.value("password", "") != "pw-account-" + std::to_string(n)) return refused();
    const std::string id = std::to_string(n);
    json data{{"token", "tok-" + id},
              {"user", {{"id", n}, {"email", email}, {"name", "Account " + id}}},
              {"vpn", {{"username", "vpn-" + id}, {"profile_ready", true}, {"can_connect", true}}},
              {"identity_kind", "account_owner"},
              {"capabilities", {{"manage_vpn_profiles", n % 2 == 1}}}};
    return test::FakeResponse::json(200, {{"success", true}, {"data", data}});
  });
  service.on("POST", "/api/v1/vpn/session", [](const test::FakeRequest& r) {
    const long n = accountIn(r.header("Authorization").value_or(""), "Bearer tok-");
    if (n < 0) return refused();
    return test::FakeResponse::json(200, {{"success", true}, {"data", tunnelData(n)}});
  });
  service.on("POST", "/api/v1/vpn/auth", [](const test::FakeRequest& r) {
    json body = r.json().value_or(json::object());
    const long n = accountIn(body.value("username", ""), "vpn-");
    if (n < 0 || body.value("password", "") != "vpnpw-" + std::to_string(n)) return refused();
    return test::FakeResponse::json(200, {{"success", true}, {"data", tunnelData(n)}});
  });
}

// One sign-in of account n, as the sign-in screen runs it, then the VPN
// credentials' authentication of a connect. 0 when every step succeeded.
platform::Task<int> signIn(long n) {
  AppServices& services = AppServices::current();
  const std::string id = std::to_string(n);
  co_await services.userModes().setMode(UserMode::owner);
  AccountAuthResult account =
      co_await services.accountAuthService()->loginDashboard(id + "@example.test", "pw-account-" + id);
  if (!account.success) co_return 4;
  DesktopOwnerTunnelBootstrap::VpnBlock block = DesktopOwnerTunnelBootstrap::vpnBlockOf(account.vpn);
  bool tunnel = co_await DesktopOwnerTunnelBootstrap::establishTunnel(&services.authService(), std::move(block));
  if (!tunnel) co_return 5;
  AuthResult vpn = co_await services.authService().authenticate("vpn-" + id, "vpnpw-" + id);
  if (!vpn.success) co_return 6;
  co_return 0;
}

// What the start of the program loads, as the entry gate does.
platform::Task<void> hydrate() {
  AppServices& services = AppServices::current();
  co_await services.accountAuthService()->initialize();
  co_await services.authService().initialize();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string dir = argv[1];
  long n = std::strtol(argv[2], nullptr, 10);
  const std::string mode = argv[3];
  const long killAt = mode == "kill" && argc > 4 ? std::strtol(argv[4], nullptr, 10) : 0;
  if (mode != "list" && mode != "kill" && mode != "run") return 2;

  std::filesystem::create_directories(dir + "/root");
  platform::UserDirs::setOverrideRoot(dir + "/root");
  platform::Preferences::useFile(dir + "/prefs.json");
  std::ofstream(dir + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
  DesktopMachineId::setPathsForTesting({dir + "/machine-id"});
  test::FakeNelvoService service;
  serveAccounts(service);
  AppConstants::setApiBaseUrlForTesting(service.baseUrl() + "/api/v1");
  AppServices::Dependencies deps;
  deps.credentialBackend = std::make_shared<LinuxFileCredentialBackend>(dir + "/config/com.nelvovpn.desktop", nullptr);
  AppServices::install(std::make_unique<AppServices>(deps));
  platform::runTask(hydrate());

  // Counted from the sign-in on: the writes of the start are not its own.
  long point = 0;
  platform::setBeforeRenameHookForTests([&point, &mode, killAt](const std::string& tempPath) {
    ++point;
    std::string name = platform::fileNameOf(tempPath);
    name = name.substr(1, name.find(".tmp-") - 1);  // ".credentials.enc.tmp-XXXX"
    if (mode == "list") std::cout << "point " << point << " " << name << std::endl;
    if (point == killAt) ::raise(SIGKILL);
  });

  for (;; ++n) {
    const auto start = std::chrono::steady_clock::now();
    const int failed = platform::runTask(signIn(n), platform::Millis(60000));
    if (failed != 0) return failed;
    if (mode == "list") {
      std::cout << "done" << std::endl;
      return 0;
    }
    if (mode == "kill") ::raise(SIGKILL);
    if (!test::reportWrite<std::chrono::steady_clock>(n, start)) return 3;
  }
}
