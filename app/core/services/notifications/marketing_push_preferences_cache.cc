#include "core/services/notifications/marketing_push_preferences_cache.h"

#include "platform/io/preferences.h"

namespace nelvo {

bool MarketingPushPreferencesCache::isOptedIn() const {
  try {
    return prefs_.getBool(kOptInKey).value_or(true);
  } catch (...) {
    // The user never said no.
    return true;
  }
}

}  // namespace nelvo
