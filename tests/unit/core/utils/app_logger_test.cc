// The logger: line format, streams, files, rotation, purge and the text check,
// on a private directory with a virtual clock.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

using platform::Millis;

// 2026-12-14 14:03:07.045 UTC.
constexpr std::int64_t kStartMs = 1'797'256'987'045;

std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void appendFileBytes(const std::string& path, std::size_t count, char c = 'x') {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << std::string(count, c);
}

long long sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> archivesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.find(".archived.") != std::string::npos) out.push_back(dir + "/" + n);
    }
    ::closedir(d);
  }
  return out;
}

void setMtimeMs(const std::string& path, std::int64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class AppLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    root_ = env.root();
    appSub_ = AppLogger::appLogStream().listen([this](const std::string& l) { appLines_.push_back(l); });
    vpnSub_ = AppLogger::openVpnLogStream().listen([this](const std::string& l) { openVpnLines_.push_back(l); });
  }
  void TearDown() override {
    appSub_.cancel();
    vpnSub_.cancel();
    clock_->runPending();
  }
  // Where the engine keeps its profiles, as the logger is told.
  void useProfileDirectory(std::function<std::optional<std::string>()> dir) {
    env.services().logger.openVpnProfileDirectory = std::move(dir);
  }

  void enableFiles() {
    platform::runTask(AppLogger::setFileLoggingEnabled(true));
    ASSERT_TRUE(AppLogger::fileLoggingActive());
  }
  std::string logDir() const { return *AppLogger::logDirectoryPath(); }
  std::string appLog() const { return *AppLogger::appLogPath(); }
  std::string linuxLog() const { return *AppLogger::linuxLogPath(); }
  // Where the logs go before the first start (same rule as the logger).
  std::string expectedLogDir() const { return platform::UserDirs::applicationSupport() + "/logs"; }

  platform::ScopedVirtualClock clock_{kStartMs};
  nelvo::test::AppTestEnv env{{.preferences = false, .machineId = false, .services = {}}};
  std::string root_;
  std::vector<std::string> appLines_;
  std::vector<std::string> openVpnLines_;
  platform::Subscription appSub_;
  platform::Subscription vpnSub_;
};

TEST_F(AppLoggerTest, LineFormatOfEveryProducer) {
  struct Case {
    std::function<void()> log;
    std::string expected;
  };
  const std::string ts = "[14:03:07.045] [NelvoVPN] ";
  const std::vector<Case> cases = {
      {[] { AppLogger::system("App startup"); }, ts + "⚙️ 📣 App startup"},
      {[] { AppLogger::info("up", "VPN"); }, ts + "🔌 📣 up"},  // category compared lower-cased
      {[] { AppLogger::info("reg", "registry"); }, ts + " 📣 reg"},  // no icon: two blanks
      {[] { AppLogger::warning("slow", "cache"); }, ts + "💾 ⚠️ slow"},
      {[] { AppLogger::error("bad", "auth"); }, ts + "🔐 ❌ bad"},
      {[] { AppLogger::error("bad", "auth", std::string("boom")); }, ts + "🔐 ❌ bad | Error: boom"},
      {[] { AppLogger::error("bad", "ui", std::string("password=hunter2")); },
       ts + "🎨 ❌ bad | Error: password= [REDACTED]"},
      {[] { AppLogger::success("done"); }, ts + "🌐 ✅ done"},
      {[] { AppLogger::performance("12 ms"); }, ts + "📊 📣 12 ms"},
      {[] { AppLogger::auth("signed in", true); }, ts + "🔐 ❌ signed in"},
      {[] { AppLogger::network("GET /x"); }, ts + "🌐 📣 GET /x"},
      {[] { AppLogger::cache("miss", true); }, ts + "💾 ❌ miss"},
      {[] { AppLogger::vpn("state"); }, ts + "🔌 📣 state"},
      {[] { AppLogger::info("x", "location"); }, ts + "🌍 📣 x"},
      {[] { AppLogger::info("x", "security"); }, ts + "🔒 📣 x"},
      {[] { AppLogger::info("x", "connection"); }, ts + "🔄 📣 x"},
  };
  for (const auto& c : cases) {
    appLines_.clear();
    c.log();
    EXPECT_TRUE(appLines_.empty()) << "stream delivery is in a later loop turn";
    clock_->runPending();
    ASSERT_EQ(appLines_.size(), 1u);
    EXPECT_EQ(appLines_[0], c.expected);
  }
}

TEST_F(AppLoggerTest, OpenVpnOutputGoesToItsStreamAndLinuxLogOnly) {
  const std::string profiles = root_ + "/profiles";
  ::mkdir(profiles.c_str(), 0700);
  useProfileDirectory([profiles] { return std::optional<std::string>(profiles); });
  enableFiles();
  AppLogger::openvpn("Initialization Sequence Completed");
  AppLogger::vpn("mirrored line", true);
  clock_->runPending();

  ASSERT_EQ(openVpnLines_.size(), 2u);
  EXPECT_EQ(openVpnLines_[0], "[14:03:07.045] [OpenVPN] Initialization Sequence Completed");
  ASSERT_EQ(appLines_.size(), 1u);
  EXPECT_EQ(appLines_[0], openVpnLines_[1]) << "a mirrored line is the same finished line in both outputs";

  const std::string app = readFileText(appLog());
  const std::string linux = readFileText(linuxLog());
  EXPECT_EQ(app.find("Initialization Sequence Completed"), std::string::npos);
  EXPECT_NE(app.find("mirrored line"), std::string::npos);
  EXPECT_NE(linux.find("[OpenVPN] Initialization Sequence Completed"), std::string::npos);
  EXPECT_NE(linux.find("mirrored line"), std::string::npos);
  // "openvpn.log" has one writer, the openvpn program: the logger never creates or writes it.
  EXPECT_EQ(AppLogger::openVpnLogPath(), profiles + "/openvpn.log");
  EXPECT_FALSE(exists(profiles + "/openvpn.log"));
}

TEST_F(AppLoggerTest, InactiveLoggerStillFeedsBothStreams) {
  AppLogger::info("a");
  AppLogger::openvpn("b");
  clock_->runPending();
  EXPECT_EQ(appLines_.size(), 1u);
  EXPECT_EQ(openVpnLines_.size(), 1u);
  EXPECT_FALSE(AppLogger::fileLoggingActive());
  EXPECT_FALSE(exists(expectedLogDir() + "/app.logs"));
}

TEST_F(AppLoggerTest, StartWritesBannersAndCreatesPrivateFiles) {
  enableFiles();
  EXPECT_EQ(logDir(), expectedLogDir());
  EXPECT_EQ(readFileText(appLog()),
            "[14:03:07.045] ===== App Logger Initialized at 2026-12-14T14:03:07.045 =====\n");
  EXPECT_EQ(readFileText(linuxLog()),
            "[14:03:07.045] ===== Linux Log Initialized at 2026-12-14T14:03:07.045 =====\n");
  struct stat st {};
  ASSERT_EQ(::stat(appLog().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppLoggerTest, SecretsNeverReachFilesOrStreams) {
  const std::string password = "Hunter2-Fixture!";
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.fixturesig";
  const std::string email = "fixture.user@example.com";
  enableFiles();
  AppLogger::auth("Signing in " + email + " with password=" + password);
  AppLogger::network("Headers {Authorization: Bearer " + token + "}");
  AppLogger::info("body {\"email\":\"" + email + "\",\"vpn_password\":\"" + password + "\"}", "auth");
  AppLogger::error("refresh failed", "auth", "refresh_token=" + token);
  AppLogger::vpn("auth with access_token: " + token, true);
  AppLogger::openvpn("PUSH: auth-token " + token + " bearer " + token);
  AppLogger::warning("GET https://api.example.com/x?token=" + token + "&email=" + email);
  clock_->runPending();

  std::vector<std::string> outputs = {readFileText(appLog()), readFileText(linuxLog())};
  outputs.insert(outputs.end(), appLines_.begin(), appLines_.end());
  outputs.insert(outputs.end(), openVpnLines_.begin(), openVpnLines_.end());
  ASSERT_EQ(appLines_.size(), 6u);
  for (const auto& out : outputs) {
    EXPECT_EQ(out.find(password), std::string::npos) << out;
    EXPECT_EQ(out.find("fixturesig"), std::string::npos) << out;
    EXPECT_EQ(out.find(email), std::string::npos) << out;
  }
}

TEST_F(AppLoggerTest, OversizedFilesAreArchivedAtStartButNotAtTheCap) {
  const std::string dir = expectedLogDir();
  ::mkdir(dir.c_str(), 0700);
  writeFileBytes(dir + "/app.logs", std::string(AppLogger::kMaxLogBytes, 'a'));          // exactly the cap
  writeFileBytes(dir + "/linux.log", std::string(AppLogger::kMaxLogBytes + 1, 'l'));    // one byte more
  enableFiles();
  const auto archives = archivesIn(dir);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0], dir + "/linux.log.archived." + std::to_string(kStartMs));
  EXPECT_EQ(sizeOf(archives[0]), AppLogger::kMaxLogBytes + 1);
  EXPECT_GT(sizeOf(appLog()), AppLogger::kMaxLogBytes) << "app.logs kept and appended to";
  EXPECT_LT(sizeOf(linuxLog()), 200);
}

TEST_F(AppLoggerTest, RotationOnEvery250thLineLosesNoLine) {
  enableFiles();
  // Another process (or a long session) made the file big.
  appendFileBytes(appLog(), AppLogger::kMaxLogBytes);
  for (int i = 1; i <= 249; ++i) AppLogger::info("line " + std::to_string(i));
  clock_->runPending();
  EXPECT_TRUE(archivesIn(logDir()).empty()) << "no size check before the 250th line";

  AppLogger::info("line 250");  // starts the rotation without waiting for it
  // Lines that arrive while the rotation is under way.
  for (int i = 251; i <= 255; ++i) AppLogger::info("line " + std::to_string(i));
  clock_->runPending();
  AppLogger::info("line 256");

  const auto archives = archivesIn(logDir());
  ASSERT_EQ(archives.size(), 1u);
  const std::string archived = readFileText(archives[0]);
  const std::string current = readFileText(appLog());
  EXPECT_EQ(current.rfind("[14:03:07.045] ===== Log rotated (size cap) at 2026-12-14T14:03:07.045 =====\n", 0), 0u)
      << current.substr(0, 200);
  for (int i = 1; i <= 256; ++i) {
    const std::string needle = "📣 line " + std::to_string(i) + "\n";
    const int count = (archived.find(needle) != std::string::npos) + (current.find(needle) != std::string::npos);
    EXPECT_EQ(count, 1) << "line " << i;
  }
  EXPECT_NE(current.find("📣 line 256\n"), std::string::npos);
}

TEST_F(AppLoggerTest, LinuxLogIsSizeCheckedToo) {
  enableFiles();
  appendFileBytes(linuxLog(), AppLogger::kMaxLogBytes);
  for (int i = 0; i < 250; ++i) AppLogger::openvpn("out " + std::to_string(i));
  clock_->runPending();
  EXPECT_EQ(archivesIn(logDir()).size(), 1u);
  EXPECT_LT(sizeOf(linuxLog()), 200);
}

TEST_F(AppLoggerTest, ExpiredArchivesArePurgedAtStartAndClearing) {
  const std::string dir = expectedLogDir();
  ::mkdir(dir.c_str(), 0700);
  const std::int64_t day = 86'400'000;
  struct File {
    std::string name;
    std::int64_t ageMs;
    bool kept;
  };
  const std::vector<File> files = {
      {"app.logs.archived.1", 6 * day, true},
      {"app.logs.archived.2", 8 * day, false},
      {"linux.log.archived.3", 7 * day + 1000, false},
      {"notes.txt", 30 * day, true},  // no ".archived." in the name
  };
  for (const auto& f : files) {
    writeFileBytes(dir + "/" + f.name, "x");
    setMtimeMs(dir + "/" + f.name, kStartMs - f.ageMs);
  }
  enableFiles();
  for (const auto& f : files) EXPECT_EQ(exists(dir + "/" + f.name), f.kept) << f.name;

  // Two days later the 6-day archive has expired; clearing removes it.
  clock_->advance(Millis(2 * day));
  EXPECT_TRUE(platform::runTask(AppLogger::clearLogs()));
  EXPECT_FALSE(exists(dir + "/app.logs.archived.1"));
  EXPECT_TRUE(exists(dir + "/notes.txt"));
}

TEST_F(AppLoggerTest, MostlyNulFilesAreEmptiedAtStart) {
  struct Case {
    std::size_t nuls;
    std::size_t total;
    bool emptied;
  };
  const std::vector<Case> cases = {{410, 4096, true}, {409, 4096, false}, {0, 0, false}, {5, 10, true}};
  for (const auto& c : cases) {
    AppLogger::resetForTests();
    const std::string dir = expectedLogDir();
    ::mkdir(dir.c_str(), 0700);
    std::string bytes(c.total, 'a');
    for (std::size_t i = 0; i < c.nuls; ++i) bytes[i * 2 % std::max<std::size_t>(c.total, 1)] = '\0';
    writeFileBytes(dir + "/app.logs", bytes);
    enableFiles();
    const std::string content = readFileText(appLog());
    const std::string banner = "[14:03:07.045] ===== App Logger Initialized";
    if (c.emptied) {
      EXPECT_EQ(content.rfind(banner, 0), 0u) << c.nuls << "/" << c.total;
    } else {
      EXPECT_EQ(content.substr(0, c.total), bytes) << c.nuls << "/" << c.total;
    }
  }
}

TEST_F(AppLoggerTest, ClearLogsEmptiesFilesAndReopens) {
  enableFiles();
  AppLogger::info("before");
  EXPECT_TRUE(platform::runTask(AppLogger::clearLogs()));
  AppLogger::info("after");
  clock_->runPending();
  const std::string app = readFileText(appLog());
  EXPECT_EQ(app.find("before"), std::string::npos);
  EXPECT_EQ(app.rfind("[14:03:07.045] ===== Logs Cleared and Reinitialized at ", 0), 0u);
  EXPECT_NE(app.find("All log files cleared successfully"), std::string::npos);
  EXPECT_NE(app.find("after"), std::string::npos);
}

TEST_F(AppLoggerTest, ClearLogsWhileInactiveReopensNothing) {
  enableFiles();
  const std::string path = appLog();
  AppLogger::info("kept until cleared");
  platform::runTask(AppLogger::dispose());
  EXPECT_FALSE(AppLogger::appLogPath());
  // After dispose no path is known: nothing is emptied, and the answer is still true.
  EXPECT_TRUE(platform::runTask(AppLogger::clearLogs()));
  EXPECT_NE(readFileText(path).find("kept until cleared"), std::string::npos);
  AppLogger::info("not written");
  EXPECT_EQ(readFileText(path).find("not written"), std::string::npos);
}

TEST_F(AppLoggerTest, TurningFileLoggingOffStopsWriting) {
  enableFiles();
  const std::string path = appLog();
  platform::runTask(AppLogger::setFileLoggingEnabled(false));
  EXPECT_FALSE(AppLogger::fileLoggingActive());
  AppLogger::info("after off");
  clock_->runPending();
  EXPECT_EQ(readFileText(path).find("after off"), std::string::npos);
  EXPECT_FALSE(appLines_.empty()) << "the stream still gets the line";
}

TEST_F(AppLoggerTest, OpenVpnLogPathFollowsTheProfileDirectory) {
  std::string profiles = root_ + "/p1";
  useProfileDirectory([&profiles] { return std::optional<std::string>(profiles); });
  enableFiles();
  EXPECT_EQ(platform::runTask(AppLogger::ensureOpenVpnLogPath()), root_ + "/p1/openvpn.log");
  profiles = root_ + "/p2";
  EXPECT_EQ(platform::runTask(AppLogger::ensureOpenVpnLogPath()), root_ + "/p2/openvpn.log");
}

}  // namespace
}  // namespace nelvo
