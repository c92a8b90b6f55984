/*
 * Defines the event hierarchy and the text helpers behind its toString forms. A publisher
 * constructs a concrete event, the bus shares it as a const AppEvent, and subscribers get the
 * concrete class back through its C++ type. Constructors move their arguments into public fields
 * and check nothing, so a field holds exactly what the publisher passed. A new event needs its
 * class, the NELVO_EVENT_TYPE line and a toString definition in the source file.
 */
#pragma once
// Every event that travels on the AppEventBus, declared together. Events are
// values: the publisher sets every field once; subscribers only read them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

// Free-form event metadata and parameters ("any value" per key). Keeps the
// insertion order so text forms read as the publisher wrote them.
using EventMap = nlohmann::ordered_json;
using EventDuration = std::chrono::microseconds;

// Both sign-out cases travel in the same UserSignedOutEvent, so a subscriber has to look at this
// value to tell them apart.
enum class AuthSignOutScope {
  account,  // the account was signed out
  tunnel,   // the tunnel session ended
};
std::string toString(AuthSignOutScope scope);  // "AuthSignOutScope.account"

// Abstract base that lets the bus carry unrelated events through one pointer type. Its virtual
// functions also make typeid and dynamic_cast see the concrete class, which both kinds of
// subscription depend on.
class AppEvent {
 public:
  virtual ~AppEvent() = default;
  // This name is for text only. The bus selects subscribers by C++ type, so changing the string
  // does not change delivery.
  virtual std::string typeName() const = 0;
  // "TypeName(field: value, ...)".
  virtual std::string toString() const = 0;

 protected:
  // Copying is protected so that outside code cannot slice an event down to its base, while
  // concrete events stay copyable. They also keep their implicit move, in which this empty base
  // part is merely copied; publish uses it to move an event into shared storage.
  AppEvent() = default;
  AppEvent(const AppEvent&) = default;
  AppEvent& operator=(const AppEvent&) = default;
};

// Helpers for the text forms of event fields.
namespace event_text {
std::string value(const std::string& v);
std::string value(const char* v);
std::string value(bool v);
std::string value(std::int64_t v);
// Needed beside the 64-bit overload: an int converts equally well to int64_t, double and bool, so
// without an exact match the call would be ambiguous.
std::string value(int v);
std::string value(double v);
std::string value(EventDuration d);  // 0:00:02.500000
std::string value(const EventMap& m);
std::string value(const std::vector<std::string>& list);
std::string value(const std::vector<EventMap>& list);
std::string value(AuthSignOutScope scope);
// Must stay below the other overloads. For standard types such as std::string, the inner call
// finds only the functions declared before this template.
template <typename T>
std::string value(const std::optional<T>& v) {
  return v ? value(*v) : std::string("null");
}
}  // namespace event_text

// Turns the class name into its printed name and declares toString without a body, so an event
// that lacks a definition in the source file fails at link time. The argument should be the
// class's own name, as a different word would compile and print wrongly.
#define NELVO_EVENT_TYPE(Name) \
  std::string typeName() const override { return #Name; } \
  std::string toString() const override;

class NavigationRequestEvent : public AppEvent {
 public:
  // In the initialisers the names inside std::move mean the parameters, not the fields. The
  // default is an empty object rather than JSON null, so an event for "home" prints
  // "NavigationRequestEvent(destination: home, parameters: {})".
  NavigationRequestEvent(std::string destination, EventMap parameters = EventMap::object())
      : destination(std::move(destination)), parameters(std::move(parameters)) {}
  std::string destination;
  EventMap parameters;
  NELVO_EVENT_TYPE(NavigationRequestEvent)
};

// Carries no data: a subscriber learns that something changed and must get the current state
// elsewhere.
class AppNotificationsChangedEvent : public AppEvent {
 public:
  AppNotificationsChangedEvent() = default;
  NELVO_EVENT_TYPE(AppNotificationsChangedEvent)
};

class ServerSelectionRequestEvent : public AppEvent {
 public:
  ServerSelectionRequestEvent(std::string source, EventMap metadata = EventMap::object())
      : source(std::move(source)), metadata(std::move(metadata)) {}
  std::string source;
  EventMap metadata;
  NELVO_EVENT_TYPE(ServerSelectionRequestEvent)
};

class ServerListRefreshRequestEvent : public AppEvent {
 public:
  // forceRefresh has no default, so each publisher has to decide it.
  ServerListRefreshRequestEvent(std::string source, bool forceRefresh, EventMap metadata = EventMap::object())
      : source(std::move(source)), forceRefresh(forceRefresh), metadata(std::move(metadata)) {}
  std::string source;
  bool forceRefresh;
  EventMap metadata;
  NELVO_EVENT_TYPE(ServerListRefreshRequestEvent)
};

class VpnStateChangedEvent : public AppEvent {
 public:
  // Both stages have the same type, so swapped arguments compile; the old stage comes first.
  VpnStateChangedEvent(VpnStage previousState, VpnStage newState, EventMap metadata = EventMap::object())
      : previousState(previousState), newState(newState), metadata(std::move(metadata)) {}
  VpnStage previousState;
  VpnStage newState;
  EventMap metadata;
  NELVO_EVENT_TYPE(VpnStateChangedEvent)
};

class ConnectionMetricsEvent : public AppEvent {
 public:
  // Incoming bytes come first, and the compiler cannot notice a swap. Coarser chrono units convert
  // implicitly and exactly, so std::chrono::seconds(2) is stored as 2,000,000 microseconds.
  ConnectionMetricsEvent(std::int64_t bytesIn, std::int64_t bytesOut, EventDuration duration)
      : bytesIn(bytesIn), bytesOut(bytesOut), duration(duration) {}
  std::int64_t bytesIn;
  std::int64_t bytesOut;
  EventDuration duration;
  NELVO_EVENT_TYPE(ConnectionMetricsEvent)
};

// Carries the list of ids together with an optional note on a single change. When the last two
// arguments are left out, both print as "null".
class FavoritesUpdatedEvent : public AppEvent {
 public:
  FavoritesUpdatedEvent(std::vector<std::string> favoriteServerIds, std::string source,
                        std::optional<std::string> changedServerId = std::nullopt,
                        std::optional<bool> added = std::nullopt)
      : favoriteServerIds(std::move(favoriteServerIds)),
        source(std::move(source)),
        changedServerId(std::move(changedServerId)),
        added(added) {}
  std::vector<std::string> favoriteServerIds;
  std::string source;
  std::optional<std::string> changedServerId;
  // Has three states: true, false, and empty when the publisher gave no direction of change.
  std::optional<bool> added;
  NELVO_EVENT_TYPE(FavoritesUpdatedEvent)
};

class ServerSelectionEvent : public AppEvent {
 public:
  ServerSelectionEvent(std::optional<std::string> from, std::string to, std::string name,
                       std::optional<std::string> countryCode = std::nullopt, EventMap metadata = EventMap::object())
      : from(std::move(from)),
        to(std::move(to)),
        name(std::move(name)),
        countryCode(std::move(countryCode)),
        metadata(std::move(metadata)) {}
  // Empty when the publisher names no previous server, which prints as "null".
  std::optional<std::string> from;
  std::string to;
  std::string name;
  std::optional<std::string> countryCode;
  EventMap metadata;
  NELVO_EVENT_TYPE(ServerSelectionEvent)
};

class ServerListUpdatedEvent : public AppEvent {
 public:
  ServerListUpdatedEvent(std::vector<EventMap> servers, bool isRefresh,
                         std::optional<std::string> source = std::nullopt)
      : servers(std::move(servers)), isRefresh(isRefresh), source(std::move(source)) {}
  // Each record is free-form JSON, so this type guarantees no particular keys; a reader has to
  // check for them.
  std::vector<EventMap> servers;
  bool isRefresh;
  std::optional<std::string> source;
  NELVO_EVENT_TYPE(ServerListUpdatedEvent)
};

class VpnConnectionProgressEvent : public AppEvent {
 public:
  // The order differs from AppEventBus::emitVpnConnectionProgress, which takes serverId second and
  // progress last. Here progress is second and serverId last, and since stage and serverId are
  // both text, check their places when calling.
  VpnConnectionProgressEvent(std::string connectionId, double progress, std::string stage,
                             std::optional<std::string> serverId = std::nullopt)
      : connectionId(std::move(connectionId)),
        progress(progress),
        stage(std::move(stage)),
        serverId(std::move(serverId)) {}
  std::string connectionId;
  double progress;
  std::string stage;
  std::optional<std::string> serverId;
  NELVO_EVENT_TYPE(VpnConnectionProgressEvent)
};

class VpnServerSwitchCompletedEvent : public AppEvent {
 public:
  // Explicit, so that a bare bool never turns into an event by itself.
  explicit VpnServerSwitchCompletedEvent(bool success, std::optional<std::string> error = std::nullopt,
                                         std::optional<std::string> newServerId = std::nullopt,
                                         std::optional<EventDuration> duration = std::nullopt)
      : success(success), error(std::move(error)), newServerId(std::move(newServerId)), duration(duration) {}
  // Nothing ties this flag to error; the two are stored independently.
  bool success;
  std::optional<std::string> error;
  std::optional<std::string> newServerId;
  std::optional<EventDuration> duration;
  NELVO_EVENT_TYPE(VpnServerSwitchCompletedEvent)
};

class VpnServerSwitchStartedEvent : public AppEvent {
 public:
  VpnServerSwitchStartedEvent(std::string from, std::string to, std::string toName)
      : from(std::move(from)), to(std::move(to)), toName(std::move(toName)) {}
  // A plain string, unlike the optional in ServerSelectionEvent, so having no previous server
  // cannot be told from an empty id.
  std::string from;
  std::string to;
  std::string toName;
  NELVO_EVENT_TYPE(VpnServerSwitchStartedEvent)
};

class VpnLeakDetectedEvent : public AppEvent {
 public:
  // The list prints in the given order: "ipv4" and "dns" give "VpnLeakDetectedEvent(leakTypes:
  // [ipv4, dns])", and an empty list gives "[]".
  explicit VpnLeakDetectedEvent(std::vector<std::string> leakTypes) : leakTypes(std::move(leakTypes)) {}
  std::vector<std::string> leakTypes;  // "ipv4", "ipv6", "dns"
  NELVO_EVENT_TYPE(VpnLeakDetectedEvent)
};

class UserSignedOutEvent : public AppEvent {
 public:
  UserSignedOutEvent(AuthSignOutScope scope, std::string source) : scope(scope), source(std::move(source)) {}
  AuthSignOutScope scope;
  std::string source;
  NELVO_EVENT_TYPE(UserSignedOutEvent)
};

class TunnelSessionEstablishedEvent : public AppEvent {
 public:
  // accountId has no default, so a publisher without an account must pass std::nullopt on purpose.
  TunnelSessionEstablishedEvent(std::string source, std::optional<std::int64_t> accountId, bool hasConfigToken)
      : source(std::move(source)), accountId(accountId), hasConfigToken(hasConfigToken) {}
  std::string source;
  std::optional<std::int64_t> accountId;
  // Only the presence of a token is carried, so its value reaches neither subscribers nor the
  // trace through this event.
  bool hasConfigToken;
  NELVO_EVENT_TYPE(TunnelSessionEstablishedEvent)
};

class UserAuthenticatedEvent : public AppEvent {
 public:
  UserAuthenticatedEvent(std::int64_t userId, std::string source) : userId(userId), source(std::move(source)) {}
  std::int64_t userId;
  std::string source;
  NELVO_EVENT_TYPE(UserAuthenticatedEvent)
};

class VpnTunnelSessionExpiredEvent : public AppEvent {
 public:
  // Three flags stand in a row and a swap compiles, so keep to the order wasConnected,
  // isSharedUser, silentReauthSucceeded.
  VpnTunnelSessionExpiredEvent(bool wasConnected, bool isSharedUser, bool silentReauthSucceeded, std::string source)
      : wasConnected(wasConnected),
        isSharedUser(isSharedUser),
        silentReauthSucceeded(silentReauthSucceeded),
        source(std::move(source)) {}
  bool wasConnected;
  bool isSharedUser;
  bool silentReauthSucceeded;
  std::string source;
  NELVO_EVENT_TYPE(VpnTunnelSessionExpiredEvent)
};

class VpnDisconnectionCompletedEvent : public AppEvent {
 public:
  explicit VpnDisconnectionCompletedEvent(bool success, std::optional<std::string> error = std::nullopt,
                                          std::optional<EventDuration> duration = std::nullopt)
      : success(success), error(std::move(error)), duration(duration) {}
  bool success;
  std::optional<std::string> error;
  // Empty means that no duration was given, which differs from a duration of zero: the first
  // prints "null", the second "0:00:00.000000".
  std::optional<EventDuration> duration;
  NELVO_EVENT_TYPE(VpnDisconnectionCompletedEvent)
};

class VpnConnectionCompletedEvent : public AppEvent {
 public:
  // The error comes before the server id and both are optional strings. A success for server "s1"
  // is therefore written (true, std::nullopt, "s1"); leaving out the std::nullopt would store the
  // id as the error.
  explicit VpnConnectionCompletedEvent(bool success, std::optional<std::string> error = std::nullopt,
                                       std::optional<std::string> serverId = std::nullopt,
                                       std::optional<EventDuration> duration = std::nullopt)
      : success(success), error(std::move(error)), serverId(std::move(serverId)), duration(duration) {}
  bool success;
  std::optional<std::string> error;
  std::optional<std::string> serverId;
  std::optional<EventDuration> duration;
  NELVO_EVENT_TYPE(VpnConnectionCompletedEvent)
};

class VpnConnectionStartedEvent : public AppEvent {
 public:
  // serverName may be empty but has to be passed, because the required flowType follows it.
  VpnConnectionStartedEvent(std::string serverId, std::optional<std::string> serverName, std::string flowType)
      : serverId(std::move(serverId)), serverName(std::move(serverName)), flowType(std::move(flowType)) {}
  std::string serverId;
  std::optional<std::string> serverName;
  std::string flowType;
  NELVO_EVENT_TYPE(VpnConnectionStartedEvent)
};

// Shares only actionType with ActionCompletedEvent. There is no id per run, so two overlapping
// actions of one type cannot be matched to their completions by these fields alone.
class ActionStartedEvent : public AppEvent {
 public:
  ActionStartedEvent(std::string actionType, EventMap metadata = EventMap::object())
      : actionType(std::move(actionType)), metadata(std::move(metadata)) {}
  std::string actionType;
  EventMap metadata;
  NELVO_EVENT_TYPE(ActionStartedEvent)
};

class ActionCompletedEvent : public AppEvent {
 public:
  // Unlike the VPN completion events, this one requires a duration, and error must be passed even
  // on success.
  ActionCompletedEvent(std::string actionType, bool success, std::optional<std::string> error,
                       EventDuration duration)
      : actionType(std::move(actionType)), success(success), error(std::move(error)), duration(duration) {}
  std::string actionType;
  bool success;
  std::optional<std::string> error;
  EventDuration duration;
  NELVO_EVENT_TYPE(ActionCompletedEvent)
};

#undef NELVO_EVENT_TYPE

}  // namespace nelvo
