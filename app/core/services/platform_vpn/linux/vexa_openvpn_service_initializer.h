/*
 * Declares the holder of the engine and of the build in progress. Callers await
 * ensureInitialized(), while the plain getters report what is there now without starting a build.
 */
#pragma once
// Builds the engine once; concurrent callers share one creation, and a
// failed creation is retried by the next call.
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/completer.h"
#include "platform/async/task.h"

namespace nelvo {

class VexaOpenVpnService;

class VexaOpenVpnServiceInitializer {
 public:
  using Factory = std::function<std::shared_ptr<VexaOpenVpnService>()>;
  VexaOpenVpnServiceInitializer();

  platform::Task<std::shared_ptr<VexaOpenVpnService>> ensureInitialized();
  platform::Task<void> dispose();

  bool initialized() const { return initialized_; }
  const std::shared_ptr<VexaOpenVpnService>& engine() const { return engine_; }

 private:
  static platform::Task<void> build(VexaOpenVpnServiceInitializer* self,
                                    std::shared_ptr<platform::Completer<std::shared_ptr<VexaOpenVpnService>>> done,
                                    std::shared_ptr<bool> alive);

  std::shared_ptr<VexaOpenVpnService> engine_;
  bool initialized_ = false;
  // Set while a build is running; null before, after it ends and after dispose().
  std::shared_ptr<platform::Completer<std::shared_ptr<VexaOpenVpnService>>> pending_;
  // Shared with the running build, so it can still be read after this object is destroyed; the
  // destructor sets it to false.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~VexaOpenVpnServiceInitializer() { *alive_ = false; }
};

}  // namespace nelvo
