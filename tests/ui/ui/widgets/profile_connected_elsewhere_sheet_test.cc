/*
 * Checks the sheet that offers ways on when a profile is busy on another device, by clicking its
 * buttons and reading which action it called and how it closed. FakeActions plays the service: it
 * logs each call and returns a task waiting on a Completer, so the test decides when and how an
 * action ends. open() spawns a coroutine that writes `result` only once the sheet has closed: an
 * empty outer optional means still open, an empty inner one means closed without a choice. Tests
 * open, click, compare the calls, answer, then look at `result` or the open modals.
 */
#include "ui/widgets/profile_connected_elsewhere_sheet.h"

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {
namespace {

using Sheet = ProfileConnectedElsewhereSheet;
using Result = ProfileTakeoverSheetResult;

// The service side of the sheet: records each call and answers when the test says.
struct FakeActions {
  struct Call {
    std::string kind;
    std::optional<std::int64_t> profileId;
    bool takeover = false;
    // Lets a test compare the whole call log in one EXPECT_EQ, which also catches surplus calls
    // and a wrong order.
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  // Shared by both actions and good for one answer; a test that runs a second action puts in a
  // fresh one first.
  platform::Completer<bool> answer;

  // Takes the completer by value so that the coroutine keeps its own handle, even when a test
  // replaces `answer` afterwards.
  static platform::Task<bool> wait(platform::Completer<bool> c) {
    bool value = co_await c.wait();
    co_return value;
  }
  ProfileReconnectAction reconnect() {
    // A plain lambda, not a coroutine: the call is logged the moment the sheet makes it, before
    // any waiting. It holds `this`, so the FakeActions object must outlive the sheet.
    return [this](std::optional<std::int64_t> id, bool takeover) {
      calls.push_back({"reconnect", id, takeover});
      return wait(answer);
    };
  }
  ProfileDisconnectAction disconnect() {
    return [this](std::int64_t id) {
      calls.push_back({"disconnect", id, false});
      return wait(answer);
    };
  }
};

ProfileTakeoverContext busyContext() {
  // Profile 7 is the busy one. Profile 1 is marked as in use, and profile 2 is not and has a name
  // of blanks only, which covers the fallback to its user name.
  return {7, 1, {{1, "Home", "u1", true}, {7, "Mine", "u7", true}, {2, "   ", "vpn-user-2", false}}, true,
          std::nullopt, std::nullopt};
}

// The context and the actions are taken by value because they must live in the coroutine frame
// until they are handed on. `out` is written after the sheet closes, so it has to outlive the
// sheet.
platform::Task<void> openInto(Gtk::Widget* context, ProfileTakeoverContext takeover, ProfileReconnectAction reconnect,
                              ProfileDisconnectAction disconnect, std::optional<std::optional<Result>>* out) {
  auto result = co_await showProfileConnectedElsewhereSheet(*context, std::move(takeover), std::move(reconnect),
                                                            std::move(disconnect));
  *out = result;
}

class ProfileConnectedElsewhereSheetTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
  }
  void TearDown() override {
    // One test installs a hook that refers to a local vector; clearing it here stops later errors
    // from reaching that dead variable.
    platform::setAsyncErrorHook(nullptr);
    RootOverlayFixture::TearDown();
  }
  // Does not clear `result`, so a test that opens a second sheet and reads its outcome resets it
  // first.
  void open(ProfileTakeoverContext takeover) {
    platform::spawn(openInto(navigator->currentPage(), std::move(takeover), actions.reconnect(), actions.disconnect(),
                             &result));
    uitest::settle();
    sheet = dynamic_cast<Sheet*>(topContent());
    ASSERT_NE(sheet, nullptr);
  }
  // Gives nullptr when the sheet has no such button, which the tests use to check that a choice is
  // not offered.
  ClickableWidget* button(const std::string& name) const { return uitest::findNamed<ClickableWidget>(sheet, name); }
  std::string text(const std::string& name) const {
    auto* label = uitest::findNamed<Gtk::Label>(button(name), Sheet::kLabelName);
    return label ? label->get_text() : "";
  }
  bool spinning(const std::string& name) const {
    auto* spinner = uitest::findNamed(button(name), Sheet::kSpinnerName);
    return spinner && spinner->get_visible();
  }
  void click(const std::string& name) { uitest::clickThroughServer(*button(name), *window); }
  // Settles after completing, so the sheet has already reacted when this returns.
  void answer(bool value) {
    actions.answer.complete(value);
    uitest::settle();
  }

  FakeActions actions;
  std::optional<std::optional<Result>> result;
  // Not owned; each open() sets it anew, and it must not be used after that sheet has closed.
  Sheet* sheet = nullptr;
};

TEST_F(ProfileConnectedElsewhereSheetTest, ButtonsFollowTheContext) {
  open(busyContext());
  EXPECT_EQ(text(Sheet::kTakeOverName), "Take over on this device");
  EXPECT_EQ(text(std::string(Sheet::kSwitchPrefix) + "1"), "Switch to Home");
  EXPECT_TRUE(uitest::findNamed(button(std::string(Sheet::kSwitchPrefix) + "1"), Sheet::kInUseName));
  EXPECT_EQ(button(std::string(Sheet::kSwitchPrefix) + "7"), nullptr);  // the busy profile itself
  // The name of three spaces counts as missing, so the label takes "vpn-user-2".
  EXPECT_EQ(text(std::string(Sheet::kSwitchPrefix) + "2"), "Switch to vpn-user-2");
  EXPECT_FALSE(uitest::findNamed(button(std::string(Sheet::kSwitchPrefix) + "2"), Sheet::kInUseName));
  EXPECT_EQ(text(Sheet::kDisconnectName), "Disconnect the other device");
  EXPECT_EQ(text(Sheet::kCreateName), "Create a new profile");
  EXPECT_TRUE(button(Sheet::kCancelName));
  overlay->closeTopModal();
  uitest::settle();

  // No busy profile this time: reconnecting accepts an empty id, but disconnecting needs a real
  // one, so that button is absent.
  open({std::nullopt, 0, {{1, "Home", "u1", false}}, true, 3, 3});
  EXPECT_TRUE(button(std::string(Sheet::kSwitchPrefix) + "1"));
  EXPECT_EQ(button(Sheet::kDisconnectName), nullptr);
  EXPECT_EQ(button(Sheet::kCreateName), nullptr);
}

TEST_F(ProfileConnectedElsewhereSheetTest, OneActionAtATimeAndAFalseAnswerKeepsTheSheetWithANotice) {
  open(busyContext());
  click(std::string(Sheet::kSwitchPrefix) + "1");
  // Profile 1 is in use elsewhere, so switching to it passes takeover as true.
  EXPECT_EQ(actions.calls, (std::vector<FakeActions::Call>{{"reconnect", 1, true}}));
  EXPECT_TRUE(spinning(std::string(Sheet::kSwitchPrefix) + "1"));
  EXPECT_FALSE(spinning(Sheet::kTakeOverName));
  EXPECT_FALSE(button(Sheet::kCancelName)->enabled());
  // A second click while busy does nothing.
  click(Sheet::kTakeOverName);
  click(Sheet::kCancelName);
  EXPECT_EQ(actions.calls.size(), 1u);
  // Cancel is blocked too while an action runs; otherwise the sheet would have closed here.
  EXPECT_EQ(overlay->openModalCount(), 1u);

  answer(false);
  EXPECT_EQ(overlay->openModalCount(), 1u);
  // A refused action does not end the sheet, so the coroutine is still waiting and has written
  // nothing.
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(sheet->busyKey());
  EXPECT_FALSE(spinning(std::string(Sheet::kSwitchPrefix) + "1"));
  ASSERT_TRUE(overlay->currentSnackBar());
  EXPECT_TRUE(overlay->currentSnackBar()->isShown());

  // A profile not connected elsewhere is switched to without a takeover; true closes.
  actions.answer = {};
  click(std::string(Sheet::kSwitchPrefix) + "2");
  EXPECT_EQ(actions.calls.back(), (FakeActions::Call{"reconnect", 2, false}));
  answer(true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, Result::connected);
}

TEST_F(ProfileConnectedElsewhereSheetTest, TakeOverAndDisconnectAnsweringTrueClose) {
  open(busyContext());
  click(Sheet::kTakeOverName);
  EXPECT_EQ(actions.calls, (std::vector<FakeActions::Call>{{"reconnect", 7, true}}));
  EXPECT_TRUE(spinning(Sheet::kTakeOverName));
  answer(true);
  // Wrapped twice on purpose: the outer level says the sheet closed, the inner one that it closed
  // as connected.
  EXPECT_EQ(result, std::optional<std::optional<Result>>(Result::connected));

  result.reset();
  // Drops the logged call and the used-up completer together; the exact comparison below would
  // otherwise see two calls.
  actions = {};
  open(busyContext());
  click(Sheet::kDisconnectName);
  EXPECT_EQ(actions.calls, (std::vector<FakeActions::Call>{{"disconnect", 7, false}}));
  answer(true);
  EXPECT_EQ(result, std::optional<std::optional<Result>>(Result::connected));
}

TEST_F(ProfileConnectedElsewhereSheetTest, AFailingActionGoesToTheErrorHandlingWithoutANotice) {
  std::vector<std::string> errors;
  platform::setAsyncErrorHook([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
    }
  });
  open(busyContext());
  click(Sheet::kTakeOverName);
  // The exception leaves through the awaiting sheet and reaches the hook, unlike a false answer,
  // which is an ordinary result and brings the notice.
  actions.answer.completeError(std::make_exception_ptr(std::runtime_error("session exchange failed")));
  uitest::settle();
  EXPECT_EQ(errors, std::vector<std::string>{"session exchange failed"});
  // The busy state must be cleared on the error path as well, or the buttons would stay disabled
  // in a sheet that is still open.
  EXPECT_FALSE(sheet->busyKey());
  EXPECT_TRUE(button(Sheet::kCancelName)->enabled());
  EXPECT_EQ(overlay->currentSnackBar(), nullptr);
  EXPECT_EQ(overlay->openModalCount(), 1u);
}

TEST_F(ProfileConnectedElsewhereSheetTest, CreateCancelAndDismissCloseWithTheirResults) {
  struct Case {
    // Stored as a function because the buttons exist only after open() has run for that case.
    std::function<void()> act;
    std::optional<Result> expected;
  };
  const std::vector<Case> cases{
      {[this] { click(Sheet::kCreateName); }, Result::createProfile},
      {[this] { click(Sheet::kCancelName); }, Result::cancelled},
      {[this] { clickOutside(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // Without the reset, the previous case's result would satisfy the check even if this sheet
    // never closed.
    result.reset();
    open(busyContext());
    c.act();
    uitest::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected);
    EXPECT_TRUE(actions.calls.empty());
  }
}

// An answer after the sheet was dismissed changes nothing.
TEST_F(ProfileConnectedElsewhereSheetTest, AnAnswerAfterDismissalIsIgnored) {
  open(busyContext());
  click(Sheet::kTakeOverName);
  overlay->closeTopModal();
  uitest::settle();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  // False is the telling answer here: in an open sheet it brings up a notice, so a missing one
  // shows that the late answer was dropped.
  answer(false);
  EXPECT_EQ(overlay->currentSnackBar(), nullptr);
}

TEST(ProfileConnectedElsewhereSheetScreenshots, EveryButtonAndBusy) {
  test::AppTestEnv env;
  for (const char* state : {"every_button", "busy"}) {
    const bool busy = std::string(state) == "busy";
    auto shots = testing::captureScreenshots(Sheet::kName, state, [busy](Gtk::Widget& page) -> Gtk::Widget* {
      // Static, so the tasks still waiting on it after a capture keep a live completer, and the
      // lambdas below can use it without a capture.
      static platform::Completer<bool> never;
      auto reconnect = [](std::optional<std::int64_t>, bool) { return FakeActions::wait(never); };
      auto disconnect = [](std::int64_t) { return FakeActions::wait(never); };
      platform::spawn(showProfileConnectedElsewhereSheet(page, busyContext(), reconnect, disconnect));
      if (busy) {
        auto* overlay = platform::Overlay::of(page);
        // The callback gets only the page, so the sheet is reached through the overlay's top
        // modal.
        auto* take = uitest::findNamed<ClickableWidget>(overlay->topModal()->content(), Sheet::kTakeOverName);
        uitest::settle();
        uitest::sendButton(*take, GDK_BUTTON_PRESS);
        uitest::sendButton(*take, GDK_BUTTON_RELEASE);
      }
      // Nothing to place on the page: the sheet already sits in the overlay above it.
      return nullptr;
    });
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
}

}  // namespace
}  // namespace nelvo
