// The joke call against the fake service: a good answer becomes the current
// joke on one line; every kind of bad answer, a stall and a huge body give a
// built-in joke other than the previous pick.
#include "core/content/nelvo_joke_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/constants/app_constants.h"
#include "core/content/nelvo_joke_catalog.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo {
using namespace nelvo::platform;

namespace {

bool isBuiltIn(const std::string& text) {
  const auto& all = NelvoJokeCatalog::jokes();
  // Compares the text, not pointers, because the value searched for is a std::string.
  return std::find(all.begin(), all.end(), text) != all.end();
}

// Takes json rather than a string so that a case can put a number where the joke text belongs.
nlohmann::json jokeAnswer(nlohmann::json body) {
  return {{"success", true}, {"data", {{"joke", {{"id", 7}, {"body", std::move(body)}}}}}};
}

// Gives each test its own fake service and points the global API address at it. The address and
// the joke catalog outlive a test, hence the reset before and the cleared override after.
class JokeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConstants::setApiBaseUrlForTesting(service.baseUrl() + "/api/v1/");
    NelvoJokeCatalog::resetForTesting();
  }
  void TearDown() override { AppConstants::setApiBaseUrlForTesting(std::nullopt); }
  test::FakeNelvoService service;
};

TEST_F(JokeServiceTest, AGoodAnswerIsShownOnOneLineAndBecomesCurrent) {
  // Runs of spaces, tabs and newlines inside the text must shrink to one space and those at the
  // ends vanish, as the expected string below shows.
  service.onJson("GET", "/api/v1/jokes/random", 200, jokeAnswer("  Why  did the\npacket\t cross the road?  \n"));
  NelvoJokeService jokes;
  const std::string joke = runTask(jokes.nextJoke());
  EXPECT_EQ(joke, "Why did the packet cross the road?");
  EXPECT_EQ(NelvoJokeCatalog::current(), joke);
  auto requests = service.requests("GET", "/api/v1/jokes/random");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("X-Client"), "mobile");
  EXPECT_EQ(requests[0].header("User-Agent"), "NelvoVPN-Mobile");
}

// Several cases differ from a good answer in one point only: the 500 and 201 answers carry a
// well-formed joke, so the status alone must rule them out. The huge body is 70 * 1024 = 71680
// letters in an otherwise valid answer.
TEST_F(JokeServiceTest, BadAnswersGiveABuiltInJokeOtherThanThePreviousPick) {
  struct Case {
    const char* what;
    test::FakeResponse answer;
  } cases[] = {
      {"success false", test::FakeResponse::json(200, {{"success", false}, {"data", {{"joke", {{"body", "x"}}}}}})},
      {"server error", test::FakeResponse::json(500, jokeAnswer("A joke from a failing server"))},
      {"not JSON", test::FakeResponse{200, {}, "<html>joke</html>"}},
      {"body not a text", test::FakeResponse::json(200, jokeAnswer(42))},
      {"body blank", test::FakeResponse::json(200, jokeAnswer(" \n\t "))},
      {"no joke object", test::FakeResponse::json(200, {{"success", true}, {"data", {{"joke", "plain"}}}})},
      {"huge body", test::FakeResponse::json(200, jokeAnswer(std::string(70 * 1024, 'a')))},
      {"created, not OK", test::FakeResponse::json(201, jokeAnswer("A joke with the wrong status"))},
  };
  NelvoJokeService jokes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.on("GET", "/api/v1/jokes/random", c.answer);
    // Makes a known previous pick, which the fallback then has to avoid. Without it the inequality
    // below would have nothing to compare with.
    const std::string before = NelvoJokeCatalog::pickNew();
    const std::string joke = runTask(jokes.nextJoke());
    EXPECT_TRUE(isBuiltIn(joke)) << joke;
    EXPECT_NE(joke, before);
    EXPECT_EQ(NelvoJokeCatalog::current(), joke);
  }
}

TEST_F(JokeServiceTest, AStalledAnswerEndsAfterEightSecondsWithABuiltInJoke) {
  // Set up before the call starts, so that the test moves time by hand instead of waiting eight
  // real seconds.
  ScopedVirtualClock clock;
  service.stall("GET", "/api/v1/jokes/random");
  NelvoJokeService jokes;
  const std::string before = NelvoJokeCatalog::pickNew();
  std::optional<std::string> result;
  // The references are passed as parameters because those are kept in the coroutine frame;
  // captures would die with the temporary lambda at the end of this statement. `jokes` and
  // `result` must outlive the coroutine.
  spawn([](NelvoJokeService& s, std::optional<std::string>& out) -> Task<void> {
    out = co_await s.nextJoke();
  }(jokes, result));
  // The request has to reach the service before the clock moves, so that the call is under way
  // when time is advanced.
  ASSERT_TRUE(runLoopUntil([&] { return service.requestCount() == 1; }, Millis(30000)));
  // 7999 ms stops just short of the limit, and the single millisecond after it makes the full
  // 8000.
  clock->advance(Millis(7999));
  EXPECT_FALSE(result);
  clock->advance(Millis(1));
  ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }, Millis(30000)));
  EXPECT_TRUE(isBuiltIn(*result));
  EXPECT_NE(*result, before);
}

TEST(JokeCatalog, PickNewNeverRepeatsTheLastPickAndRememberTrims) {
  // This test does not use the fixture, so it clears the shared catalog state itself.
  NelvoJokeCatalog::resetForTesting();
  // A source that keeps offering the same index.
  NelvoJokeCatalog::setRandomForTesting([](std::size_t) { return std::size_t{5}; });
  const std::string first = NelvoJokeCatalog::pickNew();
  EXPECT_EQ(first, NelvoJokeCatalog::jokes()[5]);
  // The source offers 5 again, so a different joke here shows that the catalog avoids the repeat
  // itself and does not rely on luck.
  const std::string second = NelvoJokeCatalog::pickNew();
  EXPECT_NE(second, first);
  // Takes the fixed source away before the repeated picks.
  NelvoJokeCatalog::setRandomForTesting({});
  for (int i = 0; i < 200; ++i) {
    // Read before the pick, since pickNew moves the index.
    const int last = NelvoJokeCatalog::lastIndex();
    NelvoJokeCatalog::pickNew();
    EXPECT_NE(NelvoJokeCatalog::lastIndex(), last);
  }
  // Blank text must not replace the current joke, so a built-in one remains.
  NelvoJokeCatalog::remember("   ");
  const std::string kept = NelvoJokeCatalog::current();
  EXPECT_TRUE(isBuiltIn(kept));
  NelvoJokeCatalog::remember("  Our own joke  ");
  EXPECT_EQ(NelvoJokeCatalog::current(), "Our own joke");
  // Every built-in joke is one line of text.
  for (const char* joke : NelvoJokeCatalog::jokes()) {
    EXPECT_EQ(std::string(joke).find('\n'), std::string::npos);
    EXPECT_FALSE(std::string(joke).empty());
  }
}

}  // namespace

}  // namespace nelvo
