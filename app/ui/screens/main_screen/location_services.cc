/*
 * Decides what the main screen says about the user's place: the server's country while the tunnel
 * is up, the target while a switch runs, or a looked-up location otherwise. Connection changes,
 * switch and selection events, the location stream and finished lookups are turned into a record
 * of ip, city, country and code, which updateLocationDisplay localises and hands to the provider.
 * A process-wide cache keeps the last real place for a disconnect by the user. Listeners start in
 * the constructor and end in dispose; frame callbacks and the lookup rely on an alive token.
 */
#include "ui/screens/main_screen/location_services.h"

#include <gtkmm/widget.h>

#include <exception>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/location/location_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/country_utils.h"
#include "core/utils/l10n_x.h"
#include "core/utils/log_redaction.h"
#include "core/utils/text_encoding_utils.h"
#include "core/utils/text_utils.h"
#include "core/models/server.h"
#include "l10n/app_localizations.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/ui/frame_callbacks.h"

namespace nelvo {

namespace {

constexpr const char* kLocationServicesCategory = "location";

// The placeholder words of the records; the localiser turns them into texts.
constexpr const char* kDetecting = "Detecting...";
constexpr const char* kConnecting = "Connecting...";
constexpr const char* kProtected = "Protected";
constexpr const char* kUnknown = "Unknown";
constexpr const char* kUnknownLocation = "Unknown Location";
constexpr const char* kVpnServer = "VPN Server";
constexpr const char* kVpnConnected = "VPN Connected";
constexpr const char* kCheckConnection = "Check connection";
constexpr const char* kUnableToDetect = "Unable to detect";
// The trailing space belongs to the prefix, so cutting it off leaves the bare country name.
constexpr const char* kConnectingToPrefix = "Connecting to ";

// The last real place shown without a tunnel. The label is already localised, while the ip is kept
// in its raw form. An empty label means that nothing has been saved yet.
struct Cache {
  std::string label;
  std::string ip;
  std::string code;
};
// Shared by all instances, so a label survives the screen being rebuilt. The object is never
// freed, which keeps the reference from cachedUserLocation valid even during static destruction at
// exit.
Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}

// The four keys written here are the ones updateLocationDisplay reads back, so a renamed key must
// change in both places.
LocationServices::LocationRecord makeRecord(std::string ip, std::string city, std::string country, std::string code) {
  return {{"ip", std::move(ip)}, {"city", std::move(city)}, {"country", std::move(country)},
          {"countryCode", std::move(code)}};
}
// The code "XX" stands for no known country and leads to an empty flag URL.
LocationServices::LocationRecord detectingRecord() { return makeRecord(kDetecting, "", kDetecting, "XX"); }
LocationServices::LocationRecord connectingRecord() { return makeRecord(kConnecting, "", kConnecting, "XX"); }
// Shown when a tunnel is up but no server, id or name can be found for it.
LocationServices::LocationRecord vpnFallbackRecord() { return makeRecord(kProtected, kVpnServer, kVpnConnected, "XX"); }
LocationServices::LocationRecord failureRecord() {
  return makeRecord(kUnableToDetect, kUnknown, kCheckConnection, "XX");
}

// The fallback replaces a missing key, not an empty value: a record with ip "" gives "", whatever
// the fallback.
std::string valueOf(const std::map<std::string, std::string>& m, const char* key, const char* fallback = "") {
  const auto it = m.find(key);
  return it != m.end() ? it->second : std::string(fallback);
}

// The text form of a broadcast map for the log; its values come from outside.
std::string describe(const std::map<std::string, std::string>& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) {
    if (out.size() > 1) out += ", ";
    out += k + ": " + LogRedaction::escapeControlCharacters(v);
  }
  return out + "}";
}

}  // namespace

// The readings in `vpn` may be left empty, as each is tested before it is called. `deferredUpdate`
// must be callable, because it is invoked without a test. The locks, widget and provider are held
// by reference and have to outlive this object.
LocationServices::LocationServices(UnifiedLockService& locks, Gtk::Widget& context, MainScreenStateProvider& provider,
                                   VpnReadings vpn, DeferredUpdate deferredUpdate)
    : locks_(locks),
      context_(context),
      provider_(provider),
      vpn_(std::move(vpn)),
      deferredUpdate_(std::move(deferredUpdate)),
      currentLocation_(makeRecord(kDetecting, kUnknown, kUnknownLocation, "XX")) {
  // Ready first: the first frame's callbacks run in the order they are
  // added, and the state listener's first look (added below) must find the
  // display ready, or its record would be held back a frame and could land
  // after a fast answer.
  afterNextFrame([this] {
    // Set before the coroutine is spawned, because its first part may show a server at once and
    // would otherwise be put off by another frame.
    ready_ = true;
    platform::spawn(waitForVpnInitializationAndRestoreCache());
  });
  initLocationListener();
  initVpnStateListener();
  initSwitchEventSubscriptions();
}

// The token goes first, so that frame callbacks and suspended coroutines find it expired instead
// of reaching into a destroyed object.
LocationServices::~LocationServices() {
  alive_.reset();
  dispose();
}

// The subscriptions and the refetch timer capture a plain `this` with no token, so they have to be
// cancelled before the object goes away.
void LocationServices::dispose() {
  locationSubscription_.cancel();
  vpnStateSubscription_.cancel();
  switchStartedSubscription_.cancel();
  switchCompletedSubscription_.cancel();
  selectionSubscription_.cancel();
  refetch_.cancel();
}

// Builds the usual deferred update: the change runs after a frame of `screen`, followed by the
// provider's notification, so listeners read the new values. The screen's token is tested when the
// update is requested and guards the callback again after the frame. The provider is kept as a raw
// pointer and must live at least as long as the screen.
LocationServices::DeferredUpdate LocationServices::deferredUpdateFor(Gtk::Widget& screen,
                                                                   MainScreenStateProvider& provider) {
  platform::AliveToken screenAlive = platform::aliveTokenOf(screen);
  Gtk::Widget* widget = &screen;
  MainScreenStateProvider* notified = &provider;
  return [screenAlive, widget, notified](std::function<void()> change) {
    if (screenAlive.expired()) return;
    platform::addPostFrameCallback(*widget, platform::guard(screenAlive, [change = std::move(change), notified] {
                                     change();
                                     notified->notifyListeners();
                                   }));
  };
}

// Returns a reference into the live cache, so its text changes with the next save; copy it to keep
// a value.
const std::string& LocationServices::cachedUserLocation() { return cache().label; }

void LocationServices::clearCacheForTesting() { cache() = Cache{}; }

// The guard drops the callback if this object is gone by the time the frame has been drawn.
void LocationServices::afterNextFrame(std::function<void()> callback) {
  platform::addPostFrameCallback(context_, platform::guard(alive_.token(), std::move(callback)));
}

// ---------------------------------------------------------------------------
// Readings.

VpnConnectionState LocationServices::state() const {
  return AppServices::current().connectionStateStore().snapshot().connectionState;
}

// Either source is enough: the store is asked first, then the injected reading. A missing or
// throwing reading counts as not connected.
bool LocationServices::isConnected() const {
  if (state() == VpnConnectionState::connected) return true;
  try {
    return vpn_.connectionState && vpn_.connectionState() == VpnConnectionState::connected;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> LocationServices::lastOrigin() const {
  return vpn_.lastOrigin ? vpn_.lastOrigin() : std::nullopt;
}

bool LocationServices::userOrigin() const {
  const auto origin = lastOrigin();
  return origin && (*origin == "user" || *origin == "user_cancel");
}

// The target chosen in the interface comes first, then the one of the running switch, then the one
// announced by an event. The first id found wins.
std::optional<std::string> LocationServices::pendingTargetServerId() const {
  const ServerSwitchStateStore& switches = AppServices::current().switchStateStore();
  if (switches.uiTargetServerId()) return switches.uiTargetServerId();
  if (vpn_.switchTargetServerId) {
    if (auto target = vpn_.switchTargetServerId()) return target;
  }
  return switches.eventTargetServerId();
}

// Each reading takes a fresh snapshot when called, so the values follow the store instead of
// freezing at this moment. The store is captured by pointer and must outlive the returned
// readings.
LocationServices::VpnReadings LocationServices::readingsOf(const VpnConnectionStateStore& store) {
  const VpnConnectionStateStore* s = &store;
  VpnReadings r;
  r.connectionState = [s] { return s->snapshot().connectionState; };
  r.connectedServer = [s]() -> std::optional<Server> { return s->snapshot().connectedServer; };
  r.lastOrigin = [s]() -> std::optional<std::string> { return s->snapshot().lastDisconnectOrigin; };
  r.currentServerId = [s]() -> std::optional<std::string> {
    const auto& server = s->snapshot().connectedServer;
    return server ? std::optional<std::string>(server->id) : std::nullopt;
  };
  r.currentServerName = [s]() -> std::optional<std::string> {
    const auto& server = s->snapshot().connectedServer;
    return server ? std::optional<std::string>(server->name) : std::nullopt;
  };
  r.initialSyncDone = [s] { return s->snapshot().isInitialSyncComplete; };
  r.switchTargetServerId = [s]() -> std::optional<std::string> { return s->snapshot().runningSwitchTarget(); };
  return r;
}

// Tells whether a running switch should keep the target on display instead of a looked-up place. A
// disconnect by the user lifts the gate even while the switch is marked as in progress; with
// another origin the gate stays shut. An exception counts as gated, so that doubt does not put the
// user's own place over a switch.
bool LocationServices::isSwitchGatingLocation(std::optional<VpnConnectionState> connectionState) const {
  try {
    if (!AppServices::current().switchStateStore().isInProgress(&locks_)) return false;
    const VpnConnectionState s = connectionState.value_or(state());
    if (s == VpnConnectionState::disconnected && userOrigin()) return false;
    return true;
  } catch (const std::exception&) {
    return true;
  }
}

// ---------------------------------------------------------------------------
// Localiser.

const AppLocalizations& LocationServices::l10n() const {
  // A widget without a catalogue falls back to English, so callers get texts at any time.
  if (const AppLocalizations* catalogue = L10nX::maybeL10n(context_)) return *catalogue;
  return AppLocalizations::forLocale("en");
}

// Placeholder words are matched exactly and translated; a real address matches none of them and
// passes through unchanged.
std::string LocationServices::localizedIp(const std::string& ip) const {
  const AppLocalizations& t = l10n();
  if (ip == kDetecting) return t.detecting();
  if (ip == kProtected) return t.protected_();
  if (ip == kConnecting) return t.connecting();
  if (ip == kUnknown || ip.empty()) return t.unknown();
  if (ip == kUnableToDetect) return t.unableToDetect();
  if (ip == "\u2014") return t.ipUnknown();
  return ip;
}

std::string LocationServices::localizedCountry(const std::string& country) const {
  const AppLocalizations& t = l10n();
  if (country == kDetecting) return t.detecting();
  if (country == kConnecting) return t.connecting();
  if (country == "Kill switch active") return t.killSwitchActive();
  if (country == kVpnConnected) return t.vpnConnected();
  if (country == kVpnServer) return t.vpnServer();
  if (country == kUnknownLocation) return t.unknownLocation();
  if (country == kCheckConnection) return t.checkConnection();
  const std::string prefix = kConnectingToPrefix;
  // "Connecting to Germany" becomes the translated phrase, a space and "Germany"; the country name
  // itself is not translated.
  if (country.rfind(prefix, 0) == 0) return t.connectingTo() + " " + country.substr(prefix.size());
  return country;
}

// An empty result tells that there is no city worth naming.
std::string LocationServices::localizedCity(const std::string& city) const {
  if (city == kUnknown || city.empty()) return "";
  if (city == kVpnServer) return l10n().vpnServer();
  return city;
}

std::string LocationServices::repairedCache(const std::string& text) {
  if (text.empty()) return text;
  return TextEncodingUtils::repairUtf8Mojibake(text);
}

// ---------------------------------------------------------------------------
// Display.

void LocationServices::updateLocationDisplay(const LocationRecord& record) {
  // Until the first frame the whole call is put off with its own copy of the record, so neither
  // the provider nor the cache sees it early.
  if (!ready_) {
    afterNextFrame([this, record] { updateLocationDisplay(record); });
    return;
  }
  LocationRecord copy = record;
  copy["city"] = TextEncodingUtils::repairUtf8Mojibake(valueOf(record, "city"));
  copy["country"] = TextEncodingUtils::repairUtf8Mojibake(valueOf(record, "country"));
  platform::AliveToken alive = alive_.token();
  // The stored record changes when the deferred update runs, whereas the provider below is told at
  // once. Code that reads currentLocation_ straight after this call may still see the previous
  // record. Showing a record also clears the mark of a running lookup.
  deferredUpdate_(platform::guard(alive, [this, copy] {
    currentLocation_ = copy;
    loading_ = false;
  }));

  const std::string city = copy["city"];
  const std::string country = copy["country"];
  std::string label = localizedCountry(country);
  const std::string ip = valueOf(copy, "ip");
  // Status records show the country text alone. City "Berlin" and country "Germany" give "Berlin,
  // Germany" for a looked-up address, but just "Germany" when the ip is "Protected".
  const bool statusRecord = ip == kProtected || text::contains(ip, "Connecting") || text::contains(ip, "Detecting");
  if (!statusRecord && city != kUnknown && city != kVpnServer && !city.empty())
    label = localizedCity(city) + ", " + label;

  const std::string code = valueOf(record, "countryCode", "XX");
  // A flag needs a two-character code other than "XX"; anything else passes an empty URL to the
  // provider.
  const std::string flagUrl = code.size() != 2 || code == "XX" ? "" : AppConstants::getFlagUrl(code);

  try {
    // The cache must hold the user's own place, never a server or a placeholder, because a
    // disconnect by the user restores it as it is. The ip test alone would not do: a failure
    // record has the ip "Unable to detect", which is no status record, and is kept out by its
    // country "Check connection".
    if (!isConnected() && !statusRecord && country != kVpnConnected && city != kVpnServer &&
        !isSwitchGatingLocation() && country != kUnknownLocation && country != kDetecting &&
        country != kCheckConnection && country != kUnknown) {
      cache() = Cache{label, ip, code};
      AppLogger::info("Location cache saved: " + LogRedaction::escapeControlCharacters(label), kLocationServicesCategory);
    }
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Error in cache logic: ") + e.what(), kLocationServicesCategory);
  }

  const auto ipIt = copy.find("ip");
  // Placed after the try block, so the display is updated even if the cache step threw.
  provider_.updateLocationData(code, flagUrl, localizedIp(ipIt != copy.end() ? ipIt->second : kUnknown), label);
}

// The code comes from the server, else from its country name, else it is "XX". An empty country is
// filled the other way round: code "de" without a country gives "DE" and the name looked up for
// it. The ip "Protected" makes this a status record, which keeps the server out of the cache.
void LocationServices::updateLocationFromServer(const Server& server) {
  std::string code;
  if (server.countryCode && !server.countryCode->empty()) code = text::upper(*server.countryCode);
  else if (!server.country.empty()) code = CountryUtils::getCountryCodeFromName(server.country);
  else code = "XX";
  std::string country = server.country;
  if (country.empty()) country = code == "XX" ? kVpnServer : CountryUtils::getCountryNameFromCode(code);
  const std::string city = server.city && !server.city->empty() ? *server.city : kVpnServer;
  updateLocationDisplay(makeRecord(kProtected, city, country, code));
}

// Used when nothing but a name is known. The code drawn from the name decides the country, and
// "XX" leaves the generic server text.
void LocationServices::updateLocationFromServerName(const std::string& serverName) {
  const std::string code = CountryUtils::extractCountryCodeFromServerName(serverName);
  const std::string country = code == "XX" ? kVpnServer : CountryUtils::getCountryNameFromCode(code);
  updateLocationDisplay(makeRecord(kProtected, kVpnServer, country, code));
}

// A code that is not exactly two characters long becomes "XX" and shows no flag. An empty country
// gives "Connecting to VPN Server". The ip word marks a status record, so a target is not cached.
void LocationServices::updateConnectingToTargetCountry(const std::string& countryCode, const std::string& country) {
  const std::string code = countryCode.size() == 2 ? text::upper(countryCode) : "XX";
  updateLocationDisplay(
      makeRecord(kConnecting, "", std::string(kConnectingToPrefix) + (country.empty() ? kVpnServer : country), code));
}

Server LocationServices::convertVpnServerToCoreServer(const VpnServer& server) {
  return Server(server);
}

// Reads the first two characters as a code: "de-12" gives "DE" if the country table knows it. The
// table answers an unknown code with "Unknown Location", which is turned into "XX" here, as is a
// name shorter than two characters.
std::string LocationServices::inferCountryCodeFromServerName(const std::string& serverName) {
  if (serverName.size() < 2) return "XX";
  const std::string code = text::upper(serverName.substr(0, 2));
  if (CountryUtils::getCountryNameFromCode(code) == kUnknownLocation) return "XX";
  return code;
}

// Sources are tried from the most to the least certain: the connected server, the selected row,
// the row of the current id, then the bare server name. If none answers or one throws, the generic
// protected text is shown, so a connected tunnel is not left with an old place.
void LocationServices::showVpnServerLocation() {
  try {
    if (vpn_.connectedServer) {
      if (auto server = vpn_.connectedServer()) return updateLocationFromServer(*server);
    }
    const ServerListStore& list = AppServices::current().serverList();
    if (const VpnServerRow& selected = list.selected())
      return updateLocationFromServer(convertVpnServerToCoreServer(*selected));
    const auto id = vpn_.currentServerId ? vpn_.currentServerId() : std::nullopt;
    if (id) {
      if (VpnServerRow row = list.serverById(*id)) return updateLocationFromServer(convertVpnServerToCoreServer(*row));
    }
    const auto name = vpn_.currentServerName ? vpn_.currentServerName() : std::nullopt;
    if (name && !name->empty()) return updateLocationFromServerName(*name);
    updateLocationDisplay(vpnFallbackRecord());
  } catch (const std::exception&) {
    updateLocationDisplay(vpnFallbackRecord());
  }
}

// Returns false without touching the display if there is neither a target nor a connected server,
// which lets the caller choose its own fallback. A target id that the server list doesn't hold
// also falls back to the connected server.
bool LocationServices::showSwitchTarget() {
  std::optional<Server> target;
  if (const auto id = pendingTargetServerId()) {
    if (VpnServerRow row = AppServices::current().serverList().serverById(*id)) target = convertVpnServerToCoreServer(*row);
  }
  if (!target && vpn_.connectedServer) target = vpn_.connectedServer();
  if (!target) return false;
  updateConnectingToTargetCountry(target->countryCode.value_or(""), target->country);
  return true;
}

void LocationServices::showSwitchTargetOrConnecting() {
  if (!showSwitchTarget()) updateLocationDisplay(connectingRecord());
}

// ---------------------------------------------------------------------------
// Fetch.

void LocationServices::startFetch() { platform::spawn(getCurrentLocation()); }

platform::Task<void> LocationServices::getCurrentLocation() {
  const VpnConnectionState s = state();
  // The order of these checks matters: a switch comes before a connected tunnel, since the old
  // server may still be connected while the new target should be named. A disconnected state is
  // let through, as a lookup can then report the user's own place.
  if (isSwitchGatingLocation(s) && s != VpnConnectionState::disconnected) {
    showSwitchTarget();
    co_return;
  }
  if (isConnected()) {
    showVpnServerLocation();
    co_return;
  }
  if (isTunnelSetUpState(s)) {
    showSwitchTarget();
    co_return;
  }
  if (loading_) co_return;
  // Taken before the first suspension, because `this` may be gone once the lookup resumes.
  platform::AliveToken alive = alive_.token();
  // Marked at once, not after the next frame: a lookup that is running must
  // keep a second one from starting whatever the frames do. Listeners still
  // hear of it after the frame.
  loading_ = true;
  // The change is empty on purpose: the call is there for the notification that follows it.
  deferredUpdate_([] {});
  LocationService& service = AppServices::current().locationService();
  platform::Task<void> lookup = service.getCurrentLocation();
  // An exception from the lookup is caught in the result, so a failed lookup continues below
  // instead of ending the coroutine with loading_ still set.
  platform::Attempt<void> looked = co_await platform::attempt(std::move(lookup));
  // Has to come before any member is touched, since the object may have been destroyed during the
  // wait.
  if (alive.expired()) co_return;
  bool failed = !looked.ok();
  if (!failed && service.isFetching) {
    // Another lookup was running, so this call asked nothing: the service
    // still holds its earlier values (at first its initial "Unknown"). The
    // running lookup's answer arrives through the stream.
    deferredUpdate_(platform::guard(alive, [this] { loading_ = false; }));
    co_return;
  }
  if (!failed) {
    try {
      // Splits at the first comma and joins the rest again: "Berlin, Land, Germany" gives the city
      // "Berlin" and the country "Land, Germany". Without a comma the whole text serves as both.
      const std::string locationText = service.location;
      std::vector<std::string> pieces;
      std::size_t pos = 0;
      while (true) {
        const std::size_t comma = locationText.find(',', pos);
        pieces.push_back(locationText.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
      std::string city = pieces.empty() ? kUnknown : text::trim(pieces[0]);
      std::string country;
      if (pieces.size() >= 2) {
        std::string rest;
        for (std::size_t i = 1; i < pieces.size(); ++i) rest += (i > 1 ? "," : "") + pieces[i];
        country = text::trim(rest);
      } else {
        country = text::trim(locationText);
      }
      updateLocationDisplay(makeRecord(service.ip, city.empty() ? kUnknown : city,
                                       country.empty() ? kUnknownLocation : country, service.countryCode));
    } catch (const std::exception&) {
      // A result that cannot be read or shown is handled like a failed lookup.
      failed = true;
    }
  }
  if (failed) {
    const std::string currentCountry = valueOf(currentLocation_, "country");
    // The failure text appears only if no place was ever cached and the record still holds a
    // placeholder. With "Germany" on display, a failed refresh is merely logged.
    if (cache().label.empty() && (currentCountry == kDetecting || currentCountry == kConnecting ||
                                  currentCountry == kCheckConnection || currentCountry == kUnknownLocation)) {
      updateLocationDisplay(failureRecord());
    } else {
      AppLogger::warning("Location refresh failed, but keeping valid display: " +
                             LogRedaction::escapeControlCharacters(currentCountry),
                         kLocationServicesCategory);
    }
    // Cleared here as well because the logging branch shows no record, and a mark left set would
    // block each later lookup.
    deferredUpdate_(platform::guard(alive, [this] { loading_ = false; }));
  }
}

platform::Task<void> LocationServices::waitForVpnInitializationAndRestoreCache() {
  platform::AliveToken alive = alive_.token();
  try {
    // A server that is already connected is shown at once, without waiting for the first sync.
    const bool hasServer = vpn_.connectedServer && vpn_.connectedServer().has_value();
    if (hasServer && isConnected()) showVpnServerLocation();
  } catch (const std::exception&) {
    // The location stays as shown until the next connection event or fetch.
  }
  // Waits for the first sync for a limited number of polls, then goes on with whatever state
  // holds. A missing or throwing reading counts as done, so it cannot delay the first location.
  for (int i = 0; i < kInitializationPolls; ++i) {
    bool done = true;
    try {
      done = !vpn_.initialSyncDone || vpn_.initialSyncDone();
    } catch (const std::exception&) {
      done = true;
    }
    if (done) break;
    co_await platform::delay(kInitializationPoll);
    // The object may have gone during the delay, and the next round would read vpn_.
    if (alive.expired()) co_return;
  }
  if (isConnected()) showVpnServerLocation();
  else co_await getCurrentLocation();
}

// ---------------------------------------------------------------------------
// VPN state.

void LocationServices::handleConnectionStateChange(VpnConnectionState s) {
  try {
    switch (s) {
      case VpnConnectionState::connected:
        showVpnServerLocation();
        return;
      case VpnConnectionState::disconnected:
      case VpnConnectionState::disconnecting: {
        // An origin that cannot be read is treated as not the user's, which leads to the switch
        // check below.
        bool user = false;
        try {
          user = userOrigin();
        } catch (const std::exception&) {
          user = false;
        }
        if (user) {
          const Cache cached = cache();
          if (!cached.label.empty()) {
            AppLogger::info("Restoring cached location: " + LogRedaction::escapeControlCharacters(cached.label),
                            kLocationServicesCategory);
            // The whole label travels as the country with an empty city: "Berlin, Germany" comes
            // out unchanged, with no second city put in front of it.
            updateLocationDisplay(makeRecord(cached.ip.empty() ? kDetecting : cached.ip, "",
                                             repairedCache(cached.label), cached.code.empty() ? "XX" : cached.code));
          } else {
            updateLocationDisplay(detectingRecord());
          }
          // The restored place may be out of date, so a lookup follows after the delay.
          // getCurrentLocation checks the state again, so a tunnel that came up in the meantime
          // shows its server instead.
          refetch_ = platform::Timer::oneShot(kRefetchAfterUserDisconnect, [this] { startFetch(); });
          return;
        }
        // A switch passes through a disconnect on its way. Without this test the display would
        // jump to the user's own place between two servers. Either the held lock or the gate is
        // enough.
        if (locks_.isOperationActive("switch_server") || isSwitchGatingLocation(s)) {
          AppLogger::info("LocationServices: Disconnected during server switch \u2192 keep target server display",
                          kLocationServicesCategory);
          showSwitchTargetOrConnecting();
          return;
        }
        updateLocationDisplay(detectingRecord());
        startFetch();
        return;
      }
      case VpnConnectionState::error:
        // An error during a switch keeps the target on display, unless the user ended the
        // connection; then the own place is looked up.
        if (!userOrigin() && (locks_.isOperationActive("switch_server") || isSwitchGatingLocation(s))) {
          showSwitchTargetOrConnecting();
          return;
        }
        updateLocationDisplay(detectingRecord());
        startFetch();
        return;
      // The stages of setting up a tunnel change nothing here; the switch events announce the
      // target.
      default:
        return;
    }
  } catch (const std::exception&) {
    // The display stays as it was.
  }
}

// ---------------------------------------------------------------------------
// Listeners.

void LocationServices::initLocationListener() {
  locationSubscription_ = AppServices::current().locationService().locationStream().listen(
      [this](const std::map<std::string, std::string>& update) { onLocationUpdate(update); });
}

void LocationServices::onLocationUpdate(const std::map<std::string, std::string>& update) {
  try {
    AppLogger::info("LocationServices.stream: received update " + describe(update), kLocationServicesCategory);
    const VpnConnectionState s = state();
    // A lookup started before the tunnel may answer late, and its place must not replace the
    // server or target now on display.
    if (s == VpnConnectionState::connected || s == VpnConnectionState::connecting ||
        s == VpnConnectionState::authenticating || s == VpnConnectionState::preparing)
      return;
    const std::string ip = valueOf(update, "ip", kUnknown);
    // Status words in a stream update describe a tunnel that no longer exists once the state is
    // disconnected.
    if (s == VpnConnectionState::disconnected && (ip == kProtected || text::contains(ip, "Connecting"))) return;
    if (isSwitchGatingLocation(s) || isTunnelSetUpState(state())) return;
    const std::string location = valueOf(update, "location", kUnknown);
    // For "Berlin, Germany" the separator is at 6, so the city is the first six characters and the
    // country starts at 8. A further separator ends the country, and text without one serves as
    // both.
    const std::size_t sep = location.find(", ");
    std::string city = sep == std::string::npos ? location : location.substr(0, sep);
    std::string country = location;
    if (sep != std::string::npos) {
      const std::size_t next = location.find(", ", sep + 2);
      country = location.substr(sep + 2, next == std::string::npos ? std::string::npos : next - sep - 2);
    }
    updateLocationDisplay(makeRecord(ip, city, country, valueOf(update, "countryCode", "XX")));
  } catch (const std::exception&) {
    // The location stays as shown until the next connection event or fetch.
  }
}

void LocationServices::initVpnStateListener() {
  // Only a change of the stage triple moves the display: commits of the
  // server, the flags or the counters leave it as it is.
  auto& store = AppServices::current().connectionStateStore();
  // Shared with the listener, which compares against the last stage it handled. It starts from the
  // present snapshot, so the present state would not count as a change.
  auto seen = std::make_shared<VpnConnectionSnapshot>(store.snapshot());
  vpnStateSubscription_ = store.stream().listen([this, seen](const VpnConnectionSnapshot& snapshot) {
    if (snapshot.sameStageAs(*seen)) return;
    *seen = snapshot;
    handleConnectionStateChange(snapshot.connectionState);
  });
  // Handles the state that held before the listener existed. It is queued after the constructor's
  // own callback, so the display is ready by then.
  afterNextFrame([this] { handleConnectionStateChange(state()); });
}

void LocationServices::initSwitchEventSubscriptions() {
  AppEventBus& bus = AppServices::current().eventBus();
  switchStartedSubscription_ = bus.subscribeToType<VpnServerSwitchStartedEvent>(
      [this](const VpnServerSwitchStartedEvent& event) {
        try {
          // Remembered before anything is shown, so the completion handler can tell which switch
          // was announced last even if the display step throws.
          startedTargetId_ = event.to;
          if (VpnServerRow row = AppServices::current().serverList().serverById(event.to)) {
            updateConnectingToTargetCountry(row->countryCode.value_or(""), row->country);
            return;
          }
          // The server list doesn't hold the target, so its country is guessed from the first two
          // letters of its name.
          const std::string code = inferCountryCodeFromServerName(event.toName);
          updateConnectingToTargetCountry(code, CountryUtils::getCountryNameFromCode(code));
        } catch (const std::exception&) {
          // The location stays as shown until the next connection event or fetch.
        }
      });
  switchCompletedSubscription_ = bus.subscribeToType<VpnServerSwitchCompletedEvent>(
      [this](const VpnServerSwitchCompletedEvent& event) {
        try {
          // The switch store forgets its target as soon as any completion is
          // published, before this handler runs; the target announced last
          // still tells a late completion of an earlier switch from this one.
          const auto pending = pendingTargetServerId() ? pendingTargetServerId() : startedTargetId_;
          if (event.success) {
            // After switches to A and then B, a late completion for A finds B pending and is
            // ignored, so B stays on display. With no known target, any successful completion is
            // accepted.
            if (pending && event.newServerId != pending) return;
            startedTargetId_.reset();
            if (event.newServerId && !event.newServerId->empty()) {
              // The row named by the event is preferred, because the connection readings may not
              // have caught up with the new server yet.
              if (VpnServerRow row = AppServices::current().serverList().serverById(*event.newServerId))
                return updateLocationFromServer(convertVpnServerToCoreServer(*row));
            }
            showVpnServerLocation();
          } else {
            startedTargetId_.reset();
            if (!isConnected()) startFetch();
          }
        } catch (const std::exception&) {
          // The location stays as shown until the next connection event or fetch.
        }
      });
  // The selected row is a fallback source of showVpnServerLocation, so a new selection can change
  // the text while connected. Without a tunnel it has no bearing on the user's place.
  selectionSubscription_ = bus.subscribeToType<ServerSelectionEvent>([this](const ServerSelectionEvent&) {
    try {
      if (isConnected()) showVpnServerLocation();
    } catch (const std::exception&) {
      // The location stays as shown until the next connection event or fetch.
    }
  });
}

}  // namespace nelvo
