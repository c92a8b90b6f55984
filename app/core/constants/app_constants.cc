#include "core/constants/app_constants.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {
std::optional<std::string>& apiOverride() {
  static std::optional<std::string> v;
  return v;
}
std::optional<std::string>& webOverride() {
  static std::optional<std::string> v;
  return v;
}
std::optional<std::vector<GeolocationServiceEntry>>& geolocationOverride() {
  static std::optional<std::vector<GeolocationServiceEntry>> v;
  return v;
}
std::optional<LeakTestEndpoints>& leakEndpointsOverride() {
  static std::optional<LeakTestEndpoints> v;
  return v;
}
std::string stripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
using text::trim;
}  // namespace

std::string AppConstants::apiBaseUrl() { return stripTrailingSlashes(apiOverride().value_or(NELVO_API_BASE_URL)); }
std::string AppConstants::apiUrl(const std::string& path) { return apiBaseUrl() + path; }
std::string AppConstants::webSiteUrl() { return stripTrailingSlashes(webOverride().value_or(NELVO_WEB_URL)); }
std::string AppConstants::appVersion() { return NELVO_APP_VERSION; }
std::string AppConstants::googleClientId() { return trim(NELVO_GOOGLE_CLIENT_ID); }

std::optional<std::string> AppConstants::flagUrlForCountryCode(const std::optional<std::string>& code) {
  if (!code || code->empty()) return std::nullopt;
  std::string c = trim(*code);
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (c.size() != 2 || c == "xx") return std::nullopt;
  for (char ch : c)
    if (ch < 'a' || ch > 'z') return std::nullopt;
  return webSiteUrl() + "/images/flags" + "/" + c + ".png";
}

std::string AppConstants::getFlagUrl(const std::optional<std::string>& code) {
  if (auto url = flagUrlForCountryCode(code)) return *url;
  return webSiteUrl() + "/images/flags/xx.png";
}

std::vector<GeolocationServiceEntry> AppConstants::geolocationServices() {
  if (geolocationOverride()) return *geolocationOverride();
  // The build checked the shape of every entry ("shape=https://host").
  std::vector<GeolocationServiceEntry> out;
  const std::string table = NELVO_GEOLOCATION_SERVICES;
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t end = table.find(',', pos);
    if (end == std::string::npos) end = table.size();
    const std::string entry = trim(std::string_view(table).substr(pos, end - pos));
    pos = end + 1;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string shape = entry.substr(0, eq);
    GeolocationServiceEntry e;
    e.baseUrl = stripTrailingSlashes(entry.substr(eq + 1));
    if (shape == "country_name") e.dialect = GeolocationDialect::countryName;
    else if (shape == "country_code") e.dialect = GeolocationDialect::countryCode;
    else if (shape == "geo_json") e.dialect = GeolocationDialect::geoJson;
    else continue;
    out.push_back(std::move(e));
  }
  return out;
}

void AppConstants::setGeolocationServicesForTesting(std::optional<std::vector<GeolocationServiceEntry>> services) {
  if (services) {
    for (auto& e : *services) {
      e.baseUrl = stripTrailingSlashes(e.baseUrl);
      const bool https = e.baseUrl.rfind("https://", 0) == 0;
      bool loopback = false;
      for (const char* host : {"http://127.0.0.1", "http://[::1]", "http://localhost"}) {
        const std::string prefix = host;
        if (e.baseUrl.rfind(prefix, 0) == 0 &&
            (e.baseUrl.size() == prefix.size() || e.baseUrl[prefix.size()] == ':'))
          loopback = true;
      }
      // The private addresses of the engine tests' own network namespaces.
      for (const char* prefix : {"http://10.", "http://[fd"})
        if (e.baseUrl.rfind(prefix, 0) == 0) loopback = true;
      if (!https && !loopback)
        throw std::invalid_argument("geolocation service must be https or plain http on loopback: " + e.baseUrl);
    }
  }
  geolocationOverride() = std::move(services);
}

namespace {
// The comma-separated base URLs of one build setting (checked by the build).
std::vector<std::string> leakEndpointList(const std::string& table) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t end = table.find(',', pos);
    if (end == std::string::npos) end = table.size();
    std::string entry = stripTrailingSlashes(trim(std::string_view(table).substr(pos, end - pos)));
    pos = end + 1;
    if (!entry.empty()) out.push_back(std::move(entry));
  }
  return out;
}
}  // namespace

LeakTestEndpoints AppConstants::leakTestEndpoints() {
  if (leakEndpointsOverride()) return *leakEndpointsOverride();
  return {leakEndpointList(NELVO_LEAK_IPV4_ECHO_SERVICES), leakEndpointList(NELVO_LEAK_IPV6_ECHO_SERVICES),
          leakEndpointList(NELVO_LEAK_DNS_SERVICES)};
}

void AppConstants::setLeakTestEndpointsForTesting(std::optional<LeakTestEndpoints> endpoints) {
  if (endpoints) {
    if (endpoints->ipv4Echo.size() != 3 || endpoints->ipv6Echo.size() != 3 ||
        (endpoints->dnsLeak.size() != 2 && !endpoints->dnsLeak.empty()))
      throw std::invalid_argument("leak tests need three IPv4, three IPv6 and two or no DNS services");
    for (auto* list : {&endpoints->ipv4Echo, &endpoints->ipv6Echo, &endpoints->dnsLeak})
      for (auto& url : *list) {
        url = stripTrailingSlashes(url);
        if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
          throw std::invalid_argument("leak-test service must be http or https: " + url);
      }
  }
  leakEndpointsOverride() = std::move(endpoints);
}

void AppConstants::setApiBaseUrlForTesting(std::optional<std::string> url) { apiOverride() = std::move(url); }
void AppConstants::setWebSiteUrlForTesting(std::optional<std::string> url) { webOverride() = std::move(url); }

}  // namespace nelvo
