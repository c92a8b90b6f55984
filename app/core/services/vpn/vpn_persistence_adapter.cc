/*
 * Moves the VPN service's state between memory and the preference store, with one JSON text per
 * key plus a plain flag. Connection state goes out through saveConnectionState and comes back in
 * two steps: loadConnectionState checks the record and builds a snapshot, and applyConnectionState
 * copies that snapshot into the runtime state. The private readers throw on malformed data, and
 * the load methods that use them catch it and fall back to nothing or to the defaults.
 */
#include "core/services/vpn/vpn_persistence_adapter.h"

#include <stdexcept>

#include "core/services/cache/cache_models.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/io/preferences.h"

namespace nelvo {

namespace {

constexpr const char* kVpnPersistenceAdapterCategory = "vpn";

// Turns the store's false into an exception, so a caller handles a refused write and a failing
// dump in the same catch.
void write(platform::Preferences& store, const std::string& key, const std::string& text) {
  if (!store.setString(key, text)) throw std::runtime_error("the preference file could not be written");
}

// A stored JSON object under `key`; none when absent. Fails on text that is
// not a JSON object.
std::optional<nlohmann::ordered_json> readObject(const platform::Preferences& store, const std::string& key) {
  auto text = store.getString(key);
  if (!text) return std::nullopt;
  // Parsing throws on malformed text, so callers must be ready for that as well as for the wrong
  // kind of JSON below.
  auto json = nlohmann::ordered_json::parse(*text);
  if (!json.is_object()) throw std::runtime_error(key + " is not a JSON object");
  return json;
}

// A text member, or none when absent or null; anything else fails.
std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not text");
  return it->get<std::string>();
}

// A stored stage word; an absent one is disconnected, a word that names no
// stage is kept as unknown.
VpnStage storedStage(const std::optional<std::string>& word) {
  if (!word) return VpnStage::disconnected;
  return vpnStageFromWord(*word).value_or(VpnStage::unknown);
}

std::optional<std::int64_t> optionalInteger(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  // A stored 12.5 or "12" throws instead of being converted, which in loadConnectionState rejects
  // the whole record.
  if (!it->is_number_integer()) throw std::runtime_error(std::string(key) + " is not an integer");
  return it->get<std::int64_t>();
}

}  // namespace

nlohmann::ordered_json VpnPersistenceAdapter::defaultServiceConfig() {
  nlohmann::ordered_json c = nlohmann::ordered_json::object();
  c["sync_interval_seconds"] = 30;
  c["health_check_interval_minutes"] = 5;
  c["metrics_save_interval_minutes"] = 10;
  c["connection_timeout_seconds"] = 120;
  c["max_recent_errors"] = 10;
  c["enable_detailed_logging"] = true;
  return c;
}

void VpnPersistenceAdapter::saveConnectionState(const VpnRuntimeState& runtime) {
  try {
    // Either the state or the stage being connected is enough. applyConnectionState uses the same
    // test, so the two must change together.
    const bool withServer = runtime.connectedServer && (runtime.connectionState == VpnConnectionState::connected ||
                                                        runtime.stage == VpnStage::connected);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["connectionState"] = indexOf(runtime.connectionState);
    j["vpnState"] = vpnStageWord(runtime.stage);
    j["previousVpnState"] = vpnStageWord(runtime.previousStage);
    // Stored in milliseconds: 1500999 microseconds become 1500 and come back as 1500000, losing
    // the remainder.
    j["accumulatedConnectionTime"] = runtime.accumulatedConnectionTime.count() / 1000;
    j["connectedAt"] = runtime.connectedAt ? nlohmann::ordered_json(CacheTimes::toLocalIso(*runtime.connectedAt))
                                           : nlohmann::ordered_json(nullptr);
    j["lastError"] = runtime.lastError ? nlohmann::ordered_json(*runtime.lastError) : nlohmann::ordered_json(nullptr);
    j["timestamp"] = CacheTimes::toLocalIso(WallTimes::now());
    // Without a connected session the member is left out altogether, so the stored record names no
    // server.
    if (withServer) j["connectedServer"] = PersistedConnectedServer::toJson(*runtime.connectedServer);
    // dump throws on text that is not valid UTF-8, which an error message could contain; the catch
    // covers that as well as a refused write.
    write(prefs_, kStateKey, j.dump());
  } catch (...) {
    AppLogger::warning("Failed to persist VPN state: " + errorText(std::current_exception()), kVpnPersistenceAdapterCategory);
  }
}

std::optional<VpnPersistedStateSnapshot> VpnPersistenceAdapter::loadConnectionState() {
  try {
    auto stored = readObject(prefs_, kStateKey);
    if (!stored) return std::nullopt;
    const auto& json = *stored;
    const std::int64_t index = optionalInteger(json, "connectionState").value_or(0);
    // The range is checked before narrowing to int. Otherwise 4294967296 would typically wrap to 0
    // and pass as a valid state.
    auto state = index >= 0 && index <= 9 ? vpnConnectionStateFromIndex(static_cast<int>(index)) : std::nullopt;
    if (!state) throw std::runtime_error("connectionState " + std::to_string(index) + " is out of range");
    // Both texts are read before the branch, so a value of the wrong kind rejects the record even
    // where the branch would not use it.
    const auto vpnState = optionalText(json, "vpnState");
    const auto lastError = optionalText(json, "lastError");

    VpnPersistedStateSnapshot snapshot;
    if (*state == VpnConnectionState::connected) {
      snapshot.connectionState = *state;
      // The stage is taken from its own stored word, so a connected state can come back with a
      // different stage, such as reconnect.
      snapshot.stage = storedStage(vpnState);
      snapshot.lastError = lastError;
    } else {
      snapshot.connectionState = VpnConnectionState::disconnected;
      snapshot.stage = VpnStage::disconnected;
      // The error text survives for a stored connected or disconnected state; for the states in
      // between it is dropped together with the unfinished attempt.
      if (*state == VpnConnectionState::disconnected) snapshot.lastError = lastError;
    }
    if (auto at = optionalText(json, "connectedAt")) snapshot.connectedAt = WallTimes::parseIso8601(*at);
    // A server that is null, not an object or without an id is skipped, and the rest of the record
    // still loads.
    if (auto it = json.find("connectedServer"); it != json.end() && it->is_object()) {
      auto server = PersistedConnectedServer::fromJson(*it);
      if (!server.id.empty()) snapshot.connectedServer = std::move(server);
    }
    AppLogger::vpn("Persisted state loaded");
    snapshot.previousStage = storedStage(optionalText(json, "previousVpnState"));
    snapshot.accumulatedConnectionTime =
        std::chrono::milliseconds(optionalInteger(json, "accumulatedConnectionTime").value_or(0));
    return snapshot;
  } catch (...) {
    AppLogger::warning("Failed to load persisted VPN state: " + errorText(std::current_exception()), kVpnPersistenceAdapterCategory);
    return std::nullopt;
  }
}

void VpnPersistenceAdapter::applyConnectionState(VpnRuntimeState& runtime, const VpnPersistedStateSnapshot& snapshot) {
  runtime.connectionState = snapshot.connectionState;
  runtime.stage = snapshot.stage;
  runtime.previousStage = snapshot.previousStage;
  runtime.accumulatedConnectionTime = snapshot.accumulatedConnectionTime;
  runtime.connectedAt = snapshot.connectedAt;
  runtime.lastError = snapshot.lastError;
  // A snapshot whose state and stage are both disconnected does not touch the runtime's server,
  // even if it carries one.
  if (snapshot.connectedServer &&
      (snapshot.connectionState == VpnConnectionState::connected || snapshot.stage == VpnStage::connected))
    runtime.connectedServer = *snapshot.connectedServer;
}

void VpnPersistenceAdapter::saveHasEverConnectedVpn() {
  if (!prefs_.setBool(kHasEverConnectedKey, true))
    AppLogger::warning("Failed to persist VPN connection history: the preference file could not be written",
                       kVpnPersistenceAdapterCategory);
}

bool VpnPersistenceAdapter::loadHasEverConnectedVpn() {
  // A flag that was never stored reads as false, and saveHasEverConnectedVpn writes nothing but
  // true.
  return prefs_.getBool(kHasEverConnectedKey).value_or(false);
}

void VpnPersistenceAdapter::saveMetricsJson(const nlohmann::ordered_json& metrics) {
  (void)prefs_.setString(kMetricsKey, metrics.dump());
}

std::optional<nlohmann::ordered_json> VpnPersistenceAdapter::loadMetricsJson() {
  try {
    return readObject(prefs_, kMetricsKey);
  } catch (...) {
    // Unreadable metrics count as absent and leave no log entry, whereas loadHistoryJson logs an
    // error. In both cases VpnMetricsStore keeps the document it already holds.
    return std::nullopt;
  }
}

void VpnPersistenceAdapter::saveHistoryJson(const nlohmann::ordered_json& history) {
  try {
    write(prefs_, kHistoryKey, history.dump());
  } catch (...) {
    AppLogger::error("Failed to save connection history: " + errorText(std::current_exception()), kVpnPersistenceAdapterCategory);
  }
}

std::optional<nlohmann::ordered_json> VpnPersistenceAdapter::loadHistoryJson() {
  try {
    return readObject(prefs_, kHistoryKey);
  } catch (...) {
    AppLogger::error("Failed to load connection history: " + errorText(std::current_exception()), kVpnPersistenceAdapterCategory);
    return std::nullopt;
  }
}

void VpnPersistenceAdapter::saveServiceConfig(const nlohmann::ordered_json& config) {
  try {
    write(prefs_, kConfigKey, config.dump());
  } catch (...) {
    AppLogger::error("Failed to save service configuration: " + errorText(std::current_exception()), kVpnPersistenceAdapterCategory);
  }
}

nlohmann::ordered_json VpnPersistenceAdapter::loadServiceConfig() {
  try {
    auto stored = readObject(prefs_, kConfigKey);
    // The stored object is returned without merging in the defaults, so readers must cope with
    // missing keys, as configuredPositive does with its fallback.
    if (stored) return *stored;
    auto defaults = defaultServiceConfig();
    // saveServiceConfig catches its own failures, so the defaults are returned even when they
    // could not be stored.
    saveServiceConfig(defaults);
    return defaults;
  } catch (...) {
    AppLogger::error("Failed to load service configuration: " + errorText(std::current_exception()), kVpnPersistenceAdapterCategory);
    // Unreadable text is left in the store; the defaults serve this load and are not written over
    // it.
    return defaultServiceConfig();
  }
}

}  // namespace nelvo
