// Decisions of the elevation chain, driven by a scripted system.
#include "core/services/platform_vpn/linux/linux_kill_switch_elevation.h"

#include <gtest/gtest.h>

#include <map>

#include "ks_test_support.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"

namespace nelvo {
using nelvo::kstest::FakeSystem;
using nelvo::kstest::LogCapture;

namespace {

const std::string kInstalledHelper = "/usr/local/bin/nelvo-ks-helper";

LinuxKillSwitchHelperRequest removal() {
  LinuxKillSwitchHelperRequest r;
  r.operation = LinuxKillSwitchHelperRequest::Operation::remove;
  r.backend = "nft";
  return r;
}

// Arming (never done by the product) keeps the full chain with installation.
LinuxKillSwitchHelperRequest arming() {
  LinuxKillSwitchHelperRequest r;
  r.operation = LinuxKillSwitchHelperRequest::Operation::apply;
  r.backend = "nft";
  r.inputs.enable = true;
  return r;
}

// Written out by hand, so a change in the argument format shows up here; the arming arguments are
// produced by the same function the application uses.
const std::string kRemoveArgs = "remove --backend nft --debug false";
const std::string kArmArgs = kstest::joinArgs(LinuxKillSwitchHelperArgs::toArguments(arming()));

// Each run() builds a new elevation object around whatever `system` points to at that moment, so a
// test may swap the system between runs.
class ElevationTest : public ::testing::Test {
 protected:
  LinuxKillSwitchProcessResult run(const LinuxKillSwitchHelperRequest& request, bool preferSudo = false) {
    LinuxKillSwitchElevation elevation(system);
    auto r = platform::runTask(elevation.runElevated(request, preferSudo));
    // Delivers the pending log lines, so a test can read `logs` straight after run().
    clock->runPending();
    return r;
  }
  platform::ScopedVirtualClock clock;
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  LogCapture logs;
};

// Removal: only with the installed helper, sudo first, the prompt only when
// sudo refuses, never an installation.
TEST_F(ElevationTest, RemovalRunsOnlyThroughTheInstalledHelperAndNeverInstalls) {
  const std::string sudoRemove = "sudo -n " + kInstalledHelper + " " + kRemoveArgs;
  const std::string pkexecRemove = "pkexec " + kInstalledHelper + " " + kRemoveArgs;
  // The sudoExit and sudoErr pair sets the cases apart: status 1 with sudo's own message is a
  // refusal and may lead to the prompt, while status 2 with the helper's message means the helper
  // ran and said no, so asking for a password would not help.
  const struct {
    const char* what;
    bool installed;
    std::map<std::string, std::string> env;
    int sudoExit;
    std::string sudoErr;
    std::vector<std::string> calls;
    int exitCode;
    std::string logLine;
  } cases[] = {
      {"no helper: nothing runs", false, {}, 0, "", {}, 0,
       "Linux KS: helper not installed at /usr/local/bin/nelvo-ks-helper; no rules to remove"},
      {"sudo rule in place: no prompt", true, {}, 0, "", {sudoRemove}, 0, "Linux KS helper sudo exit=0"},
      {"sudo refuses: the prompt for the removal", true, {}, 1, "sudo: a password is required\n",
       {sudoRemove, pkexecRemove}, 0, "Linux KS: sudo refused the removal; asking through pkexec"},
      {"sudo refuses and the prompt is switched off", true, {{"NELVO_SKIP_PKEXEC", "1"}}, 1,
       "sudo: a password is required\n", {sudoRemove}, 1,
       "Linux KS: sudo refused the removal; pkexec skipped by env preference"},
      {"the helper's own failure asks nobody", true, {}, 2, "nelvo-ks-helper: invalid backend\n", {sudoRemove}, 2,
       "Linux KS helper stderr: nelvo-ks-helper: invalid backend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new system per case starts with an empty call list, which the exact comparison below
    // relies on.
    system = std::make_shared<FakeSystem>();
    // The log is shared by the cases and keeps growing, so each case checks for one more line than
    // before.
    const auto before = logs.count(c.logLine);
    if (c.installed) system->executables.push_back(kInstalledHelper);
    for (const auto& [k, v] : c.env) system->env[k] = v;
    system->env["NELVO_KS_SKIP_INSTALL"] = "0";
    system->answer("sudo -n " + kInstalledHelper + " remove", c.sudoExit, "", c.sudoErr);
    system->answer("pkexec " + kInstalledHelper + " remove", 0, "Kill switch table deleted\n");
    // Scripted though no case expects it: a removal that looked up the account name, as an
    // installation does, would show up in the call list.
    system->answer("id -un", 0, "alice\n");
    auto r = run(removal());
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Compares the complete list, so an extra command or a different order fails as well.
    EXPECT_EQ(system->calls, c.calls);
    // The shipped copy of the helper is never run for a removal, by either route.
    EXPECT_EQ(system->countCalls("pkexec " + system->shipped), 0u);
    EXPECT_EQ(system->countCalls("sudo -n " + system->shipped), 0u);
    EXPECT_EQ(logs.count(c.logLine), before + 1) << logs.dump();
  }
}

TEST_F(ElevationTest, PreferSudoWithoutHelperOrCachedCredentialsNeverPrompts) {
  system->env["NELVO_PREFER_SUDO"] = "1";
  system->answer("id -un", 0, "alice\n");
  // Status 1 means that no sudo credentials are cached, which sends the chain on to its last,
  // non-interactive attempt.
  system->answer("sudo -n -v", 1, "", "sudo: a password is required\n");
  system->answer("sudo -n /opt/nelvo/bin/nelvo-ks-helper apply", 1, "", "sudo: a password is required\n");
  auto r = run(arming());
  // This is the status of that last attempt, handed back unchanged.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(system->countCalls("pkexec"), 0u);
  EXPECT_TRUE(logs.inOrder({"Linux KS: helper missing or sudoers inactive; attempting auto-install",
                            "Linux KS: pkexec skipped by env preference",
                            "Linux KS: attempting interactive sudo with session caching",
                            "Linux KS: fallback to non-interactive sudo", "Linux KS sudo fallback exit=1"}))
      << logs.dump();
}

TEST_F(ElevationTest, SkipSwitchesAreCaseInsensitiveAndPreferSudoStateCountsToo) {
  struct Case {
    std::string name, value;
    bool preferSudo;
    bool skipped;
  };
  // "TRUE" and "True" work like "true", but "yes" is not a recognised value. The NELVO_OTHER rows
  // set an unrelated variable, so their result depends on the preferSudo argument alone.
  for (const auto& c : std::vector<Case>{{"NELVO_SKIP_PKEXEC", "TRUE", false, true},
                                         {"NELVO_SKIP_PKEXEC", "1", false, true},
                                         {"NELVO_PREFER_SUDO", "True", false, true},
                                         {"NELVO_SKIP_PKEXEC", "yes", false, false},
                                         {"NELVO_OTHER", "1", true, true},
                                         {"NELVO_OTHER", "1", false, false}}) {
    auto sys = std::make_shared<FakeSystem>();
    sys->env[c.name] = c.value;
    LinuxKillSwitchElevation e(sys);
    EXPECT_EQ(e.pkexecSkipped(c.preferSudo), c.skipped) << c.name << "=" << c.value;
  }
}

TEST_F(ElevationTest, PkexecInstallThenHelperThroughSudo) {
  system->answer("id -un", 0, "alice\n");
  // The side effect plays the part of the installation: without it the helper would still be
  // missing after the prompt, and the chain could not go on to sudo.
  system->answer("pkexec /opt/nelvo/bin/nelvo-ks-helper install alice", 0, "", "",
                 [this] { system->executables.push_back(kInstalledHelper); });
  system->answer("sudo -n " + kInstalledHelper + " apply", 0, "Kill switch table does not exist, nothing to delete\n");
  auto r = run(arming());
  EXPECT_EQ(r.exitCode, 0);
  // Exactly three commands: once the helper is in place there is no session check and no second
  // prompt.
  EXPECT_EQ(system->calls, (std::vector<std::string>{"id -un", "pkexec /opt/nelvo/bin/nelvo-ks-helper install alice",
                                                     "sudo -n " + kInstalledHelper + " " + kArmArgs}));
  EXPECT_TRUE(logs.inOrder({"Linux KS: helper install via pkexec exit=0", "Linux KS: helper detected; invoking via sudo -n",
                            "Linux KS helper sudo exit=0"}))
      << logs.dump();
}

TEST_F(ElevationTest, DismissedInstallPromptFallsThroughToDirectPkexecRun) {
  // With no output and status 1 the account name stays empty, and the install command ends in a
  // bare space.
  system->answer("id -un", 1);
  // pkexec exits with 126 when the user dismisses the prompt. The chain treats that as a failed
  // installation, not as a refusal of the whole request.
  system->answer("pkexec /opt/nelvo/bin/nelvo-ks-helper install", 126);
  system->answer("sudo -n -v", 1);
  // The shipped helper does the arming itself here, without being installed first.
  system->answer("pkexec /opt/nelvo/bin/nelvo-ks-helper apply", 0, "Kill switch table deleted\n");
  auto r = run(arming());
  EXPECT_EQ(r.exitCode, 0);
  // The account name is empty when `id` fails; the helper refuses the drop-in then.
  EXPECT_EQ(system->calls[1], "pkexec /opt/nelvo/bin/nelvo-ks-helper install ");
  EXPECT_TRUE(logs.inOrder({"Linux KS: helper install via pkexec exit=126", "Linux KS: attempting elevation via pkexec",
                            "Linux KS pkexec exit=0", "Linux KS: pkexec successful"}))
      << logs.dump();
}

TEST_F(ElevationTest, CachedSudoSessionResultIsReturnedWhateverItsStatus) {
  system->env["NELVO_SKIP_PKEXEC"] = "1";
  system->answer("id -un", 0, "alice\n");
  int validations = 0;
  // The side effect counts how often the cached credentials are checked; the local counter
  // outlives the run that writes to it.
  system->answer("sudo -n -v", 0, "", "", [&] { ++validations; });
  system->answer("sudo -n /opt/nelvo/bin/nelvo-ks-helper install alice", 1, "", "no sudo rule\n");
  system->answer("sudo -n /opt/nelvo/bin/nelvo-ks-helper apply", 2, "", "nelvo-ks-helper: invalid backend\n");
  auto r = run(arming());
  // Once a sudo session is available, the helper's status is final: 2 comes back as it is and the
  // non-interactive fallback is not tried.
  EXPECT_EQ(r.exitCode, 2);
  // The credentials are checked again later in the chain; the first answer is not remembered.
  EXPECT_EQ(validations, 2);
  EXPECT_TRUE(logs.inOrder({"Linux KS: helper install via sudo exit=1", "Linux KS: pkexec skipped by env preference",
                            "Linux KS: sudo session established and cached", "Linux KS sudo exit=2",
                            "Linux KS sudo stderr: nelvo-ks-helper: invalid backend"}))
      << logs.dump();
  EXPECT_EQ(logs.count("Linux KS: fallback to non-interactive sudo"), 0u);
}

TEST_F(ElevationTest, NothingStartsGivesStatusOneWithTheError) {
  // No program is scripted: every start fails.
  auto r = run(arming());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.stdoutText, "");
  // The error text returned is that of the last attempt, the sudo fallback.
  EXPECT_NE(r.stderrText.find("cannot start sudo"), std::string::npos);
  // With each start failing, the log shows the whole chain in order: installation by pkexec and by
  // sudo, then pkexec, the sudo session and the plain sudo fallback. None of the exceptions leaves
  // runElevated().
  EXPECT_TRUE(logs.inOrder({"Linux KS: helper install pkexec error: ", "Linux KS: helper install sudo error: ",
                            "Linux KS pkexec error: ", "Linux KS sudo session error: ",
                            "Linux KS sudo fallback error: cannot start sudo"}))
      << logs.dump();
}

}  // namespace

}  // namespace nelvo
