#pragma once
// Shared set-up of the catalogue cache tests: a private root for the user
// folders and the preference store, the catalogue on FakeNelvoService behind
// the real list and configuration requests, a signed-in account, fresh cache
// services.
#include <memory>
#include <optional>
#include <string>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo::test {

class SignedInAccount : public OwnerSessionAccount {
 public:
  platform::Task<void> initialize() override { co_return; }
  bool isAuthenticated() const override { return token.has_value(); }
  bool hasValidOwnerSession() const override { return false; }
  bool isUsingOwnerSessionBearer() const override { return false; }
  std::optional<std::string> billingBearerToken() const override { return token; }
  platform::Task<void> applyOwnerSessionSlideFromHeaders(platform::HttpHeaders) override { co_return; }
  platform::Task<bool> refreshOwnerSessionViaVpnAuth() override { co_return false; }
  std::optional<std::string> token = "acct-bearer-1";
};

class CatalogueCacheEnv {
 public:
  explicit CatalogueCacheEnv(FakeNelvoService& service) : service_(service) {
    app.useApi(service.baseUrl() + "/api/v1");
    freshServices();
  }
  ~CatalogueCacheEnv() { StandardizedConfigCacheService::clearAllConfigIssues(); }
  // What a restart of the program starts from: new service objects over the same files.
  void freshServices() {
    StandardizedConfigCacheService::clearAllConfigIssues();
    app.restart().useOwnerSessionAccount(account);
    const std::string base = service_.baseUrl() + "/api/v1";
    AppServices::current().authService().setServerFetchers(std::make_shared<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource()),
                                              std::make_shared<AuthServerListFetcher>(base));
  }
  std::string sharedPrefsPath() const { return tmp.file("prefs.json"); }

  AppTestEnv app;
  const TempDir& tmp = app.dir();
  std::shared_ptr<SignedInAccount> account = std::make_shared<SignedInAccount>();

 private:
  FakeNelvoService& service_;
};

}  // namespace nelvo::test
