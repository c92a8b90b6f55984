#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/notifier_builder.h"
#include "tests/fakes/ui_test_support.h"

using namespace nelvo::platform;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using UiLayerTest = nelvo::uitest::WindowFixture;

TEST_F(UiLayerTest, NotifierRebuildsItsPartAndDropsTheOldOne) {
  ChangeNotifier store;
  int value = 1;
  auto* builder = makeNotifierBuilder(store, [&] { return Gtk::manage(new Gtk::Label(std::to_string(value))); });
  window->add(*builder);
  showWindow();
  auto* firstChild = dynamic_cast<Gtk::Label*>(builder->child());
  ASSERT_NE(firstChild, nullptr);
  EXPECT_EQ(firstChild->get_text(), "1");
  AliveToken firstAlive = aliveTokenOf(*firstChild);

  value = 2;
  store.notifyListeners();
  EXPECT_EQ(builder->buildCount(), 2);
  EXPECT_TRUE(firstAlive.expired());
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(builder->child())->get_text(), "2");

  // Once the builder is gone the store has nobody left to call.
  gtk_widget_destroy(GTK_WIDGET(builder->gobj()));
  EXPECT_FALSE(store.hasListeners());
  store.notifyListeners();
}

}  // namespace
