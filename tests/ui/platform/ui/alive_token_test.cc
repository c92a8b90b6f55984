/*
 * Shows how a coroutine that holds a plain widget pointer learns that the widget died while it
 * waited. The token is taken from the widget before the wait and checked after it, and two shared
 * counters record which way the coroutine went. A scope that is reset by hand expires its tokens
 * in the same way.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/completer.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/ui/alive_token.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using UiLayerTest = nelvo::uitest::WindowFixture;

// The token, completer and counters are taken by value, so they live in the coroutine's frame
// across the wait. The label is a bare pointer and may be used only after the token has been
// checked.
Task<void> slowLabelUpdate(Gtk::Label* label, AliveToken alive, Completer<std::string> answer,
                           std::shared_ptr<int> touched, std::shared_ptr<int> skipped) {
  std::string text = co_await answer.wait();
  if (alive.expired()) {
    ++*skipped;
    co_return;
  }
  label->set_text(text);
  ++*touched;
}

TEST_F(UiLayerTest, WidgetDestroyedWhileItsCoroutineWaitsIsNotTouched) {
  auto* label = Gtk::manage(new Gtk::Label("before"));
  window->add(*label);
  showWindow();
  Completer<std::string> answer;
  auto touched = std::make_shared<int>(0), skipped = std::make_shared<int>(0);
  spawn(slowLabelUpdate(label, aliveTokenOf(*label), answer, touched, skipped));
  gtk_widget_destroy(GTK_WIDGET(label->gobj()));  // frees the label and its wrapper
  // No loop runs between this and the checks, so the coroutine has to resume within the call.
  answer.complete(std::string("after"));
  EXPECT_EQ(*touched, 0);
  EXPECT_EQ(*skipped, 1);

  // The same coroutine on a living widget does its work.
  auto* other = Gtk::manage(new Gtk::Label("before"));
  window->add(*other);
  Completer<std::string> answer2;
  spawn(slowLabelUpdate(other, aliveTokenOf(*other), answer2, touched, skipped));
  answer2.complete(std::string("after"));
  EXPECT_EQ(*touched, 1);
  EXPECT_EQ(other->get_text(), "after");

  AliveScope scope;
  AliveToken token = scope.token();
  EXPECT_FALSE(token.expired());
  scope.reset();
  EXPECT_TRUE(token.expired());
}

}  // namespace

}  // namespace nelvo::platform
