#pragma once
// The campaigns this device has seen: the ids whose dialog was opened and
// the ids whose dialog was closed (in any way), each a list of decimal texts
// in the preference store. A stored value of another type reads as an empty
// set. The lists only grow.
#include <set>
#include <string>

namespace nelvo {

namespace platform {
class Preferences;
}

class InAppPromoLocalStore {
 public:
  static constexpr const char* kShownKey = "in_app_promo_shown_ids";
  static constexpr const char* kDismissedKey = "in_app_promo_dismissed_ids";

  explicit InAppPromoLocalStore(platform::Preferences& preferences) : prefs_(preferences) {}

  void markShown(const std::string& campaignId);
  bool wasShown(const std::string& campaignId) const;
  void markDismissed(const std::string& campaignId);
  bool wasDismissed(const std::string& campaignId) const;

  std::set<std::string> _readSet(const char* key) const;
  void _writeSet(const char* key, const std::set<std::string>& ids);

 private:
  platform::Preferences& prefs_;
};

}  // namespace nelvo
