#pragma once
// The profile side of the tunnel calls on FakeNelvoService: POST
// "/vpn/session" refuses a profile that is connected on another device with
// 409 "PROFILE_ALREADY_CONNECTED" and a take-over context (a take-over
// frees it), "/vpn/profiles/<id>/disconnect" frees it when told to, and the
// VPN-credential routes answer as the service does. Installed after
// NelvoApiFixtures, whose "/vpn/session" it replaces.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"

namespace nelvo::test {

struct FakeProfileSessions {
  // Profiles connected on another device.
  std::set<std::int64_t> connectedElsewhere;
  // The disconnect request frees the profile (the other session may hold on).
  bool disconnectFrees = true;
  // A take-over is refused as well.
  bool refuseTakeover = false;
  // The profile the refusal names; 0: the one asked for.
  std::int64_t refusalNames = 0;
  // Profiles with a disconnect route.
  std::vector<std::int64_t> profileIds = {11, 12};
};

// The account's profiles as the service keeps them, for the stateful
// "/vpn/profiles" routes: a password is revealed once (then
// "VPN_PASSWORD_ALREADY_REVEALED" until a reset), create and set-password
// echo the password when told to, and every change shows in the next list.
struct FakeVpnProfile {
  std::int64_t id = 0;
  std::string name;
  std::string username;
  bool primary = false;
  bool locked = false;
  bool connected = false;
  bool revealAvailable = false;
  std::string password;
};

struct FakeVpnProfiles {
  std::string accountToken = "acct-token-5b1e0c";
  std::vector<FakeVpnProfile> profiles;
  bool canCreate = true;
  std::optional<std::int64_t> maxVpnAccounts;
  std::optional<std::int64_t> usedSlots;
  // Create and set-password answers carry the password (and username).
  bool echoPasswords = true;
  // The disconnect route answers 500.
  bool disconnectFails = false;
  std::int64_t nextId = 100;
  int generated = 0;

  FakeVpnProfile* find(std::int64_t id);
  nlohmann::json itemJson(const FakeVpnProfile& profile) const;
  nlohmann::json listJson() const;
};

class VpnProfileFixtures {
 public:
  // The list, create, rename, delete, disconnect and password routes over
  // `state` (ids of the listed profiles and the next ten to be created).
  static void installProfiles(FakeNelvoService& service, std::shared_ptr<FakeVpnProfiles> state,
                              const std::string& prefix = "/api/v1");
  static void install(FakeNelvoService& service, std::shared_ptr<FakeVpnAccount> account,
                      std::shared_ptr<FakeProfileSessions> sessions, const std::string& prefix = "/api/v1");
  // The 409 body for `profileId`.
  static nlohmann::json profileInUse(std::int64_t profileId);
};

}  // namespace nelvo::test
