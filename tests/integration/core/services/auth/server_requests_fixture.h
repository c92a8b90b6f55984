// The server list and configuration requests against the fake service, with
// a signed-in account whose bearer the fetchers send.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

using platform::HttpHeaders;
using platform::Task;

// Account double whose whole state is `token`: isAuthenticated() and billingBearerToken() both
// read it, so setting or resetting that one field signs the account in or out. The owner session
// side is fixed to absent, and a refresh of it reports false.
class BearerAccount : public OwnerSessionAccount {
 public:
  Task<void> initialize() override {
    ++initializations;
    // An empty `tokenAfterInit` leaves `token` as it was, so initialize() can add or replace a
    // bearer but not clear one.
    if (tokenAfterInit) token = tokenAfterInit;
    co_return;
  }
  bool isAuthenticated() const override { return token.has_value(); }
  bool hasValidOwnerSession() const override { return false; }
  bool isUsingOwnerSessionBearer() const override { return false; }
  std::optional<std::string> billingBearerToken() const override { return token; }
  Task<void> applyOwnerSessionSlideFromHeaders(HttpHeaders) override { co_return; }
  Task<bool> refreshOwnerSessionViaVpnAuth() override { co_return false; }

  std::optional<std::string> token;
  std::optional<std::string> tokenAfterInit;
  int initializations = 0;
};

class ServerRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = service.baseUrl() + "/api/v1/";  // the trailing slash is dropped by the fetchers
    account->token = "acct-bearer-1";
    // The fixture keeps its own shared pointer, so a test can still change the token or read
    // `initializations` after this.
    env.services().useOwnerSessionAccount(account);
  }

  Task<ServerListFetchResult> list(std::optional<std::string> tag, std::optional<std::string> revision,
                                   bool conditional = true, std::optional<std::string> bearer = std::nullopt) {
    // The callback captures the fixture, so the returned task must be finished before the test
    // ends.
    return listFetcher().fetchIfChanged(std::move(bearer), std::move(tag), std::move(revision),
                                        [this](std::string r) { configsRevisions.push_back(std::move(r)); },
                                        conditional);
  }
  AuthServerListFetcher& listFetcher() {
    // Built on first use because `base` is empty until SetUp() fills it; a later change of `base`
    // does not reach a fetcher already built.
    if (!list_) list_ = std::make_unique<AuthServerListFetcher>(base);
    return *list_;
  }
  AuthServerConfigFetcher& configFetcher() {
    if (!config_) config_ = std::make_unique<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource());
    return *config_;
  }
  Task<ServerConfigFetchResult> partnerConfig(std::string id, bool refresh = false) {
    return configFetcher().fetchServerConfig(std::move(id), "partner|" + std::string("x"), std::nullopt, std::nullopt,
                                             std::nullopt, refresh);
  }

  // Members are destroyed in reverse order, so the fetchers go before the service and the
  // environment.
  AppTestEnv env;
  FakeNelvoService service;
  std::string base;
  std::shared_ptr<BearerAccount> account = std::make_shared<BearerAccount>();
  // Grows over all list() calls of one test, in callback order.
  std::vector<std::string> configsRevisions;
  std::unique_ptr<AuthServerListFetcher> list_;
  std::unique_ptr<AuthServerConfigFetcher> config_;
};

}  // namespace nelvo::test
