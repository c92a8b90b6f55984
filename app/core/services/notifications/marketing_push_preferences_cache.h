#pragma once
// Whether promotional push messages may be shown: the stored flag, true when
// it was never set or the store cannot be read. Nothing here writes it.
namespace nelvo {

namespace platform {
class Preferences;
}

class MarketingPushPreferencesCache {
 public:
  static constexpr const char* kOptInKey = "marketing_push_opt_in";

  explicit MarketingPushPreferencesCache(platform::Preferences& preferences) : prefs_(preferences) {}

  bool isOptedIn() const;

 private:
  platform::Preferences& prefs_;
};

}  // namespace nelvo
