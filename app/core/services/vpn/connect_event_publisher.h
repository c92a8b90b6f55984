#pragma once
// The connection-started and connection-completed events of every connect,
// shared by the connect facades and the state machine's phase handlers. Both
// report the same outcome, so a completion with the same success and server
// as the last one published less than 2 s ago is dropped. A failure is also
// handed to the catalogue feedback, which decides whether to report it.
#include <optional>
#include <string>

#include "core/services/vpn/vpn_state_collaborators.h"
#include "platform/async/clock.h"

namespace nelvo {

class AppEventBus;
class CatalogFeedbackApiService;
class ServerListStore;

class ConnectEventPublisher : public ConnectCompletionPublisher {
 public:
  static constexpr platform::Millis kDuplicateWindow{2000};

  // A failed connect is reported to `feedback` under the catalogue row
  // `servers` holds for it.
  ConnectEventPublisher(AppEventBus& bus, ServerListStore& servers, CatalogFeedbackApiService& feedback)
      : bus_(bus), servers_(servers), feedback_(feedback) {}

  // Flow types: "user" (standard connect) and "seamless_switch".
  void publishStarted(const std::string& flowType, const std::string& serverId,
                      const std::optional<std::string>& serverName);
  // True when an event was published.
  bool publishCompleted(const ConnectCompletion& completion) override;

 private:
  struct Published {
    bool success = false;
    std::optional<std::string> serverId;
  };
  AppEventBus& bus_;
  ServerListStore& servers_;
  CatalogFeedbackApiService& feedback_;
  std::optional<Published> last_;
  std::optional<platform::Millis> lastAt_;
};

}  // namespace nelvo
