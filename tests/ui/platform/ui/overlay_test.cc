#include <gtest/gtest.h>
#include <gtkmm.h>

#include <any>
#include <optional>
#include <string>

#include "platform/async/completer.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/platform/ui/navigator_fixture.h"

namespace nelvo::platform {
using nelvo::uitest::NavigatorTest;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using OverlayTest = NavigatorTest;

Task<void> watchModal(Task<std::any> modal, std::shared_ptr<std::optional<std::any>> out) {
  *out = co_await std::move(modal);
}

TEST_F(OverlayTest, TapOnTheBarrierClosesADismissibleSheet) {
  ModalOptions options;
  options.barrierColor = Color(0xFF001133u);
  options.barrierOpacity = 0.3;
  auto* content = Gtk::manage(new Gtk::Label("sheet"));
  auto sheet = overlay->openBottomSheet(content, options);
  auto out = std::make_shared<std::optional<std::any>>();
  spawn(watchModal(sheet->result(), out));
  settle();
  EXPECT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(sheet->kind(), ModalKind::kBottomSheet);
  // The sheet sits at the bottom edge.
  int x = 0, y = 0;
  pumpUntil([&] { return content->get_allocated_height() > 1; });
  content->translate_coordinates(*window, 0, content->get_allocated_height(), x, y);
  EXPECT_GT(y, 700);

  AliveToken contentAlive = aliveTokenOf(*content);
  nelvo::uitest::clickWindowAt(*window, 10, 100);
  EXPECT_TRUE(pumpUntil([&] { return out->has_value(); }));
  EXPECT_FALSE(sheet->isOpen());
  EXPECT_FALSE((*out)->has_value());  // closed by the barrier: no result
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_TRUE(pumpUntil([&] { return contentAlive.expired(); }));
}

TEST_F(OverlayTest, NonDismissibleDialogStaysUntilItClosesItself) {
  ModalOptions options;
  options.dismissible = false;
  auto* button = Gtk::manage(new Gtk::Button("Confirm"));
  auto dialog = overlay->openDialog(button, options);
  auto out = std::make_shared<std::optional<std::any>>();
  spawn(watchModal(dialog->result(), out));
  settle();
  nelvo::uitest::clickWindowAt(*window, 10, 100);  // on the barrier, away from the dialog
  settle();
  EXPECT_TRUE(dialog->isOpen());
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(overlay->openModalCount(), 1u);
  // The page below did not get the press either: the navigator still shows home.
  EXPECT_TRUE(nav->isCurrent("home"));

  EXPECT_TRUE(Overlay::closeModalOf(*button, std::any(std::string("confirmed"))));
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(std::any_cast<std::string>(**out), "confirmed");
  EXPECT_FALSE(Overlay::closeModalOf(*button));  // already closed
}

TEST_F(OverlayTest, ModalsStackAndCloseTopFirst) {
  auto first = overlay->openDialog(Gtk::manage(new Gtk::Label("one")));
  auto second = overlay->openBottomSheet(Gtk::manage(new Gtk::Label("two")));
  EXPECT_EQ(overlay->topModal(), second);
  EXPECT_TRUE(overlay->closeTopModal(std::any(2)));
  EXPECT_FALSE(second->isOpen());
  EXPECT_TRUE(first->isOpen());
  first->close(std::any(1));
  EXPECT_FALSE(overlay->closeTopModal());
}

TEST_F(OverlayTest, SnackBarsExpireOnTheClockOneAfterAnother) {
  ScopedVirtualClock clock;
  SnackBarOptions first;
  first.message = "Saved";
  first.kind = SnackBarKind::kSuccess;
  first.duration = std::chrono::milliseconds(4000);
  SnackBarOptions second;
  second.message = "Second";
  second.background = Color(0xFF123456u);
  auto a = overlay->showSnackBar(first);
  auto b = overlay->showSnackBar(second);
  EXPECT_TRUE(a->isShown());
  EXPECT_FALSE(b->isShown());  // queued behind the first
  EXPECT_TRUE(a->widget()->get_style_context()->has_class("success"));

  clock->advance(std::chrono::milliseconds(3999));
  EXPECT_FALSE(a->isClosed());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(a->isClosed());
  auto reason = std::make_shared<std::optional<SnackBarClosedReason>>();
  struct Watch {
    static Task<void> run(Task<SnackBarClosedReason> t, std::shared_ptr<std::optional<SnackBarClosedReason>> out) {
      *out = co_await std::move(t);
    }
  };
  spawn(Watch::run(a->closed(), reason));
  EXPECT_EQ(reason->value_or(SnackBarClosedReason::kHidden), SnackBarClosedReason::kTimeout);
  // The next one comes up once the first has slid away.
  EXPECT_TRUE(pumpUntil([&] { return b->isShown() || b->isClosed(); }));
  EXPECT_EQ(overlay->currentSnackBar(), b->isClosed() ? nullptr : b);
  overlay->removeCurrentSnackBar();
  EXPECT_TRUE(b->isClosed());
}

TEST_F(OverlayTest, SnackBarShowsAboveAnOpenSheet) {
  // A sheet that reports its own failure with a snack bar: the notice must be
  // drawn above the sheet, not hidden under it.
  auto* sheetContent = Gtk::manage(new Gtk::EventBox());
  sheetContent->set_size_request(-1, 600);
  setWidgetCss(*sheetContent, "background-color: #ff0000; background-image: none;");
  auto sheet = overlay->openBottomSheet(sheetContent);
  SnackBarOptions options;
  options.message = "Failed to refresh servers";
  options.background = Color(0xFF123456u);
  auto snack = overlay->showSnackBar(options);
  ASSERT_TRUE(pumpUntil([&] { return snack->isShown() && snack->widget()->get_allocated_height() > 8; }));
  settle();
  int x = 0, y = 0;
  snack->widget()->translate_coordinates(*overlay, 10, snack->widget()->get_allocated_height() / 2, x, y);
  EXPECT_EQ(nelvo::uitest::drawnPixel(*overlay, x, y) & 0xFFFFFFu, 0x123456u);
  EXPECT_TRUE(sheet->isOpen());
}

TEST_F(OverlayTest, GateBlocksEverythingBelowIt) {
  auto* gate = Gtk::manage(new Gtk::Label("Update required"));
  overlay->setGate(gate);
  settle();
  // A dialog opened later still stays under the gate.
  auto dialog = overlay->openDialog(Gtk::manage(new Gtk::Label("under")));
  settle();
  nelvo::uitest::clickWindowAt(*window, 10, 100);
  EXPECT_TRUE(dialog->isOpen());  // the barrier below never saw the press
  EXPECT_EQ(overlay->gate(), gate);
  AliveToken gateAlive = aliveTokenOf(*gate);
  overlay->clearGate();
  EXPECT_TRUE(gateAlive.expired());
  EXPECT_EQ(overlay->gate(), nullptr);
  // Without the gate the same press reaches the barrier and closes the dialog.
  nelvo::uitest::clickWindowAt(*window, 10, 100);
  EXPECT_FALSE(dialog->isOpen());
}

// Escape and Alt+Left from the window, in every layer a user can be in:
// what is on top afterwards (route and open modals), and whether a page's
// own back action ran instead of a plain pop.
TEST_F(OverlayTest, TheKeyboardsWayBackTakesTheTopLayerOnly) {
  enum class Layer { kFirstPage, kPushedPage, kPageWithBackControl, kSheet, kModalDialog, kGate };
  struct Case {
    const char* what;
    Layer layer;
    guint key;
    GdkModifierType modifiers;
    std::string routeAfter;
    std::size_t modalsAfter;
    bool backActionRan;
  };
  const auto none = static_cast<GdkModifierType>(0);
  const std::vector<Case> cases = {
      {"escape on the only page does nothing", Layer::kFirstPage, GDK_KEY_Escape, none, "home", 0, false},
      {"escape pops a pushed page", Layer::kPushedPage, GDK_KEY_Escape, none, "home", 0, false},
      {"alt+left pops a pushed page", Layer::kPushedPage, GDK_KEY_Left, GDK_MOD1_MASK, "home", 0, false},
      {"a plain left arrow is no way back", Layer::kPushedPage, GDK_KEY_Left, none, "details", 0, false},
      {"escape runs the page's back control", Layer::kPageWithBackControl, GDK_KEY_Escape, none, "home", 0, true},
      {"alt+left runs the page's back control", Layer::kPageWithBackControl, GDK_KEY_Left, GDK_MOD1_MASK, "home", 0,
       true},
      {"escape closes the sheet and keeps the page", Layer::kSheet, GDK_KEY_Escape, none, "details", 0, false},
      {"alt+left leaves the sheet and the page under it", Layer::kSheet, GDK_KEY_Left, GDK_MOD1_MASK, "details", 1,
       false},
      {"escape leaves a dialog that must be answered", Layer::kModalDialog, GDK_KEY_Escape, none, "details", 1, false},
      {"escape does nothing under the gate", Layer::kGate, GDK_KEY_Escape, none, "details", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nav->popUntilFirst();
    overlay->clearGate();
    while (overlay->closeTopModal()) {
    }
    auto backRan = std::make_shared<bool>(false);
    if (c.layer != Layer::kFirstPage) {
      (void)nav->pushNamed("details");
      ASSERT_TRUE(pumpUntil([&] { return nav->isCurrent("details"); }));
    }
    if (c.layer == Layer::kPageWithBackControl) {
      auto* page = dynamic_cast<Gtk::Container*>(nav->currentPage());
      auto* control = nav->currentPage();
      if (page && !page->get_children().empty()) control = page->get_children().front();
      setBackAction(*control, [this, backRan] {
        *backRan = true;
        nav->pop();
      });
    }
    if (c.layer == Layer::kSheet) overlay->openBottomSheet(Gtk::manage(new Gtk::Label("sheet")));
    if (c.layer == Layer::kModalDialog) {
      ModalOptions options;
      options.dismissible = false;
      overlay->openDialog(Gtk::manage(new Gtk::Label("answer me")), options);
    }
    if (c.layer == Layer::kGate) overlay->setGate(Gtk::manage(new Gtk::Label("gate")));
    settle();

    nelvo::uitest::pressKey(*window, c.key, c.modifiers);
    EXPECT_TRUE(pumpUntil([&] { return nav->isCurrent(c.routeAfter) && overlay->openModalCount() == c.modalsAfter; },
                          30000))
        << nav->currentRouteName() << " with " << overlay->openModalCount() << " modals";
    EXPECT_EQ(*backRan, c.backActionRan);
  }
  overlay->clearGate();
  while (overlay->closeTopModal()) {
  }
}

// Enter and Space in a dialog, with real key presses: with nothing in
// focus Enter presses the dialog's main button (not the page's under it);
// Tab moves to a button and Enter or Space press that one; a text field
// keeps Enter for itself; and Escape then closes the dialog.
TEST_F(OverlayTest, EnterPressesTheDialogsMainButtonUnlessTheKeyboardFocusedAnotherControl) {
  int pageMain = 0, dialogMain = 0, other = 0, fieldEnter = 0;
  // The page is its own main control here.
  setDefaultAction(*nav->currentPage(), [&] { ++pageMain; });

  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* field = Gtk::manage(new Gtk::Entry());
  field->signal_activate().connect([&] { ++fieldEnter; });
  auto* second = Gtk::manage(new Gtk::Button("other"));
  second->signal_clicked().connect([&] { ++other; });
  auto* main = Gtk::manage(new Gtk::Button("main"));
  main->signal_clicked().connect([&] { ++dialogMain; });
  setDefaultAction(*main, [&] { ++dialogMain; });
  body->pack_start(*field);
  body->pack_start(*second);
  body->pack_start(*main);
  body->show_all();
  auto dialog = overlay->openDialog(body);
  settle();
  window->unset_focus();

  nelvo::uitest::pressKey(*window, GDK_KEY_Return);
  EXPECT_EQ(dialogMain, 1);
  EXPECT_EQ(pageMain, 0);

  field->grab_focus();
  nelvo::uitest::pressKey(*window, GDK_KEY_Return);
  EXPECT_EQ(fieldEnter, 1);
  EXPECT_EQ(dialogMain, 1) << "a text field keeps Enter";

  nelvo::uitest::pressKey(*window, GDK_KEY_Tab);
  ASSERT_TRUE(second->has_focus());
  nelvo::uitest::pressKey(*window, GDK_KEY_Return);
  EXPECT_EQ(other, 1);
  nelvo::uitest::pressKey(*window, GDK_KEY_space);
  EXPECT_EQ(other, 2);
  EXPECT_EQ(dialogMain, 1);

  nelvo::uitest::pressKey(*window, GDK_KEY_Escape);
  EXPECT_TRUE(pumpUntil([&] { return !dialog->isOpen(); }, 30000));
  // The page's own main button takes Enter again.
  window->unset_focus();
  nelvo::uitest::pressKey(*window, GDK_KEY_Return);
  EXPECT_EQ(pageMain, 1);
}

// The only page's back control is the way back inside it (a first-run
// story's steps): Escape and Alt+Left run it, though nothing can be popped.
TEST_F(OverlayTest, TheOnlyPagesBackControlTakesTheBackKeys) {
  int back = 0;
  setBackAction(*nav->currentPage(), [&] { ++back; });
  settle();
  ASSERT_FALSE(nav->canPop());
  nelvo::uitest::pressKey(*window, GDK_KEY_Escape);
  nelvo::uitest::pressKey(*window, GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_EQ(back, 2);
  EXPECT_TRUE(nav->isCurrent("home"));
}

}  // namespace

}  // namespace nelvo::platform
