// The joke bubble under real pointer events and against the fake service:
// holding reveals, releasing fades back, only the first pointer counts, the
// chip makes one request at a time, a padded multi-line joke shows on one
// line, and a bubble that goes away drops its answer.
#include "ui/widgets/nelvo_home_joke_bubble.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/constants/app_constants.h"
#include "core/content/nelvo_joke_catalog.h"
#include "platform/async/delay.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/nelvo_speech_bubble.h"

namespace nelvo {
namespace uitest = nelvo::uitest;

namespace {

// Each level needs its double braces: nlohmann makes a list an object only when every element is a
// pair that starts with a string. With single braces, {"body", body} would become a two-string
// array instead of an object holding one key.
nlohmann::json jokeAnswer(const std::string& body) {
  return {{"success", true}, {"data", {{"joke", {{"body", body}}}}}};
}

class JokeBubbleTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    uitest::WindowFixture::SetUp();
    // Must come before place() builds a bubble, because the first load starts without any click
    // and has to reach the fake service.
    AppConstants::setApiBaseUrlForTesting(service.baseUrl() + "/api/v1");
    // The catalogue's current joke is static state, so a joke remembered by one test would
    // otherwise still be there in the next.
    NelvoJokeCatalog::resetForTesting();
  }
  void TearDown() override {
    uitest::WindowFixture::TearDown();
    // The override is process-wide, while `service` dies with the fixture right after this;
    // nullopt keeps its address from leaking into later tests.
    AppConstants::setApiBaseUrlForTesting(std::nullopt);
  }
  // The centre of `widget` in window coordinates.
  std::pair<int, int> centreOf(Gtk::Widget& widget) {
    int x = 0, y = 0;
    // Needs a window that is already shown, since the size comes from the allocation. The return
    // value is ignored: if the translation fails, x and y stay 0.
    widget.translate_coordinates(*window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
    return {x, y};
  }
  // The containers own the managed widgets, so `home` and the returned reference are good only
  // while the box stays in the window.
  NelvoHomeJokeBubble& place() {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    home = Gtk::make_managed<NelvoHomeJokeBubble>(true);
    home->set_margin_top(80);
    home->set_margin_end(20);
    box->pack_start(*home, false, false);
    window->add(*box);
    showWindow();
    return *home;
  }
  test::FakeNelvoService service;
  NelvoHomeJokeBubble* home = nullptr;
};

TEST_F(JokeBubbleTest, HoldingRevealsTheJokeAndReleasingFadesIt) {
  service.onJson("GET", "/api/v1/jokes/random", 200, jokeAnswer("A joke to hold"));
  auto& h = place();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !h.loading(); }));
  auto& bubble = h.bubble();
  EXPECT_NEAR(bubble.pictureOpacity(), 0.34, 1e-9);
  EXPECT_NEAR(bubble.textOpacity(), 0.42, 1e-9);

  auto [x, y] = centreOf(bubble);
  uitest::realPointerTo(*window, x, y);
  uitest::realButton(1, true);
  // The exact comparison works as a wait for the end of the animation: the opacities and the scale
  // below are checked at their full values, not somewhere on the way.
  ASSERT_TRUE(uitest::pumpUntil([&] { return bubble.pressAmount() == 1.0; }, 30000));
  EXPECT_TRUE(bubble.pressed());
  EXPECT_NEAR(bubble.pictureOpacity(), 0.94, 1e-9);
  EXPECT_NEAR(bubble.textOpacity(), 0.96, 1e-9);
  EXPECT_NEAR(bubble.scale(), 1.04, 1e-9);

  // Another button of the mouse is another pointer: ignored while one is held.
  uitest::realButton(3, true);
  // This release is the risky event: a bubble that did not tell the buttons apart would end the
  // hold here although button 1 is still down.
  uitest::realButton(3, false);
  uitest::settle();
  EXPECT_TRUE(bubble.pressed());

  uitest::realButton(1, false);
  uitest::settle();
  // pressed() follows the button and pressAmount() follows the animation, so the end of the hold
  // and the end of the fade are checked separately.
  EXPECT_FALSE(bubble.pressed());
  ASSERT_TRUE(uitest::pumpUntil([&] { return bubble.pressAmount() == 0.0; }, 30000));
  EXPECT_NEAR(bubble.pictureOpacity(), 0.34, 1e-9);
}

TEST_F(JokeBubbleTest, TwoQuickChipClicksMakeOneRequest) {
  service.onJson("GET", "/api/v1/jokes/random", 200, jokeAnswer("First joke"));
  auto& h = place();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !h.loading(); }));
  EXPECT_EQ(h.joke(), "First joke");
  // The automatic first load is request number one. The total of 2 expected below is therefore
  // this one plus a single click.
  ASSERT_EQ(service.requests("GET", "/api/v1/jokes/random").size(), 1u);

  // From here the route gives no answer, which keeps the clicked request open while the second
  // click arrives.
  service.stall("GET", "/api/v1/jokes/random");
  uitest::clickThroughServer(h.chip(), *window);
  // Without this wait the second click could come before the first one has taken effect, and the
  // test would not exercise a click during a load.
  ASSERT_TRUE(uitest::pumpUntil([&] { return h.loading(); }));
  uitest::clickThroughServer(h.chip(), *window);
  uitest::pumpUntil([&] { return service.requests("GET", "/api/v1/jokes/random").size() == 2; });
  // A surplus third request needs time to arrive; counting as soon as the second one is in would
  // miss it.
  uitest::pumpFor(200);
  EXPECT_EQ(service.requests("GET", "/api/v1/jokes/random").size(), 2u);
  EXPECT_FALSE(h.chip().enabled());
}

TEST_F(JokeBubbleTest, APaddedMultiLineBodyShowsOnOneLineAsPlainText) {
  service.onJson("GET", "/api/v1/jokes/random", 200,
                 jokeAnswer("  Why did the <b>router</b>\n\n   blush?   It saw the   packets.  "));
  auto& h = place();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !h.loading(); }));
  // Outer spaces are dropped and each inner run of white space becomes one space: the two newlines
  // and three spaces before "blush?" shrink to one.
  EXPECT_EQ(h.joke(), "Why did the <b>router</b> blush? It saw the packets.");
  EXPECT_EQ(h.bubble().text(), h.joke());
  // Drawn as it stands: the tags are text, not markup.
  EXPECT_EQ(h.bubble().layoutText(), h.joke());
  EXPECT_EQ(NelvoJokeCatalog::current(), h.joke());
}

// The bubble keeps the texts it laid out between paints: a new text or a
// narrower bubble must each be laid out again.
TEST_F(JokeBubbleTest, TheDrawnTextFollowsTheTextAndTheWidth) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* bubble = Gtk::make_managed<NelvoSpeechBubble>("Short");
  bubble->set_size_request(420, -1);
  // Keeps the vertical box from stretching the bubble across the window, so its width follows the
  // size request, or its natural width once that is lifted.
  bubble->set_halign(Gtk::ALIGN_START);
  box->pack_start(*bubble, false, false);
  window->add(*box);
  showWindow();
  // The layout is refreshed by painting, so a redraw is forced and run before the text and the
  // line count are read.
  auto drawn = [&] {
    window->queue_draw();
    uitest::settle();
    return std::make_pair(bubble->layoutText(), bubble->layoutLineCount());
  };
  EXPECT_EQ(drawn(), std::make_pair(std::string("Short"), 1));
  const std::string longer = "A joke long enough to take more than one line in a narrow bubble";
  bubble->setText(longer);
  // setText() fades to the new text; reading before the fade ends could still find the old one.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !bubble->fading(); }));
  const auto wide = drawn();
  EXPECT_EQ(wide.first, longer);

  // Back to its natural width, about half as wide.
  bubble->set_size_request(-1, -1);
  // Lifting the request only queues a new size. The wait ends once the allocation has dropped from
  // at least 420 to below 300.
  ASSERT_TRUE(uitest::pumpUntil([&] { return bubble->get_allocated_width() < 300; }));
  const auto narrow = drawn();
  // Compares the two counts instead of fixed numbers, because where lines break depends on the
  // font.
  EXPECT_GT(narrow.second, wide.second);
  EXPECT_EQ(narrow.first, longer);
}

TEST_F(JokeBubbleTest, ABubbleRemovedDuringTheRequestDropsTheAnswer) {
  service.stall("GET", "/api/v1/jokes/random");
  auto& h = place();
  ASSERT_TRUE(h.loading());
  const std::string before = NelvoJokeCatalog::current();
  // Removing the box destroys the managed bubble with its request still open. `h` dangles from
  // here on, so the checks below use only the catalogue.
  window->remove();
  uitest::settle();
  // The service ending answers the stalled request; nobody is left to show it.
  service.clearRoutes();
  // Gives a late answer time to arrive. Had it been handled, the catalogue's current joke could
  // have changed.
  uitest::pumpFor(200);
  EXPECT_EQ(NelvoJokeCatalog::current(), before);
}

TEST_F(JokeBubbleTest, HiddenBlockFadesOutAndTakesNoInput) {
  service.onJson("GET", "/api/v1/jokes/random", 200, jokeAnswer("Hidden joke"));
  auto& h = place();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !h.loading(); }));
  h.setVisible(false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return h.shownAmount() == 0.0; }, 30000));
  // A faded-out block still has its allocation, so the pointer really goes to where the bubble
  // was.
  auto [x, y] = centreOf(h.bubble());
  uitest::realPointerTo(*window, x, y);
  uitest::realButton(1, true);
  uitest::settle();
  EXPECT_FALSE(h.bubble().pressed());
  uitest::realButton(1, false);
  uitest::clickThroughServer(h.chip(), *window);
  uitest::pumpFor(100);
  // The one request is the first load; the click on the hidden chip added none.
  EXPECT_EQ(service.requests("GET", "/api/v1/jokes/random").size(), 1u);
}

// A joke that never comes: the chip keeps its spinner.
platform::Task<std::string> jokeNeverAnswered() {
  // One hour, far longer than a capture takes. The co_return below only completes the coroutine.
  co_await platform::delay(platform::Millis(3'600'000));
  co_return std::string();
}

TEST(JokeBubbleScreenshots, AtRestPressedAndLoading) {
  uitest::ensureGtk();
  enum class Look { atRest, pressed, loading };
  const std::pair<Look, const char*> looks[] = {{Look::atRest, "at_rest"}, {Look::pressed, "pressed"}, {Look::loading, "loading"}};
  for (const auto& [look, state] : looks) {
    SCOPED_TRACE(state);
    nelvo::testing::ScreenshotChecks checks;
    // The same catalogue entry is listed here, remembered below and returned by the source, so the
    // expected text is the same whichever of them the bubble draws.
    checks.untranslated = {"Joke", NelvoJokeCatalog::jokes()[8]};
    const auto shots = nelvo::testing::captureScreenshots(
        "joke_bubble", state,
        [look = look](Gtk::Widget&) -> Gtk::Widget* {
          NelvoJokeCatalog::remember(NelvoJokeCatalog::jokes()[8]);
          NelvoHomeJokeBubble::JokeSource source = []() -> platform::Task<std::string> {
            co_return std::string(NelvoJokeCatalog::jokes()[8]);
          };
          if (look == Look::loading) source = jokeNeverAnswered;
          auto* h = Gtk::make_managed<NelvoHomeJokeBubble>(true, source);
          // Sets the look directly, as no pointer events are sent during a capture.
          if (look == Look::pressed) h->bubble().showPressedLook();
          // Checked right after construction: the default source finishes without suspending, so
          // loading is already over, while jokeNeverAnswered suspends at its delay and leaves it
          // on.
          EXPECT_EQ(h->loading(), look == Look::loading);
          h->set_valign(Gtk::ALIGN_START);
          h->set_halign(Gtk::ALIGN_END);  // alone on the page, at its natural width
          h->set_margin_top(120);
          h->set_margin_end(16);
          h->bubble().set_size_request(260, -1);
          return h;
        },
        checks);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
}

}  // namespace

}  // namespace nelvo
