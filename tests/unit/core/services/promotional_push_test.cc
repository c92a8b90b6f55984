// The push readers and handlers that no push service reaches on this
// system: the payload readers, the opt-out, the pending tap and the
// background message types.
#include "app_services.h"
#include "core/services/notifications/promotional_push_handler.h"

#include <gtest/gtest.h>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/models/promotional_push_payload.h"
#include "core/services/notifications/marketing_push_preferences_cache.h"
#include "core/services/notifications/push_notification_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

using PromoPushPayload = PromotionalPushPayload;

// Each row goes through the same reader, and the text fields come out trimmed: " Sale " gives
// "Sale" and " 12 " gives "12". A JSON number 12 for the campaign also ends up as the string "12",
// and a link made only of spaces counts as no link.
TEST(PromotionalPushPayloadTest, NotificationPayloadReader) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    // Compared for rejected rows too. The "blank body" row is invalid but still carries the title
    // "t", whereas text that is not a promotional object leaves the title empty.
    std::string title;
    std::optional<std::string> campaign;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {"empty text", "", false, "", std::nullopt, std::nullopt},
      {"not JSON", "{type: promotional", false, "", std::nullopt, std::nullopt},
      {"not an object", R"(["promotional"])", false, "", std::nullopt, std::nullopt},
      {"another type", R"({"type":"support_ticket_reply","title":"t","body":"b"})", false, "", std::nullopt,
       std::nullopt},
      {"no type", R"({"title":"t","body":"b"})", false, "", std::nullopt, std::nullopt},
      {"promotional", R"({"type":"promotional","title":" Sale ","body":"Half off","campaign_id":" 12 ","deep_link":"nelvo://settings"})",
       true, "Sale", std::string("12"), std::string("nelvo://settings")},
      {"numeric campaign", R"({"type":"promotional","title":"t","body":"b","campaign_id":12,"deep_link":"  "})", true,
       "t", std::string("12"), std::nullopt},
      {"blank body", R"({"type":"promotional","title":"t","body":"  "})", false, "t", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Broken JSON, an array and a foreign type must all come back as an invalid payload. An
    // exception here would fail the test.
    const PromoPushPayload p = PromoPushPayload::fromNotificationPayload(c.text);
    EXPECT_EQ(p.isValid(), c.valid);
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.campaignId, c.campaign);
    EXPECT_EQ(p.deepLink, c.link);
  }
}

// The choice between the two blocks is made field by field. The notification title is blank, so
// the trimmed data title is used, while the notification body wins over "Data body".
TEST(PromotionalPushPayloadTest, RemoteMessageReaderPrefersTheNotificationBlockAndWritesItsFieldsBack) {
  RemoteMessage m;
  m.notification = RemoteNotification{std::string("  "), std::string(" Shown body ")};
  m.data = {{"title", " Data title "}, {"body", "Data body"}, {"correlation_id", " c-1 "}, {"deep_link", ""}};
  const PromoPushPayload p = PromoPushPayload::fromRemoteMessage(m);
  EXPECT_EQ(p.title, "Data title");
  EXPECT_EQ(p.body, "Shown body");
  EXPECT_EQ(p.correlationId, std::optional<std::string>("c-1"));
  // An empty deep_link in the data reads as absent, the same as a campaign id that was not sent at
  // all.
  EXPECT_FALSE(p.deepLink);
  EXPECT_FALSE(p.campaignId);
  // Absent fields are left out of the map, not written as empty strings, and "type" is added even
  // though the message data had none.
  const auto json = p.toJson();
  EXPECT_EQ(json, (std::map<std::string, std::string>{
                      {"type", "promotional"}, {"title", "Data title"}, {"body", "Shown body"}, {"correlation_id", "c-1"}}));
  EXPECT_EQ(PromoPushPayload::fromRemoteMessage(RemoteMessage{}).isValid(), false);
}

// The handler is used through static calls and keeps its pending tap between them, so the fixture
// resets it before and after each test.
class PushHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PromotionalPushHandler::resetForTesting();
    logs = AppLogger::appLogStream().listen([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override { PromotionalPushHandler::resetForTesting(); }
  // Counts the lines that contain the text over the whole test so far, not since the last call.
  // Pending work on the virtual clock runs first, so a line delivered in a later turn is counted
  // too.
  int linesWith(const std::string& text) {
    clock->runPending();
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  test::AppTestEnv env;
  MarketingPushPreferencesCache optIn{platform::Preferences::instance()};
  PushNotificationService push{env.services().eventBus(), env.services().accountAlerts(), optIn};
  platform::ScopedVirtualClock clock;
  platform::Subscription logs;
  std::vector<std::string> lines;
};

// The expected counts are running totals: 0 while the flag is unset, 1 after the direct call with
// the opt-out stored, and 2 after the background entry.
TEST_F(PushHandlersTest, AnOptedOutUserGetsOneLogLineInsteadOfThePush) {
  RemoteMessage promo;
  promo.data = {{"type", "promotional"}, {"title", "Sale"}, {"body", "Half off"}};
  EXPECT_TRUE(optIn.isOptedIn()) << "never set";
  PromotionalPushHandler::displayIfAllowed(promo, optIn);
  EXPECT_EQ(linesWith("Promo push suppressed — marketing opt-out"), 0);
  // The flag is written straight to the preferences after the cache has already answered once, so
  // the cache has to notice the change without being told.
  platform::Preferences::instance().setBool(MarketingPushPreferencesCache::kOptInKey, false);
  PromotionalPushHandler::displayIfAllowed(promo, optIn);
  EXPECT_EQ(linesWith("Promo push suppressed — marketing opt-out"), 1);
  // The background entry does the same for a data-only promotional message.
  platform::runTask(push.handleBackgroundMessage(promo));
  EXPECT_EQ(linesWith("Promo push suppressed — marketing opt-out"), 2);
  // A stored flag of another type reads as opted in.
  platform::Preferences::instance().setString(MarketingPushPreferencesCache::kOptInKey, "no");
  EXPECT_TRUE(optIn.isOptedIn());
}

TEST_F(PushHandlersTest, ServersUpdatedAsksForARefreshWithTheRevision) {
  std::vector<ServerListRefreshRequestEvent> events;
  // The handler captures events by reference. The subscription is declared after the vector, so it
  // is destroyed first.
  auto sub = AppServices::current().eventBus().subscribeToType<ServerListRefreshRequestEvent>(
      [&](const ServerListRefreshRequestEvent& e) { events.push_back(e); });
  RemoteMessage withRevision;
  withRevision.data = {{"type", "servers_updated"}, {"servers_revision", "r-981"}};
  platform::runTask(push.handleBackgroundMessage(withRevision));
  RemoteMessage bare;
  bare.data = {{"type", "servers_updated"}};
  platform::runTask(push.handleBackgroundMessage(bare));
  clock->runPending();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].source, "fcm_background");
  EXPECT_FALSE(events[0].forceRefresh);
  EXPECT_EQ(events[0].metadata, (EventMap{{"servers_revision", "r-981"}}));
  // Without a revision the metadata is an empty object, not a key with an empty value.
  EXPECT_EQ(events[1].metadata, EventMap::object());
}

TEST_F(PushHandlersTest, ATapWithoutANavigatorWaitsAndTheNewerTapWins) {
  // This test's services have no root navigator: every tap waits.
  PromotionalPushHandler::handleNotificationTap(R"({"type":"promotional","title":"a","body":"b"})");
  PromotionalPushHandler::handleNotificationTap(R"({"type":"promotional","title":"second","body":"b"})");
  // An assertion that stops the test, because the next line dereferences the payload.
  ASSERT_TRUE(PromotionalPushHandler::pendingPayload());
  EXPECT_NE(PromotionalPushHandler::pendingPayload()->find("second"), std::string::npos);
  // A flush that cannot navigate has to keep the payload, otherwise the tap would be lost before a
  // navigator exists.
  PromotionalPushHandler::flushPendingNavigation();
  EXPECT_TRUE(PromotionalPushHandler::pendingPayload()) << "still no navigator";
}

}  // namespace
}  // namespace nelvo
