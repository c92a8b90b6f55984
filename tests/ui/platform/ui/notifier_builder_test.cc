/*
 * Drives two widgets that rebuild their child when a ChangeNotifier fires: one on each
 * notification, the other only when a key computed from the state has changed. The state lives in
 * local variables captured by reference, so changing them does nothing until notifyListeners() is
 * called. Replaced children are watched through alive tokens, since the widgets themselves are
 * gone after a rebuild.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/notifier_builder.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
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
  // Taken while the first label still exists; after the rebuild firstChild must not be
  // dereferenced.
  AliveToken firstAlive = aliveTokenOf(*firstChild);

  value = 2;
  store.notifyListeners();
  // The first build counts too, so a single notification gives 2.
  EXPECT_EQ(builder->buildCount(), 2);
  EXPECT_TRUE(firstAlive.expired());
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(builder->child())->get_text(), "2");

  // Once the builder is gone the store has nobody left to call.
  gtk_widget_destroy(GTK_WIDGET(builder->gobj()));
  EXPECT_FALSE(store.hasListeners());
  store.notifyListeners();
}

TEST_F(UiLayerTest, KeyedSelectorRebuildsOnlyWhenItsKeyChanges) {
  struct Key {
    std::string stage;
    bool busy = false;
    // Compares every field, so a field added to Key takes part in the rebuild decision without
    // further code.
    bool operator==(const Key&) const = default;
  };
  ChangeNotifier store;
  Key current{"disconnected", false};
  int unrelated = 0;  // changes with every notification but is not in the key
  std::vector<std::string> built;
  auto* selector = makeKeyedSelector<Key>(
      store, [&] { return current; },
      [&](const Key& key) {
        built.push_back(key.stage + (key.busy ? "+busy" : ""));
        return Gtk::manage(new Gtk::Label(key.stage));
      });
  window->add(*selector);
  showWindow();
  AliveToken firstChild = aliveTokenOf(*selector->child());

  ++unrelated;
  store.notifyListeners();
  store.notifyListeners();
  EXPECT_FALSE(firstChild.expired());
  EXPECT_EQ(selector->buildCount(), 1);

  // Two notifications follow one key change, yet built gains one entry: the second finds the key
  // equal to the last one.
  current.busy = true;
  store.notifyListeners();
  store.notifyListeners();
  current = Key{"connected", false};
  store.notifyListeners();
  EXPECT_TRUE(firstChild.expired());
  EXPECT_EQ(built, (std::vector<std::string>{"disconnected", "disconnected+busy", "connected"}));
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(selector->child())->get_text(), "connected");
}

}  // namespace

}  // namespace nelvo::platform
