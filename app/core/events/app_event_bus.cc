#include "core/events/app_event_bus.h"

#include "core/utils/app_logger.h"
#include "core/utils/dev_trace.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
constexpr const char* kTraceSource = "AppEventBus";
}

AppEventBus::AppEventBus() : controller_(false) {}

void AppEventBus::publish(AppEventPtr event) noexcept {
  if (!event) return;
  try {
    // The text of an event (the counters every two seconds of a connection)
    // is put together only for a trace someone reads.
    if (devTraceRead())
      AppLogger::trace(kTraceSource, "📡 Publishing event: " + event->typeName() + " - " + event->toString());
    controller_.add(event);

    auto it = callbacks_.find(std::type_index(typeid(*event)));
    if (it == callbacks_.end()) return;
    // An event published from inside a callback may register further callbacks;
    // run the ones present now, by index, so the vector may grow safely.
    const std::size_t count = it->second.size();
    for (std::size_t i = 0; i < count; ++i) {
      std::function<void(const AppEvent&)> callback = it->second[i];
      try {
        callback(*event);
      } catch (const std::exception& e) {
        AppLogger::trace(kTraceSource, "❌ Error in event callback for " + event->typeName() + ": " + e.what());
      } catch (...) {
        AppLogger::trace(kTraceSource, "❌ Error in event callback for " + event->typeName() + ": unknown error");
      }
    }
  } catch (const std::exception& e) {
    try {
      AppLogger::trace(kTraceSource, std::string("❌ Error publishing event: ") + e.what());
    } catch (...) {
      // Tracing a publish failure is best effort; the publisher must not fail.
    }
  } catch (...) {
    // Publishing never fails its caller; non-standard throws carry no text to trace.
  }
}

platform::Subscription AppEventBus::subscribe(std::function<void(const AppEvent&)> handler) const {
  return controller_.listen([handler = std::move(handler)](const AppEventPtr& event) {
    if (!event) return;
    try {
      handler(*event);
    } catch (...) {
      // A listener's own failure is not the bus's: hand it to the global hook.
      platform::reportAsyncError(std::current_exception());
    }
  });
}

void AppEventBus::emitVpnConnectionProgress(const std::string& connectionId, const std::string& serverId,
                                            const std::string& stage, double progress) noexcept {
  try {
    publish(VpnConnectionProgressEvent(connectionId, progress, stage, serverId));
  } catch (...) {
    // Progress news is informational and this call is noexcept.
  }
}

}  // namespace nelvo
