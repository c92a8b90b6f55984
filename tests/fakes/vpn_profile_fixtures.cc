/*
 * Scripts the VPN session, profile and credential routes of a fake service so that they act on
 * shared state. One installer covers the tunnel session with its take-over conflict and the
 * credential routes; the other covers a stored profile list with routes for each profile. The
 * handlers hold shared pointers, so a test can change a flag between two requests and the next
 * answer follows it. The ids that get a route of their own are read once, at install time, so they
 * must be in the state before the call.
 */
#include "tests/fakes/vpn_profile_fixtures.h"

namespace nelvo::test {

nlohmann::json VpnProfileFixtures::profileInUse(std::int64_t profileId) {
  // The extra pair of braces around the Laptop entry makes "available_profiles" an array with one
  // object; without it the value would be a bare object.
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
    // A missing or non-integer "profile_id" falls back to the account's own profile instead of
    // being refused.
    if (body.contains("profile_id") && body["profile_id"].is_number_integer()) {
      profileId = body["profile_id"].get<std::int64_t>();
    }
    const bool takeover = body.value("takeover", false);
    // With 11 in the set, a plain request for 11 gets 409, and one with "takeover" passes unless
    // refuseTakeover is set. A refusal leaves the set as it was, so the same request is refused
    // again.
    if (sessions->connectedElsewhere.count(profileId) && (!takeover || sessions->refuseTakeover)) {
      // A non-zero refusalNames changes only the id written in the body; the conflict itself was
      // decided on the requested profile.
      return FakeResponse::json(409, profileInUse(sessions->refusalNames ? sessions->refusalNames : profileId));
    }
    // After a granted take-over the profile counts as free, so later requests need no "takeover".
    // For a profile that was not in the set this does nothing.
    sessions->connectedElsewhere.erase(profileId);
    auto data = account->tunnelSessionData(true);
    data["profile_id"] = profileId;
    return FakeResponse::json(200, {{"success", true}, {"data", data}});
  });
  for (std::int64_t id : sessions->profileIds) {
    service.on("POST", prefix + "/vpn/profiles/" + std::to_string(id) + "/disconnect",
               [account, sessions, id](const FakeRequest& request) {
                 // Takes only the account token itself, whereas the session route leaves the
                 // decision to the account's acceptsBearer.
                 if (request.header("Authorization").value_or("") != "Bearer " + account->accountToken) {
                   return NelvoApiFixtures::unauthenticated();
                 }
                 // The answer is a success either way. With disconnectFrees off the id stays in
                 // the set, and the next session request still meets the 409.
                 if (sessions->disconnectFrees) sessions->connectedElsewhere.erase(id);
                 return FakeResponse::json(200, {{"success", true}, {"message", "Disconnected"}});
               });
  }
  service.on("POST", prefix + "/vpn/credentials/forgot-password", [](const FakeRequest& request) {
    auto body = request.json().value_or(nlohmann::json::object());
    if (!body.contains("username")) {
      return FakeResponse::json(422, {{"message", "The username field is required."}, {"error_code", "VALIDATION"}});
    }
    // Any username gets this answer, known or not. The message is sent with a space at both ends,
    // which a comparison with the raw text has to include.
    return FakeResponse::json(200, {{"success", true}, {"message", " Check your e-mail. "}});
  });
  service.on("POST", prefix + "/vpn/credentials/change-password", [account](const FakeRequest& request) {
    auto body = request.json().value_or(nlohmann::json::object());
    // The old credentials stand in for a bearer token here. A mismatch is answered with an HTML
    // page, so the caller has only the status to go by and no error code.
    if (body.value("username", "") != account->username || body.value("current_password", "") != account->password) {
      return FakeResponse{401, {{"Content-Type", "text/html"}}, "<html><body>Unauthorized</body></html>"};
    }
    // The account is shared with the other handlers, so from here on a second change must give the
    // new password as the current one.
    account->password = body.value("password", "");
    return FakeResponse::json(200, {{"success", true}, {"message", "Password changed"}});
  });
}

// The pointer goes into the vector and is valid only until a profile is added or erased, so
// handlers look it up anew on each request. An unknown id gives null.
FakeVpnProfile* FakeVpnProfiles::find(std::int64_t id) {
  for (auto& p : profiles)
    if (p.id == id) return &p;
  return nullptr;
}

nlohmann::json FakeVpnProfiles::itemJson(const FakeVpnProfile& p) const {
  // The password is left out on purpose of the shape: routes that hand it out add it themselves,
  // so the list never shows one.
  return {{"id", p.id},
          {"name", p.name},
          {"username", p.username},
          {"is_primary", p.primary},
          {"locked_to_account", p.locked},
          {"is_connected", p.connected},
          {"credentials_reveal_available", p.revealAvailable}};
}

nlohmann::json FakeVpnProfiles::listJson() const {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& p : profiles) items.push_back(itemJson(p));
  nlohmann::json data = {{"profiles", items}, {"can_create", canCreate}};
  // An unset limit or slot count is omitted, not sent as null. Neither number is derived from the
  // stored profiles.
  if (usedSlots) data["used_slots"] = *usedSlots;
  if (maxVpnAccounts) data["max_vpn_accounts"] = *maxVpnAccounts;
  return {{"success", true}, {"data", data}};
}

namespace {

FakeResponse profileRefusal(int status, const std::string& code, const std::string& message) {
  return FakeResponse::json(status, {{"success", false}, {"error_code", code}, {"message", message}});
}

// Registers the routes of one id, whether or not such a profile exists yet. Handlers capture the
// id and not the profile, so a route answers 404 before its profile is created and after it is
// deleted.
void installProfileRoutes(FakeNelvoService& service, std::shared_ptr<FakeVpnProfiles> state, const std::string& base,
                          std::int64_t id) {
  const std::string path = base + "/" + std::to_string(id);
  auto authorised = [state](const FakeRequest& r) {
    return r.header("Authorization").value_or("") == "Bearer " + state->accountToken;
  };
  service.on("PATCH", path, [state, authorised, id](const FakeRequest& r) {
    if (!authorised(r)) return NelvoApiFixtures::unauthenticated();
    FakeVpnProfile* p = state->find(id);
    if (!p) return profileRefusal(404, "NOT_FOUND", "Profile not found");
    auto body = r.json().value_or(nlohmann::json::object());
    if (body.contains("name")) p->name = body.value("name", p->name);
    if (body.contains("username")) {
      // Primary and locked profiles both refuse a new username, while a name alone can be changed
      // on either.
      if (p->primary || p->locked) return profileRefusal(403, "PRIMARY_PROFILE_LOCKED", "Username is locked");
      p->username = body.value("username", p->username);
    }
    return FakeResponse::json(200, {{"success", true}, {"data", state->itemJson(*p)}});
  });
  service.on("DELETE", path, [state, authorised, id](const FakeRequest& r) {
    if (!authorised(r)) return NelvoApiFixtures::unauthenticated();
    FakeVpnProfile* p = state->find(id);
    if (!p) return profileRefusal(404, "NOT_FOUND", "Profile not found");
    if (p->primary) return profileRefusal(403, "PRIMARY_PROFILE_LOCKED", "The primary profile cannot be deleted");
    // This leaves `p` dangling, so nothing may read it afterwards.
    std::erase_if(state->profiles, [id](const FakeVpnProfile& q) { return q.id == id; });
    return FakeResponse::json(200, {{"success", true}, {"message", "Deleted"}});
  });
  service.on("POST", path + "/disconnect", [state, authorised, id](const FakeRequest& r) {
    if (!authorised(r)) return NelvoApiFixtures::unauthenticated();
    // Checked before the lookup, so the 500 also covers ids without a profile, and the connected
    // flag stays unchanged.
    if (state->disconnectFails) return profileRefusal(500, "SERVER_ERROR", "Could not reach the sessions");
    FakeVpnProfile* p = state->find(id);
    if (!p) return profileRefusal(404, "NOT_FOUND", "Profile not found");
    p->connected = false;
    return FakeResponse::json(200, {{"success", true}, {"message", "Disconnected"}});
  });
  service.on("POST", path + "/set-password", [state, authorised, id](const FakeRequest& r) {
    if (!authorised(r)) return NelvoApiFixtures::unauthenticated();
    FakeVpnProfile* p = state->find(id);
    if (!p) return profileRefusal(404, "NOT_FOUND", "Profile not found");
    p->password = r.json().value_or(nlohmann::json::object()).value("password", "");
    // A password the user chose cannot be revealed. The flag is cleared before itemJson runs, so
    // the answer already shows it as false.
    p->revealAvailable = false;
    nlohmann::json data = state->itemJson(*p);
    if (state->echoPasswords) data["password"] = p->password;
    return FakeResponse::json(200, {{"success", true}, {"data", data}});
  });
  service.on("POST", path + "/reset-password", [state, authorised, id](const FakeRequest& r) {
    if (!authorised(r)) return NelvoApiFixtures::unauthenticated();
    FakeVpnProfile* p = state->find(id);
    if (!p) return profileRefusal(404, "NOT_FOUND", "Profile not found");
    // The counter is shared with profile creation and raised first: starting from 0, the passwords
    // are gen-pass-1, gen-pass-2 and so on. The answer omits the password, which has to be fetched
    // through the reveal route.
    p->password = "gen-pass-" + std::to_string(++state->generated);
    p->revealAvailable = true;
    return FakeResponse::json(200, {{"success", true}, {"credentials_reveal_available", true}});
  });
  service.on("POST", path + "/reveal-password", [state, authorised, id](const FakeRequest& r) {
    if (!authorised(r)) return NelvoApiFixtures::unauthenticated();
    FakeVpnProfile* p = state->find(id);
    if (!p) return profileRefusal(404, "NOT_FOUND", "Profile not found");
    if (!p->revealAvailable)
      return profileRefusal(409, "VPN_PASSWORD_ALREADY_REVEALED", "This password was already revealed.");
    // Spends the single reveal: a repeat gets 409 until a reset sets the flag again.
    p->revealAvailable = false;
    return FakeResponse::json(200, {{"success", true}, {"data", {{"username", p->username}, {"password", p->password}}}});
  });
}

}  // namespace

void VpnProfileFixtures::installProfiles(FakeNelvoService& service, std::shared_ptr<FakeVpnProfiles> state,
                                         const std::string& prefix) {
  const std::string base = prefix + "/vpn/profiles";
  service.on("GET", base, [state](const FakeRequest& r) {
    if (r.header("Authorization").value_or("") != "Bearer " + state->accountToken)
      return NelvoApiFixtures::unauthenticated();
    return FakeResponse::json(200, state->listJson());
  });
  service.on("POST", base, [state](const FakeRequest& r) {
    if (r.header("Authorization").value_or("") != "Bearer " + state->accountToken)
      return NelvoApiFixtures::unauthenticated();
    // With a limit of 3, the third profile is still created and the fourth refused. No limit set
    // means canCreate alone decides; usedSlots plays no part.
    const bool full = state->maxVpnAccounts &&
                      static_cast<std::int64_t>(state->profiles.size()) >= *state->maxVpnAccounts;
    if (!state->canCreate || full) return profileRefusal(403, "VPN_PROFILE_LIMIT", "Device limit reached");
    auto body = r.json().value_or(nlohmann::json::object());
    FakeVpnProfile p;
    p.id = state->nextId++;
    p.name = body.value("name", "");
    p.username = body.value("username", "");
    // The presence of the key decides, so even an empty password counts as chosen and cannot be
    // revealed later.
    const bool chosen = body.contains("password");
    p.password = chosen ? body.value("password", "") : "gen-pass-" + std::to_string(++state->generated);
    p.revealAvailable = !chosen;
    state->profiles.push_back(p);
    nlohmann::json data = state->itemJson(p);
    if (state->echoPasswords) data["password"] = p.password;
    return FakeResponse::json(201, {{"success", true}, {"data", data}});
  });
  std::set<std::int64_t> ids;
  for (const auto& p : state->profiles) ids.insert(p.id);
  // Ids are handed out from nextId upwards, so the routes for the next ten are registered ahead.
  // With profiles 11 and 12 and nextId 100, that gives 11, 12 and 100 to 109; the set keeps an id
  // found in both groups from being registered twice.
  for (std::int64_t i = 0; i < 10; ++i) ids.insert(state->nextId + i);
  for (std::int64_t id : ids) installProfileRoutes(service, state, base, id);
}

}  // namespace nelvo::test
