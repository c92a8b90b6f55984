#pragma once
// The three session-lease calls on the service: start, usage report and end.
// None fails: every outcome, a missing answer included, is a result.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/models/nelvo_session_action_result.h"
#include "core/models/session_start_intent.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class AccountTokenSource;
class StableDeviceId;
struct ApiResponse;

class SessionLeaseApiService {
 public:
  static constexpr platform::Millis kStartTimeout{20000};
  static constexpr platform::Millis kUsageTimeout{15000};
  static constexpr platform::Millis kEndTimeout{15000};

  // Every call names this device and carries the account's token. `http`
  // none: a client of its own.
  SessionLeaseApiService(StableDeviceId& deviceId, const AccountTokenSource& account,
                         std::shared_ptr<platform::HttpClient> http = nullptr);

  platform::Task<NelvoSessionActionResult> start(std::optional<std::int64_t> serverId, std::string stableKey,
                                                 SessionStartIntent intent);
  platform::Task<NelvoSessionActionResult> reportUsage(std::int64_t bytesDown, std::int64_t bytesUp,
                                                       std::int64_t leaseId, std::string leaseToken);
  platform::Task<NelvoSessionActionResult> end(std::int64_t bytesDown, std::int64_t bytesUp, std::int64_t leaseId,
                                               std::string leaseToken);

  // The result of an answer (any status) as the lease calls read it.
  static NelvoSessionActionResult fromAnswer(const ApiResponse& answer);

 private:
  // The usage report or the end ("usage", "end") of one lease.
  platform::Task<NelvoSessionActionResult> leaseCall(std::string action, std::int64_t bytesDown, std::int64_t bytesUp,
                                                     std::int64_t leaseId, std::string leaseToken, std::string what);
  // `what` names the call in the warning of a missing answer.
  platform::Task<NelvoSessionActionResult> post(std::string path, nlohmann::ordered_json body, platform::Millis timeout,
                                                std::string what);
  StableDeviceId& deviceId_;
  const AccountTokenSource& account_;
  std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace nelvo
