#include <gtest/gtest.h>

#include "core/services/account/signup_router.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

TEST(PartnerCatalogTest, Rows) {
  EXPECT_TRUE(PartnerCatalog::isPartnerRow("PARTNER|de-1", "public", "cert"));
  EXPECT_FALSE(PartnerCatalog::isPartnerRow("de-1", "public", "cert"));
  EXPECT_TRUE(PartnerCatalog::isPartnerRow("de-1", std::nullopt, "  USER_PASS "));
  EXPECT_EQ(PartnerCatalog::inferSourceFromStableKey("nelvo|x"), "partner");
  EXPECT_FALSE(PartnerCatalog::inferSourceFromStableKey("x|nelvo"));
}

TEST(SignupRouterTest, Destinations) {
  RegisterResult connectable;
  connectable.vpn = VpnProfileInfo{};
  connectable.vpn->canConnect = true;
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(connectable)), SignupDestination::main);
  RegisterResult none;
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(none)), SignupDestination::provisioning);
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(none), true), SignupDestination::main);
}

}  // namespace

}  // namespace nelvo
