#pragma once
// The two campaign calls: the active campaign for a moment ("immediate",
// "after_vpn_connect") and the report that a campaign's dialog was closed.
// Both go through the account guard, which supplies the account's bearer
// (or the owner session's) and answers a made-up 401 without sending when
// there is none. Neither ever throws: failures are logged under "promo" and
// answer nothing / false.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/models/in_app_promo_campaign.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class OwnerSessionAccount;

class InAppPromoApiService {
 public:
  static constexpr const char* kActivePath = "/promos/active";

  // `baseUrl`: none reads the build's API base at each call. `http`: none
  // uses the process-wide client.
  explicit InAppPromoApiService(std::shared_ptr<OwnerSessionAccount> account,
                                std::optional<std::string> baseUrl = std::nullopt,
                                std::shared_ptr<platform::HttpClient> http = nullptr);

  // A valid campaign for `trigger`, or none.
  platform::Task<std::optional<InAppPromoCampaign>> fetchActive(std::string trigger);
  // Whether the service took the dismissal.
  platform::Task<bool> dismiss(std::int64_t campaignId);

 private:
  std::shared_ptr<OwnerSessionAccount> account_;
  std::optional<std::string> baseUrl_;
  std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace nelvo
