#pragma once
// The process-wide broadcast bus. Stream listeners receive each event in a
// later loop turn, in publishing order; callbacks registered with
// subscribeToTypeCallback run synchronously inside publish, before it returns.
// The bus never stores or replays events and never fails its publisher.
#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

#include "core/events/app_events.h"
#include "platform/async/stream.h"

namespace nelvo {

using AppEventPtr = std::shared_ptr<const AppEvent>;

class AppEventBus {
 public:
  AppEventBus();
  AppEventBus(const AppEventBus&) = delete;
  AppEventBus& operator=(const AppEventBus&) = delete;

  // Hands the event to every subscriber. Never throws.
  void publish(AppEventPtr event) noexcept;
  template <typename E>
  void publish(E event) noexcept {
    AppEventPtr ptr;
    try {
      ptr = std::make_shared<const E>(std::move(event));
    } catch (...) {
      return;
    }
    publish(std::move(ptr));
  }

  // The broadcast stream of all events.
  platform::Stream<AppEventPtr> events() const { return controller_.stream(); }

  // Every event, in a later loop turn. An exception from the handler goes to
  // the global async error hook; delivery to other listeners goes on.
  [[nodiscard]] platform::Subscription subscribe(std::function<void(const AppEvent&)> handler) const;

  // Only events of type T (or derived from it), delivered typed, in a later loop turn.
  template <typename T>
  [[nodiscard]] platform::Subscription subscribeToType(std::function<void(const T&)> handler) const {
    return subscribe([handler = std::move(handler)](const AppEvent& e) {
      if (auto* typed = dynamic_cast<const T*>(&e)) handler(*typed);
    });
  }

  // A callback that publish runs synchronously for events whose exact type is
  // T, in registration order. It lives as long as the bus.
  template <typename T>
  void subscribeToTypeCallback(std::function<void(const T&)> callback) {
    callbacks_[std::type_index(typeid(T))].push_back(
        [callback = std::move(callback)](const AppEvent& e) { callback(static_cast<const T&>(e)); });
  }

  [[nodiscard]] platform::Subscription subscribeToVpnConnectionCompleted(
      std::function<void(const VpnConnectionCompletedEvent&)> handler) const {
    return subscribeToType<VpnConnectionCompletedEvent>(std::move(handler));
  }
  [[nodiscard]] platform::Subscription subscribeToVpnDisconnectionCompleted(
      std::function<void(const VpnDisconnectionCompletedEvent&)> handler) const {
    return subscribeToType<VpnDisconnectionCompletedEvent>(std::move(handler));
  }
  [[nodiscard]] platform::Subscription subscribeToVpnServerSwitchStarted(
      std::function<void(const VpnServerSwitchStartedEvent&)> handler) const {
    return subscribeToType<VpnServerSwitchStartedEvent>(std::move(handler));
  }
  [[nodiscard]] platform::Subscription subscribeToVpnServerSwitchCompleted(
      std::function<void(const VpnServerSwitchCompletedEvent&)> handler) const {
    return subscribeToType<VpnServerSwitchCompletedEvent>(std::move(handler));
  }

  // Builds and publishes a VpnConnectionProgressEvent.
  void emitVpnConnectionProgress(const std::string& connectionId, const std::string& serverId,
                                 const std::string& stage, double progress) noexcept;

 private:
  platform::StreamController<AppEventPtr> controller_;
  std::map<std::type_index, std::vector<std::function<void(const AppEvent&)>>> callbacks_;
};

}  // namespace nelvo
