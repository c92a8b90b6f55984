// The developer trace carries no secret: every line, from any writer, goes
// through the same redaction as a log line.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/utils/app_logger.h"
#include "core/utils/dev_trace.h"

namespace nelvo {
namespace {

// Collects each trace line with its source for as long as it lives. The sink holds a pointer to
// this object, so the destructor must clear it before `lines` goes away. It sets null rather than
// an earlier sink, so captures must not be nested.
class DevTraceCapture {
 public:
  DevTraceCapture() {
    setDevTraceSink([this](const std::string& source, const std::string& line) { lines.emplace_back(source, line); });
  }
  ~DevTraceCapture() { setDevTraceSink(nullptr); }
  std::vector<std::pair<std::string, std::string>> lines;
};

TEST(DevTraceTest, EveryTraceLineIsRedacted) {
  struct Case {
    const char* source;
    const char* line;
    const char* expected;
  };
  // How much goes depends on the form: the password request loses everything after ">PASSWORD:",
  // while the pushed options lose just the word after "auth-token" and keep "peer-id 0". The last
  // row holds no secret and must pass unchanged.
  const Case cases[] = {
      // openvpn's password request carrying the session token (no quote in it).
      {"VexaOpenVpnManagementClient", ">PASSWORD:Auth-Token:c2Dnv6ukzb94m3bljf", ">PASSWORD: [REDACTED]"},
      {"VexaOpenVpnService", "PUSH_REPLY,ping 10,auth-token SESS_1,peer-id 0",
       "PUSH_REPLY,ping 10,auth-token [REDACTED],peer-id 0"},
      {"AppEventBus", "Publishing event: UserSignedInEvent - UserSignedInEvent(email: a@b.example)",
       "Publishing event: UserSignedInEvent - UserSignedInEvent(email: [REDACTED_EMAIL])"},
      {"", "request {\"password_confirmation\":\"pw 1\"}", "request {\"password_confirmation\": \"[REDACTED]\"}"},
      {"UnifiedLockService", "Lock connect_vpn acquired", "Lock connect_vpn acquired"},
  };
  for (const auto& c : cases) {
    DevTraceCapture capture;
    devTrace(c.line, c.source);
    // Stops the test here when nothing was captured, since `lines[0]` is read next.
    ASSERT_EQ(capture.lines.size(), 1u) << c.line;
    EXPECT_EQ(capture.lines[0].first, c.source);
    EXPECT_EQ(capture.lines[0].second, c.expected);
  }
}

// Both logger calls must reach the sink, one line each and in call order. The trace line is
// compared whole, so a second redaction that altered the marker would show.
TEST(DevTraceTest, LoggerTraceAndLoggerLinesAreRedactedOnce) {
  DevTraceCapture capture;
  AppLogger::trace("Source", "token: abc def");
  AppLogger::info("login password=hunter 2", "auth");
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0], (std::pair<std::string, std::string>{"Source", "token: [REDACTED]"}));
  const std::string& logLine = capture.lines[1].second;
  // Searched for rather than compared whole, so text the logger puts around the message does not
  // matter. "hunter 2" holds a blank, and the value must go from its first word on.
  EXPECT_NE(logLine.find("login password= [REDACTED]"), std::string::npos) << logLine;
  EXPECT_EQ(logLine.find("hunter"), std::string::npos) << logLine;
}

}  // namespace
}  // namespace nelvo
