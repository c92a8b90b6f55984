/*
 * Checks how a path is joined to a replaceable base address and how country codes become flag
 * image addresses, where a bad code gives either nothing or a placeholder image depending on the
 * lookup.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"

namespace nelvo {

namespace {

TEST(AppConstantsTest, UrlsAndFlags) {
  // All three trailing slashes are dropped, leaving one before "auth".
  AppConstants::setApiBaseUrlForTesting("http://127.0.0.1:1/api/v1///");
  EXPECT_EQ(AppConstants::apiUrl("/auth/me"), "http://127.0.0.1:1/api/v1/auth/me");
  // Ends the override, which is static and would otherwise reach later tests.
  AppConstants::setApiBaseUrlForTesting(std::nullopt);
  const std::string web = AppConstants::webSiteUrl();
  EXPECT_EQ(AppConstants::flagUrlForCountryCode(std::string(" DE ")), web + "/images/flags/de.png");
  for (const char* bad : {"XX", "D", "DEU", "", "d1"}) {
    EXPECT_EQ(AppConstants::flagUrlForCountryCode(std::string(bad)), std::nullopt) << bad;
    EXPECT_EQ(AppConstants::getFlagUrl(std::string(bad)), web + "/images/flags/xx.png");
  }
  EXPECT_EQ(AppConstants::flagUrlForCountryCode(std::nullopt), std::nullopt);
}

}  // namespace

}  // namespace nelvo
