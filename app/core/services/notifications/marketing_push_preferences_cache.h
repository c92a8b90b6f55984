#pragma once
// Whether promotional push messages may be shown: the stored flag, true when
// it was never set or the store cannot be read. Nothing here writes it.
namespace nelvo {

class MarketingPushPreferencesCache {
 public:
  static constexpr const char* kOptInKey = "marketing_push_opt_in";
  static bool isOptedIn();
};

}  // namespace nelvo
