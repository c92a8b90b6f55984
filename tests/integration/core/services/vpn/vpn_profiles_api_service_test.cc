// The profile and VPN-credential requests against FakeNelvoService: what is
// sent, how every kind of answer reads, and a refused connection.
#include <gtest/gtest.h>

#include "core/services/vpn/vpn_credentials_api_service.h"
#include "core/services/vpn/vpn_profiles_api_service.h"
#include "platform/async/run.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/vpn_profile_fixtures.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

class VpnProfilesApiTest : public ::testing::Test {
 protected:
  // No routes are installed here; each test sets up the answers it needs.
  void SetUp() override { env.useApi(service.baseUrl() + "/api/v1"); }

  // Builds a new client on each call around a fixed token. Passing std::nullopt stands for a
  // signed-out user.
  VpnProfilesApiService profiles(std::optional<std::string> token = std::string("acct-token-5b1e0c")) {
    return VpnProfilesApiService(
        std::make_shared<SanctumApiClient>(std::make_shared<test::FixedTokenSource>(token), std::make_shared<HttpClient>()));
  }

  AppTestEnv env;
  FakeNelvoService service;
};

// One answer to a password change and how it must be read. An empty optional means the result must
// leave that field unset, which differs from a field set to false or to an empty string.
struct MutationCase {
  const char* name;
  int status;
  const char* body;
  bool success;
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::int64_t> profileId;
  std::optional<bool> revealFlag;
  std::optional<std::string> echoedPassword;
  std::optional<std::string> echoedUsername;
};

// The status outranks the body for 404, which is not_found even when the body says PROFILE_LOCKED.
// Elsewhere a known body code is matched without regard to case, so "Sanctum_Required" reads as
// sanctum_required, and a 403 without a code reads the same. A missing or non-text message becomes
// "Server error" for the 5xx rows and "Request failed" for the 4xx rows. A 204 with no body is
// still a success, only without a profile.
TEST_F(VpnProfilesApiTest, SetPasswordAnswerTable) {
  const MutationCase cases[] = {
      {"data wins over top-level flag", 200,
       R"({"success":true,"credentials_reveal_available":true,
           "data":{"id":7,"name":"Home","username":"u","credentials_reveal_available":false}})",
       true, std::nullopt, std::nullopt, 7, false, std::nullopt, "u"},
      {"profile under data.profile, echo with blanks", 200,
       R"({"data":{"password":"  Pw 1  ","profile":{"id":"8","username":"v","credentials_reveal_available":true}}})",
       true, std::nullopt, std::nullopt, 8, true, "  Pw 1  ", "v"},
      {"flag of the wrong kind", 200, R"({"data":{"id":9,"credentials_reveal_available":"yes"}})", true,
       std::nullopt, std::nullopt, 9, false, std::nullopt, ""},
      {"2xx that is not JSON", 204, "", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"sanctum_required with 422", 422, R"({"error":"sanctum_required"})", false, "sanctum_required",
       "Request failed", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"body code in other case", 422, R"({"error_code":"Sanctum_Required","message":"Sign in"})", false,
       "sanctum_required", "Sign in", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"404 whatever the body", 404, R"({"error_code":"PROFILE_LOCKED","message":"Gone"})", false, "not_found",
       "Gone", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"403 without code", 403, R"({"message":"No"})", false, "sanctum_required", "No", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"401 HTML", 401, "<html>login</html>", false, "not_authenticated", "Request failed", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"502 HTML", 502, "<html>bad gateway</html>", false, "server_error", "Server error", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"message not text", 500, R"({"message":["x"]})", false, "server_error", "Server error", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each answer is queued for one request, so every row consumes exactly its own.
    service.enqueue("POST", "/api/v1/vpn/profiles/7/set-password", {c.status, {}, c.body});
    auto r = runTask(profiles().setPassword(7, "  New-Pw-7  "));
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.errorCode, c.code);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.profile ? std::optional<std::int64_t>(r.profile->id) : std::nullopt, c.profileId);
    // Checked only when the answer holds both a profile and an expected flag; the next check
    // covers the result's own flag in every row.
    if (r.profile && c.revealFlag) { EXPECT_EQ(r.profile->credentialsRevealAvailable, *c.revealFlag); }
    // The flag inside data wins over the top-level one, so true outside and false inside gives
    // false. A flag of the wrong kind, such as "yes", also counts as false and not as unset.
    EXPECT_EQ(r.credentialsRevealAvailable, c.revealFlag);
    // The echoed password keeps its blanks, "  Pw 1  " included, unlike the password that is sent.
    EXPECT_EQ(r.echoedPassword, c.echoedPassword);
    EXPECT_EQ(r.echoedUsername, c.echoedUsername);
    // The status is reported for failures only; successes leave it empty, the 204 included.
    EXPECT_EQ(r.statusCode, c.success ? std::nullopt : std::optional<int>(c.status));
  }
  auto sent = service.requests("POST", "/api/v1/vpn/profiles/7/set-password").front();
  // The rows all passed "  New-Pw-7  ", so this shows that the password is trimmed before it is
  // sent.
  EXPECT_EQ(sent.body, R"({"password":"New-Pw-7"})");
  EXPECT_EQ(sent.header("Authorization"), std::string("Bearer acct-token-5b1e0c"));
  EXPECT_TRUE(sent.header("Content-Type"));
}

// These routes keep answering, so one registration serves several calls and lastRequest gives the
// body of the call just made.
TEST_F(VpnProfilesApiTest, RequestsSendTheirBodiesAndHeaders) {
  service.on("POST", "/api/v1/vpn/profiles", FakeResponse::json(201, {{"data", {{"id", 3}, {"username", "new"}}}}));
  service.on("PATCH", "/api/v1/vpn/profiles/3", FakeResponse::json(200, {{"data", {{"id", 3}}}}));
  service.on("DELETE", "/api/v1/vpn/profiles/3", FakeResponse::json(200, {{"success", true}}));
  service.on("GET", "/api/v1/vpn/profiles", FakeResponse::json(200, {{"data", {{"profiles", json::array()}}}}));

  // When creating, a blank e-mail and an empty password are left out of the body altogether, and
  // the name and username are trimmed.
  auto created = runTask(profiles().createProfile(" Phone ", " new ", "   ", ""));
  EXPECT_TRUE(created.success);
  EXPECT_EQ(created.echoedUsername, std::string("new"));
  EXPECT_EQ(service.lastRequest()->body, R"({"name":"Phone","username":"new"})");
  runTask(profiles().createProfile("Phone", "new", " a@b.test ", " pw "));
  EXPECT_EQ(service.lastRequest()->body, R"({"name":"Phone","username":"new","email":"a@b.test","password":"pw"})");
  // When updating, a username that was passed but is blank is sent as an empty string, while one
  // that was not passed is left out, as the next call shows. Treating the two alike would change
  // what the service is asked to do.
  runTask(profiles().updateProfile(3, "Laptop", std::string("   ")));
  EXPECT_EQ(service.lastRequest()->body, R"({"name":"Laptop","username":""})");
  runTask(profiles().updateProfile(3, "Laptop"));
  EXPECT_EQ(service.lastRequest()->body, R"({"name":"Laptop"})");
  EXPECT_TRUE(runTask(profiles().deleteProfile(3)).success);
  EXPECT_TRUE(service.lastRequest()->header("Content-Type"));
  runTask(profiles().listProfiles());
  // The list is a GET and carries no content type, whereas the DELETE above does.
  EXPECT_FALSE(service.lastRequest()->header("Content-Type"));
}

// A list is accepted under data or at the top level, also when nested once more, and the inner
// can_create then wins: true inside and false outside gives true. The id "5" is read as a number
// and the entry 3, not an object, is skipped. A profiles field of the wrong kind reads as an empty
// list, but a body without that field is a failure even with status 200.
TEST_F(VpnProfilesApiTest, ListAnswers) {
  struct Case {
    const char* body;
    int status;
    bool answered;
    std::vector<std::int64_t> ids;
    bool canCreate;
    // Why there is no list, when there is none.
    ApiLoadFailure failure;
  };
  // Fills the failure column in rows that do return a list; the value is never compared there,
  // because the failure checks run only when there is no list.
  const auto none = ApiLoadFailure::failed;
  const Case cases[] = {
      {R"({"data":{"profiles":[{"id":"5"},3]}})", 200, true, {5}, false, none},
      {R"({"data":{"profiles":{"profiles":[{"id":1},{"id":2}],"can_create":true},"can_create":false}})", 200, true,
       {1, 2}, true, none},
      {R"({"profiles":[{"id":4}],"can_create":true,"used_slots":1})", 200, true, {4}, true, none},
      {R"({"data":[{"id":4}]})", 200, false, {}, false, ApiLoadFailure::failed},
      {R"({"profiles":"none"})", 200, true, {}, false, none},
      {R"({"data":"oops"})", 200, false, {}, false, ApiLoadFailure::failed},
      {R"([{"id":1}])", 200, false, {}, false, ApiLoadFailure::failed},
      {"<html>maintenance</html>", 200, false, {}, false, ApiLoadFailure::failed},
      {R"({"data":{"profiles":[]}})", 500, false, {}, false, ApiLoadFailure::failed},
      {"<html>Bad gateway</html>", 502, false, {}, false, ApiLoadFailure::failed},
      {R"({"message":"Unauthenticated."})", 401, false, {}, false, ApiLoadFailure::notSignedIn},
      {R"({"error":"sanctum_required"})", 403, false, {}, false, ApiLoadFailure::notSignedIn},
      {R"({"error_code":"FORBIDDEN"})", 403, false, {}, false, ApiLoadFailure::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    service.enqueue("GET", "/api/v1/vpn/profiles", {c.status, {}, c.body});
    VpnProfilesListResult result = runTask(profiles().listProfiles());
    // Fatal on purpose: past this point the code reads either the error or the list, and a
    // mismatch would mean reading one that is absent.
    ASSERT_EQ(result.ok(), c.answered);
    if (!result.ok()) {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.failure(), c.failure);
      // The status is kept even when it was 200 and only the body could not be used.
      EXPECT_EQ(result.error->httpStatus, std::optional<int>(c.status));
      continue;
    }
    EXPECT_FALSE(result.error);
    std::vector<std::int64_t> ids;
    for (const auto& p : result.list->profiles) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(result.list->canCreate, c.canCreate);
  }
  // No token: nothing is sent.
  const std::size_t sent = service.requests("GET", "/api/v1/vpn/profiles").size();
  // The count taken before this call must not move, which shows that the missing token is noticed
  // before any request goes out.
  VpnProfilesListResult signedOut = runTask(profiles(std::nullopt).listProfiles());
  EXPECT_FALSE(signedOut.ok());
  EXPECT_EQ(signedOut.failure(), ApiLoadFailure::notSignedIn);
  EXPECT_EQ(service.requests("GET", "/api/v1/vpn/profiles").size(), sent);
}

// Here a reveal flag of the wrong kind fails the whole answer, and the password in it is withheld,
// whereas setPassword reads such a flag as false. An object without a password still succeeds with
// an empty one. Both reveal codes ask for a password reset in either letter case, and the code is
// handed back as the service spelled it.
TEST_F(VpnProfilesApiTest, RevealAnswers) {
  struct Case {
    int status;
    const char* body;
    bool success;
    const char* password;
    std::optional<std::string> code;
    bool needsReset;
  };
  const Case cases[] = {
      {200, R"({"data":{"username":"u","password":"p","credentials_reveal_available":false}})", true, "p",
       std::nullopt, false},
      {200, R"({"username":"u"})", true, "", std::nullopt, false},
      {200, R"(["not","an","object"])", false, "", "request_failed", false},
      {200, R"({"data":{"password":"p","credentials_reveal_available":"no"}})", false, "", "request_failed", false},
      {409, R"({"error_code":"vpn_password_already_revealed","message":"Already shown"})", false, "",
       "vpn_password_already_revealed", true},
      {410, R"({"error_code":"VPN_PASSWORD_REVEAL_EXPIRED"})", false, "", "VPN_PASSWORD_REVEAL_EXPIRED", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service.enqueue("POST", "/api/v1/vpn/profiles/5/reveal-password", {c.status, {}, c.body});
    auto r = runTask(profiles().revealPassword(5));
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.password, c.password);
    EXPECT_EQ(r.errorCode, c.code);
    EXPECT_EQ(r.needsPasswordReset(), c.needsReset);
  }
  auto signedOut = runTask(profiles(std::nullopt).revealPassword(5));
  // Being signed out has its own code and message, separate from the request_failed used for
  // unusable answers.
  EXPECT_EQ(signedOut.errorCode, std::string("not_authenticated"));
  EXPECT_EQ(signedOut.message, std::string("Sign in required"));
}

TEST_F(VpnProfilesApiTest, CredentialRequests) {
  auto account = std::make_shared<FakeVpnAccount>();
  NelvoApiFixtures::install(service, account);
  VpnProfileFixtures::install(service, account, std::make_shared<FakeProfileSessions>());
  // This client is built without a token source, and the password request below is checked to
  // carry no Authorization header.
  VpnCredentialsApiService credentials;

  auto forgot = runTask(credentials.forgotPassword("  alice.vpn "));
  EXPECT_TRUE(forgot.success);
  EXPECT_EQ(forgot.message, std::string("Check your e-mail."));
  EXPECT_EQ(service.lastRequest()->body, R"({"username":"alice.vpn"})");
  EXPECT_FALSE(service.lastRequest()->header("Authorization"));

  auto wrong = runTask(credentials.changePassword("alice.vpn", "nope", "New-1", "New-1"));
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(wrong.errorCode, std::string("INVALID_CURRENT_PASSWORD"));
  EXPECT_EQ(wrong.message, std::string("Request failed (HTTP 401)"));

  // Only the username is trimmed. The new password keeps its leading blank in both fields, unlike
  // setPassword on a profile, which trims.
  auto changed = runTask(credentials.changePassword(" alice.vpn ", account->password, " New-1", " New-1"));
  EXPECT_TRUE(changed.success);
  EXPECT_EQ(service.lastRequest()->body,
            R"({"username":"alice.vpn","current_password":"Pw-7f3kQ9-secret","password":" New-1","password_confirmation":" New-1"})");

  // A null message leaves the result's message unset, while one of the wrong kind, such as 5, is
  // replaced by a text with the status. The code comes from the error field when there is one and
  // is request_failed otherwise.
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> message;
    std::string code;
  };
  const Case failures[] = {
      {401, R"({"message":"  Wrong password "})", "Wrong password", "request_failed"},
      {422, R"({"message":null,"error":"WEAK_PASSWORD"})", std::nullopt, "WEAK_PASSWORD"},
      {500, R"({"message":5})", "Request failed (HTTP 500)", "request_failed"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.body);
    // The fixtures above already answer this path; the queued answer has to come first for the row
    // to be tested.
    service.enqueue("POST", "/api/v1/vpn/credentials/change-password", {c.status, {}, c.body});
    auto r = runTask(credentials.changePassword("alice.vpn", "a", "b", "b"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.errorCode, c.code);
  }
}

// Every call must report a dead connection in the same way, so that callers need to handle a
// single code.
TEST_F(VpnProfilesApiTest, RefusedConnectionAnswersConnectionFailedEverywhere) {
  std::string deadBase;
  {
    // The fake lives only for this block. Its address is kept while the server is destroyed, which
    // leaves a well-formed URL with nothing listening behind it.
    FakeNelvoService gone;
    deadBase = gone.baseUrl() + "/api/v1";
  }
  env.useApi(deadBase);
  auto api = profiles();
  // These six calls share one result type and can be checked in a loop; the ones below return
  // other types and are checked singly.
  std::vector<VpnProfileUpdateResult> results;
  results.push_back(runTask(api.createProfile("n", "u")));
  results.push_back(runTask(api.updateProfile(1, "n")));
  results.push_back(runTask(api.deleteProfile(1)));
  results.push_back(runTask(api.disconnectProfileResult(1)));
  results.push_back(runTask(api.setPassword(1, "p")));
  results.push_back(runTask(api.resetPassword(1)));
  for (const auto& r : results) {
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.errorCode, std::string("connection_failed"));
  }
  EXPECT_EQ(runTask(api.revealPassword(1)).errorCode, std::string("connection_failed"));
  EXPECT_FALSE(runTask(api.disconnectProfile(1)));
  VpnProfilesListResult list = runTask(api.listProfiles());
  EXPECT_FALSE(list.ok());
  // No HTTP answer arrived at all, so the reason is unreachable and not failed, which the list
  // table uses for answers that came but could not be used.
  EXPECT_EQ(list.failure(), ApiLoadFailure::unreachable);
  EXPECT_EQ(list.error->code, std::string("connection_failed"));
  VpnCredentialsApiService credentials;
  EXPECT_EQ(runTask(credentials.forgotPassword("u")).errorCode, std::string("connection_failed"));
}

}  // namespace

}  // namespace nelvo
