// Management protocol lines, as tables, and a real socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_management_client.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/utils/dev_trace.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using platform::Millis;

// Wraps a client whose outgoing commands and callbacks all end up in lists, so lines can be tested
// without a socket. The lambdas capture this, so the object must not be copied or moved. The lists
// are declared before the client and therefore outlive it.
struct RecordingClient {
  std::vector<std::string> sent;
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
  std::vector<std::string> states;
  std::vector<std::string> authFailures;
  int echoesToMask = 0;
  VexaOpenVpnManagementClient client{[this](std::int64_t in, std::int64_t out) { counts.emplace_back(in, out); }};
  RecordingClient() {
    // Takes the place of the socket: commands the client would send are recorded in order.
    client.setSenderForTesting([this](const std::string& c) { sent.push_back(c); });
    VexaOpenVpnManagementCallbacks cb;
    cb.onState = [this](const std::string& s, const std::string& d) { states.push_back(s + "/" + d); };
    cb.onAuthFailed = [this](const std::string& l) { authFailures.push_back(l); };
    cb.onEchoToMask = [this] { ++echoesToMask; };
    client.setCallbacks(cb);
  }
};

TEST(VexaOpenVpnManagementClient, LineTable) {
  platform::ScopedVirtualClock clock;
  struct Case {
    const char* line;
    std::vector<std::string> sent;
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;
    std::vector<std::string> states;
    std::size_t authFailures;
    // openvpn confirmed a command whose echo in its log is to be masked.
    int echoesToMask = 0;
  };
  // Malformed byte counts are dropped whole: "12,x" reports nothing, not 12. Blanks and a trailing
  // carriage return are tolerated. For a state line the second and third fields are passed on, so
  // the CONNECTED row gives "CONNECTED/SUCCESS". A hold is released before byte counts are
  // requested, and only the username confirmation, not the password one, calls for masking an
  // echo.
  const std::vector<Case> cases = {
      {">BYTECOUNT:1200,3400", {}, {{1200, 3400}}, {}, 0},
      {"  >BYTECOUNT: 5 , 6 \r", {}, {{5, 6}}, {}, 0},
      {">BYTECOUNT:,3400", {}, {}, {}, 0},
      {">BYTECOUNT:abc,3400", {}, {}, {}, 0},
      {">BYTECOUNT:12", {}, {}, {}, 0},
      {">BYTECOUNT:12,x", {}, {}, {}, 0},
      {">HOLD:Waiting for hold release:0", {"hold release", "bytecount 2"}, {}, {}, 0},
      {">STATE:1797234910,CONNECTED,SUCCESS,10.251.0.2,10.250.0.1,1194,,", {"bytecount 2"}, {},
       {"CONNECTED/SUCCESS"}, 0},
      {">STATE:1797234913,RECONNECTING,ping-restart,,,,,", {}, {}, {"RECONNECTING/ping-restart"}, 0},
      {">STATE:1797234913,EXITING,SIGTERM,,,,,", {}, {}, {"EXITING/SIGTERM"}, 0},
      {">INFO:OpenVPN Management Interface Version 5", {"bytecount 2"}, {}, {}, 0},
      {">PASSWORD:Verification Failed: 'Auth'", {}, {}, {}, 1},
      {"ENTER PASSWORD:", {}, {}, {}, 0},
      {"SUCCESS: hold release succeeded", {}, {}, {}, 0},
      {"SUCCESS: bytecount interval changed", {}, {}, {}, 0, 1},
      {"SUCCESS: 'Auth' username entered, but not yet verified", {}, {}, {}, 0, 1},
      {"SUCCESS: 'Auth' password entered, but not yet verified", {}, {}, {}, 0, 0},
      {"", {}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    // A new client for each row, because a byte count request made in one row would suppress the
    // same request in the next.
    RecordingClient r;
    r.client.handleLine(c.line);
    EXPECT_EQ(r.sent, c.sent) << c.line;
    EXPECT_EQ(r.counts, c.counts) << c.line;
    EXPECT_EQ(r.states, c.states) << c.line;
    EXPECT_EQ(r.authFailures.size(), c.authFailures) << c.line;
    EXPECT_EQ(r.echoesToMask, c.echoesToMask) << c.line;
  }
}

TEST(VexaOpenVpnManagementClient, PasswordLinesAndEngineTracesNeverCarryASecret) {
  platform::ScopedVirtualClock clock;
  std::vector<std::string> traced;
  // The sink holds a reference to the local list, so it has to be removed before the test ends.
  setDevTraceSink([&](const std::string& source, const std::string& line) { traced.push_back(source + ": " + line); });
  RecordingClient r;
  for (const char* line : {">PASSWORD:Auth-Token:tok3nS3cretValue", ">PASSWORD:Auth-Token:\"tok3nS3cretValue\"",
                           ">PASSWORD:Need 'Private Key' tok3nS3cretValue", ">PASSWORD:tok3nS3cretValue"})
    r.client.handleLine(line);
  // A trace line that quotes openvpn's output is redacted like a log line.
  VexaOpenVpnTrace::trace("VexaOpenVpnStreamHandler", "STDERR: password=tok3nS3cretValue");
  setDevTraceSink(nullptr);
  // Without this the loop below would pass when nothing was traced at all.
  ASSERT_FALSE(traced.empty());
  for (const auto& line : traced) EXPECT_EQ(line.find("tok3nS3cretValue"), std::string::npos) << line;
  // None of these password lines may draw a reply from the client.
  EXPECT_TRUE(r.sent.empty());
}

TEST(VexaOpenVpnManagementClient, ByteCountRequestsAreThrottledUnlessForced) {
  platform::ScopedVirtualClock clock;
  RecordingClient r;
  r.client.enableByteCount();
  r.client.handleLine(">INFO:again");  // enabled already: nothing
  r.client.enableByteCount();          // within 3 s: nothing
  EXPECT_EQ(r.sent, (std::vector<std::string>{"bytecount 2"}));
  // At 2999 ms the request is still held back; the one further millisecond below reaches 3000 ms,
  // where it is allowed again.
  clock->advance(Millis(2999));
  r.client.enableByteCount();
  EXPECT_EQ(r.sent.size(), 1u);
  clock->advance(Millis(1));
  r.client.enableByteCount();
  EXPECT_EQ(r.sent.size(), 2u);
  r.client.enableByteCount(true);  // forced: always
  // Comes at the same instant as the forced request, yet byte counts are requested again: a hold
  // is not subject to the throttle.
  r.client.handleLine(">HOLD:Waiting for hold release:0");
  EXPECT_EQ(r.sent, (std::vector<std::string>{"bytecount 2", "bytecount 2", "bytecount 2", "hold release",
                                              "bytecount 2"}));
}

TEST(VexaOpenVpnManagementClient, QuotesCredentialValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"s3cret", "\"s3cret\""},
      {"with space", "\"with space\""},
      {"q\"uote", "\"q\\\"uote\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"", "\"\""},
      {"\\\"", "\"\\\\\\\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(VexaOpenVpnManagementClient::quote(in), out) << in;
}

// A management server on a unix socket that the test scripts byte by byte.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::string& path) : path_(path) {
    // Non-blocking, because server and client take turns on the same loop; a blocking call here
    // would stop the client from making progress.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed above and one byte is held back, so the path stays terminated. A path
    // too long for sun_path would be cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  // Closing a unix socket does not remove its file, so the path is unlinked as well. The client
  // descriptor stays -1 if nobody connected.
  ~ScriptedServer() {
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  // Accepts while the loop runs (the client connects from the loop).
  bool accept() {
    return platform::runLoopUntil(
        [this] {
          // Returns -1 while no client is waiting, which keeps the loop running until one arrives
          // or the time limit passes.
          client_ = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          return client_ >= 0;
        },
        Millis(30000));
  }
  // The negation uses the result, since a plain cast to void does not silence the unused result
  // warning in g++.
  void write(const std::string& bytes) { (void)!::write(client_, bytes.data(), bytes.size()); }
  std::string readSome() {
    char buf[1024];
    ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    // Nothing to read yet and a closed connection both come back as an empty string, so callers
    // have to poll.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
  int client_ = -1;
  bool ok_ = false;
};

TEST(VexaOpenVpnManagementClient, RealSocketCarriesPartialLinesAndAnswersTheCredentialPrompt) {
  test::TempDir dir;
  const std::string path = dir.file("mgmt.sock");
  ScriptedServer server(path);
  ASSERT_TRUE(server.ok());
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
  VexaOpenVpnManagementClient client([&](std::int64_t in, std::int64_t out) { counts.emplace_back(in, out); });
  // Two facts in one: a value present means connect has finished, and the value says whether it
  // succeeded.
  auto connected = std::make_shared<std::optional<bool>>();
  // The lambda captures nothing and takes its data as parameters. Parameters are copied into the
  // coroutine's frame, while captures would live in the temporary lambda and be gone when the
  // coroutine resumes.
  platform::spawn([](VexaOpenVpnManagementClient* c, std::string p,
                     std::shared_ptr<std::optional<bool>> out) -> platform::Task<void> {
    // Built before the await: g++ 12 destroys an aggregate temporary with
    // string members twice when it is made inside a co_await expression.
    std::optional<VexaOpenVpnManagementCredentials> credentials = VexaOpenVpnManagementCredentials{"al ice", "p\"a ss\\word"};
    const bool ok = co_await c->connect(p, std::move(credentials));
    *out = ok;
  }(&client, path, connected));
  ASSERT_TRUE(server.accept());
  ASSERT_TRUE(platform::runLoopUntil([&] { return connected->has_value(); }, Millis(30000)));
  ASSERT_TRUE(**connected);

  // A line split over three writes, then two lines in one write with CRLF and LF.
  server.write(">BYTECO");
  // Lets the client read this fragment before the next is written; otherwise the pieces could
  // arrive as one read.
  platform::runLoopFor(Millis(30));
  // Ends in the middle of a number. A client that parsed too early would report 10,2 instead of
  // 10,20.
  server.write("UNT:10,2");
  platform::runLoopFor(Millis(30));
  server.write("0\r\n>PASSWORD:Need 'Auth' username/password\r\n>BYTECOUNT:11,21\n");
  ASSERT_TRUE(platform::runLoopUntil([&] { return counts.size() == 2; }, Millis(30000)));
  EXPECT_EQ(counts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 20}, {11, 21}}));

  std::string got;
  ASSERT_TRUE(platform::runLoopUntil(
      [&] {
        // Replies may arrive in several reads, so they are collected. back() is reached only after
        // the search has matched, when the string cannot be empty.
        got += server.readSome();
        return got.find("password \"Auth\"") != std::string::npos && got.back() == '\n';
      },
      Millis(30000)));
  // Fixes the order on the wire: the two setup commands first, then username before password. The
  // password p"a ss\word arrives with its quote and backslash escaped.
  EXPECT_EQ(got,
            "state on\nbytecount 2\nusername \"Auth\" \"al ice\"\npassword \"Auth\" \"p\\\"a ss\\\\word\"\n");
  platform::runTask(client.disconnect());
  EXPECT_FALSE(client.isConnected());
}

TEST(VexaOpenVpnManagementClient, GivesUpAfterTheDeadlineWithoutASocket) {
  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  VexaOpenVpnManagementClient client([](std::int64_t, std::int64_t) {});
  // Nothing listens at this path, so connect keeps failing until its own deadline. The 30000 ms
  // limit only keeps the test from hanging.
  const bool ok = platform::runTask(client.connect(dir.file("missing.sock"), std::nullopt), Millis(30000));
  EXPECT_FALSE(ok);
  EXPECT_GE(clock->monotonicNow(), VexaOpenVpnManagementClient::kConnectDeadline);
  // Giving up may lag the deadline by less than 400 ms of virtual time, which bounds the last wait
  // between attempts.
  EXPECT_LT(clock->monotonicNow(), VexaOpenVpnManagementClient::kConnectDeadline + Millis(400));
}

}  // namespace
}  // namespace nelvo
