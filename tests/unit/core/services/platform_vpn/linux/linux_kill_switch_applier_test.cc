// Context gathering, elevation and listing of the rule applier, on a scripted system.
#include "core/services/platform_vpn/linux/linux_kill_switch_applier.h"

#include <gtest/gtest.h>

#include "ks_test_support.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"

namespace nelvo {
using nelvo::kstest::FakeSystem;
using nelvo::kstest::LogCapture;

namespace {

const std::string kInstalled = "/usr/local/bin/nelvo-ks-helper";

// Scripts a machine on which the helper is installed and sudo accepts it, with one wired
// interface, two tunnels and both address families, so that a test changes only the part it is
// about.
class ApplierTest : public ::testing::Test {
 protected:
  ApplierTest() {
    system->executables.push_back(kInstalled);
    system->answer("sudo -n " + kInstalled + " check", 0);
    system->answer("sudo -n " + kInstalled + " remove", 0, "Kill switch table deleted\n");
    system->answer("sudo -n " + kInstalled + " apply", 0, "Kill switch table and chain created\n");
    // Of these four interfaces only tun0 and wg1 are tunnels; lo and eth0 are there to be filtered
    // out.
    system->answer("ip -o link show", 0,
                   "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT\\    link/loopback "
                   "00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
                   "2: eth0: <BROADCAST,MULTICAST,UP> mtu 1500 qdisc fq state UP\\    link/ether 52:54:00:12:34:56\n"
                   "7: tun0: <POINTOPOINT,MULTICAST,NOARP,UP> mtu 1500 qdisc fq state UNKNOWN\\    link/none\n"
                   "8: wg1: <POINTOPOINT,NOARP> mtu 1420\\    link/none\n");
    system->answer("id -u", 0, "1000\n");
    // The listing made without privileges is refused, as it is for an ordinary user, and that must
    // not turn a successful run into a failure.
    system->answer("nft -nn list table inet nelvo_ks", 1, "", "Error: Operation not permitted\n");
    // Holds a trailing comment, a `nameserver` without an address and an IPv6 server; two
    // addresses should come out of it.
    system->files["/etc/resolv.conf"] = "# generated\nnameserver 192.0.2.1 # office\nnameserver\nnameserver 2001:db8::53\n";
    system->hosts["api.nelvovpn.com"] = {"203.0.113.10", "2001:db8::10"};
    system->hosts["nelvovpn.com"] = {"203.0.113.11"};
    system->hosts["ipinfo.io"] = {"198.51.100.30"};
  }

  LinuxKillSwitchApplier makeApplier(LinuxKillSwitchApplier::Options options = {}) {
    // The host names in these two URLs match the scripted `hosts` entries, which is where the
    // Nelvo allow-list addresses come from.
    if (!options.apiBaseUrl) options.apiBaseUrl = "https://api.nelvovpn.com/api/v1";
    if (!options.flagImageBaseUrl) options.flagImageBaseUrl = "https://nelvovpn.com/images/flags";
    // Reads `connected` when the probe is called, not when the applier is made, so a test may set
    // it at any time before apply().
    return LinuxKillSwitchApplier(
        state, [this]() -> platform::Task<bool> { return probe(connected); },
        [this](const std::string& s) { successes.push_back(s); }, system, std::move(options));
  }
  // A separate coroutine taking its argument by value keeps the flag in its own frame; a coroutine
  // lambda would depend on a closure that may be gone when it resumes.
  static platform::Task<bool> probe(bool value) { co_return value; }
  void apply(LinuxKillSwitchApplier& a, bool enable, std::optional<bool> connectedNow) {
    platform::runTask(a.apply(enable, connectedNow));
    clock->runPending();
  }
  // Returns the first apply or remove sent to the installed helper and passes over its `check`
  // calls; the result is empty when neither was sent.
  std::string helperCall() const {
    for (const auto& c : system->calls)
      if (c.rfind("sudo -n " + kInstalled + " apply", 0) == 0 || c.rfind("sudo -n " + kInstalled + " remove", 0) == 0)
        return c;
    return "";
  }

  platform::ScopedVirtualClock clock;
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  std::shared_ptr<LinuxKillSwitchState> state = std::make_shared<LinuxKillSwitchState>();
  std::vector<std::string> successes;
  bool connected = false;
  LogCapture logs;
};

TEST_F(ApplierTest, StartupRemovalGathersContextElevatesAndListsWithoutNameLookups) {
  auto applier = makeApplier();
  // Starts out armed, so that the check for false below proves that the removal cleared the flag.
  state->armed = true;
  apply(applier, false, std::nullopt);
  // No connection state was passed in, so connectedNow=false comes from the probe. The refused nft
  // listing at the end is logged and changes nothing about the outcome.
  EXPECT_TRUE(logs.inOrder({
      "Linux KS apply: enable=false, connectedNow=false, backend=nft",
      "Linux KS DNS servers v4=",
      "Linux KS DNS effective v4=",
      "Linux KS context: tun=tun0,wg1, dns=",
      "Linux KS nelvoIps=",
      "Linux KS appUid=1000",
      "Linux KS script (first 300 chars): set +e",
      "Linux KS: attempting elevation",
      "Linux KS helper sudo exit=0",
      "Linux KS script stdout: Kill switch table deleted",
      "Linux KS nft dump exit=1",
      "Linux KS nft dump stderr:\nError: Operation not permitted",
  })) << logs.dump();
  EXPECT_EQ(helperCall(), "sudo -n " + kInstalled + " remove --backend nft --debug false");
  EXPECT_FALSE(state->armed);
  // Success is reported to the user for arming, not for a removal.
  EXPECT_TRUE(successes.empty());
  // Removal builds no allow-list: no host is looked up and no cache changes.
  EXPECT_EQ(logs.dump().find("Linux KS resolve"), std::string::npos);
  EXPECT_EQ(state->appAllowIpsCache, std::nullopt);
  EXPECT_EQ(state->geoAllowIpsCache, std::nullopt);
}

TEST_F(ApplierTest, ConnectedArmingSkipsUserIdAndDnsLineAndSendsValidatedInputs) {
  connected = true;
  LinuxKillSwitchApplier::Options options;
  options.selectedServer = [] {
    LinuxKillSwitchServerInfo s;
    // The surrounding blanks have to be trimmed before the address can pass the helper's check.
    s.ipAddress = " 198.51.100.7 ";
    s.hostname = "vpn1.example";
    s.port = 1194;
    s.protocol = "udp";
    return std::optional<LinuxKillSwitchServerInfo>(s);
  };
  // The host resolves to the server's own address and one more; the address known from both
  // sources must be sent once.
  system->hosts["vpn1.example"] = {"198.51.100.7", "198.51.100.8"};
  auto applier = makeApplier(options);
  apply(applier, true, std::nullopt);
  EXPECT_EQ(logs.count("Linux KS DNS effective"), 0u);
  EXPECT_EQ(logs.count("Linux KS appUid=null"), 1u);
  // While connected the user id is not looked up, so the log shows null and the helper command
  // below has no --app-uid.
  EXPECT_EQ(system->countCalls("id -u"), 0u);
  EXPECT_TRUE(logs.inOrder({"Linux KS apply: preferred selected server IP ",
                            "Linux KS apply: resolved host vpn1.example to ", "port=1194, proto=udp"}))
      << logs.dump();
  EXPECT_EQ(helperCall(),
            "sudo -n " + kInstalled +
                " apply --backend nft --debug false --connected-now true --dev-debug false --port 1194 --proto udp"
                " --dns 192.0.2.1 --dns 2001:db8::53 --dns 127.0.0.53 --handshake-ip 198.51.100.7 --handshake-ip "
                "198.51.100.8 --nelvo-ip 203.0.113.10 --nelvo-ip 203.0.113.11 --nelvo-ip 2001:db8::10 --geo-ip "
                "198.51.100.30 --tun tun0 --tun wg1");
  EXPECT_TRUE(state->armed);
  EXPECT_EQ(successes, std::vector<std::string>{"Kill Switch enabled on Linux (nft)"});
}

TEST_F(ApplierTest, FailedRuleSetLeavesArmedUnchangedAndLogsTheFailure) {
  // Replaces the fixture's successful answer for the same prefix.
  system->answer("sudo -n " + kInstalled + " apply", 4, "partial\n", "Error: Could not process rule\n");
  // These two and the switch below close the other ways to elevate, so no later attempt can
  // replace the helper's status 4.
  system->cannotStart("sudo -n -v");
  system->cannotStart("sudo -n /opt");
  system->env["NELVO_SKIP_PKEXEC"] = "1";
  auto applier = makeApplier();
  apply(applier, true, false);
  EXPECT_FALSE(state->armed);
  EXPECT_TRUE(successes.empty());
  // The failure is logged and apply() still completes, so a connection can go on without the
  // rules.
  EXPECT_TRUE(logs.inOrder({"Linux Kill Switch failed (exit 4)", "Kill Switch failed but allowing VPN connection to proceed"}))
      << logs.dump();
}

TEST_F(ApplierTest, IptablesBackendWithoutNftAndCachesWhenLookupsFail) {
  // Dropping nft from the executables is what makes the applier choose iptables.
  system->executables = {kInstalled};
  system->answer("iptables -S OUTPUT", 1, "", "Permission denied (you must be root)\n");
  system->answer("iptables -S NELVO_KS", 1, "", "Permission denied (you must be root)\n");
  state->appAllowIpsCache = std::vector<std::string>{"203.0.113.99"};
  // Any look-up would now throw, so the one address reported can come only from the cache.
  system->hosts.clear();
  auto applier = makeApplier();
  apply(applier, false, std::nullopt);
  // Both chain listings fail, yet the combined dump is expected with status 0 and just the "---"
  // separator on standard output; the refusals appear on its standard error.
  EXPECT_TRUE(logs.inOrder({"backend=iptables", "Linux KS: using cached Nelvo allowlist (1 IPs)",
                            "Linux KS nelvoIps=", "Linux KS iptables dump exit=0",
                            "Linux KS iptables dump stdout:\n---\n", "Linux KS iptables dump stderr:"}))
      << logs.dump();
  EXPECT_EQ(logs.count("Linux KS resolve v6"), 0u);  // IPv6 only for nft
  EXPECT_EQ(helperCall(), "sudo -n " + kInstalled + " remove --backend iptables --debug false");
  // Using the cached list leaves it as it was.
  EXPECT_EQ(state->appAllowIpsCache, std::vector<std::string>{"203.0.113.99"});
}

TEST_F(ApplierTest, VerificationModeFollowsDevDebugNotKsDebugTrue) {
  struct Case {
    std::string name, value;
    bool debug;
  };
  // NELVO_KS_DEBUG counts when it is "1" but not when it is "true", while NELVO_DEV_DEBUG accepts
  // "true".
  for (const auto& c : std::vector<Case>{{"NELVO_KS_DEBUG", "true", false},
                                         {"NELVO_KS_DEBUG", "1", true},
                                         {"NELVO_DEV_DEBUG", "true", true}}) {
    // The system is shared by the three cases: a leftover variable could switch debugging on for
    // the next case, and helperCall() would return the previous case's command.
    system->env.clear();
    system->calls.clear();
    system->env[c.name] = c.value;
    auto applier = makeApplier();
    apply(applier, false, std::nullopt);
    EXPECT_EQ(helperCall().find("--debug true") != std::string::npos, c.debug) << c.name << "=" << c.value;
    // With the listing batched into the script, no unprivileged listing runs.
    EXPECT_EQ(system->countCalls("nft -nn list"), c.debug ? 0u : 1u) << c.name;
  }
}

TEST_F(ApplierTest, LongScriptsAreLoggedAsTheirFirst300Characters) {
  auto applier = makeApplier();
  apply(applier, true, false);  // the arming script is far longer than 300 characters
  const std::string marker = "Linux KS script (first 300 chars): ";
  long i = logs.indexOf(marker);
  // Must stop the test here: an index of -1 cast to size_t would read far outside the vector.
  ASSERT_GE(i, 0);
  const auto& line = logs.lines()[static_cast<size_t>(i)];
  auto body = line.substr(line.find(marker) + marker.size());
  // 300 characters of script plus the three dots.
  EXPECT_EQ(body.size(), 303u);
  EXPECT_EQ(body.substr(300), "...");
}

TEST(LinuxKillSwitchApplierParsing, ResolvConfAndInterfacesAndHostLists) {
  using A = LinuxKillSwitchApplier;
  EXPECT_EQ(A::parseResolvConf(std::string("nameserver 192.0.2.1 # office\n")),
            (std::vector<std::string>{"192.0.2.1", "127.0.0.53"}));
  EXPECT_EQ(A::parseResolvConf(std::nullopt), std::vector<std::string>{"127.0.0.53"});
  // An entry that already names the stub keeps its place and is not added twice; indented lines
  // count, and those without an address are dropped.
  EXPECT_EQ(A::parseResolvConf(std::string("nameserver\n  nameserver   127.0.0.53  \nnameserver #x\nnameserver 1.1.1.1\n")),
            (std::vector<std::string>{"127.0.0.53", "1.1.1.1"}));
  // A tunnel name needs a number after its type, so "wg" and "tunnel" are left out, while
  // "tap0@eth0" keeps its suffix.
  EXPECT_EQ(A::parseTunInterfaces("3: tun12: <UP>\n4: tap0@eth0: <UP>\n5: wg: <UP>\n6: tunnel: <UP>\n9: veth1@if8: <UP>\n"),
            (std::vector<std::string>{"tun12", "tap0@eth0"}));
  // Commas and white space both separate, and empty items vanish.
  EXPECT_EQ(A::splitHostList(std::string(" a.example,,b.example\n\tc.example  ")),
            (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_EQ(A::hostOfUrl("https://api.nelvovpn.com:8443/api/v1"), "api.nelvovpn.com");
  // An IPv6 host comes out without its brackets, in the form an address check expects.
  EXPECT_EQ(A::hostOfUrl("http://[2001:db8::1]:80/x"), "2001:db8::1");
  // Text that is not a URL gives an empty host instead of an exception.
  EXPECT_EQ(A::hostOfUrl("not a url"), "");
}

}  // namespace

}  // namespace nelvo
