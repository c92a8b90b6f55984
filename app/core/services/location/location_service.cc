/*
 * Finds where the machine's public address lies by asking the configured geolocation services one
 * after another until one gives a record with a country. A lookup first passes guarded(), then
 * ask() fetches and checks each answer, _normalizeApiResponse maps it to common keys, and
 * _updateLocationData copies the result into the public fields and broadcasts them. An IPv4
 * address found with the tunnel down at both the start and the end is also kept for the leak test.
 */
#include "core/services/location/location_service.h"
#include "core/services/vpn/unified_vpn_service.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/constants/app_constants.h"
#include "core/services/leak/leak_ip_address.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/utils/text_encoding_utils.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/async/cancel_token.h"
#include "platform/async/delay.h"

namespace nelvo {

namespace {

constexpr const char* kGlobe = "\U0001F30D";

// ISO 3166-1 alpha-2 codes that have a flag, sorted.
constexpr std::string_view kFlagCodes =
    "ADAEAFAGAIALAMAOAQARASATAUAWAXAZBABBBDBEBFBGBHBIBJBLBMBNBOBQBRBSBTBVBWBYBZCACCCDCFCGCHCICKCLCMCNCOCRCUCVCW"
    "CXCYCZDEDJDKDMDODZECEEEGEHERESETFIFJFKFMFOFRGAGBGDGEGFGGGHGIGLGMGNGPGQGRGSGTGUGWGYHKHMHNHRHTHUIDIEILIMINIO"
    "IQIRISITJEJMJOJPKEKGKHKIKMKNKPKRKWKYKZLALBLCLILKLRLSLTLULVLYMAMCMDMEMFMGMHMKMLMMMNMOMPMQMRMSMTMUMVMWMXMYMZ"
    "NANCNENFNGNINLNONPNRNUNZOMPAPEPFPGPHPKPLPMPNPRPSPTPWPYQARERORSRURWSASBSCSDSESGSHSISJSKSLSMSNSOSRSSSTSVSXSY"
    "SZTCTDTFTGTHTJTKTLTMTNTOTRTTTVTWTZUAUGUMUSUYUZVAVCVEVGVIVNVUWFWSYEYTZAZMZW";

// Binary search over two-letter entries packed without separators: entry mid starts at character
// mid * 2, so mid 3 reads characters 6 and 7, "AG". The table must stay sorted, or codes that are
// in it will be missed.
bool inFlagTable(std::string_view code) {
  std::size_t lo = 0, hi = kFlagCodes.size() / 2;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const std::string_view entry = kFlagCodes.substr(mid * 2, 2);
    if (entry == code) return true;
    if (entry < code) lo = mid + 1;
    else hi = mid;
  }
  return false;
}

struct DialectKeys {
  const char* path;
  const char* ip;
  const char* city;
  const char* country;
  const char* countryCode;
};

// The countryCode dialect reads one key for both fields, so its country text is the code itself.
DialectKeys keysOf(GeolocationDialect dialect) {
  switch (dialect) {
    case GeolocationDialect::countryName:
      return {"/json", "ip", "city", "country_name", "country_code"};
    case GeolocationDialect::countryCode:
      return {"/json", "ip", "city", "country", "country"};
    case GeolocationDialect::geoJson:
      break;
  }
  return {"/v1/ip/geo.json", "ip", "city", "country", "country_code"};
}

// A missing or null value is absent; any other value is its text (a number
// its decimal text); an empty text is absent.
std::optional<std::string> _asString(const nlohmann::json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return std::nullopt;
  std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  if (text.empty()) return std::nullopt;
  return text;
}

// ask() compares the country with "Unknown Location" to tell that an answer named none, so the two
// texts must change together.
LocationService::LocationRecord defaultsRecord() {
  return {{"ip", "Unknown"}, {"city", "Unknown"}, {"country", "Unknown Location"}, {"countryCode", "XX"}};
}

}  // namespace

LocationService::LocationService(ServerSwitchStateStore& switches) : switches_(switches) {}

LocationService::~LocationService() { *alive_ = false; }

void LocationService::configure(std::shared_ptr<VpnService> vpnService) { vpn_ = std::move(vpnService); }

// Throws while no VPN service is configured; guarded() relies on that exception to let an early
// lookup through.
LocationService::VpnService& LocationService::_vpn() const {
  if (!vpn_) throw std::logic_error("LocationService.configure(vpnService) must be called before VPN access");
  return *vpn_;
}

platform::Stream<LocationService::LocationBroadcast> LocationService::locationStream() const {
  return controller_.stream();
}

std::string LocationService::getCountryFlag(const std::string& countryCode) {
  const std::string code = text::upper(countryCode);
  // The table lookup also ensures that both characters are A to Z, which the letter arithmetic
  // below needs.
  if (code.size() != 2 || !inFlagTable(code)) return kGlobe;
  std::string out;
  for (char letter : code) {
    char buf[8];
    // Letters map to regional indicator symbols: "D" is 3 past "A" and gives U+1F1E9, "E" gives
    // U+1F1EA, and the pair shows as one flag. Each takes four bytes in UTF-8.
    const gint n = g_unichar_to_utf8(0x1F1E6 + static_cast<gunichar>(letter - 'A'), buf);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

LocationService::LocationRecord LocationService::failureRecord() {
  return {{"ip", "Unable to detect"}, {"city", "Unknown"}, {"country", "Check connection"}, {"countryCode", "XX"}};
}

LocationService::LocationRecord LocationService::_normalizeApiResponse(const std::string& url,
                                                                       const nlohmann::json& answer) {
  LocationRecord record = defaultsRecord();
  // The dialect of the service that was asked; hosts may be shared (loopback
  // fakes), so the whole request URL names the entry.
  std::optional<DialectKeys> keys;
  for (const auto& entry : AppConstants::geolocationServices()) {
    const DialectKeys k = keysOf(entry.dialect);
    if (url == entry.baseUrl + k.path) {
      keys = k;
      break;
    }
  }
  if (!keys || !answer.is_object()) return record;
  const std::pair<const char*, const char*> fields[] = {
      {"ip", keys->ip}, {"city", keys->city}, {"country", keys->country}, {"countryCode", keys->countryCode}};
  for (const auto& [field, key] : fields)
    if (auto value = _asString(answer, key)) record[field] = std::move(*value);
  record["city"] = TextEncodingUtils::repairUtf8Mojibake(std::move(record["city"]));
  record["country"] = TextEncodingUtils::repairUtf8Mojibake(std::move(record["country"]));
  return record;
}

bool LocationService::guarded() const {
  VpnConnectionState state = VpnConnectionState::disconnected;
  try {
    state = _vpn().runtimeState().connectionState;
  } catch (const std::exception&) {
    // Not configured yet: both guards pass.
    return false;
  }
  const bool switching = switches_.isInProgress();
  if (switching && state != VpnConnectionState::disconnected) return true;
  return isTunnelSetUpState(state);
}

// Stricter than guarded(): a missing VPN service or a switch under way counts as not down, since
// an address seen then may not be the user's own.
bool LocationService::tunnelDown() const {
  if (!vpn_) return false;
  if (switches_.isInProgress()) return false;
  return vpn_->runtimeState().connectionState == VpnConnectionState::disconnected;
}

platform::Task<std::optional<LocationService::LocationRecord>> LocationService::ask(std::string url) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = kRequestTimeout;
  platform::CancelToken cancel;
  request.cancel = cancel;
  // The limit runs on the clock; when it passes, the request is cancelled so
  // that it does not go on beside the next service's.
  platform::Task<platform::HttpResponse> sending = client_.send(std::move(request));
  platform::Task<platform::HttpResponse> bounded =
      platform::withTimeout(std::move(sending), kRequestTimeout, std::optional<platform::CancelToken>(cancel));
  platform::Attempt<platform::HttpResponse> sent = co_await platform::attempt(std::move(bounded));
  if (!sent) co_return std::nullopt;
  const platform::HttpResponse& response = sent.value();
  if (response.status != 200) co_return std::nullopt;
  const std::string& body = response.body;
  if (!g_utf8_validate_len(body.data(), static_cast<gssize>(body.size()), nullptr)) co_return std::nullopt;
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) co_return std::nullopt;
  // After the wait this coroutine touches no member, because the instance may be gone;
  // _normalizeApiResponse is static and url is held by value.
  LocationRecord record = _normalizeApiResponse(url, answer);
  // An answer with an address but no country is dropped too, so the next service gets its turn.
  if (record["country"] == "Unknown Location") co_return std::nullopt;
  co_return record;
}

platform::Task<void> LocationService::getCurrentLocation() {
  if (isFetching) co_return;
  if (guarded()) co_return;
  // Set before the first wait, so that a second call cannot pass the check above while this one is
  // suspended.
  isFetching = true;
  // Only an address found while nothing was tunnelled is the user's own.
  const bool beganWhileDown = tunnelDown();
  std::weak_ptr<bool> alive = alive_;
  std::optional<LocationRecord> found;
  const std::vector<GeolocationServiceEntry> services = AppConstants::geolocationServices();
  for (const auto& entry : services) {
    const std::string url = entry.baseUrl + keysOf(entry.dialect).path;
    // Services are asked in turn, each with its own limit: with three that hang, the lookup lasts
    // about 15 seconds.
    platform::Task<std::optional<LocationRecord>> asking = ask(url);
    platform::Attempt<std::optional<LocationRecord>> asked = co_await platform::attempt(std::move(asking));
    // Must come before any member is used again: the weak pointer expires once the instance and
    // its alive_ are destroyed.
    if (alive.expired()) co_return;
    if (asked && asked.value()) {
      found = std::move(*asked.value());
      break;
    }
  }
  isFetching = false;
  // The second check drops an address when the tunnel came up during the wait, as it may be the
  // tunnel's exit. An IPv6 answer leaves the address kept earlier in place.
  if (found && beganWhileDown && tunnelDown()) {
    const auto ipIt = found->find("ip");
    if (ipIt != found->end() && LeakIpAddress::isIpv4(ipIt->second)) preTunnelIpv4_ = text::trim(ipIt->second);
  }
  // A failed lookup replaces the last good record as well: location then reads "Unknown, Check
  // connection" and ip "Unable to detect".
  _updateLocationData(found ? *found : failureRecord());
}

platform::Task<void> LocationService::refreshOnAppLaunch() { co_await getCurrentLocation(); }

void LocationService::_updateLocationData(const LocationRecord& record) {
  const auto value = [&record](const char* key, const char* fallback) {
    const auto it = record.find(key);
    return it != record.end() ? it->second : std::string(fallback);
  };
  location = value("city", "") + ", " + value("country", "");
  ip = value("ip", "Unknown");
  countryCode = value("countryCode", "XX");
  // Derived from the code just stored; the default "XX" is not in the flag table and gives the
  // globe.
  flag = getCountryFlag(countryCode);
  flagUrl = AppConstants::getFlagUrl(countryCode);
  // Has to come last, as the broadcast is built from the fields set above.
  _broadcastCurrentLocation();
}

void LocationService::_broadcastCurrentLocation() {
  controller_.add(
      {{"location", location}, {"ip", ip}, {"countryCode", countryCode}, {"flag", flag}, {"flagUrl", flagUrl}});
}

}  // namespace nelvo
