/*
 * Checks how server rows are recognised as partner rows from their alias, source or third text
 * field, and where a registration result leads next. The text tests run on views and must agree
 * with the row test built on them.
 */
#include <gtest/gtest.h>

#include "core/services/account/signup_router.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

TEST(PartnerCatalogTest, Rows) {
  EXPECT_TRUE(PartnerCatalog::isPartnerRow("PARTNER|de-1", "public", "cert"));
  EXPECT_FALSE(PartnerCatalog::isPartnerRow("de-1", "public", "cert"));
  // With no source and a plain alias, the third field decides after trimming and case folding.
  EXPECT_TRUE(PartnerCatalog::isPartnerRow("de-1", std::nullopt, "  USER_PASS "));
  EXPECT_EQ(PartnerCatalog::inferSourceFromStableKey("nelvo|x"), "partner");
  EXPECT_FALSE(PartnerCatalog::inferSourceFromStableKey("x|nelvo"));
}

// The tests the server lists ask of every row, on texts read in place: case
// and surrounding spaces fold as in the row test, and nothing else matches.
TEST(PartnerCatalogTest, TextsReadInPlace) {
  struct Case {
    std::string_view alias, source;
    bool partner;
  };
  // An alias needs the word and its bar at the very start, so "partner" and "xpartner|de" fail. A
  // source must match whole, so "partners" and "nelvo|" fail.
  for (const Case& c : {Case{"  Nelvo|fr-2", "", true}, Case{"dromask|", "", true}, Case{"PARTNER|x", "", true},
                        Case{"partner", "", false}, Case{"xpartner|de", "", false}, Case{"part", "", false},
                        Case{"", "", false}, Case{"de-1", " DroMask\t", true}, Case{"de-1", "NELVO", true},
                        Case{"de-1", "partners", false}, Case{"de-1", "nelvo|", false}, Case{"de-1", "public", false}}) {
    const bool partner = PartnerCatalog::isPartnerSource(c.source) || PartnerCatalog::isPartnerAlias(c.alias);
    EXPECT_EQ(partner, c.partner) << "alias \"" << c.alias << "\" source \"" << c.source << "\"";
    EXPECT_EQ(PartnerCatalog::isPartnerRow(std::string(c.alias), std::string(c.source), std::nullopt), c.partner);
  }
}

TEST(SignupRouterTest, Destinations) {
  RegisterResult connectable;
  connectable.vpn = VpnProfileInfo{};
  connectable.vpn->canConnect = true;
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(connectable)), SignupDestination::main);
  RegisterResult none;
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(none)), SignupDestination::provisioning);
  // The second argument leads to main even without a VPN profile.
  EXPECT_EQ(SignupRouter::resolve(SignupRouter::fieldsFromRegister(none), true), SignupDestination::main);
}

}  // namespace

}  // namespace nelvo
