#pragma once
#include <optional>
#include <string>

namespace nelvo {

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

  // Tests point the API at the loopback fake service.
  static void setApiBaseUrlForTesting(std::optional<std::string> url);
  static void setWebSiteUrlForTesting(std::optional<std::string> url);
};

}  // namespace nelvo
