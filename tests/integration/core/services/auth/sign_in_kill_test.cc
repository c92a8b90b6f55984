// A program signing one account in over another is killed (SIGKILL) at every
// write point of the sign-in, then at random moments of sign-ins over one
// another; after every kill the stored sign-in belongs to one account whole:
// never one account's token with another's id, e-mail, capability, owner
// session, tunnel session or VPN password. The account signed in before the
// kill is there with everything its sign-in stored, or the new one is, with
// as much of its sign-in as was done.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/tunnel_session_storage.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "platform/io/preferences.h"
#include "tests/fakes/reporting_child.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace fs = std::filesystem;
using nelvo::test::TempDir;

namespace {

std::string writerProgram() { return (fs::path(platform::executableDir()) / "nelvo_sign_in_writer").string(); }

// The file replacements of a sign-in of account B over account A, in order,
// as the writer program makes them (its "list" mode). A kill at a point
// lands after the new content is written and synced and before it is
// renamed over the file: the files then hold what the points before it
// wrote. `holder` is the account a restart finds after a kill there.
struct KillPoint {
  const char* file;
  const char* what;
  char holder;
};
const KillPoint kSignInWritePoints[] = {
    {"credentials.enc", "the sign-in: B's token, id, e-mail, VPN user name and capability; A's VPN user name and "
                        "password, tunnel session and owner session gone",
     'A'},
    {"credentials.enc", "B's owner session from the tunnel exchange's profile", 'B'},
    {"credentials.enc", "B's tunnel session with its account id and VPN user name, no VPN password", 'B'},
    {"credentials.enc", "B's account id again (the exchange's credentials)", 'B'},
    {"credentials.enc", "B's VPN user name again (the exchange's credentials)", 'B'},
    {"credentials.enc", "B's tunnel session from the VPN authentication, with its user name and password", 'B'},
    {"credentials.enc", "B's VPN credential set (user name, password, e-mail)", 'B'},
};
constexpr int kPoints = sizeof(kSignInWritePoints) / sizeof(kSignInWritePoints[0]);

struct Held {
  long account = -1;
  // Everything a finished sign-in stores is there.
  bool complete = false;
};

// What a restart finds: the account of the stored token, after checking that
// everything stored belongs to it (a failure names what does not).
Held heldAfterRestart(const std::string& dir) {
  Held held;
  SecureCredentialStore store(std::make_shared<LinuxFileCredentialBackend>(dir + "/config/com.nelvovpn.desktop", nullptr));
  const auto all = platform::runTask(store.backend().readAll());
  auto text = [&all](const char* key) -> std::optional<std::string> {
    if (!all.contains(key)) return std::nullopt;
    return all[key].get<std::string>();
  };
  const auto token = text("sanctum_token");
  if (!token || token->rfind("tok-", 0) != 0) {
    ADD_FAILURE() << "no account token";
    return held;
  }
  const long k = std::stol(token->substr(4));
  const std::string id = std::to_string(k);
  held.account = k;
  EXPECT_EQ(text("user_email"), id + "@example.test") << "token of account " << id;
  EXPECT_EQ(text("account_user_id"), id) << "token of account " << id;
  auto expectOwn = [&](const char* key, const std::string& value) {
    if (auto v = text(key)) { EXPECT_EQ(*v, value) << key << " beside the token of account " << id; }
  };
  expectOwn("manage_vpn_profiles", k % 2 == 1 ? "true" : "false");
  expectOwn("owner_session_token", "own-" + id);
  expectOwn("vpn_account_id", id);
  expectOwn("vpn_profile_id", std::to_string(100 + k));
  expectOwn("vpn_username", "vpn-" + id);
  expectOwn("vpn_password", "vpnpw-" + id);
  if (text("vpn_password")) { EXPECT_TRUE(text("vpn_username")) << "a VPN password without its user name"; }
  if (auto json = text("tunnel_session_json")) {
    auto record = nlohmann::json::parse(*json);
    EXPECT_EQ(record["user"]["username"], "vpn-" + id) << "tunnel session beside the token of account " << id;
    EXPECT_EQ(record["account_id"], k) << "tunnel session beside the token of account " << id;
    EXPECT_EQ(record["config_token"], "cfg-" + id) << "tunnel session beside the token of account " << id;
  }
  // The tunnel session as the program loads it takes only its own password.
  platform::Preferences prefs(dir + "/restart-prefs.json");
  TunnelSessionStorage storage(prefs);
  auto loaded = platform::runTask(storage.loadRaw(store));
  if (loaded.session && !loaded.session->password.empty())
    EXPECT_EQ(loaded.session->password, "vpnpw-" + id) << "tunnel session of account " << id;
  held.complete = text("manage_vpn_profiles") && text("owner_session_token") && text("tunnel_session_json") &&
                  text("vpn_username") && text("vpn_password") && loaded.session &&
                  loaded.session->password == "vpnpw-" + id;
  // An interrupted write leaves no temporary file once the store was opened.
  for (const auto& entry : fs::directory_iterator(dir + "/config/com.nelvovpn.desktop"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  return held;
}

// Runs the writer to its end (list mode); its standard output.
std::string runWriter(const std::vector<std::string>& args, int& status) {
  test::ReportingChild child = test::startReportingChild(writerProgram(), args);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(child.reports, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(child.reports);
  ::waitpid(child.pid, &status, 0);
  return out;
}

// The file names of the write points a "list" run printed.
std::vector<std::string> pointsIn(const std::string& out) {
  std::vector<std::string> files;
  std::istringstream in(out);
  std::string word, file;
  long k = 0;
  while (in >> word) {
    if (word == "point" && in >> k >> file) files.push_back(file);
  }
  return files;
}

// Starts one writer per directory, all at once (their starts overlap), each
// signing accounts in from its `first`; kills each at a random moment within
// twice the length of its first finished sign-in, and reads every sign-in
// each reported finished before its kill.
std::vector<test::KilledWrite> killInsideSignIns(const std::vector<std::pair<std::string, long>>& runs,
                                                 std::mt19937& random) {
  using Clock = std::chrono::steady_clock;
  struct Running {
    test::ReportingChild child;
    test::KilledWrite out;
    Clock::time_point killAt;
  };
  std::vector<Running> running;
  for (const auto& [dir, first] : runs)
    running.push_back({test::startReportingChild(writerProgram(), {dir, std::to_string(first), "run"}), {}, {}});
  for (auto& r : running) {
    long micros = 0;
    if (r.child.pid > 0) r.out.wrote = test::nextWriteReport(r.child.reports, r.out.reported, micros);
    std::uniform_int_distribution<long> delayUs(0, 2 * std::max(micros, 1L));
    r.killAt = Clock::now() + std::chrono::microseconds(delayUs(random));
  }
  std::vector<Running*> byKill;
  for (auto& r : running) byKill.push_back(&r);
  std::sort(byKill.begin(), byKill.end(), [](Running* a, Running* b) { return a->killAt < b->killAt; });
  for (Running* r : byKill) {
    std::this_thread::sleep_until(r->killAt);
    if (r->child.pid > 0) ::kill(r->child.pid, SIGKILL);
  }
  std::vector<test::KilledWrite> out;
  for (auto& r : running) {
    if (r.child.pid > 0) {
      ::waitpid(r.child.pid, &r.out.status, 0);
      long micros = 0;
      for (long n = 0; test::nextWriteReport(r.child.reports, n, micros);) r.out.reported = n;
      ::close(r.child.reports);
    }
    out.push_back(r.out);
  }
  return out;
}

class SignInKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(writerProgram())) << writerProgram();
    // Account 1 signed in whole: the account every first kill lands over.
    int status = 0;
    const std::string out = runWriter({seed, "1", "list"}, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const Held held = heldAfterRestart(seed);
    ASSERT_EQ(held.account, 1);
    ASSERT_TRUE(held.complete);
  }
  // A copy of the prepared store to kill a sign-in in.
  std::string fresh(const std::string& name) {
    const std::string dir = tmp.path() + "/" + name;
    fs::copy(seed, dir, fs::copy_options::recursive);
    return dir;
  }
  TempDir tmp;
  const std::string seed = tmp.path() + "/seed";
};

TEST_F(SignInKillTest, AKillAtEveryWritePointLeavesOneAccountWhole) {
  int status = 0;
  const std::string out = runWriter({fresh("list"), "2", "list"}, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::vector<std::string> expected;
  for (const auto& point : kSignInWritePoints) expected.push_back(point.file);
  // A sign-in that writes elsewhere or more often needs its points in the table.
  ASSERT_EQ(pointsIn(out), expected) << out;

  // Each point, and after the last one (the whole sign-in done).
  for (int k = 1; k <= kPoints + 1; ++k) {
    const bool after = k > kPoints;
    SCOPED_TRACE(after ? std::string("after the sign-in") : std::string(kSignInWritePoints[k - 1].what));
    const std::string dir = fresh("point-" + std::to_string(k));
    runWriter({dir, "2", "kill", std::to_string(k)}, status);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "point " << k;
    const Held held = heldAfterRestart(dir);
    const char holder = after ? 'B' : kSignInWritePoints[k - 1].holder;
    EXPECT_EQ(held.account, holder == 'A' ? 1 : 2) << "point " << k;
    // The account of before is there whole; the new one whole once done.
    if (held.account == 1 || after) { EXPECT_TRUE(held.complete) << "point " << k; }
    fs::remove_all(dir);
  }
}

TEST_F(SignInKillTest, AKillAtARandomMomentLeavesOneAccountWhole) {
  // Four directories, each a chain of sign-ins over one another, killed
  // together in rounds.
  constexpr int kChains = 4;
  std::vector<std::pair<std::string, long>> chains;
  for (int c = 0; c < kChains; ++c) chains.emplace_back(fresh("random-" + std::to_string(c)), 2);
  std::mt19937 random(std::random_device{}());
  int kills = 0;
  int newAccountPartial = 0;
  // A sign-in takes a few hundred milliseconds on a loaded machine; the
  // rounds stop at the count or the time, whichever comes first.
  constexpr int kKills = 300;
  const auto budget = std::chrono::seconds(100);
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; kills < kKills && std::chrono::steady_clock::now() - start < budget; ++round) {
    const std::vector<test::KilledWrite> killed = killInsideSignIns(chains, random);
    for (int c = 0; c < kChains; ++c) {
      ++kills;
      const test::KilledWrite& k = killed[static_cast<std::size_t>(c)];
      SCOPED_TRACE("round " + std::to_string(round) + ", chain " + std::to_string(c) + ", last sign-in done " +
                   std::to_string(k.reported));
      ASSERT_TRUE(k.wrote) << "the writer ended before a whole sign-in";
      ASSERT_TRUE(WIFSIGNALED(k.status));
      const Held held = heldAfterRestart(chains[static_cast<std::size_t>(c)].first);
      // The last finished sign-in survives: that account whole, or the one
      // after it, with as much of its sign-in as was done.
      ASSERT_GE(held.account, k.reported);
      ASSERT_LE(held.account, k.reported + 1);
      if (held.account == k.reported) { EXPECT_TRUE(held.complete); }
      if (held.account > k.reported && !held.complete) ++newAccountPartial;
      chains[static_cast<std::size_t>(c)].second = held.account + 1;
    }
  }
  std::cout << kills << " kills, " << newAccountPartial << " inside a new account's sign-in\n";
  EXPECT_GE(kills, 100) << "too few kills in the time";
  // The kills landed inside sign-ins, not only between them.
  EXPECT_GT(newAccountPartial, 0) << "of " << kills << " kills";
}

}  // namespace
}  // namespace nelvo
