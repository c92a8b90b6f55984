#pragma once
// One identifier per installation, the same across launches and sign-ins,
// sent to the service as "device_id".
//
// The raw machine id never leaves the machine: what is used is an
// application-specific value, HMAC-SHA256 keyed by the machine id over a
// fixed application UUID, written as a UUID. Without a machine id, a random
// version 4 UUID is made once and kept in the credential store under
// "stable_device_id".
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

class SecureCredentialStore;

class StableDeviceId {
 public:
  using OsIdReader = std::function<platform::Task<std::optional<std::string>>()>;

  StableDeviceId(SecureCredentialStore& store, OsIdReader reader = &StableDeviceId::defaultReadOsDeviceId);

  platform::Task<std::string> resolve();

  // The machine identifier turned into this application's device id; none
  // without a machine id. Never fails.
  static platform::Task<std::optional<std::string>> defaultReadOsDeviceId();

  // HMAC-SHA256(key = machine id, data = the application UUID) as a UUID.
  static std::string deriveFromMachineId(const std::string& machineId);
  static std::string newRandomUuid();

  static constexpr const char* kApplicationUuid = "3c5e8a0f-6d21-4b7e-9f43-a1d0c2b7e956";

 private:
  static platform::Task<void> persistIfAbsent(SecureCredentialStore* store, std::string id);
  SecureCredentialStore& store_;
  OsIdReader reader_;
  std::string resolved_;
};

}  // namespace nelvo
