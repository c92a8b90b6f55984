#pragma once
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

// The answer shape of a public geolocation service: which path is asked and
// which keys hold the address, city, country and country code.
enum class GeolocationDialect {
  countryName,  // GET /json: "ip", "city", "country_name", "country_code"
  countryCode,  // GET /json: "ip", "city", "country" (a two-letter code)
  geoJson,      // GET /v1/ip/geo.json: "ip", "city", "country", "country_code"
};

struct GeolocationServiceEntry {
  std::string baseUrl;  // scheme and host (and port), no trailing "/"
  GeolocationDialect dialect = GeolocationDialect::countryName;
};

// The public address-echo and DNS leak-test services of the leak tests: base
// URLs (scheme, host and port, no trailing "/"), each host of one address
// family, in the order they are asked. The paths are the probe's.
struct LeakTestEndpoints {
  std::vector<std::string> ipv4Echo;  // three
  std::vector<std::string> ipv6Echo;  // three
  std::vector<std::string> dnsLeak;   // two, or none: the DNS test is not set up
};

// Build-time addresses of the service and the URL helpers built on them.
class AppConstants {
 public:
  // The REST API base URL with every trailing "/" removed.
  static std::string apiBaseUrl();
  // The API base URL followed by `path` (which begins with "/").
  static std::string apiUrl(const std::string& path);
  static std::string webSiteUrl();
  static std::string appVersion();
  // The Google OAuth client id of this build; empty when the build has none.
  static std::string googleClientId();

  static std::optional<std::string> flagUrlForCountryCode(const std::optional<std::string>& code);
  static std::string getFlagUrl(const std::optional<std::string>& code);

  // The public geolocation services in the order they are asked.
  static std::vector<GeolocationServiceEntry> geolocationServices();

  // The leak-test services of this build (or the test's).
  static LeakTestEndpoints leakTestEndpoints();

  // Tests point the API at the loopback fake service.
  static void setApiBaseUrlForTesting(std::optional<std::string> url);
  static void setWebSiteUrlForTesting(std::optional<std::string> url);
  // Tests point the geolocation services at loopback fakes; plain http is
  // accepted only for 127.0.0.1, [::1] and localhost (std::invalid_argument
  // otherwise). None restores the built-in table.
  static void setGeolocationServicesForTesting(std::optional<std::vector<GeolocationServiceEntry>> services);
  // Tests point the leak tests at their own echo services (http or https;
  // std::invalid_argument for any other scheme or a wrong count). None
  // restores the built-in table.
  static void setLeakTestEndpointsForTesting(std::optional<LeakTestEndpoints> endpoints);
};

}  // namespace nelvo
