#pragma once
// The one holder of the leak-test state: follows the connection (forgets
// every result when the tunnel goes down), runs the three tests while
// connected and publishes VpnLeakDetectedEvent when they find a leak.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/models/leak_detection_models.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class AppEventBus;
class LeakDetectionProbe;
class VpnConnectionStateStore;

class LeakDetectionService : public platform::ChangeNotifier {
 public:
  struct Dependencies {
    VpnConnectionStateStore* store = nullptr;
    AppEventBus* bus = nullptr;
    // The IPv4 address seen before the tunnel (LocationService), if known.
    std::function<std::optional<std::string>()> preTunnelIpv4;
    // The connected server's "ip_address", if known.
    std::function<std::optional<std::string>()> connectedServerAddress;
    platform::Millis requestTimeout{10000};
  };

  // The process-wide instance of the running application.

  explicit LeakDetectionService(Dependencies dependencies);
  ~LeakDetectionService() override;

  const LeakProtectionStatus& status() const { return status_; }

  // Follows the store from now on (one registration however often it is
  // called) and takes over its current state.
  void initialize();
  // Runs the three tests while connected; changes nothing otherwise.
  platform::Task<void> performLeakTest();
  // What the last test found: "IPv4: ", "Location: ", "IPv6: ", "DNS: " lines.
  std::string getDetailedInfo() const;
  // Unregisters, ends change notification; a second call does nothing.
  void dispose();
  bool isDisposed() const { return disposed_; }

  // Tests show the card in a given state; listeners are notified.
  void setStatusForTesting(LeakProtectionStatus status) {
    status_ = std::move(status);
    notifyListeners();
  }

  // Listeners are not called once the service is disposed.
  void notifyListeners() override;

 private:
  void _updateVpnConnectionStatus();
  void _resetTestResults();
  std::shared_ptr<LeakDetectionProbe> probe();

  Dependencies deps_;
  LeakProtectionStatus status_ = LeakProtectionStatus::initial();
  platform::ListenerHandle storeSubscription_;
  bool disposed_ = false;
  // Counts resets: a test that sees it change ran across a disconnect.
  std::uint64_t resets_ = 0;
  // Shared with the tests in flight, which may outlive the service.
  std::shared_ptr<platform::HttpClient> client_;
  std::shared_ptr<LeakDetectionProbe> probe_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo
