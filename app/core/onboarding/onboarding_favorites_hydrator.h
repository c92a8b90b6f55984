#pragma once
// Turns the country codes kept from an onboarding (preference
// "onboarding_favorite_country_codes", a JSON array) into favourite servers:
// one server per country, stored once as the favourites when none are kept
// yet. Nothing in this client writes that preference; a list placed there
// beforehand is honoured.
#include <functional>
#include <string>
#include <vector>

#include "core/models/vpn_server.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"

namespace nelvo {

namespace platform {
class Preferences;
}

class AppCacheService;

class OnboardingFavoritesHydrator {
 public:
  static constexpr const char* kCountryCodesKey = "onboarding_favorite_country_codes";

  // The app cache that keeps the favourites, asked at each use: a test may
  // put a new one in place after the hydrator exists.
  using AppCacheSource = std::function<AppCacheService&()>;

  // The codes are read from `preferences`; the favourites are read from and
  // stored in the cache `appCache` yields.
  OnboardingFavoritesHydrator(platform::Preferences& preferences, AppCacheSource appCache)
      : prefs_(preferences), appCache_(std::move(appCache)) {}

  // The stored codes, upper-cased, empty ones dropped; an absent, empty or
  // unreadable value, or one that is not a JSON array, gives none.
  platform::Task<std::vector<std::string>> loadOnboardingCountryCodes();
  // True when favourites are not kept in step with the service, or when they
  // are and none are stored yet.
  platform::Task<bool> shouldHydrateFromOnboarding();
  // For each code in order, the first server of that country not chosen yet.
  static std::vector<std::string> resolveFavoriteServerIds(const std::vector<std::string>& codes,
                                                           const std::vector<VpnServer>& servers);
  // Whether favourites were stored.
  platform::Task<bool> hydrateLocalFavoritesIfNeeded(std::vector<VpnServer> servers);
  // The same over the rows of the server list (empty rows are skipped).
  platform::Task<bool> hydrateRowsIfNeeded(VpnServerRows rows);

 private:
  platform::Preferences& prefs_;
  AppCacheSource appCache_;
};

}  // namespace nelvo
