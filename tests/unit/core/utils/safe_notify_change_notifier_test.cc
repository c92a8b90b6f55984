#include <gtest/gtest.h>

#include "core/utils/safe_notify_change_notifier.h"

namespace {

TEST(SafeNotifyChangeNotifierTest, NotificationsInsideAFrameCollapseToOneAtItsEnd) {
  nelvo::SafeNotifyChangeNotifier store;
  int notified = 0;
  auto handle = store.addListener([&] { ++notified; });
  store.notifyListeners();
  EXPECT_EQ(notified, 1);  // idle: at once
  nelvo::platform::FramePhase::beginFrameForTesting();
  store.notifyListeners();
  store.notifyListeners();
  store.notifyListeners();
  EXPECT_EQ(notified, 1);
  nelvo::platform::FramePhase::endFrameForTesting();
  EXPECT_EQ(notified, 2);

  nelvo::platform::FramePhase::beginFrameForTesting();
  store.notifyListeners();
  handle.reset();
  nelvo::platform::FramePhase::endFrameForTesting();
  EXPECT_EQ(notified, 2);
}

}  // namespace
