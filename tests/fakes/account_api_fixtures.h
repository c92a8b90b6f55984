#pragma once
// Account routes on FakeNelvoService (sign-in, registration, profile,
// Google exchange, logout, VPN password), a fake Google authorisation and
// token endpoint on loopback, and a URL launcher that "opens" the
// authorisation page by following its redirect to the loopback callback.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/task.h"
#include "platform/plugins/url_launcher.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

class AppTestEnv;

struct FakeAccountUser {
  std::int64_t id = 42;
  std::string email = "bob.owner@example.test";
  std::string name = "Bob";
  std::string password = "Account-Pw-9c1";
  std::string token = "acct-bearer-3f7a";
  std::string vpnUsername = "bob.vpn";
  // Answer "success" without a token (sign-in, registration, Google).
  bool omitToken = false;
  // Status of a successful registration (the service uses 201).
  int registerStatus = 201;
  // Status of a successful Google exchange (201: account created).
  int socialStatus = 200;
  bool canConnect = true;
  // The profile's "account"."dashboard_ready"; none leaves the block out.
  std::optional<bool> dashboardReady = true;
  std::string lastIdToken;  // id token of the last Google exchange
  // VPN usernames already held by other accounts: the username check answers
  // them as not available and the registration refuses them with 422 (as it
  // does "taken"); the service's alternatives for each.
  std::set<std::string> takenVpnUsernames;
  std::map<std::string, std::vector<std::string>> usernameSuggestions;
  // The reasons the username check gives for a taken name.
  std::vector<std::string> takenReasons;
  // A sign-in with the right credentials refused with this "error_code"
  // ("dashboard_not_ready", "email_not_verified", "too_many_attempts", ...)
  // and status (429 for "too_many_attempts").
  std::optional<std::string> loginRefusal;
  int loginRefusalStatus = 403;
  // Statuses of the password-reset and verification e-mail requests; any
  // other than 200 answers a refusal envelope.
  int forgotPasswordStatus = 200;
  int resendVerificationStatus = 200;
  // The account's primary VPN password: "/vpn/change-password" takes a new
  // one only with this one as the current password (422 otherwise);
  // "/vpn/reset-password" replaces it and offers one reveal.
  std::string vpnPassword = "Vpn-Pw-1a2b";
  int vpnPasswordResets = 0;
  // The "data" of a successful sign-in.
  nlohmann::json sessionData() const;
};

class AccountApiFixtures {
 public:
  static void install(FakeNelvoService& service, std::shared_ptr<FakeAccountUser> user,
                      const std::string& prefix = "/api/v1");
};

// Google's authorisation and token endpoints. The authorisation endpoint
// answers with the redirect it would send the browser to (in the body, as
// text); the token endpoint checks the code and the PKCE verifier.
class FakeGoogleOAuth {
 public:
  FakeGoogleOAuth();
  std::string authorizationEndpoint() const { return service.baseUrl() + "/o/oauth2/v2/auth"; }
  std::string tokenEndpoint() const { return service.baseUrl() + "/token"; }

  FakeNelvoService service;
  std::string code = "auth-code-77";
  std::string idToken = "google-id-token-eyJ.test";
  std::string lastChallenge;  // code_challenge of the last authorisation request
  int tokenStatus = 200;
  bool omitIdToken = false;
};

// "Opens" a URL by fetching it and following the redirect the fake
// authorisation endpoint names to the loopback callback.
class RedirectingUrlLauncher : public platform::UrlLauncher {
 public:
  platform::Task<bool> canLaunch(std::string url) override;
  platform::Task<bool> launch(std::string url) override;

  std::vector<std::string> launched;
  // Before the real redirect: a callback to the same URL with this state.
  std::optional<std::string> forgedStateFirst;
  // Statuses the loopback server answered, in order.
  std::shared_ptr<std::vector<int>> callbackStatuses = std::make_shared<std::vector<int>>();
  bool doRedirect = true;
};

// Google sign-in against `google` in `env`: the fake's endpoints, the client
// id below, the client secret file beside the environment's executable
// (unless `withSecret` is false), a loopback callback port of this process's
// own and a launcher that follows the redirect, which it returns.
// resetGoogleSignIn() puts the settings back.
inline constexpr const char* kGoogleClientId = "4711-test.apps.googleusercontent.com";
inline constexpr const char* kGoogleClientSecret = "GOCSPX-client-secret-1b2c";
std::shared_ptr<RedirectingUrlLauncher> serveGoogleSignIn(AppTestEnv& env, const FakeGoogleOAuth& google,
                                                          bool withSecret = true);
void resetGoogleSignIn();

}  // namespace nelvo::test
