/*
 * Builds the one-line text form of each event, which the bus uses when it traces a publish. Each
 * toString with fields starts a TextForm with the type name, appends name and value pairs in a
 * fixed order and closes it with str. The value overloads turn a field into text according to its
 * static type, and JSON fields go through the recursive jsonValue. The result is meant for
 * reading: strings are neither quoted nor escaped, so it cannot be parsed back.
 */
#include "core/events/app_events.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace nelvo {

// Anything other than account takes the tunnel text, so a further enumerator needs its own branch
// here.
std::string toString(AuthSignOutScope scope) {
  return scope == AuthSignOutScope::account ? "AuthSignOutScope.account" : "AuthSignOutScope.tunnel";
}

namespace event_text {

std::string value(const std::string& v) { return v; }
// Without this overload a string literal would go to value(bool), because pointer to bool is a
// standard conversion and beats the conversion to std::string. The null check is needed since a
// std::string must not be built from a null pointer.
std::string value(const char* v) { return v ? v : "null"; }
std::string value(bool v) { return v ? "true" : "false"; }
std::string value(std::int64_t v) { return std::to_string(v); }
std::string value(int v) { return std::to_string(v); }

std::string value(double v) {
  char buf[64];
  // Writes the shortest digits that read back as the same double, without a terminating zero, so
  // the string is cut at res.ptr. The n in the search set below keeps "inf" and "nan" from gaining
  // ".0".
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, res.ptr);
  // Whole numbers keep a fractional part ("1.0"), as real numbers print.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

// Prints hours without padding or upper limit, then two-digit minutes and seconds and six-digit
// microseconds. For -90 seconds the sign is set aside, 90,000,000 gives 0 hours, 1 minute and 90 %
// 60 = 30 seconds, and the text is "-0:01:30.000000".
std::string value(EventDuration d) {
  std::int64_t us = d.count();
  std::string sign;
  // Division and remainder of a negative count would give negative parts, each printing its own
  // minus sign, so the sign is taken off first.
  if (us < 0) {
    sign = "-";
    us = -us;
  }
  const std::int64_t hours = us / 3'600'000'000LL;
  const std::int64_t minutes = (us / 60'000'000LL) % 60;
  const std::int64_t seconds = (us / 1'000'000LL) % 60;
  const std::int64_t micros = us % 1'000'000LL;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%06" PRId64, sign.c_str(), hours,
                minutes, seconds, micros);
  return buf;
}

// Walks the JSON tree depth first and keeps the key order of the map. An object with a = [1, 2.0]
// and b = null becomes "{a: [1, 2.0], b: null}".
static std::string jsonValue(const EventMap& v) {
  if (v.is_null()) return "null";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Must come before is_number, which is also true for floats; this way they print like plain
  // double fields.
  if (v.is_number_float()) return value(v.get<double>());
  // Only integers are left here, and dump prints signed and unsigned ones without forcing them
  // into one type.
  if (v.is_number()) return v.dump();
  if (v.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      out += jsonValue(e);
    }
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += it.key() + ": " + jsonValue(it.value());
    }
    return out + "}";
  }
  // Reached only by kinds that no test above matches, such as binary values.
  return v.dump();
}

std::string value(const EventMap& m) { return jsonValue(m); }

std::string value(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += list[i];
  }
  return out + "]";
}

std::string value(const std::vector<EventMap>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += jsonValue(list[i]);
  }
  return out + "]";
}

std::string value(AuthSignOutScope scope) { return nelvo::toString(scope); }

}  // namespace event_text

namespace {
using event_text::value;

// Builds "Name(a: x, b: y)" from name/value pairs.
class TextForm {
 public:
  // The parenthesis stays open until str adds the closing one.
  explicit TextForm(std::string name) : out_(std::move(name) + "(") {}
  // Overload resolution on T picks the value function, and an empty optional prints as "null". The
  // using declaration above is required, because argument-dependent lookup on standard types would
  // not search event_text.
  template <typename T>
  TextForm& field(const char* name, const T& v) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value(v);
    return *this;
  }
  // Takes text that is already formatted, for fields whose printed form differs from what value
  // would give.
  TextForm& raw(const char* name, const std::string& text) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += text;
    return *this;
  }
  // Works on a copy of the text, so the form itself stays open.
  std::string str() const { return out_ + ")"; }

 private:
  std::string out_;
  bool first_ = true;
};
}  // namespace

std::string NavigationRequestEvent::toString() const {
  return TextForm(typeName()).field("destination", destination).field("parameters", parameters).str();
}

std::string AppNotificationsChangedEvent::toString() const { return "AppNotificationsChangedEvent()"; }

std::string ServerSelectionRequestEvent::toString() const {
  return TextForm(typeName()).field("source", source).field("metadata", metadata).str();
}

std::string ServerListRefreshRequestEvent::toString() const {
  return TextForm(typeName())
      .field("source", source)
      .field("forceRefresh", forceRefresh)
      .field("metadata", metadata)
      .str();
}

// There is no value overload for VpnStage, so both stages are turned into words before they reach
// field.
std::string VpnStateChangedEvent::toString() const {
  return TextForm(typeName())
      .field("previousState", vpnStageWord(previousState))
      .field("newState", vpnStageWord(newState))
      .field("metadata", metadata)
      .str();
}

std::string ConnectionMetricsEvent::toString() const {
  // The duration prints as whole seconds (truncated) followed directly by "s".
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // A duration of 2,900,000 microseconds gives "2s"; passing it to field would give
  // "0:00:02.900000".
  return TextForm(typeName())
      .field("bytesIn", bytesIn)
      .field("bytesOut", bytesOut)
      .raw("duration", std::to_string(secs) + "s")
      .str();
}

std::string FavoritesUpdatedEvent::toString() const {
  // A size_t converts equally well to several value overloads, which makes the call ambiguous, so
  // the count goes through raw.
  return TextForm(typeName())
      .raw("count", std::to_string(favoriteServerIds.size()))
      .field("changedServerId", changedServerId)
      .field("added", added)
      .field("source", source)
      .str();
}

// countryCode and metadata are carried by the event but left out of this text.
std::string ServerSelectionEvent::toString() const {
  return TextForm(typeName()).field("from", from).field("to", to).field("name", name).str();
}

// Prints the number of servers, not their records.
std::string ServerListUpdatedEvent::toString() const {
  return TextForm(typeName())
      .raw("serverCount", std::to_string(servers.size()))
      .field("isRefresh", isRefresh)
      .field("source", source)
      .str();
}

std::string VpnConnectionProgressEvent::toString() const {
  return TextForm(typeName())
      .field("connectionId", connectionId)
      .field("progress", progress)
      .field("stage", stage)
      .field("serverId", serverId)
      .str();
}

std::string VpnServerSwitchCompletedEvent::toString() const {
  return TextForm(typeName())
      .field("success", success)
      .field("error", error)
      .field("newServerId", newServerId)
      .field("duration", duration)
      .str();
}

std::string VpnServerSwitchStartedEvent::toString() const {
  return TextForm(typeName()).field("from", from).field("to", to).field("toName", toName).str();
}

std::string VpnLeakDetectedEvent::toString() const {
  return TextForm(typeName()).field("leakTypes", leakTypes).str();
}

std::string UserSignedOutEvent::toString() const {
  return TextForm(typeName()).field("scope", scope).field("source", source).str();
}

std::string TunnelSessionEstablishedEvent::toString() const {
  return TextForm(typeName())
      .field("source", source)
      .field("accountId", accountId)
      .field("hasConfigToken", hasConfigToken)
      .str();
}

std::string UserAuthenticatedEvent::toString() const {
  return TextForm(typeName()).field("userId", userId).field("source", source).str();
}

std::string VpnTunnelSessionExpiredEvent::toString() const {
  return TextForm(typeName())
      .field("wasConnected", wasConnected)
      .field("isSharedUser", isSharedUser)
      .field("silentReauthSucceeded", silentReauthSucceeded)
      .field("source", source)
      .str();
}

std::string VpnDisconnectionCompletedEvent::toString() const {
  return TextForm(typeName()).field("success", success).field("error", error).field("duration", duration).str();
}

std::string VpnConnectionCompletedEvent::toString() const {
  return TextForm(typeName())
      .field("success", success)
      .field("error", error)
      .field("serverId", serverId)
      .field("duration", duration)
      .str();
}

std::string VpnConnectionStartedEvent::toString() const {
  return TextForm(typeName())
      .field("serverId", serverId)
      .field("serverName", serverName)
      .field("flowType", flowType)
      .str();
}

std::string ActionStartedEvent::toString() const {
  return TextForm(typeName()).field("actionType", actionType).field("metadata", metadata).str();
}

std::string ActionCompletedEvent::toString() const {
  return TextForm(typeName())
      .field("actionType", actionType)
      .field("success", success)
      .field("error", error)
      .field("duration", duration)
      .str();
}

}  // namespace nelvo
