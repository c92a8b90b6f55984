/*
 * Checks that a UserModeStore keeps the shared mode in the object alone, while the note that the
 * chooser was seen goes to the preferences.
 */
#include <gtest/gtest.h>

#include "core/services/auth/user_mode_store.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/unit/core/services/auth/auth_records_fixture.h"

namespace nelvo {
using namespace nelvo::platform;
using nelvo::test::AuthRecordsTest;
using nelvo::test::kNowMs;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

TEST_F(AuthRecordsTest, UserModeSharedLivesOnlyInMemory) {
  UserModeStore modes(Preferences::instance());
  runTask(modes.setMode(UserMode::shared));
  EXPECT_EQ(runTask(modes.getMode()), UserMode::shared);
  EXPECT_FALSE(Preferences::instance().containsKey("nelvo_user_mode"));
  EXPECT_EQ(Preferences::instance().getBool("nelvo_auth_chooser_seen"), true);
  UserModeStore restarted(Preferences::instance());  // a restart
  EXPECT_FALSE(runTask(restarted.getMode()));

  // A stored "shared" counts as no mode, and reading it also deletes the key, so it cannot come
  // back at a later start.
  Preferences::instance().setString("nelvo_user_mode", "shared");
  EXPECT_FALSE(runTask(restarted.getMode()));
  EXPECT_FALSE(Preferences::instance().containsKey("nelvo_user_mode"));
  // Matching the stored text ignores case, so "OWNER" reads as owner.
  Preferences::instance().setString("nelvo_user_mode", "OWNER");
  EXPECT_EQ(runTask(restarted.getMode()), UserMode::owner);
}

}  // namespace

}  // namespace nelvo
