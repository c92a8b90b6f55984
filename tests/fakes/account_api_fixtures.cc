/*
 * Serves canned account and Google sign-in endpoints on fake HTTP services, so sign-in code can
 * run against them without a real backend. The account handlers share one mutable user record:
 * requests read it and some write to it, so a later answer can depend on an earlier request. The
 * Google side hands out an authorization redirect, then checks the code and PKCE verifier at the
 * token endpoint. A launcher stands in for the browser by fetching the authorization page and
 * calling the redirect it names. Sign-in setup changes process-wide test settings, which stay in
 * force until the matching reset runs.
 */
#include "tests/fakes/account_api_fixtures.h"

#include <filesystem>

#include "core/services/social_auth/google_desktop_oauth_flow.h"
#include "core/services/social_auth/google_oauth_config.h"
#include "platform/async/spawn.h"
#include "platform/io/crypto.h"
#include "platform/io/file_util.h"
#include "platform/io/http_client.h"
#include "platform/io/loopback.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo::test {

using nlohmann::json;

namespace {

json userJson(const FakeAccountUser& u) { return json{{"id", u.id}, {"email", u.email}, {"name", u.name}}; }

json vpnJson(const FakeAccountUser& u) {
  return json{{"username", u.vpnUsername}, {"profile_ready", true}, {"can_connect", u.canConnect}};
}

// A missing header reads as an empty string, which can never equal "Bearer " plus a token, so such
// requests get the handlers' 401.
std::string bearerOf(const FakeRequest& r) { return r.header("Authorization").value_or(""); }

// Replaces the "state" parameter of a URL's query.
std::string withState(const std::string& url, const std::string& state) {
  auto pos = url.find("state=");
  if (pos == std::string::npos) return url + "&state=" + state;
  auto end = url.find('&', pos);
  return url.substr(0, pos) + "state=" + state + (end == std::string::npos ? "" : url.substr(end));
}

// Plays the browser's part. Arguments are taken by value because the task is spawned and may run
// on after the launcher has returned; the shared vector lets the test read the statuses later.
platform::Task<void> followRedirect(std::string url, std::optional<std::string> forged,
                                    std::shared_ptr<std::vector<int>> statuses) {
  auto& http = platform::HttpClient::shared();
  try {
    auto page = co_await http.get(url);
    // The fake authorization page carries the redirect URL as its plain text body, not in a
    // Location header.
    std::string redirect = page.body;
    // The forged callback goes first, so the genuine one shows whether the listener still accepts
    // an answer after seeing a wrong state. With a forged state and no exception, statuses ends up
    // with two entries, the forged answer first.
    if (forged) {
      auto forgedAnswer = co_await http.get(withState(redirect, *forged));
      statuses->push_back(forgedAnswer.status);
    }
    auto answer = co_await http.get(redirect);
    statuses->push_back(answer.status);
  } catch (...) {
    // Nothing awaits this task, so a failed request is recorded as -1 instead of escaping as an
    // exception. If the forged request throws, the genuine one is not sent.
    statuses->push_back(-1);
  }
}

}  // namespace

// Builds the session payload shared by login, registration, social sign-in and the "me" endpoint.
// It is rebuilt on every call, so changes to the user show up in the next answer.
json FakeAccountUser::sessionData() const {
  json data{{"user", userJson(*this)}, {"vpn", vpnJson(*this)}, {"next_steps", json::array({"verify_email"})},
            {"identity_kind", "account_owner"}, {"capabilities", {{"manage_vpn_profiles", true}}}};
  // The whole account object is left out while dashboardReady is unset, so a test can produce
  // three cases: absent, false and true.
  if (dashboardReady) data["account"] = json{{"email_verified", true}, {"dashboard_ready", *dashboardReady}};
  if (!omitToken) data["token"] = token;
  return data;
}

// Each capturing handler holds the shared pointer, which keeps the user alive as long as the
// handler and lets a test change its fields between requests.
void AccountApiFixtures::install(FakeNelvoService& service, std::shared_ptr<FakeAccountUser> user,
                                 const std::string& prefix) {
  service.on("POST", prefix + "/auth/login", [user](const FakeRequest& r) {
    // When no JSON can be read, an empty object takes its place, so missing fields read as empty
    // strings and go through the ordinary checks.
    auto body = r.json().value_or(json::object());
    if (body.value("email", "") != user->email || body.value("password", "") != user->password)
      return FakeResponse::json(401, {{"success", false},
                                      {"message", "These credentials do not match our records. (SQL trace 0x1f)"},
                                      {"error_code", "invalid_credentials"}});
    // Checked after the credentials, so a configured refusal is seen only with the right email and
    // password; wrong ones still give 401.
    if (user->loginRefusal)
      return FakeResponse::json(user->loginRefusalStatus, {{"success", false},
                                                           {"message", "Refused: " + *user->loginRefusal},
                                                           {"error_code", *user->loginRefusal}});
    return FakeResponse::json(200, {{"success", true}, {"data", user->sessionData()}});
  });
  service.on("POST", prefix + "/vpn/change-password", [user](const FakeRequest& r) {
    if (bearerOf(r) != "Bearer " + user->token) return FakeResponse::json(401, {{"message", "Unauthenticated."}});
    auto body = r.json().value_or(json::object());
    if (body.value("current_password", "") != user->vpnPassword)
      return FakeResponse::json(422, {{"success", false},
                                      {"message", "The current password is incorrect."},
                                      {"error_code", "INVALID_CURRENT_PASSWORD"},
                                      {"errors", {{"current_password", {"The current password is incorrect."}}}}});
    if (body.value("password", "") != body.value("password_confirmation", ""))
      return FakeResponse::json(422, {{"message", "The password confirmation does not match."},
                                      {"errors", {{"password", {"The password confirmation does not match."}}}}});
    // Reached only once the token, the current password and the confirmation have all passed, so a
    // rejected request leaves the stored password as it was. The next change must quote this new
    // value.
    user->vpnPassword = body.value("password", "");
    return FakeResponse::json(200, {{"success", true}, {"message", "VPN password changed."}});
  });
  service.on("POST", prefix + "/vpn/reset-password", [user](const FakeRequest& r) {
    if (bearerOf(r) != "Bearer " + user->token) return FakeResponse::json(401, {{"message", "Unauthenticated."}});
    // The counter is raised before use, so the first reset sets "Vpn-Reset-1" and the second
    // "Vpn-Reset-2". The response does not include the password; a test reads it from the user.
    user->vpnPassword = "Vpn-Reset-" + std::to_string(++user->vpnPasswordResets);
    return FakeResponse::json(200, {{"success", true}, {"message", "Reset."}, {"credentials_reveal_available", true}});
  });
  service.on("GET", prefix + "/auth/vpn-username/check", [user](const FakeRequest& r) {
    const std::string name = r.queryParam("vpn_username").value_or("");
    // The literal name "taken" is unavailable without any setup; other names must be in
    // takenVpnUsernames.
    const bool taken = name == "taken" || user->takenVpnUsernames.count(name) > 0;
    auto suggestions = user->usernameSuggestions.find(name);
    // Suggestions are sent only for a taken name that has an entry in usernameSuggestions;
    // otherwise the list is empty, never missing.
    json data{{"available", !taken},
              {"errors", taken ? json(user->takenReasons) : json::array()},
              {"suggestions", taken && suggestions != user->usernameSuggestions.end() ? json(suggestions->second)
                                                                                     : json::array()}};
    return FakeResponse::json(200, {{"success", true}, {"data", data}});
  });
  service.on("POST", prefix + "/auth/register", [user](const FakeRequest& r) {
    auto body = r.json().value_or(json::object());
    // This set is consulted before the literal "taken" below, so putting "taken" in it yields the
    // answer without suggestions.
    if (user->takenVpnUsernames.count(body.value("vpn_username", "")) > 0)
      return FakeResponse::json(422, {{"success", false},
                                      {"message", "The vpn username has already been taken."},
                                      {"error_code", "vpn_username_taken"},
                                      {"errors", {{"vpn_username", {"The VPN username is already in use."}}}}});
    if (body.value("vpn_username", "") == "taken")
      return FakeResponse::json(422, {{"success", false},
                                      {"message", "The vpn username has already been taken."},
                                      {"error_code", "vpn_username_taken"},
                                      {"errors", {{"vpn_username", {"taken"}}}},
                                      {"suggestions", {"taken1", "taken2"}}});
    json data = user->sessionData();
    // Registration answers with the session payload minus its capabilities, so clients must cope
    // with that key being absent. Nothing from the request is stored in the user.
    data.erase("capabilities");
    return FakeResponse::json(user->registerStatus, {{"success", true}, {"data", data}});
  });
  service.on("GET", prefix + "/auth/me", [user](const FakeRequest& r) {
    if (bearerOf(r) != "Bearer " + user->token) return FakeResponse::json(401, {{"message", "Unauthenticated."}});
    return FakeResponse::json(200, {{"success", true}, {"data", user->sessionData()}});
  });
  service.on("POST", prefix + "/auth/logout", FakeResponse::json(200, {{"success", true}}));
  service.on("POST", prefix + "/auth/social/google", [user](const FakeRequest& r) {
    auto body = r.json().value_or(json::object());
    // Recorded before the check, so a test can see what the last request sent even when it was
    // refused; a missing token is stored as empty.
    user->lastIdToken = body.value("id_token", "");
    if (user->lastIdToken.empty())
      return FakeResponse::json(422, {{"success", false}, {"error_code", "invalid_token"}, {"message", "bad"}});
    return FakeResponse::json(user->socialStatus, {{"success", true}, {"data", user->sessionData()}});
  });
  // A refusal carries a raw server text, which the screens never show.
  const auto sentOrRefused = [](int status) {
    if (status == 200) return FakeResponse::json(200, {{"success", true}, {"message", "sent"}});
    return FakeResponse::json(status, {{"success", false}, {"message", "mailer: SMTP 451 at relay-3"}});
  };
  service.on("POST", prefix + "/auth/forgot-password",
             [user, sentOrRefused](const FakeRequest&) { return sentOrRefused(user->forgotPasswordStatus); });
  service.on("POST", prefix + "/auth/resend-verification",
             [user, sentOrRefused](const FakeRequest&) { return sentOrRefused(user->resendVerificationStatus); });
}

// The handlers capture this, so the object must stay at the same address and outlive any request
// to its service.
FakeGoogleOAuth::FakeGoogleOAuth() {
  service.on("GET", "/o/oauth2/v2/auth", [this](const FakeRequest& r) {
    // Kept for the token endpoint, which compares it with the hash of the verifier. The
    // authorization request must therefore come before the token request, and a second one
    // replaces the challenge.
    lastChallenge = r.queryParam("code_challenge").value_or("");
    // The state is encoded again because queryParam's result is placed into a new URL. The "?" is
    // added unconditionally, so redirect_uri must not have a query of its own.
    std::string redirect = r.queryParam("redirect_uri").value_or("") + "?state=" +
                           platform::HttpClient::percentEncode(r.queryParam("state").value_or("")) +
                           "&code=" + code;
    return FakeResponse{200, {{"Content-Type", "text/plain"}}, redirect};
  });
  service.on("POST", "/token", [this](const FakeRequest& r) {
    if (tokenStatus != 200) return FakeResponse::json(tokenStatus, {{"error", "invalid_grant"}});
    // Form fields of the body.
    std::map<std::string, std::string> form;
    std::string body = r.body;
    std::size_t start = 0;
    // Walks the pairs split by "&". For "a=1&b=2" the first pass finds amp at 3, takes "a=1" and
    // sets start to 4; the second finds no "&", takes "b=2" and stops. An empty body gives one
    // empty pair, which is skipped for lack of "=".
    while (start <= body.size()) {
      auto amp = body.find('&', start);
      std::string pair = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      auto eq = pair.find('=');
      if (eq != std::string::npos) {
        std::string value = pair.substr(eq + 1);
        std::string decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
          // Decodes an escape only when two characters follow the "%". In "a%2Fb", i is 1 and the
          // size 5, so "2F" becomes "/"; i moves to 3 and the loop's increment to "b". A "%" too
          // near the end is copied unchanged.
          if (value[i] == '%' && i + 2 < value.size()) {
            decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
          } else {
            decoded += value[i] == '+' ? ' ' : value[i];
          }
        }
        form[pair.substr(0, eq)] = decoded;
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    std::string verifier = form["code_verifier"];
    // PKCE with the S256 method: the base64url form of the verifier's SHA-256 must equal the
    // challenge from the authorization request. A missing field reads as empty through the map's
    // operator[].
    if (form["code"] != code || platform::toBase64Url(platform::sha256(verifier)) != lastChallenge)
      return FakeResponse::json(400, {{"error", "invalid_grant"}});
    json answer{{"access_token", "ya29.x"}, {"token_type", "Bearer"}};
    if (!omitIdToken) answer["id_token"] = idToken;
    return FakeResponse::json(200, answer);
  });
}

platform::Task<bool> RedirectingUrlLauncher::canLaunch(std::string) { co_return true; }

platform::Task<bool> RedirectingUrlLauncher::launch(std::string url) {
  launched.push_back(url);
  // Spawned rather than awaited, so launch returns without waiting for the callback and the caller
  // can go on to handle it.
  if (doRedirect) platform::spawn(followRedirect(url, forgedStateFirst, callbackStatuses));
  co_return true;
}

std::shared_ptr<RedirectingUrlLauncher> serveGoogleSignIn(AppTestEnv& env, const FakeGoogleOAuth& google,
                                                          bool withSecret) {
  GoogleOAuthConfig::setEndpointsForTesting(google.authorizationEndpoint(), google.tokenEndpoint());
  GoogleOAuthConfig::setClientIdForTesting(kGoogleClientId);
  // The directory must exist before the secret file is written into it below.
  std::filesystem::create_directories(env.file("bin/config"));
  GoogleOAuthConfig::setExecutableDirForTesting(env.file("bin"));
  if (withSecret) {
    json secrets{{"web", {{"client_id", "x"}, {"client_secret", kGoogleClientSecret}}}};
    if (!platform::writeFileAtomic(env.file("bin/config/google_oauth_web_client.json"), secrets.dump()))
      throw std::runtime_error("cannot write the Google client secret file");
  }
  GoogleDesktopOAuthFlow::setLoopbackPortForTesting(platform::reservePort());
  auto launcher = std::make_shared<RedirectingUrlLauncher>();
  // The factory hands out the same launcher that is returned here, so the test can inspect the
  // URLs and callback statuses of the flow it started.
  env.services().googleOAuth.urlLauncher = [launcher] { return launcher; };
  return launcher;
}

// Undoes the static overrides made by serveGoogleSignIn so they don't carry over into later tests.
// The launcher factory set on the environment's services and the files on disk are left alone.
void resetGoogleSignIn() {
  GoogleOAuthConfig::setEndpointsForTesting(std::nullopt, std::nullopt);
  GoogleOAuthConfig::setExecutableDirForTesting(std::nullopt);
  GoogleOAuthConfig::setClientIdForTesting(std::nullopt);
  GoogleDesktopOAuthFlow::setLoopbackPortForTesting(0);
}

}  // namespace nelvo::test
