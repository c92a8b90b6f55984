// The root helper against Debian's nft and iptables, inside a network
// namespace each test creates (the machine's own firewall is never touched),
// and its install step inside a private mount namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/services/platform_vpn/linux/linux_kill_switch_scripts.h"
#include "tests/fakes/run_program.h"
#include "tests/fakes/temp_dir.h"

namespace {

#ifndef NELVO_KS_HELPER_PATH
#define NELVO_KS_HELPER_PATH ""
#endif

using Outcome = nelvo::test::ProgramOutcome;

Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  return nelvo::test::runProgram(argv, env);
}

const char* kIp = "/usr/sbin/ip";

std::string uniqueName(const char* prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

class KsHelperNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace; kill-switch helper tests skipped";
    if (::access(kIp, X_OK) != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    ASSERT_EQ(::access(NELVO_KS_HELPER_PATH, X_OK), 0) << "helper not built: " << NELVO_KS_HELPER_PATH;
    ns_ = uniqueName("nelvoks");
    auto r = run({kIp, "netns", "add", ns_});
    if (r.status != 0) {
      ns_.clear();
      GTEST_SKIP() << "cannot create a network namespace: " << r.err;
    }
  }
  void TearDown() override {
    if (!ns_.empty()) run({kIp, "netns", "del", ns_});
  }
  // Runs a program inside the test's namespace.
  Outcome inNs(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {kIp, "netns", "exec", ns_});
    return run(argv);
  }
  Outcome helper(std::vector<std::string> args) {
    args.insert(args.begin(), NELVO_KS_HELPER_PATH);
    return inNs(args);
  }
  void needProgram(const char* path) {
    if (::access(path, X_OK) != 0) GTEST_SKIP() << path << " is not installed";
  }
  std::string ns_;
};

const std::vector<std::string> kArmingParameters = {
    "--dns",     "192.0.2.53",   "--dns",     "2001:db8::53", "--handshake-ip", "198.51.100.7", "--port", "1194",
    "--proto",   "udp",          "--app-uid", "1000",         "--nelvo-ip",     "203.0.113.10", "--geo-ip",
    "203.0.113.20", "--tun",     "tun7"};

std::vector<std::string> armArgs(const std::string& backend, std::vector<std::string> extra = kArmingParameters) {
  std::vector<std::string> a = {"apply", "--backend", backend};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST_F(KsHelperNamespaceTest, CheckExitsZeroAsRoot) {
  auto r = helper({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
}

TEST_F(KsHelperNamespaceTest, NftApplyThenRemoveRestoresTheRuleSet) {
  needProgram("/usr/sbin/nft");
  const auto before = inNs({"/usr/sbin/nft", "list", "ruleset"});
  ASSERT_EQ(before.status, 0) << before.err;

  auto armed = helper(armArgs("nft"));
  ASSERT_EQ(armed.status, 0) << armed.out << armed.err;
  auto table = inNs({"/usr/sbin/nft", "list", "table", "inet", "nelvo_ks"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("policy drop"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("ip daddr 198.51.100.7 udp dport 1194 accept"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("oifname \"tun7\" accept"), std::string::npos) << table.out;

  // Arming again replaces the table rather than adding to it.
  auto again = helper(armArgs("nft"));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Existing kill switch table deleted"), std::string::npos);
  EXPECT_EQ(inNs({"/usr/sbin/nft", "list", "table", "inet", "nelvo_ks"}).out, table.out);

  auto removed = helper({"remove", "--backend", "nft"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("Kill switch table deleted"), std::string::npos) << removed.out;
  EXPECT_EQ(inNs({"/usr/sbin/nft", "list", "ruleset"}).out, before.out);

  auto second = helper({"remove", "--backend", "nft", "--debug", "true"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("Kill switch table does not exist, nothing to delete"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("Kill switch table absent"), std::string::npos) << second.out;
}

TEST_F(KsHelperNamespaceTest, IptablesArmTwiceKeepsOneJumpAndRemoveRestores) {
  needProgram("/usr/sbin/iptables");
  const auto before = inNs({"/usr/sbin/iptables", "-S"});
  ASSERT_EQ(before.status, 0) << before.err;

  std::vector<std::string> v4Only = {"--dns", "192.0.2.53", "--handshake-ip", "198.51.100.7", "--app-uid", "1000",
                                     "--nelvo-ip", "203.0.113.10", "--geo-ip", "203.0.113.20", "--tun", "tun7"};
  ASSERT_EQ(helper(armArgs("iptables", v4Only)).status, 0);
  auto first = inNs({"/usr/sbin/iptables", "-S"});
  auto secondArm = helper(armArgs("iptables", v4Only));
  ASSERT_EQ(secondArm.status, 0) << secondArm.err;
  auto second = inNs({"/usr/sbin/iptables", "-S"});
  EXPECT_EQ(first.out, second.out);
  size_t jumps = 0;
  for (size_t at = second.out.find("-A OUTPUT -j NELVO_KS"); at != std::string::npos;
       at = second.out.find("-A OUTPUT -j NELVO_KS", at + 1))
    ++jumps;
  EXPECT_EQ(jumps, 1u) << second.out;
  EXPECT_NE(second.out.find("-A NELVO_KS -j DROP"), std::string::npos);

  auto removed = helper({"remove", "--backend", "iptables"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(inNs({"/usr/sbin/iptables", "-S"}).out, before.out);
  EXPECT_EQ(helper({"remove", "--backend", "iptables"}).status, 0);
}

TEST_F(KsHelperNamespaceTest, InvalidParametersLeaveTheFirewallAlone) {
  needProgram("/usr/sbin/nft");
  const auto before = inNs({"/usr/sbin/nft", "list", "ruleset"});
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--tun", "eth0;rm"},
                                                               {"--dns", "1.2.3.4; reboot"},
                                                               {"--port", "70000"}}) {
    auto r = helper(armArgs("nft", bad));
    EXPECT_EQ(r.status, 2) << bad[1];
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(inNs({"/usr/sbin/nft", "list", "ruleset"}).out, before.out);
}

// Everything the namespace's firewall holds, as the three listing programs
// show it (without their comment lines, which carry the time).
std::string withoutComments(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("#", 0) != 0) out += line + "\n";
  return out;
}

class KsAtomicApplyTest : public KsHelperNamespaceTest {
 protected:
  void SetUp() override {
    KsHelperNamespaceTest::SetUp();
    if (IsSkipped()) return;
    for (const char* p : {"/usr/sbin/nft", "/usr/sbin/iptables", "/usr/sbin/iptables-save", "/usr/sbin/ip6tables-save",
                          "/usr/sbin/iptables-restore"})
      needProgram(p);
  }
  std::string firewallState() {
    std::string all;
    for (std::vector<std::string> argv : {std::vector<std::string>{"/usr/sbin/nft", "list", "ruleset"},
                                          std::vector<std::string>{"/usr/sbin/iptables-save"},
                                          std::vector<std::string>{"/usr/sbin/ip6tables-save"}}) {
      auto r = inNs(argv);
      EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
      all += "== " + argv[0] + "\n" + withoutComments(r.out);
    }
    return all;
  }
  // Rules of someone else, which no kill-switch step may touch.
  void addForeignRules() {
    ASSERT_EQ(inNs({"/usr/sbin/nft", "add", "table", "inet", "someone_else"}).status, 0);
    ASSERT_EQ(inNs({"/usr/sbin/iptables", "-A", "OUTPUT", "-d", "192.0.2.99", "-j", "ACCEPT"}).status, 0);
  }
  // The firewall states a refused apply starts from: nothing of ours, or a
  // kill switch armed by an earlier good apply.
  enum class Prior { clean, armed };
  void prepare(Prior prior, const std::string& backend) {
    addForeignRules();
    if (prior == Prior::armed) {
      std::vector<std::string> good = {"--dns", "192.0.2.53", "--handshake-ip", "198.51.100.7", "--app-uid", "1000",
                                       "--nelvo-ip", "203.0.113.10", "--tun", "tun7"};
      auto r = helper(armArgs(backend, good));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
  }
};

// Values a firewall program would refuse are refused before anything runs,
// and the firewall is exactly as it was.
TEST_F(KsAtomicApplyTest, RefusedRequestsLeaveTheFirewallAsItWas) {
  struct Case {
    std::string backend;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"nft", {"--app-uid", "9999999999", "--dns", "1.1.1.1"}},
      {"iptables", {"--nelvo-ip", "2001:db8::5"}},
      {"iptables", {"--dns", "192.0.2.53", "--dns", "2001:db8::53"}},
      {"nft", {"--tun", "tun0123456789abc"}},
      {"iptables", {"--app-uid", "4294967295"}},
  };
  for (Prior prior : {Prior::clean, Prior::armed}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.backend + " " + c.options[0] + " " + c.options[1] + (prior == Prior::armed ? " (armed)" : ""));
      TearDown();
      SetUp();
      ASSERT_NO_FATAL_FAILURE(prepare(prior, c.backend));
      const std::string before = firewallState();
      auto r = helper(armArgs(c.backend, c.options));
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_FALSE(r.err.empty());
      EXPECT_EQ(firewallState(), before);
    }
  }
}

// Even a rule the firewall refuses halfway through the rule set (the helper's
// checks bypassed: the script is built and run directly) leaves the firewall
// as it was, for both back ends and from both starting states.
TEST_F(KsAtomicApplyTest, ARuleSetTheFirewallRefusesChangesNothing) {
  struct Case {
    std::string backend;
    std::function<void(nelvo::LinuxKillSwitchRuleInputs&)> spoil;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"nft", [](auto& in) { in.appUid = "9999999999"; }, "user id wider than 32 bits"},
      {"nft", [](auto& in) { in.tunIfaces.push_back("tun0123456789abc"); }, "interface name too long"},
      {"iptables", [](auto& in) { in.nelvoIps.push_back("2001:db8::5"); }, "IPv6 address"},
      {"iptables", [](auto& in) { in.appUid = "4294967295"; }, "user id -1"},
  };
  for (Prior prior : {Prior::clean, Prior::armed}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.backend + ": " + c.what + (prior == Prior::armed ? " (armed)" : ""));
      TearDown();
      SetUp();
      ASSERT_NO_FATAL_FAILURE(prepare(prior, c.backend));
      nelvo::LinuxKillSwitchRuleInputs in;
      in.enable = true;
      in.dnsServers = {"192.0.2.53"};
      in.handshakeIps = std::vector<std::string>{"198.51.100.7"};
      in.appUid = "1000";
      in.nelvoIps = {"203.0.113.10"};
      in.tunIfaces = {"tun7"};
      c.spoil(in);
      nelvo::test::TempDir dir;
      const std::string script = dir.file("rules.sh");
      std::ofstream(script) << nelvo::LinuxKillSwitchScripts::buildScript(c.backend, in);
      const std::string before = firewallState();
      auto r = inNs({"/bin/bash", "--noprofile", "--norc", script});
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_EQ(firewallState(), before);
    }
  }
}

// Random requests that the helper's checks accept are all applied by the
// firewall programs: the checks and the rule sets agree on every value, in
// whatever form an address or a name comes.
std::string randomAddress(std::mt19937& rng, bool ipv6) {
  auto byte = [&] { return static_cast<unsigned>(rng() % 256); };
  if (!ipv6) return std::to_string(byte()) + "." + std::to_string(byte()) + "." + std::to_string(byte()) + "." + std::to_string(byte());
  unsigned g[8];
  for (auto& x : g) x = (rng() % 3 == 0) ? 0 : static_cast<unsigned>(rng() % 65536);
  char buf[96];
  switch (rng() % 4) {
    case 0:  // every group written out, with leading zeros, upper case
      std::snprintf(buf, sizeof buf, "%04X:%04X:%04X:%04X:%04X:%04X:%04X:%04X", g[0], g[1], g[2], g[3], g[4], g[5],
                    g[6], g[7]);
      break;
    case 1:  // a dotted tail
      std::snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x:%u.%u.%u.%u", g[0], g[1], g[2], g[3], g[4], g[5], g[6] >> 8,
                    g[6] & 255, g[7] >> 8, g[7] & 255);
      break;
    case 2:  // mapped IPv4
      std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", byte(), byte(), byte(), byte());
      break;
    default: {  // shortened, through the C library
      in6_addr a{};
      for (int i = 0; i < 8; ++i) {
        a.s6_addr[2 * i] = static_cast<unsigned char>(g[i] >> 8);
        a.s6_addr[2 * i + 1] = static_cast<unsigned char>(g[i] & 255);
      }
      inet_ntop(AF_INET6, &a, buf, sizeof buf);
    }
  }
  return buf;
}

std::string randomInterface(std::mt19937& rng) {
  static const char* prefixes[] = {"tun", "tap", "wg"};
  const std::string prefix = prefixes[rng() % 3];
  static const std::string tail = "abcXYZ0123456789.-_@";
  std::string name = prefix + std::to_string(rng() % 10);
  const size_t extra = rng() % (16 - name.size());
  for (size_t i = 0; i < extra; ++i) name += tail[rng() % tail.size()];
  return name;
}

TEST_F(KsHelperNamespaceTest, EveryAcceptedRandomRequestIsApplied) {
  needProgram("/usr/sbin/nft");
  needProgram("/usr/sbin/iptables-restore");
  std::mt19937 rng(20261214);
  for (int round = 0; round < 40; ++round) {
    const std::string backend = round % 2 ? "iptables" : "nft";
    const bool v6 = backend == "nft";
    std::vector<std::string> args = {"apply", "--backend", backend};
    auto add = [&](const std::string& name, const std::string& value) { args.insert(args.end(), {name, value}); };
    const unsigned long long uids[] = {0, 1, 1000, 65534, 4294967294ull, rng() % 4294967295ull};
    add("--app-uid", std::to_string(uids[rng() % 6]));
    add("--port", std::to_string(1 + rng() % 65535));
    add("--proto", round % 3 == 0 ? "tcp" : (round % 3 == 1 ? "udp" : "tcp-client"));
    for (const char* name : {"--dns", "--handshake-ip", "--nelvo-ip", "--geo-ip"})
      for (unsigned i = 0, n = 1 + rng() % 3; i < n; ++i) add(name, randomAddress(rng, v6 && rng() % 2));
    for (unsigned i = 0, n = rng() % 3; i < n; ++i) add("--tun", randomInterface(rng));
    add("--connected-now", rng() % 4 == 0 ? "true" : "false");
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    auto r = helper(args);
    ASSERT_EQ(r.status, 0) << shown << "\n" << r.out << r.err;
    ASSERT_EQ(helper({"remove", "--backend", backend}).status, 0) << shown;
  }
}

// install copies the helper and writes the sudo rule only for the account
// that asked, in a private mount namespace with empty /usr/local/bin and
// /etc/sudoers.d, so the machine's own files stay untouched.
class KsHelperInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace; install test skipped";
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
    if (::access("/usr/local/bin", F_OK) != 0) GTEST_SKIP() << "/usr/local/bin does not exist; install test skipped";
  }
  // Runs `install <account>` with SUDO_UID=<uid> and reports the result
  // files as "<mode> <owner> <content>" lines after the helper's output.
  Outcome install(const std::string& account, const std::string& sudoUid) {
    // /etc gets a throw-away overlay (so /etc/sudoers.d may be created) and
    // /usr/local/bin an empty tmpfs; both vanish with the mount namespace.
    const std::string script =
        "set -e; T=$(mktemp -d); trap 'rm -rf \"$T\"' EXIT; mkdir \"$T/u\" \"$T/w\"; "
        "if ! mount -t overlay nelvo-ks-etc -o \"lowerdir=/etc,upperdir=$T/u,workdir=$T/w\" /etc; then "
        "  echo overlay-unavailable; exit 0; fi; "
        "mount -t tmpfs nelvo-ks-bin /usr/local/bin; "
        // A rule the machine already has would look like one this run wrote;
        // removing it in the overlay leaves the machine's file alone.
        "rm -f /etc/sudoers.d/nelvo-killswitch; "
        "set +e; SUDO_UID=\"$3\" \"$1\" install \"$2\"; echo \"status=$?\"; "
        "for f in /usr/local/bin/nelvo-ks-helper /etc/sudoers.d/nelvo-killswitch; do "
        "  if [ -e \"$f\" ]; then echo \"file $f $(stat -c '%a %u' \"$f\")\"; fi; done; "
        "ls -A /usr/local/bin /etc/sudoers.d 2>/dev/null | grep -c '^\\.' ; "
        "cat /etc/sudoers.d/nelvo-killswitch 2>/dev/null; "
        "umount /usr/local/bin; umount /etc; true";
    return run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                NELVO_KS_HELPER_PATH, account, sudoUid});
  }
};

TEST_F(KsHelperInstallTest, InstallsHelperAndRuleForTheRequestingAccountOnly) {
  auto ok = install("root", "0");
  if (ok.out.find("overlay-unavailable") != std::string::npos) GTEST_SKIP() << "overlayfs unavailable; install test skipped";
  EXPECT_NE(ok.out.find("status=0"), std::string::npos) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("file /usr/local/bin/nelvo-ks-helper 755 0"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("file /etc/sudoers.d/nelvo-killswitch 440 0"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("\n0\n"), std::string::npos) << "temporary files left behind: " << ok.out;
  EXPECT_NE(ok.out.find("root ALL=(root) NOPASSWD: /usr/local/bin/nelvo-ks-helper\n"), std::string::npos) << ok.out;

  struct Case {
    std::string account, uid, why;
  };
  for (const auto& c : std::vector<Case>{{"daemon", "0", "is not the user who asked"},
                                         {"root", "", "requesting user is unknown"},
                                         {"Root", "0", "invalid account name"},
                                         {"ro ot", "0", "invalid account name"},
                                         {"root,daemon", "0", "invalid account name"},
                                         {"", "0", "empty account name"}}) {
    auto r = install(c.account, c.uid);
    EXPECT_EQ(r.out.find("status=0"), std::string::npos) << c.account;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.account << ": " << r.err;
    // The helper itself is still installed; the rule is not.
    EXPECT_NE(r.out.find("file /usr/local/bin/nelvo-ks-helper 755 0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nelvo-killswitch"), std::string::npos) << c.account << ": " << r.out;
  }
}

}  // namespace
