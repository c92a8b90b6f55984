#include "core/constants/app_constants.h"

#include <algorithm>
#include <cctype>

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

void AppConstants::setApiBaseUrlForTesting(std::optional<std::string> url) { apiOverride() = std::move(url); }
void AppConstants::setWebSiteUrlForTesting(std::optional<std::string> url) { webOverride() = std::move(url); }

}  // namespace nelvo
