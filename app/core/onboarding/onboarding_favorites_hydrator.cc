/*
 * Derives favourite servers from stored country codes. The flow first asks whether favourites are
 * wanted, then reads the codes, matches them against the given servers and stores the ids found.
 * It stops with false as soon as one of these steps has nothing to offer, so existing favourites
 * are not replaced by an empty list.
 */
#include "core/onboarding/onboarding_favorites_hydrator.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/services/favorites/app_cache_service.h"
#include "core/utils/text_utils.h"
#include "platform/io/preferences.h"

namespace nelvo {

namespace {

using text::upper;

// The text form of one array element ("de", 49 -> "49", true -> "TRUE").
std::string elementText(const nlohmann::json& element) {
  if (element.is_string()) return element.get<std::string>();
  if (element.is_null()) return "null";
  return element.dump();
}

std::vector<std::string> readCodes(const platform::Preferences& preferences) {
  std::vector<std::string> codes;
  try {
    auto stored = preferences.getString(OnboardingFavoritesHydrator::kCountryCodesKey);
    if (!stored || stored->empty()) return codes;
    const nlohmann::json parsed = nlohmann::json::parse(*stored);
    if (!parsed.is_array()) return codes;
    for (const auto& element : parsed) {
      // Upper case here and in `matches` makes the comparison ignore case: "de" finds a server
      // with "DE".
      std::string code = upper(elementText(element));
      if (!code.empty()) codes.push_back(std::move(code));
    }
  } catch (...) {
    codes.clear();  // not JSON, or unreadable: nothing to hydrate
  }
  return codes;
}

// `code` must already be upper case. The country text is compared only when the server has no
// country code: a server with code "DE" and country "Germany" matches "DE" but not "GERMANY".
bool matches(const VpnServer& server, const std::string& code) {
  const std::string countryCode = upper(server.countryCode.value_or(""));
  if (!countryCode.empty()) return countryCode == code;
  return upper(server.country) == code;
}

}  // namespace

platform::Task<std::vector<std::string>> OnboardingFavoritesHydrator::loadOnboardingCountryCodes() {
  co_return readCodes(prefs_);
}

platform::Task<bool> OnboardingFavoritesHydrator::shouldHydrateFromOnboarding() {
  AppCacheService& cache = appCache_();
  const bool synced = co_await cache.syncAllowed();
  if (!synced) co_return true;
  Result<std::vector<std::string>> stored = co_await cache.getFavoriteServerIds();
  // A read that fails or brings no list counts as having no favourites.
  co_return !stored.isSuccess() || !stored.data() || stored.data()->empty();
}

std::vector<std::string> OnboardingFavoritesHydrator::resolveFavoriteServerIds(const std::vector<std::string>& codes,
                                                                             const std::vector<VpnServer>& servers) {
  std::vector<std::string> chosen;
  if (codes.empty() || servers.empty()) return chosen;
  for (const auto& raw : codes) {
    // Callers may pass codes that did not come from the preference, so the case is settled again
    // here.
    const std::string code = upper(raw);
    if (code.empty()) continue;
    for (const auto& server : servers) {
      if (!matches(server, code)) continue;
      // Skipping a chosen server lets a repeated code move on: "DE" twice picks the first two
      // German servers, and with only one German server the second "DE" adds nothing.
      if (std::find(chosen.begin(), chosen.end(), server.id) != chosen.end()) continue;
      chosen.push_back(server.id);
      // One server per code is enough; the order of `servers` decides which.
      break;
    }
  }
  return chosen;
}

platform::Task<bool> OnboardingFavoritesHydrator::hydrateLocalFavoritesIfNeeded(std::vector<VpnServer> servers) {
  const bool wanted = co_await shouldHydrateFromOnboarding();
  // An empty server list ends the call before the codes are read; a later call with servers can
  // still hydrate.
  if (!wanted || servers.empty()) co_return false;
  const std::vector<std::string> codes = co_await loadOnboardingCountryCodes();
  if (codes.empty()) co_return false;
  std::vector<std::string> ids = resolveFavoriteServerIds(codes, servers);
  if (ids.empty()) co_return false;
  Result<void> stored = co_await appCache_().setFavoriteServerIds(std::move(ids));
  (void)stored;
  co_return true;
}

platform::Task<bool> OnboardingFavoritesHydrator::hydrateRowsIfNeeded(VpnServerRows rows) {
  std::vector<VpnServer> servers;
  servers.reserve(rows.size());
  for (const VpnServerRow& r : rows)
    if (r) servers.push_back(*r);
  // The rows are copied into plain servers so that both entry points share the same checks.
  co_return co_await hydrateLocalFavoritesIfNeeded(std::move(servers));
}

}  // namespace nelvo
