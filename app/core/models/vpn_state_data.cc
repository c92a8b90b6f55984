/*
 * Takes a copy of the runtime state and turns that copy into JSON. The snapshot does not follow
 * later changes of the runtime state, so a reader needs a fresh one to see them. Absent values are
 * written as null rather than left out, so the object has the same keys in the same order each
 * time.
 */
#include "core/models/vpn_state_data.h"

#include "core/services/cache/cache_models.h"
#include "core/services/vpn/vpn_runtime_state.h"

namespace nelvo {

namespace {
nlohmann::ordered_json stateOrNull(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json timeOrNull(const std::optional<WallTime>& t) {
  return t ? nlohmann::ordered_json(CacheTimes::toLocalIso(*t)) : nlohmann::ordered_json(nullptr);
}
}  // namespace

VpnStateData VpnStateData::of(const VpnRuntimeState& runtime) {
  VpnStateData d;
  d.state = runtime.connectionState;
  if (runtime.connectedServer) {
    d.serverName = runtime.connectedServer->name;
    d.serverId = runtime.connectedServer->id;
  }
  d.connectedAt = runtime.connectedAt;
  d.lastError = runtime.lastError;
  d.lastConfig = runtime.lastConfig;
  d.accumulatedConnectionTime = runtime.accumulatedConnectionTime;
  // The session start is the connection time itself, so both fields are equal, or both absent, in
  // a fresh snapshot.
  d.sessionStartTime = runtime.connectedAt;
  return d;
}

nlohmann::ordered_json VpnStateData::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = indexOf(state);
  j["serverName"] = stateOrNull(serverName);
  j["serverId"] = stateOrNull(serverId);
  j["connectedAt"] = timeOrNull(connectedAt);
  j["lastError"] = stateOrNull(lastError);
  j["lastConfig"] = lastConfig ? lastConfig->toJson() : nlohmann::ordered_json(nullptr);
  // Microseconds become whole milliseconds and the rest is dropped: 1,500,900 is written as 1500.
  j["accumulatedConnectionTime"] = accumulatedConnectionTime.count() / 1000;
  j["sessionStartTime"] = timeOrNull(sessionStartTime);
  return j;
}

}  // namespace nelvo
