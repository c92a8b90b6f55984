// Country codes kept from an onboarding become favourites, against the real
// app cache, the real sync gate and the account routes of FakeNelvoService.
#include "app_services.h"
#include "core/onboarding/onboarding_favorites_hydrator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/account/account_auth_service.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/integration/core/services/favorites_env.h"

namespace nelvo {
namespace {

using platform::runTask;

// An empty code and a missing one are different inputs, hence the optional; the list below passes
// an empty string to reach the fallback on the country field.
VpnServer server(std::string id, std::string country, std::optional<std::string> code) {
  VpnServer s;
  s.id = std::move(id);
  s.country = std::move(country);
  s.countryCode = std::move(code);
  return s;
}

// The service is declared before the favourites environment, which is built on a reference to it,
// so it exists first and is destroyed later. The hydrator writes through the app cache, and the
// tests read the result back with favorites.stored().
class OnboardingFavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::AccountApiFixtures::install(service, user); }
  void storeCodes(const std::string& value) {
    platform::Preferences::instance().setString(OnboardingFavoritesHydrator::kCountryCodesKey, value);
  }
  std::vector<std::string> codes() { return runTask(hydrator.loadOnboardingCountryCodes()); }

  test::FakeNelvoService service;
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  test::FavoritesEnv favorites{service};
  // The cache is looked up when the hydrator runs the lambda, not when the fixture is built, so
  // the same hydrator reaches the current services after favorites.restart().
  OnboardingFavoritesHydrator hydrator{platform::Preferences::instance(),
                                      []() -> AppCacheService& { return AppServices::current().appCache(); }};
  // Order matters because the first free match wins: DE gives de-1 before de-2. The codes mix
  // upper and lower case so that matching has to ignore it, and at-1 can be matched by AT through
  // its country field.
  const std::vector<VpnServer> servers = {server("de-1", "Germany", "de"), server("fr-1", "France", "FR"),
                                          server("de-2", "Germany", "DE"), server("at-1", "AT", "")};
};

TEST_F(OnboardingFavoritesTest, StoredCodesAreReadInTheirTextFormUpperCased) {
  using Codes = std::vector<std::string>;
  // A JSON object, plain text and a missing value give an empty list, not an error. Inside a list,
  // empty entries drop out and other types turn into text, so [49, "at", true] becomes 49, AT,
  // TRUE.
  const std::vector<std::pair<std::optional<std::string>, Codes>> cases = {
      {std::nullopt, {}},
      {"", {}},
      {R"(["de", "", "fr"])", {"DE", "FR"}},
      {R"({"codes": ["de"]})", {}},
      {"de,fr", {}},
      {R"([49, "at", true])", {"49", "AT", "TRUE"}},
      {"[]", {}},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored.value_or("<absent>"));
    platform::Preferences::instance().remove(OnboardingFavoritesHydrator::kCountryCodesKey);
    if (stored) storeCodes(*stored);
    EXPECT_EQ(codes(), expected);
  }
  // A value stored as another type is no list either.
  platform::Preferences::instance().setInt(OnboardingFavoritesHydrator::kCountryCodesKey, 3);
  EXPECT_EQ(codes(), Codes{});
}

TEST_F(OnboardingFavoritesTest, EachCodeTakesTheFirstServerOfItsCountryNotChosenYet) {
  using Ids = std::vector<std::string>;
  // A repeated code asks for one more server of that country: DE, DE gives de-1 and de-2, and a
  // third DE finds none left and adds nothing. Unknown and empty codes are skipped without
  // stopping what follows, so IT, empty, FR still gives fr-1.
  const std::vector<std::pair<Ids, Ids>> cases = {
      {{"DE", "DE"}, {"de-1", "de-2"}},
      {{"de", "fr"}, {"de-1", "fr-1"}},
      {{"DE", "DE", "DE"}, {"de-1", "de-2"}},
      {{"at"}, {"at-1"}},
      {{"IT", "", "FR"}, {"fr-1"}},
      {{}, {}},
  };
  for (const auto& [codes, ids] : cases) {
    SCOPED_TRACE(::testing::PrintToString(codes));
    EXPECT_EQ(OnboardingFavoritesHydrator::resolveFavoriteServerIds(codes, servers), ids);
  }
  EXPECT_EQ(OnboardingFavoritesHydrator::resolveFavoriteServerIds({"DE"}, {}), Ids{});
  // The country field counts only when the country code is empty.
  EXPECT_EQ(OnboardingFavoritesHydrator::resolveFavoriteServerIds({"GERMANY"}, servers), Ids{});
}

TEST_F(OnboardingFavoritesTest, HydrationStoresFavouritesOnlyWhenNoneAreKept) {
  favorites.start();
  // Nothing stored (the state of every installation): nothing happens.
  EXPECT_FALSE(runTask(hydrator.hydrateLocalFavoritesIfNeeded(servers)));
  EXPECT_TRUE(favorites.stored().empty());

  storeCodes(R"(["de", "fr"])");
  // An empty server list fails without using up the codes: the next call succeeds from the same
  // stored value.
  EXPECT_FALSE(runTask(hydrator.hydrateLocalFavoritesIfNeeded({})));
  EXPECT_TRUE(runTask(hydrator.hydrateLocalFavoritesIfNeeded(servers)));
  EXPECT_EQ(favorites.stored(), (std::vector<std::string>{"de-1", "fr-1"}));

  // Kept in step with the service (signed out) and favourites present: left alone.
  storeCodes(R"(["at"])");
  EXPECT_TRUE(runTask(hydrator.shouldHydrateFromOnboarding()) == false);
  EXPECT_FALSE(runTask(hydrator.hydrateLocalFavoritesIfNeeded(servers)));
  EXPECT_EQ(favorites.stored(), (std::vector<std::string>{"de-1", "fr-1"}));

  // No matching server: nothing stored.
  runTask(AppServices::current().appCache().setFavoriteServerIds({}, false));
  storeCodes(R"(["it"])");
  // Favourites are empty again here, so the false result comes from IT having no server and not
  // from kept favourites.
  EXPECT_FALSE(runTask(hydrator.hydrateLocalFavoritesIfNeeded(servers)));
  EXPECT_TRUE(favorites.stored().empty());
}

TEST_F(OnboardingFavoritesTest, AnAccountWhoseDashboardIsNotReadyHydratesOverKeptFavourites) {
  user->dashboardReady = false;
  auto deps = test::FavoritesEnv::signedIn();
  deps.shouldSync = nullptr;  // the account's own gate, as the program has it
  favorites.restart(deps);
  favorites.start();
  ASSERT_TRUE(runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
  // Ending with de-1 alone shows that hydration replaces this kept list and does not add to it.
  runTask(AppServices::current().appCache().setFavoriteServerIds({"fr-1"}, false));
  storeCodes(R"(["de"])");
  EXPECT_TRUE(runTask(hydrator.shouldHydrateFromOnboarding()));
  EXPECT_TRUE(runTask(hydrator.hydrateLocalFavoritesIfNeeded(servers)));
  EXPECT_EQ(favorites.stored(), std::vector<std::string>{"de-1"});
}

}  // namespace
}  // namespace nelvo
