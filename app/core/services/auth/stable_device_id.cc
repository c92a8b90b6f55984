/*
 * Settles on one device identifier and remembers it for the life of the object. The operating
 * system's id comes first, then the stored one, and a new random UUID is the last resort. The
 * reader is passed in, so the source of the first can be replaced.
 */
#include "core/services/auth/stable_device_id.h"

#include "platform/io/json_read.h"
#include "core/services/auth/desktop_machine_id.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/io/crypto.h"

namespace nelvo {
namespace {

// SecureCredentialStore::clearAll leaves this key out. Changing it would give installations that
// rely on the stored value a new identity.
constexpr const char* kStoredKey = "stable_device_id";

// Expects at least 16 raw bytes and ignores the rest. Their 32 hex digits are cut into groups of
// 8, 4, 4, 4 and 12.
std::string formatUuid(const std::string& sixteen) {
  std::string hex = platform::toHex(sixteen.substr(0, 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace

StableDeviceId::StableDeviceId(SecureCredentialStore& store, OsIdReader reader)
    : store_(store), reader_(std::move(reader)) {}

std::string StableDeviceId::deriveFromMachineId(const std::string& machineId) {
  std::string mac = platform::hmacSha256(machineId, kApplicationUuid);
  std::string bytes = mac.substr(0, 16);
  // Version 8 (application-defined) and the RFC 4122 variant.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x80);
  // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  return formatUuid(bytes);
}

std::string StableDeviceId::newRandomUuid() {
  std::string bytes = platform::secureRandomBytes(16);
  // Version 4 goes into the high half of byte 6: 0xAB becomes 0x4B. Derived ids carry an 8 there.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  return formatUuid(bytes);
}

platform::Task<std::optional<std::string>> StableDeviceId::defaultReadOsDeviceId() {
  try {
    auto machineId = co_await DesktopMachineId::read();
    if (!machineId) co_return std::nullopt;
    std::string trimmed = ModelJson::trim(*machineId);
    // A blank key would derive the same id on every such machine.
    if (trimmed.empty()) co_return std::nullopt;
    co_return deriveFromMachineId(trimmed);
  } catch (...) {
    // An unreadable machine id falls through to the stored or generated id.
  }
  co_return std::nullopt;
}

platform::Task<void> StableDeviceId::persistIfAbsent(SecureCredentialStore* store, std::string id) {
  try {
    auto stored = co_await store->readGeneric(kStoredKey);
    // A value stored earlier is kept, even when it differs from `id`.
    if (!stored || ModelJson::trim(*stored).empty()) co_await store->writeGeneric(kStoredKey, id);
  } catch (...) {
    // The identifier is still good without its stored copy.
  }
}

platform::Task<std::string> StableDeviceId::resolve() {
  if (!resolved_.empty()) co_return resolved_;
  std::optional<std::string> osId;
  try {
    osId = co_await reader_();
  } catch (...) {
    osId.reset();
  }
  std::string normalised = ModelJson::trim(osId.value_or(""));
  if (!normalised.empty()) {
    // Set before the write is awaited, so a resolve call made meanwhile already gets the value.
    resolved_ = normalised;
    co_await persistIfAbsent(&store_, normalised);
    co_return normalised;
  }
  auto stored = co_await store_.readGeneric(kStoredKey);
  std::string value = ModelJson::trim(stored.value_or(""));
  if (value.empty()) {
    value = newRandomUuid();
    // Stored before it is remembered: if the write throws, resolved_ stays empty and the next call
    // starts again.
    co_await store_.writeGeneric(kStoredKey, value);
  }
  resolved_ = value;
  co_return value;
}

}  // namespace nelvo
