#pragma once
// The profile side of the tunnel calls on FakeNelvoService: POST
// "/vpn/session" refuses a profile that is connected on another device with
// 409 "PROFILE_ALREADY_CONNECTED" and a take-over context (a take-over
// frees it), "/vpn/profiles/<id>/disconnect" frees it when told to, and the
// VPN-credential routes answer as the service does. Installed after
// NelvoApiFixtures, whose "/vpn/session" it replaces.
#include <cstdint>
#include <memory>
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

class VpnProfileFixtures {
 public:
  static void install(FakeNelvoService& service, std::shared_ptr<FakeVpnAccount> account,
                      std::shared_ptr<FakeProfileSessions> sessions, const std::string& prefix = "/api/v1");
  // The 409 body for `profileId`.
  static nlohmann::json profileInUse(std::int64_t profileId);
};

}  // namespace nelvo::test
