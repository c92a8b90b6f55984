// The update check against a loopback service: which endpoint is asked, what
// is logged, and what each answer shape gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/constants/app_constants.h"
#include "core/services/updates/desktop_update_api.h"
#include "core/utils/app_logger.h"
#include "platform/async/run.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/update_api_fixtures.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::UpdateApiFixtures;

// Runs update checks against a loopback service with two endpoints, the check and the list.
// fetch() makes one check with a new API object and then waits for the log to catch up, so a test
// can compare the answer, the endpoints asked and the lines logged. A well-formed check answer is
// final, while an unusable one leads to the list, whose first entry is turned into the same kind
// of response. If the list gives nothing either, the result is empty. The download address rule is
// tested apart, without a service.
class DesktopUpdateApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.useApi(service.baseUrl() + UpdateApiFixtures::kBasePath);
    // The site address is the base of the download link given for a list entry that has none of
    // its own. The override is static, so TearDown has to remove it.
    AppConstants::setWebSiteUrlForTesting(std::string("https://www.nelvo.example"));
    logs = AppLogger::appLogStream().listen([this](const std::string& l) { logLines.push_back(l); });
  }
  void TearDown() override { AppConstants::setWebSiteUrlForTesting(std::nullopt); }

  // The timeout is a parameter so that the test with stalled endpoints need not wait for the
  // default one.
  std::optional<UpdateCheckResponse> fetch(const std::string& version,
                                           platform::Millis timeout = DesktopUpdateApi::kDefaultTimeout) {
    DesktopUpdateApi api(NelvoApi(), timeout);
    // The 60 s bound belongs to the test run and is separate from the timeout handed to the API.
    auto result = platform::runTask(api.fetchUpdateCheck(version), platform::Millis(60000));
    // Log lines are delivered in later loop turns, in order: once a marker
    // written now arrives, every line of the fetch has arrived.
    const std::string marker = "update-test-marker-" + std::to_string(++markers);
    AppLogger::info(marker);
    platform::runLoopUntil([&] {
      for (const auto& l : logLines)
        if (l.find(marker) != std::string::npos) return true;
      return false;
    });
    return result;
  }
  // Picks the lines by their "Desktop update" text. The marker is written in lower case with
  // hyphens, so it is not counted.
  std::vector<std::string> updateLines() const {
    std::vector<std::string> out;
    for (const auto& l : logLines)
      if (l.find("Desktop update") != std::string::npos) out.push_back(l);
    return out;
  }
  std::size_t asked(const char* path) const { return service.requests("GET", path).size(); }

  test::FakeNelvoService service;
  test::AppTestEnv env;
  std::vector<std::string> logLines;
  platform::Subscription logs;
  int markers = 0;
};

TEST_F(DesktopUpdateApiTest, CheckAnswerIsTheResultAndTheRequestIsAnonymous) {
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::checkAnswer("2.0.0"));
  auto result = fetch("1.0.0");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->updateAvailable);
  EXPECT_EQ(result->latestVersion, "2.0.0");
  // A usable check answer must not cost a second request to the list.
  EXPECT_EQ(asked(UpdateApiFixtures::kListPath), 0u);
  ASSERT_EQ(asked(UpdateApiFixtures::kCheckPath), 1u);
  const auto request = service.requests("GET", UpdateApiFixtures::kCheckPath)[0];
  EXPECT_EQ(request.query, "platform=linux&current_version=1.0.0");
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_FALSE(request.header("X-Client"));
}

TEST_F(DesktopUpdateApiTest, NoUpdateFromTheCheckIsFinal) {
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::noUpdate("1.0.0"));
  // The list offers 9.0, so an API that went on to ask it would report an update and fail the
  // test.
  UpdateApiFixtures::answerList(service, UpdateApiFixtures::list(json::array({UpdateApiFixtures::release("9.0")})));
  auto result = fetch("1.0.0");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->updateAvailable);
  EXPECT_EQ(asked(UpdateApiFixtures::kListPath), 0u);
}

// Each unusable check answer moves on to the list, with the line it owes.
TEST_F(DesktopUpdateApiTest, UnusableCheckAnswersFallBackToTheList) {
  const struct {
    const char* name;
    int status;
    std::string body;
    // The log lines expected in order, each as a part of the real line. An empty set means that
    // the fallback happens without a word, as for a body that is JSON but not an object.
    std::vector<std::string> lines;
  } cases[] = {
      {"service unavailable", 503, R"({"message":"down"})", {"Desktop update check HTTP 503"}},
      {"non-JSON 500", 500, "<html>oops</html>", {"Desktop update check HTTP 500"}},
      {"a list body", 200, R"([{"update_available":true}])", {}},
      {"non-JSON 200", 200, "not json", {"Desktop update check failed: answer is not JSON"}},
      {"flag as text", 200, R"({"update_available":"true"})",
       {"Desktop update check failed: \"update_available\" is not a boolean"}},
      {"flag as number", 200, R"({"update_available":1})",
       {"Desktop update check failed: \"update_available\" is not a boolean"}},
      {"size as text", 200, R"({"update_available":true,"file_size":"big"})",
       {"Desktop update check failed: \"file_size\" is not an integer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Routes, recorded requests and log lines are all cleared, because the checks below count what
    // this case alone produced.
    service.clearRoutes();
    service.clearRequests();
    logLines.clear();
    UpdateApiFixtures::answerCheckRaw(service, c.status, c.body);
    UpdateApiFixtures::answerList(service,
                                  UpdateApiFixtures::list(json::array({UpdateApiFixtures::release("1.5.0")})));
    auto result = fetch("1.0.0");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->updateAvailable);
    EXPECT_EQ(result->latestVersion, "1.5.0");
    EXPECT_EQ(asked(UpdateApiFixtures::kListPath), 1u);
    const auto lines = updateLines();
    // The sizes are asserted first, so the loop cannot index past the shorter of the two lists.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
  }
}

TEST_F(DesktopUpdateApiTest, ListEntryBecomesTheAnswer) {
  // The 404 makes the check unusable, so both fetches below are answered from the list.
  UpdateApiFixtures::answerCheck(service, json::object(), 404);
  json first = UpdateApiFixtures::release("1.4.0");
  first["sha256_hash"] = "abc123";
  UpdateApiFixtures::answerList(service,
                                UpdateApiFixtures::list(json::array({first, UpdateApiFixtures::release("1.5.0")})));

  // The version equals the first entry, so no update is reported even though 1.5.0 stands second.
  auto same = fetch("1.4.0");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->updateAvailable) << "the first entry counts, not the highest";
  EXPECT_EQ(same->latestVersion, "1.4.0");

  // 1.3.9 is below the first entry's 1.4.0, so this time the entry is offered, together with the
  // details checked below.
  auto older = fetch("1.3.9");
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->updateAvailable);
  EXPECT_EQ(older->currentVersion, "1.3.9");
  EXPECT_EQ(older->platform, "linux");
  // The entry was built without an address of its own, so the link is the site's downloads page
  // with the platform added.
  EXPECT_EQ(older->downloadUrl, "https://www.nelvo.example/downloads?platform=linux");
  // Only sha256_hash is set on this entry, and it is used in place of the missing file_hash.
  EXPECT_EQ(older->fileHash, "abc123");
  EXPECT_EQ(older->formattedFileSize, "2.00 KB");
  EXPECT_FALSE(older->message);
  // Two fetches have asked the list by now, and the last request belongs to the second.
  const auto request = service.requests("GET", UpdateApiFixtures::kListPath).back();
  EXPECT_EQ(request.query, "platform=linux");
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_FALSE(request.header("X-Client"));
}

TEST_F(DesktopUpdateApiTest, FileHashWinsOverTheOtherHash) {
  // A 200 with a JSON array is not a usable check answer either, so the entry below decides.
  UpdateApiFixtures::answerCheck(service, json::array(), 200);
  json entry = UpdateApiFixtures::release("3.0", "https://cdn.example.com/n.deb");
  entry["file_hash"] = "ff";
  entry["sha256_hash"] = "ee";
  UpdateApiFixtures::answerList(service, UpdateApiFixtures::list(json::array({entry})));
  auto result = fetch("1.0");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->fileHash, "ff");
  EXPECT_EQ(result->downloadUrl, "https://cdn.example.com/n.deb");
}

TEST_F(DesktopUpdateApiTest, NothingUsableFromEitherEndpointIsNoAnswer) {
  const struct {
    const char* name;
    int status;
    json list;
    // Counts the lines the list step adds to the one from the check. An error status, an empty
    // list or an entry without a version adds none, while an "updates" value of the wrong type
    // adds one.
    std::size_t lines;
  } cases[] = {
      {"list 500", 500, json::object(), 0},
      {"empty list", 200, UpdateApiFixtures::list(json::array()), 0},
      {"entry without version", 200, UpdateApiFixtures::list(json::array({json{{"title", "x"}}})), 0},
      {"list body is a list", 200, json::array(), 0},
      {"updates not a list", 200, json{{"updates", "none"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRoutes();
    logLines.clear();
    UpdateApiFixtures::answerCheck(service, json::object(), 503);
    UpdateApiFixtures::answerList(service, c.list, c.status);
    EXPECT_FALSE(fetch("1.0.0"));
    const auto lines = updateLines();
    ASSERT_EQ(lines.size(), 1u + c.lines);
    EXPECT_NE(lines[0].find("Desktop update check HTTP 503"), std::string::npos);
    if (c.lines) { EXPECT_NE(lines[1].find("Desktop update list fallback failed: "), std::string::npos); }
  }
}

TEST_F(DesktopUpdateApiTest, StalledEndpointsEndAtTheBound) {
  UpdateApiFixtures::stallCheck(service);
  UpdateApiFixtures::stallList(service);
  // The 300 ms bound ends the stalled check, and the list is still tried afterwards. It stalls
  // too, so each step leaves one failure line and there is no answer.
  EXPECT_FALSE(fetch("1.0.0", platform::Millis(300)));
  const auto lines = updateLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Desktop update check failed: "), std::string::npos);
  EXPECT_NE(lines[1].find("Desktop update list fallback failed: "), std::string::npos);
  EXPECT_EQ(asked(UpdateApiFixtures::kListPath), 1u);
}

// The scheme is compared without regard to case, so HTTPS passes. Other schemes are refused, and
// so is an https address with nothing between the slashes where the host belongs.
TEST(DesktopUpdateDownloadUrl, OnlyHttpsWithAHostIsSafe) {
  const struct {
    const char* url;
    bool safe;
  } cases[] = {
      {"https://nelvo.example/downloads?platform=linux", true},
      {"HTTPS://nelvo.example/x", true},
      {"http://nelvo.example/x", false},
      {"file:///etc/passwd", false},
      {"smb://host/share", false},
      {"javascript:alert(1)", false},
      {"nelvo://update", false},
      {"https:///nohost", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopUpdateApi::isSafeDownloadUrl(c.url), c.safe) << c.url;
}

}  // namespace
}  // namespace nelvo
