/*
 * Checks that an attached window signals resumed both on its first show and when it is shown again
 * after hiding.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "platform/ui/app_lifecycle.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using UiLayerTest = nelvo::uitest::WindowFixture;

TEST_F(UiLayerTest, ShowingTheWindowAgainSignalsResumed) {
  AppLifecycle::instance().attachWindow(window->gobj());
  int resumed = 0;
  auto handle = AppLifecycle::instance().resumed().addListener([&] { ++resumed; });
  showWindow();
  EXPECT_TRUE(pumpUntil([&] { return resumed >= 1; }));
  window->hide();
  settle();
  // Taken after settling, so that late signals from the first show are not mistaken for the
  // second.
  const int before = resumed;
  window->show();  // back from the tray
  EXPECT_TRUE(pumpUntil([&] { return resumed > before; }));
}

}  // namespace

}  // namespace nelvo::platform
