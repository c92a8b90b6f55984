#include "tests/fakes/vpn_profile_fixtures.h"

namespace nelvo::test {

nlohmann::json VpnProfileFixtures::profileInUse(std::int64_t profileId) {
  return {{"success", false},
          {"message", "This profile is already connected on another device"},
          {"error_code", "PROFILE_ALREADY_CONNECTED"},
          {"data",
           {{"failure_reason", "PROFILE_ALREADY_CONNECTED"},
            {"action", "switch_profile"},
            {"profile_id", profileId},
            {"active_sessions_count", 1},
            {"available_profiles", {{{"id", 12}, {"name", "Laptop"}, {"username", "alice.laptop"}}}},
            {"can_create_profile", true},
            {"used_slots", 2},
            {"max_vpn_accounts", 3}}}};
}

void VpnProfileFixtures::install(FakeNelvoService& service, std::shared_ptr<FakeVpnAccount> account,
                                 std::shared_ptr<FakeProfileSessions> sessions, const std::string& prefix) {
  service.on("POST", prefix + "/vpn/session", [account, sessions](const FakeRequest& request) {
    if (!account->acceptsBearer(request.header("Authorization").value_or(""))) {
      return NelvoApiFixtures::unauthenticated();
    }
    auto body = request.json().value_or(nlohmann::json::object());
    std::int64_t profileId = account->profileId;
    if (body.contains("profile_id") && body["profile_id"].is_number_integer()) {
      profileId = body["profile_id"].get<std::int64_t>();
    }
    const bool takeover = body.value("takeover", false);
    if (sessions->connectedElsewhere.count(profileId) && (!takeover || sessions->refuseTakeover)) {
      return FakeResponse::json(409, profileInUse(sessions->refusalNames ? sessions->refusalNames : profileId));
    }
    sessions->connectedElsewhere.erase(profileId);
    auto data = account->tunnelSessionData(true);
    data["profile_id"] = profileId;
    return FakeResponse::json(200, {{"success", true}, {"data", data}});
  });
  for (std::int64_t id : sessions->profileIds) {
    service.on("POST", prefix + "/vpn/profiles/" + std::to_string(id) + "/disconnect",
               [account, sessions, id](const FakeRequest& request) {
                 if (request.header("Authorization").value_or("") != "Bearer " + account->accountToken) {
                   return NelvoApiFixtures::unauthenticated();
                 }
                 if (sessions->disconnectFrees) sessions->connectedElsewhere.erase(id);
                 return FakeResponse::json(200, {{"success", true}, {"message", "Disconnected"}});
               });
  }
  service.on("POST", prefix + "/vpn/credentials/forgot-password", [](const FakeRequest& request) {
    auto body = request.json().value_or(nlohmann::json::object());
    if (!body.contains("username")) {
      return FakeResponse::json(422, {{"message", "The username field is required."}, {"error_code", "VALIDATION"}});
    }
    return FakeResponse::json(200, {{"success", true}, {"message", " Check your e-mail. "}});
  });
  service.on("POST", prefix + "/vpn/credentials/change-password", [account](const FakeRequest& request) {
    auto body = request.json().value_or(nlohmann::json::object());
    if (body.value("username", "") != account->username || body.value("current_password", "") != account->password) {
      return FakeResponse{401, {{"Content-Type", "text/html"}}, "<html><body>Unauthorized</body></html>"};
    }
    account->password = body.value("password", "");
    return FakeResponse::json(200, {{"success", true}, {"message", "Password changed"}});
  });
}

}  // namespace nelvo::test
