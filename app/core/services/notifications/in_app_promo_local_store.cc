/*
 * Remembers campaign ids in two independent sets, shown and dismissed. Each mark reads the stored
 * list, adds one id and writes the whole list back, and each query reads the store again. No copy
 * is kept in memory, so another instance on the same store sees a mark as soon as it is written.
 */
#include "core/services/notifications/in_app_promo_local_store.h"

#include <vector>

#include "core/utils/app_logger.h"
#include "platform/io/preferences.h"

namespace nelvo {

std::set<std::string> InAppPromoLocalStore::_readSet(const char* key) const {
  try {
    auto list = prefs_.getStringList(key);
    if (!list) return {};
    return std::set<std::string>(list->begin(), list->end());
  } catch (...) {
    // Unreadable means unseen: at worst a campaign shows once more.
    return {};
  }
}

void InAppPromoLocalStore::_writeSet(const char* key, const std::set<std::string>& ids) {
  try {
    // The store can fail by answering false or by throwing; both end in the same warning and
    // neither reaches the caller.
    if (!prefs_.setStringList(key, std::vector<std::string>(ids.begin(), ids.end())))
      AppLogger::warning(std::string("In-app promo ids not stored: ") + key, "promo");
  } catch (...) {
    AppLogger::warning(std::string("In-app promo ids not stored: ") + key, "promo");
  }
}

void InAppPromoLocalStore::markShown(const std::string& campaignId) {
  auto ids = _readSet(kShownKey);
  // Marking an id a second time leaves the set as it was.
  ids.insert(campaignId);
  _writeSet(kShownKey, ids);
}

bool InAppPromoLocalStore::wasShown(const std::string& campaignId) const {
  return _readSet(kShownKey).count(campaignId) > 0;
}

void InAppPromoLocalStore::markDismissed(const std::string& campaignId) {
  auto ids = _readSet(kDismissedKey);
  ids.insert(campaignId);
  _writeSet(kDismissedKey, ids);
}

bool InAppPromoLocalStore::wasDismissed(const std::string& campaignId) const {
  return _readSet(kDismissedKey).count(campaignId) > 0;
}

}  // namespace nelvo
