/*
 * Classifies connect failures, demotes the server locally and reports it to the feedback endpoint.
 * A failure is read from its exception or text, and an unreachable or timeout verdict is dropped
 * unless the kernel has a route to the server that avoids the tunnel device. What remains is
 * remembered by id for the life of the process, passed to the store and the server manager as a
 * demotion, and sent by a spawned request. The failed ids, the removal callback and the
 * pending-notice flag are shared by all instances.
 */
#include "core/services/vpn/catalog_feedback_api_service.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/http/nelvo_api.h"
#include "core/managers/server_manager.h"
#include "core/http/sanctum_api_client.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

CatalogFeedbackApiService::RemovedNoticeCallback CatalogFeedbackApiService::onCatalogServerRemoved;
bool CatalogFeedbackApiService::catalogRemovedNoticePending = false;

namespace {

constexpr const char* kCatalogFeedbackApiServiceCategory = "vpn";

// Allocated once and not freed, so the set stays usable while other static objects are destroyed
// at exit.
std::set<std::string>& sessionFailedIds() {
  static auto* ids = new std::set<std::string>();
  return *ids;
}

// What a failure's text says about the server, first match wins.
enum class Evidence { none, authFailed, catalogueRemoved, unreachable, timeout };

Evidence evidenceOfText(const std::string& text) {
  // The text is lowered once, so the patterns below must be lower case. Their order decides mixed
  // texts: "auth_failed after timeout" gives authFailed.
  const std::string t = text::lower(text);
  if (text::contains(t, "auth_failed") || text::contains(t, "authentication failed")) return Evidence::authFailed;
  if (text::contains(t, "not_found") || text::contains(t, "has no config") || text::contains(t, "server not found"))
    return Evidence::catalogueRemoved;
  if (text::contains(t, "unreachable")) return Evidence::unreachable;
  if (text::contains(t, "timeout")) return Evidence::timeout;
  return Evidence::none;
}

// The fallback text counts only when there is no exception. An exception that matches nothing
// gives none, even if the fallback text would have matched.
Evidence evidenceOf(const std::exception_ptr& error, const std::optional<std::string>& fallbackText) {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const SessionLeaseConnectException& e) {
      // The typed lease result is asked before the wording. If it does not mean an unavailable
      // server, control leaves the handler and the text is still examined.
      if (SessionLeaseCoordinator::isCatalogServerUnavailable(e.result())) return Evidence::catalogueRemoved;
    } catch (...) {
      // Other failures are read from their text below.
    }
    return evidenceOfText(errorText(error));
  }
  return fallbackText ? evidenceOfText(*fallbackText) : Evidence::none;
}

std::optional<std::string> reasonOf(Evidence evidence) {
  switch (evidence) {
    case Evidence::authFailed:
      return "auth_failed";
    case Evidence::catalogueRemoved:
    // A removed server is reported under the same word as an unreachable one. Code that must tell
    // them apart, such as the route test in reportFailureFireAndForget(), has to look at the
    // Evidence value instead.
    case Evidence::unreachable:
      return "unreachable";
    case Evidence::timeout:
      return "timeout";
    case Evidence::none:
      break;
  }
  return std::nullopt;
}

// Folds unset, empty and blank input into nullopt, so callers need to test only for presence.
std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

CatalogFeedbackApiService::CatalogFeedbackApiService(StableDeviceId& deviceId, const AccountTokenSource& account,
                                                     ServerListStore& store, ServerManager& serverManager,
                                                     std::shared_ptr<platform::HttpClient> http)
    : deviceId_(deviceId),
      account_(account),
      store_(store),
      serverManager_(serverManager),
      http_(http ? std::move(http) : std::make_shared<platform::HttpClient>()),
      routeCheck_(&CatalogFeedbackApiService::hasRouteOutsideTunnel) {}

std::optional<std::string> CatalogFeedbackApiService::reasonFromError(const std::exception_ptr& error) {
  return reasonOf(evidenceOf(error, std::nullopt));
}

std::optional<std::string> CatalogFeedbackApiService::reasonFromErrorText(const std::string& text) {
  return reasonOf(evidenceOfText(text));
}

// Classification, route test and local demotion happen before this returns; only the request runs
// detached. A failure without a recognised reason, or with neither id nor stable key, is dropped.
void CatalogFeedbackApiService::reportFailureFireAndForget(const std::exception_ptr& error,
                                                           const std::optional<std::string>& errorText,
                                                           std::optional<std::string> serverId,
                                                           std::optional<std::string> stableKey) {
  const Evidence evidence = evidenceOf(error, errorText);
  const auto reason = reasonOf(evidence);
  if (!reason) return;
  const auto id = nonEmptyTrimmed(serverId);
  const auto key = nonEmptyTrimmed(stableKey);
  if (!id && !key) return;
  // With the client's own network down, any server looks unreachable or times out, so these two
  // verdicts need a route as support. The test looks the server up by id: a failure that has only
  // a stable key passes an empty id, gets false and is skipped.
  if ((evidence == Evidence::unreachable || evidence == Evidence::timeout) &&
      !serverReachableOutsideTunnel(id.value_or(""))) {
    AppLogger::info("Catalog feedback skipped (" + *reason + "): no route to server " + id.value_or("-") +
                        " outside the tunnel",
                    kCatalogFeedbackApiServiceCategory);
    return;
  }
  // The local set is keyed by id, so an authentication failure known only by its stable key is
  // reported but demotes nothing.
  if (id) rememberSessionFailure(*id);
  // The lambda captures nothing on purpose: parameters are moved into the coroutine's frame, while
  // captures would die with the temporary lambda as soon as this statement ends.
  platform::spawn([](CatalogFeedbackApiService* self, std::string r, std::optional<std::string> i,
                     std::optional<std::string> k) -> platform::Task<void> {
    bool sent = co_await self->reportFailure(std::move(r), std::move(i), std::move(k));
    (void)sent;
  }(this, *reason, id, key));
}

platform::Task<bool> CatalogFeedbackApiService::reportFailure(std::string reason, std::optional<std::string> serverId,
                                                              std::optional<std::string> stableKey) {
  // Taken before the first await; after each one it tells whether members may still be used.
  const platform::AliveToken alive = alive_.token();
  const std::string reportKey = serverId.value_or("") + "|" + stableKey.value_or("") + "|" + reason;
  const platform::Millis now = platform::Clock::current().monotonicNow();
  // The key is stored only after a successful send, so a failed report may be repeated at once.
  // Only the latest report is remembered: A, B, A inside the window sends three times.
  if (lastReportKey_ == reportKey && lastReportTime_ && now - *lastReportTime_ < kRepeatWindow) co_return false;

  auto device = co_await platform::attempt(deviceId_.resolve());
  if (alive.expired()) co_return false;
  if (!device) {
    AppLogger::warning("Catalog feedback error: " + errorText(device.error()), kCatalogFeedbackApiServiceCategory);
    co_return false;
  }
  nlohmann::ordered_json body;
  body["reason"] = reason;
  // An empty device id is merely left out of the body, whereas a failed lookup has already ended
  // the report above.
  if (!device.value().empty()) body["device_id"] = device.value();
  const std::string id = text::trim(serverId.value_or(""));
  const auto numericId = text::parseInt64(id);
  // The id "42" is sent as server_id 42; zero, negative and non-numeric ids are not sent as
  // server_id. An id with a bar, such as "host|part", serves as the stable key if none was given.
  if (numericId && *numericId > 0) body["server_id"] = *numericId;
  const std::string key = text::trim(stableKey.value_or(""));
  if (!key.empty()) {
    body["stable_key"] = key;
  } else if (text::contains(id, "|")) {
    body["stable_key"] = id;
  }
  // Reached, for example, with the id "abc" and no key: nothing would name the server, so no
  // request is made.
  if (!body.contains("server_id") && !body.contains("stable_key")) co_return false;

  ApiCall call("POST", "/vpn/servers/feedback");
  call.jsonBody(body);
  const auto token = account_.currentToken();
  // Without a token the report still goes out, just without a bearer.
  if (token && !token->empty()) call.withBearer(*token);
  call.timeout = kReportLimit;
  NelvoApi api(std::nullopt, http_);
  platform::Task<ApiResponse> sending = api.send(std::move(call));
  // The call carries the limit itself, and the outer timeout bounds the whole send task. attempt()
  // turns a thrown failure into a value that can be logged.
  auto answered = co_await platform::attempt(platform::withTimeout(std::move(sending), kReportLimit));
  if (!answered) {
    AppLogger::warning("Catalog feedback error: " + errorText(answered.error()), kCatalogFeedbackApiServiceCategory);
    co_return false;
  }
  const ApiResponse& answer = answered.value();
  if (!answer.answered) {
    const std::string why = answer.error && answer.error->message ? *answer.error->message : "no answer";
    AppLogger::warning("Catalog feedback error: " + why, kCatalogFeedbackApiServiceCategory);
    co_return false;
  }
  if (answer.status() < 200 || answer.status() > 299) {
    AppLogger::warning("Catalog feedback HTTP " + std::to_string(answer.status()), kCatalogFeedbackApiServiceCategory);
    co_return false;
  }
  // The report has been delivered, so the result is true even though the repeat guard can no
  // longer be written.
  if (alive.expired()) co_return true;
  lastReportKey_ = reportKey;
  // The clock is read again so that the repeat window starts at delivery, not before the device
  // lookup and the request.
  lastReportTime_ = platform::Clock::current().monotonicNow();
  co_return true;
}

// True only when the id is new to the failed set. A known id is not demoted again, but it can
// still raise the notice if a dialog is wanted, a callback is set and no notice is pending.
bool CatalogFeedbackApiService::rememberSessionFailure(const std::string& serverId, bool presentDialog) {
  const std::string id = text::trim(serverId);
  if (id.empty()) return false;
  auto& failed = sessionFailedIds();
  if (failed.insert(id).second) {
    // Read before demoteLocally() touches the store, so the notice describes the server as it was
    // listed.
    const auto label = _labelForServer(id);
    store_.demoteLocally(id);
    platform::spawn(serverManager_.applyLocalDemotion(id));
    if (presentDialog && onCatalogServerRemoved) notifyServerRemoved(id, label);
    return true;
  }
  if (presentDialog && onCatalogServerRemoved && !catalogRemovedNoticePending)
    notifyServerRemoved(id, _labelForServer(id));
  return false;
}

void CatalogFeedbackApiService::notifyServerRemoved(const std::string& serverId,
                                                    const std::optional<std::string>& serverLabel) {
  // Set before the callback runs, so a nested rememberSessionFailure() for a known id does not
  // raise a second notice.
  catalogRemovedNoticePending = true;
  if (onCatalogServerRemoved) {
    auto callback = onCatalogServerRemoved;  // the slot may be refilled by the call
    callback(serverId, serverLabel);
  }
}

bool CatalogFeedbackApiService::isSessionFailed(const std::string& serverId) {
  // Trimmed as in rememberSessionFailure(), so " 42 " and "42" are the same server.
  const std::string id = text::trim(serverId);
  return !id.empty() && sessionFailedIds().count(id) > 0;
}

// An alias that contains a bar is the key itself, with its case kept. Otherwise both parts are
// required and only the first is lowered: "Node-A" and "Abc" give "node-a|Abc".
std::optional<std::string> CatalogFeedbackApiService::catalogStableKey(const std::string& alias,
                                                                      const std::string& firstPart,
                                                                      const std::string& secondPart) {
  const std::string a = text::trim(alias);
  if (text::contains(a, "|")) return a;
  const std::string first = text::trim(firstPart);
  const std::string second = text::trim(secondPart);
  if (first.empty() || second.empty()) return std::nullopt;
  return text::lower(first) + "|" + second;
}

std::optional<std::string> CatalogFeedbackApiService::catalogStableKeyForServer(const Server& server) {
  return catalogStableKey(server.alias, server.hostname.value_or(""), server.ipAddress.value_or(""));
}

std::optional<std::string> CatalogFeedbackApiService::_labelForServer(const std::string& serverId) const {
  auto& store = store_;
  VpnServerRow row;
  for (const auto& candidate : store.servers()) {
    if (candidate && candidate->id == serverId) {
      row = candidate;
      break;
    }
  }
  // The selected server is the second place to look, for an id that the list does not hold.
  if (!row && store.selected() && store.selected()->id == serverId) row = store.selected();
  if (!row) return std::nullopt;
  const std::string city = text::trim(row->city.value_or(""));
  const std::string country = text::trim(row->country);
  const std::string name = text::trim(row->name);
  // City "Berlin" in country "Germany" reads "Germany · Berlin"; without a country the city stands
  // alone.
  if (!city.empty()) return country.empty() ? city : country + " \u00B7 " + city;
  // A name that only repeats the country, such as "germany" beside "Germany", is passed over in
  // favour of the country's own spelling.
  if (!name.empty() && text::lower(name) != text::lower(country)) return name;
  if (!country.empty()) return country;
  return std::nullopt;
}

// The first field that holds a literal IP address decides, ipAddress before hostname. Host names
// are passed over, so no DNS lookup takes place. An unknown server, or one without a literal
// address, counts as not reachable.
bool CatalogFeedbackApiService::serverReachableOutsideTunnel(const std::string& serverId) const {
  if (serverId.empty()) return false;
  VpnServerRow row = store_.serverById(serverId);
  if (!row) return false;
  for (const auto& address : {row->ipAddress, row->hostname}) {
    if (!address) continue;
    const std::string a = text::trim(*address);
    in6_addr probe6{};
    in_addr probe4{};
    if (inet_pton(AF_INET, a.c_str(), &probe4) == 1 || inet_pton(AF_INET6, a.c_str(), &probe6) == 1)
      return routeCheck_ && routeCheck_(a);
  }
  return false;
}

// Finds the local address the kernel would send from, then the interface that owns it. The result
// is false for text that is no IP address, for a missing route and for a route through the tunnel
// device.
bool CatalogFeedbackApiService::hasRouteOutsideTunnel(const std::string& address) {
  sockaddr_storage target{};
  socklen_t length = 0;
  const std::string a = text::trim(address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
  if (inet_pton(AF_INET, a.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(9);
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(9);
    length = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  // A datagram socket's connect asks the kernel for the route and sends
  // nothing; the source address it picks names the outgoing device.
  const int fd = socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage local{};
  socklen_t localLength = sizeof(local);
  const bool routed = connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0 &&
                      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
  close(fd);
  if (!routed) return false;
  ifaddrs* interfaces = nullptr;
  // If the interfaces cannot be listed, the route found above is taken to lie outside the tunnel.
  if (getifaddrs(&interfaces) != 0) return true;
  bool throughTunnel = false;
  for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
    // An interface may come without an address, so the pointer is tested before its family is
    // read. Equal families also make the casts below valid.
    if (!i->ifa_addr || i->ifa_addr->sa_family != local.ss_family || !i->ifa_name) continue;
    bool same = false;
    if (local.ss_family == AF_INET) {
      same = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
             reinterpret_cast<sockaddr_in*>(&local)->sin_addr.s_addr;
    } else {
      same = std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                         &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    // The scan goes on after a match, so an address held by several interfaces counts as tunnelled
    // if one of them is the tunnel device.
    if (same && std::string(i->ifa_name) == VexaOpenVpnConfigSetup::kTunnelDevice) throughTunnel = true;
  }
  freeifaddrs(interfaces);
  return !throughTunnel;
}

// Clears the process-wide state that would otherwise carry over from one test to the next. The
// repeat guard of reportFailure() is not touched.
void CatalogFeedbackApiService::resetForTesting() {
  sessionFailedIds().clear();
  onCatalogServerRemoved = nullptr;
  catalogRemovedNoticePending = false;
}

}  // namespace nelvo
