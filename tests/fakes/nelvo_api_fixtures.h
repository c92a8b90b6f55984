#pragma once
// Routes of the tunnel calls on FakeNelvoService, answering as the service
// does: POST /vpn/auth checks the VPN credentials, POST /vpn/session checks
// the bearer (account token or a current owner session token) and hands out
// a tunnel session and, for the primary profile, a new owner session token.
//
//   auto account = std::make_shared<FakeVpnAccount>();
//   NelvoApiFixtures::install(service, account);   // under "/api/v1"
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

struct FakeVpnAccount {
  std::string username = "alice.vpn";
  std::string password = "Pw-7f3kQ9-secret";
  std::string email = "alice.owner@example.test";
  std::string accountToken = "acct-token-5b1e0c";
  std::int64_t accountId = 7;
  std::int64_t profileId = 11;
  std::string configToken = "cfg-token-91ad";
  int configTokenTtl = 3600;
  bool isPrimary = true;
  bool sharedProfile = false;
  int ownerSessionTtl = 3600;
  // Owner session tokens the service accepts; /vpn/auth and /vpn/session add new ones.
  std::set<std::string> validOwnerTokens;
  int ownerTokensIssued = 0;

  std::string issueOwnerToken();
  // The "data" of a successful /vpn/auth or /vpn/session answer.
  nlohmann::json tunnelSessionData(bool withOwnerToken);
  bool acceptsBearer(const std::string& authorization) const;
};

class NelvoApiFixtures {
 public:
  static void install(FakeNelvoService& service, std::shared_ptr<FakeVpnAccount> account,
                      const std::string& prefix = "/api/v1");
  static FakeResponse unauthenticated();
};

}  // namespace nelvo::test
