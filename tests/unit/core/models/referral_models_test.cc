// The referral overview as read from the service: value rules, defaults,
// strict flags, money written from minor units, and the rules that pick the
// code, the link and the message the user shares.
#include "core/models/referral_models.h"

#include <gtest/gtest.h>

namespace nelvo {
namespace {

using nlohmann::json;

// Shorthand that reads a whole overview; most tests go through it so that nested parts are read
// with the overview's currency and context.
ReferralsOverview referralRead(const json& data) { return ReferralsOverview::fromJson(data); }

// One entry for codes.items, active unless told otherwise.
json referralItem(std::int64_t id, const std::string& code, bool active = true) {
  return json{{"id", id}, {"code", code}, {"is_active", active}};
}

// These flags take a real boolean or nothing: texts such as "true" and numbers such as 1 are
// refused, and a bad flag in program, payout or codes makes the whole overview unreadable. A
// currency that is no text and a body that is no object are refused as well.
TEST(ReferralModels, StrictFlagsAndTheCurrencyOfTheWrongKindMakeTheOverviewUnreadable) {
  for (const json& data :
       {json{{"has_started", "true"}}, json{{"has_started", 1}}, json{{"currency", 840}}, json{{"currency", json::object()}},
        json{{"can_create_more", "yes"}}, json{{"program", {{"is_recurring", 0}}}}, json{{"payout", {{"eligible", "1"}}}},
        json{{"codes", {{"can_create_more", 1}}}}, json{{"codes", {{"can_archive_any", "no"}}}}, json::array(), json("x")}) {
    SCOPED_TRACE(data.dump());
    EXPECT_THROW(referralRead(data), ReferralModelFormatError);
  }
  // Null counts as missing.
  EXPECT_NO_THROW(referralRead(json{{"has_started", nullptr}, {"currency", nullptr}, {"can_create_more", nullptr}}));
}

// The limit is read from max, then from limit, and is 5 otherwise. Whether more codes may be
// created follows the explicit flag if there is one; else no remaining codes or a total that has
// reached the limit forbids it. So 7.9 is cut to 7, and a total of 7 leaves no room.
TEST(ReferralModels, CodesFieldsReadLeniently) {
  struct Case {
    json codes;
    std::int64_t max;
    bool canCreateMore;
  } cases[] = {
      {json{{"total", 1}}, 5, true},
      {json{{"limit", "7"}, {"total", 6}}, 7, true},
      {json{{"max", 7.9}, {"total", 7}}, 7, false},
      {json{{"max", nullptr}, {"limit", 3}, {"total", 1}}, 3, true},
      {json{{"max", "many"}, {"limit", 3}}, 5, true},  // the first set key decides, even when it falls back
      {json{{"total", 2}, {"remaining", 0}}, 5, false},
      {json{{"total", 5}, {"max", 5}}, 5, false},
      {json{{"total", 5}, {"max", 5}, {"can_create_more", true}}, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes.dump());
    auto o = referralRead(json{{"codes", c.codes}});
    ASSERT_TRUE(o.codes);
    EXPECT_EQ(o.codes->max, c.max);
    EXPECT_EQ(o.codes->canCreateMore, c.canCreateMore);
  }
}

// Unlike the strict flags above, those of a code item also accept numbers and texts, ignoring case
// and outer blanks. is_active is asked before active, and a null there passes the question on. A
// word that cannot be read, such as "maybe", leaves can_archive at its default of true.
TEST(ReferralModels, CodeItemFlagsFollowTheirRules) {
  struct Case {
    json item;
    bool active;
    bool bootstrap;
    bool canArchive;
  } cases[] = {
      {json{{"id", 1}}, true, false, true},
      {json{{"id", 1}, {"active", "0"}}, false, false, true},
      {json{{"id", 1}, {"is_active", "yes"}}, true, false, true},
      {json{{"id", 1}, {"is_active", " FALSE "}, {"active", true}}, false, false, true},
      {json{{"id", 1}, {"is_active", nullptr}, {"active", 0}}, false, false, true},
      {json{{"id", 1}, {"is_bootstrap", 1}, {"can_archive", "false"}}, true, true, false},
      {json{{"id", 1}, {"is_bootstrap", 0.0}, {"can_archive", "maybe"}}, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.dump());
    auto item = ReferralCodeItem::fromJson(c.item);
    EXPECT_EQ(item.isActive, c.active);
    EXPECT_EQ(item.isBootstrap, c.bootstrap);
    EXPECT_EQ(item.canArchive, c.canArchive);
  }
  auto item = ReferralCodeItem::fromJson(json{{"id", "12"}, {"code", 42}});
  EXPECT_EQ(item.id, 12);
  // A numeric code turns into text, and a text code keeps its blanks, as the next line shows.
  EXPECT_EQ(item.code, "42");
  EXPECT_EQ(ReferralCodeItem::fromJson(json{{"code", " ab "}}).code, " ab ");
}

// Labels come from the minor units when these are present, so 1250 gives 12.50 USD even though the
// plain reward_balance is unreadable and reads as 0. An amount in major units is rounded to two
// digits: 3.456 becomes 3.46.
TEST(ReferralModels, MoneyIsWrittenFromMinorUnitsWithTheCurrency) {
  auto o = referralRead(json{{"currency", "   "},
                             {"stats", {{"reward_balance_minor", 1250}, {"reward_balance", "lots"}, {"pending", 3.456}}},
                             {"payout", {{"available_minor", 3000}, {"threshold_minor", 5000}}}});
  EXPECT_EQ(o.currency, "USD");
  EXPECT_EQ(o.stats.rewardBalanceLabel, "12.50 USD");
  EXPECT_EQ(o.stats.rewardBalance, 0);
  EXPECT_EQ(o.stats.pendingLabel, "3.46 USD");
  EXPECT_EQ(o.payout.availableLabel, "30.00 USD");
  EXPECT_EQ(o.payout.thresholdLabel, "50.00 USD");

  auto eur = referralRead(json{{"currency", "EUR"},
                               {"stats", {{"reward_balance", "not a number"}, {"credits", 5}, {"pending_minor", -5}}}});
  // The unreadable reward_balance counts as zero, and the credits of 5 do not step in for it.
  EXPECT_EQ(eur.stats.rewardBalanceLabel, "0.00 EUR");
  EXPECT_EQ(eur.stats.pendingLabel, "-0.05 EUR");
  auto formatted = referralRead(json{{"stats", {{"formatted", {{"reward_balance", " $9 "}}}, {"reward_balance_minor", 1}}},
                                     {"payout", {{"formatted", {{"available", "$1"}}}}}});
  // A label formatted by the service wins over the amount sent next to it and is trimmed.
  EXPECT_EQ(formatted.stats.rewardBalanceLabel, "$9");
  EXPECT_EQ(formatted.payout.availableLabel, "$1");
  // Without an amount or a formatted text the threshold has no label, whereas the reward balance
  // below falls back to zero.
  EXPECT_FALSE(formatted.payout.thresholdLabel.has_value());
  EXPECT_EQ(referralRead(json::object()).stats.rewardBalanceLabel, "0.00 USD");
  EXPECT_EQ(ReferralJson::fromMinor(-1, "USD"), "-0.01 USD");
}

// A blank code at the top counts as missing, so the nested referral object supplies it. Its link
// is also taken before the url of the link detail, which serves when nothing else holds a link.
TEST(ReferralModels, CodeAndLinkComeFromTheFirstSourceThatHoldsOne) {
  auto o = referralRead(json{{"code", "  "},
                             {"referral", {{"referral_code", "NESTED"}, {"link", "https://a.test/x"}}},
                             {"referral_link_detail", {{"url", "https://b.test/y"}, {"slug", "s"}}}});
  EXPECT_EQ(o.code, "NESTED");
  EXPECT_EQ(o.link, "https://a.test/x");
  // No has_started was sent, and the overview still counts as started here, where a code and a
  // link are present.
  EXPECT_TRUE(o.hasStarted);
  ASSERT_TRUE(o.referralLinkDetail);
  EXPECT_EQ(o.referralLinkDetail->slug, "s");
  EXPECT_EQ(referralRead(json{{"referral_link_detail", {{"url", "https://b.test/y"}}}}).link, "https://b.test/y");
  EXPECT_FALSE(referralRead(json{{"has_started", false}}).hasStarted);
  EXPECT_TRUE(referralRead(json{{"has_started", true}}).hasStarted);
  auto activity = referralRead(json{{"recent_activity", {1, json{{"label", 5}}, json{{"label", "x"}, {"at", " "}}}}});
  // The bare number in the list is skipped. A numeric label becomes text, and a blank time becomes
  // an absent one.
  ASSERT_EQ(activity.recentActivity.size(), 2u);
  EXPECT_EQ(activity.recentActivity[0].label, "5");
  EXPECT_FALSE(activity.recentActivity[1].at.has_value());
}

// The three answers build on each other: the code picks what goes into the link, and the link goes
// into the message. The rows cover each choice along that path.
TEST(ReferralModels, TheSharedCodeLinkAndMessageFollowTheRules) {
  struct Case {
    std::string what;
    json data;
    std::optional<std::string> code;
    std::optional<std::string> link;
    std::string message;
  } cases[] = {
      {"no codes: the overview's code", json{{"code", "TOP"}, {"link", "https://n.test/r/top"}}, "TOP",
       "https://n.test/r/top", "https://n.test/r/top"},
      {"every code archived",
       json{{"code", "A"}, {"link", "https://n.test/r/a"}, {"codes", {{"items", {referralItem(1, "A", false)}}}}},
       std::nullopt, std::nullopt, ""},
      {"the overview's spelling of an active code",
       json{{"code", "summer"}, {"link", "https://n.test/r/s"}, {"codes", {{"items", {referralItem(1, "X"), referralItem(2, "SUMMER")}}}}},
       "summer", "https://n.test/r/s", "https://n.test/r/s"},
      {"the first active code otherwise",
       json{{"code", "GONE"}, {"link", "https://n.test/r/s"},
            {"codes", {{"items", {referralItem(1, "OLD", false), referralItem(2, "NEW"), referralItem(3, "LATER")}}}}},
       "NEW", "https://n.test/r/s", "https://n.test/r/s"},
      {"a link with a placeholder, a slug and a format",
       json{{"link", "https://n.test/r/{slug}"}, {"referral_link_detail", {{"slug", "maria"}}},
            {"share", {{"link_format", "https://n.test/{slug}?c={code}"}}}, {"codes", {{"items", {referralItem(1, "M15")}}}}},
       "M15", "https://n.test/maria?c=M15", "https://n.test/maria?c=M15"},
      {"the detail's url when the link has a placeholder",
       json{{"link", "https://n.test/{code}"}, {"referral_link_detail", {{"url", "https://n.test/ok"}}}, {"code", "C"}},
       "C", "https://n.test/ok", "https://n.test/ok"},
      {"the slug from the link's ref parameter",
       json{{"link", "https://n.test/{code}?ref=from%20link"}, {"code", "C"}, {"share", {{"link_format", "https://s.test/{slug}/{code}"}}}},
       "C", "https://s.test/from link/C", "https://s.test/from link/C"},
      {"no slug anywhere", json{{"link", "https://n.test/{slug}"}, {"code", "C"}, {"share", {{"link_format", "https://s.test/{slug}"}}}},
       "C", std::nullopt, ""},
      {"a format without a slug placeholder needs none",
       json{{"link", "https://n.test/{slug}"}, {"code", "C"}, {"share", {{"link_format", "https://s.test/c/{code}"}}}}, "C",
       "https://s.test/c/C", "https://s.test/c/C"},
      {"values are filled once",
       json{{"link", "https://n.test/{slug}"}, {"code", "{slug}"}, {"referral_link_detail", {{"slug", "{code}"}}},
            {"share", {{"link_format", "https://s.test/{slug}/{code}"}, {"message_template", "Go {link} {link} {code}"}}}},
       "{slug}", "https://s.test/{code}/{slug}", "Go https://s.test/{code}/{slug} https://s.test/{code}/{slug} {code}"},
      {"a template without a link placeholder",
       json{{"code", "C"}, {"link", "https://n.test/c"}, {"share", {{"message_template", "Use {code} today"}}}}, "C",
       "https://n.test/c", "Use {code} today"},
      {"a template without a link", json{{"share", {{"message_template", "Soon {link}"}}}}, std::nullopt, std::nullopt,
       "Soon {link}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = referralRead(c.data);
    // The overview's code is used if there is no code list, or if an active item matches it
    // regardless of case, and then in the overview's own spelling. Otherwise the first active item
    // is taken, so GONE gives NEW. When every item is archived there is neither a code nor a link
    // to share.
    EXPECT_EQ(o.shareableCode(), c.code);
    // A link without placeholders is shared as it is. One with a placeholder gives way to the link
    // format, or to the detail's url when there is no format. The slug comes from the detail or
    // from the decoded ref parameter; a format that needs a slug and finds none gives no link.
    // Filling happens in one pass: slug "{code}" and code "{slug}" end up in the address literally
    // and are not replaced again.
    EXPECT_EQ(o.shareableLink(), c.link);
    // Without a template the message is the link itself, or empty if there is none. In a template
    // only {link} is filled, each time it occurs; {code} stays as written, and so does {link} when
    // there is no link.
    EXPECT_EQ(o.shareMessage(), c.message);
  }
}

// The ref value ends before the fragment, so #top is not part of it. An empty value counts as
// none. The check for placeholders must see the decoded text, since %7Bcode%7D is {code} in
// percent encoding.
TEST(ReferralModels, TheRefParameterMustBeFreeOfPlaceholders) {
  EXPECT_EQ(ReferralsOverview::_extractReferralSlugFromLink("https://n.test/x?a=1&ref=abc#top"), "abc");
  EXPECT_FALSE(ReferralsOverview::_extractReferralSlugFromLink("https://n.test/x?ref=").has_value());
  EXPECT_FALSE(ReferralsOverview::_extractReferralSlugFromLink("https://n.test/x?ref={slug}").has_value());
  EXPECT_FALSE(ReferralsOverview::_extractReferralSlugFromLink("https://n.test/x?ref=%7Bcode%7D").has_value());
  EXPECT_FALSE(ReferralsOverview::_extractReferralSlugFromLink("https://n.test/x").has_value());
}

// An update returns a changed copy, with the item found by its id. Item 2 is archived from the
// start, so archiving item 1 is what leaves the copy without an active code.
TEST(ReferralModels, UpdatedItemsAndLookups) {
  auto o = referralRead(json{{"codes", {{"items", {referralItem(1, "A"), referralItem(2, "B", false)}}}}});
  EXPECT_FALSE(o.hasArchivedCodesOnly());
  ReferralCodeItem archived = *o.codeItemById(1);
  archived.isActive = false;
  auto next = o.withUpdatedCodeItem(archived);
  EXPECT_TRUE(next.hasArchivedCodesOnly());
  EXPECT_TRUE(o.codeItemById(1)->isActive);  // the original stays as it was
  EXPECT_FALSE(next.codeItemById(3).has_value());
  EXPECT_EQ(next.codes->activeItems().size(), 0u);
  EXPECT_EQ(next.codes->archivedItems().size(), 2u);

  // Without a code list, lookups find nothing and an update does not create a list.
  auto without = referralRead(json::object());
  EXPECT_FALSE(without.hasArchivedCodesOnly());
  EXPECT_FALSE(without.codeItemById(1).has_value());
  EXPECT_FALSE(without.withUpdatedCodeItem(archived).codes.has_value());
  // An empty list does not count as archived only; that takes at least one item.
  EXPECT_FALSE(referralRead(json{{"codes", {{"items", json::array()}}}}).hasArchivedCodesOnly());
}

// The overview's own flag decides first, in both directions. If it is absent the codes decide: a
// total of 5 has reached the default limit of 5, so creation is refused. With neither, it is
// allowed.
TEST(ReferralModels, CreationIsAllowedByTheOverviewThenTheCodesThenByDefault) {
  EXPECT_TRUE(referralRead(json::object()).creationAllowed());
  EXPECT_FALSE(referralRead(json{{"codes", {{"total", 5}}}}).creationAllowed());
  EXPECT_TRUE(referralRead(json{{"can_create_more", true}, {"codes", {{"total", 5}}}}).creationAllowed());
  EXPECT_FALSE(referralRead(json{{"can_create_more", false}}).creationAllowed());
}

}  // namespace
}  // namespace nelvo
