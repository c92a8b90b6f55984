/*
 * Answers the two tunnel calls from a shared FakeVpnAccount: one checks a user name and password,
 * the other a bearer token. Both build their success data with tunnelSessionData(), which may
 * issue an owner session token as it goes. That token joins validOwnerTokens and is accepted as a
 * bearer from then on, so one call's answer can authorise the next.
 */
#include "tests/fakes/nelvo_api_fixtures.h"

namespace nelvo::test {

// The counter goes up first, so the first token carries number 1 and each later one differs. Older
// tokens stay valid until the test takes them out of the set.
std::string FakeVpnAccount::issueOwnerToken() {
  std::string token = "owner-sess-" + std::to_string(++ownerTokensIssued) + "-c4f2";
  validOwnerTokens.insert(token);
  return token;
}

nlohmann::json FakeVpnAccount::tunnelSessionData(bool withOwnerToken) {
  nlohmann::json data = {
      {"user",
       {{"id", "vpn-user-" + std::to_string(profileId)},
        {"username", username},
        {"email", email},
        {"expires_at", "2099-01-01T00:00:00Z"},
        {"is_active", true}}},
      {"session", {{"authenticated_at", "2026-12-14T08:00:00Z"}, {"ip_address", "10.8.0.2"}, {"auth_method", "vpn"}}},
      {"config_token", configToken},
      {"config_token_expires_in", configTokenTtl},
      {"account_id", accountId},
      {"profile_id", profileId},
      {"is_primary", isPrimary},
      {"identity_kind", sharedProfile ? "shared_profile" : "account_owner"},
      {"vpn_connect_available", true},
  };
  // A secondary or shared profile gets neither owner field, even when the caller asks for them;
  // the keys are left out rather than sent as null.
  if (withOwnerToken && isPrimary && !sharedProfile) {
    data["owner_session_token"] = issueOwnerToken();
    data["owner_session_expires_in"] = ownerSessionTtl;
  }
  return data;
}

bool FakeVpnAccount::acceptsBearer(const std::string& authorization) const {
  const std::string prefix = "Bearer ";
  // rfind() from position 0 matches only at the very start, and case counts: "bearer x" is
  // refused.
  if (authorization.rfind(prefix, 0) != 0) return false;
  std::string token = authorization.substr(prefix.size());
  return token == accountToken || validOwnerTokens.count(token) > 0;
}

FakeResponse NelvoApiFixtures::unauthenticated() {
  return FakeResponse::json(401, {{"success", false}, {"error_code", "UNAUTHENTICATED"}, {"message", "Unauthenticated."}});
}

void NelvoApiFixtures::install(FakeNelvoService& service, std::shared_ptr<FakeVpnAccount> account,
                               const std::string& prefix) {
  service.on("POST", prefix + "/vpn/auth", [account](const FakeRequest& request) {
    auto body = request.json();
    // The is_object() test has to come before value(), which throws on JSON that is not an object.
    // A missing field reads as "" and is compared like any other value.
    if (!body || !body->is_object() || body->value("username", "") != account->username ||
        body->value("password", "") != account->password) {
      return FakeResponse::json(401, {{"success", false},
                                      {"message", "Invalid credentials"},
                                      {"error_code", "INVALID_CREDENTIALS"},
                                      {"data", {{"failure_reason", "INVALID_CREDENTIALS"}}}});
    }
    return FakeResponse::json(200, {{"success", true}, {"data", account->tunnelSessionData(true)}});
  });
  service.on("POST", prefix + "/vpn/session", [account](const FakeRequest& request) {
    // A request without the header reads as "", which lacks the prefix and so gets the 401. The
    // token used is not withdrawn on success, so it works alongside the newly issued one.
    if (!account->acceptsBearer(request.header("Authorization").value_or(""))) return unauthenticated();
    return FakeResponse::json(200, {{"success", true}, {"data", account->tunnelSessionData(true)}});
  });
}

}  // namespace nelvo::test
