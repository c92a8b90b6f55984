/*
 * Checks the loading flags and messages kept per key, and how often listeners are told about them.
 */
#include <gtest/gtest.h>

#include "core/services/foundation/loading_state_manager.h"

namespace nelvo {

namespace {

TEST(LoadingStateManagerTest, FlagsMessagesAndNotifications) {
  LoadingStateManager m;
  int notified = 0;
  auto handle = m.addListener([&] { ++notified; });
  EXPECT_FALSE(m.isLoading("x"));
  EXPECT_EQ(m.getLoadingMessage("x"), "");
  m.startLoading("servers");
  EXPECT_EQ(m.getLoadingMessage("servers"), "");
  // No connection is loading yet, so this sends no notification.
  m.updateLoadingMessage("ignored");
  EXPECT_EQ(notified, 1);
  m.startLoadingConnection("Connecting...");
  m.updateLoadingMessage("Almost");
  EXPECT_EQ(m.getLoadingMessage("connection"), "Almost");
  m.stopLoading("never");
  // The three calls since the last count bring three more notifications, the last call being a
  // stop for a key that was not started.
  EXPECT_EQ(notified, 4);
  m.stopLoadingConnection();
  EXPECT_EQ(m.getLoadingMessage("connection"), "");
  EXPECT_FALSE(m.isVpnSyncLoading());
}

}  // namespace

}  // namespace nelvo
