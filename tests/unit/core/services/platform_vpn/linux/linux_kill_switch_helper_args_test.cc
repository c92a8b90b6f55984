// The root helper's command line: what the application writes, what the
// helper accepts, and that the built program refuses bad parameters with
// status 2 and one diagnostic line before running anything.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/services/platform_vpn/linux/linux_kill_switch_helper_args.h"
#include "tests/fakes/run_program.h"

using nelvo::LinuxKillSwitchHelperArgs;
using nelvo::LinuxKillSwitchHelperRequest;
using Operation = LinuxKillSwitchHelperRequest::Operation;

namespace {

// Fills nearly every input with a value of its own, so that a field lost or swapped on the way
// through the command line shows up in the round trip.
LinuxKillSwitchHelperRequest armingRequest() {
  LinuxKillSwitchHelperRequest r;
  r.operation = Operation::apply;
  r.backend = "nft";
  r.debug = true;
  auto& in = r.inputs;
  in.enable = true;
  in.appUid = "1000";
  in.dnsServers = {"192.0.2.53", "2001:db8::53"};
  in.handshakeIps = std::vector<std::string>{"198.51.100.7"};
  in.port = 1194;
  in.proto = "udp";
  in.nelvoIps = {"203.0.113.10"};
  in.geoApiIps = {"203.0.113.20"};
  // The last name carries the punctuation accepted after the number: dot, hyphen, underscore and
  // at sign.
  in.tunIfaces = {"tun0", "wg0", "tap1.v-x_y@z"};
  in.devDebug = true;
  in.rdpPorts = {3389, 5900};
  return r;
}

TEST(KsHelperArgsTest, RequestsRoundTrip) {
  auto r = armingRequest();
  auto parsed = LinuxKillSwitchHelperArgs::parse(LinuxKillSwitchHelperArgs::toArguments(r));
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(parsed.request) << parsed.error;
  const auto& p = *parsed.request;
  EXPECT_EQ(p.operation, Operation::apply);
  EXPECT_EQ(p.backend, "nft");
  EXPECT_TRUE(p.debug);
  EXPECT_TRUE(p.inputs.enable);
  EXPECT_EQ(p.inputs.appUid, r.inputs.appUid);
  EXPECT_EQ(p.inputs.dnsServers, r.inputs.dnsServers);
  EXPECT_EQ(p.inputs.handshakeIps, r.inputs.handshakeIps);
  EXPECT_EQ(p.inputs.port, r.inputs.port);
  EXPECT_EQ(p.inputs.proto, r.inputs.proto);
  EXPECT_EQ(p.inputs.nelvoIps, r.inputs.nelvoIps);
  EXPECT_EQ(p.inputs.geoApiIps, r.inputs.geoApiIps);
  EXPECT_EQ(p.inputs.tunIfaces, r.inputs.tunIfaces);
  EXPECT_EQ(p.inputs.rdpPorts, r.inputs.rdpPorts);
  EXPECT_TRUE(p.inputs.devDebug);
  // Not set in the request, so it has to come back as false.
  EXPECT_FALSE(p.inputs.connectedNow);

  LinuxKillSwitchHelperRequest removal;
  removal.operation = Operation::remove;
  removal.backend = "iptables";
  // A removal writes its back end and the debug flag and none of the rule inputs.
  EXPECT_EQ(LinuxKillSwitchHelperArgs::toArguments(removal),
            (std::vector<std::string>{"remove", "--backend", "iptables", "--debug", "false"}));
  auto back = LinuxKillSwitchHelperArgs::parse(LinuxKillSwitchHelperArgs::toArguments(removal));
  ASSERT_TRUE(back.request);
  EXPECT_EQ(back.request->operation, Operation::remove);
  // `enable` follows the operation: true after an apply, false after a remove.
  EXPECT_FALSE(back.request->inputs.enable);
}

// Every invalid parameter is refused with one line naming it.
TEST(KsHelperArgsTest, InvalidParametersAreRefused) {
  // Besides bad values, the list covers the shape of the command: missing or extra arguments, an
  // option without its value, a repeated --port, a rule input given to `remove`, and an `apply`
  // that names no back end. Numbers must be plain digits in range, so "+80", "1000 " and "0" as a
  // port are refused.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"reboot"},
      {"check", "extra"},
      {"install"},
      {"install", "a", "b"},
      {"remove"},
      {"remove", "--backend", "pf"},
      {"remove", "--backend", "nft;reboot"},
      {"remove", "--backend", "nft", "--debug", "yes"},
      {"remove", "--backend", "nft", "--dns", "1.1.1.1"},
      {"apply", "--backend", "nft", "--tun", "eth0;rm"},
      {"apply", "--backend", "nft", "--tun", "eth0"},
      {"apply", "--backend", "nft", "--tun", "tun"},
      {"apply", "--backend", "nft", "--tun", "tunx0"},
      {"apply", "--backend", "nft", "--tun", "tun0 x"},
      {"apply", "--backend", "nft", "--tun", "tun0\"x"},
      {"apply", "--backend", "nft", "--dns", "1.2.3.4; reboot"},
      {"apply", "--backend", "nft", "--handshake-ip", "$(reboot)"},
      {"apply", "--backend", "nft", "--nelvo-ip", "example.com"},
      {"apply", "--backend", "nft", "--geo-ip", ""},
      {"apply", "--backend", "nft", "--port", "70000"},
      {"apply", "--backend", "nft", "--port", "0"},
      {"apply", "--backend", "nft", "--port", "+80"},
      {"apply", "--backend", "nft", "--rdp-port", "65536"},
      {"apply", "--backend", "nft", "--app-uid", "1000 "},
      {"apply", "--backend", "nft", "--app-uid", "-1"},
      {"apply", "--backend", "nft", "--connected-now", "1"},
      {"apply", "--backend", "nft", "--port", "80", "--port", "81"},
      {"apply", "--backend", "nft", "--port"},
      {"apply", "--backend", "nft", "--unknown", "x"},
      {"apply", "--dns", "1.1.1.1"},
  };
  for (const auto& args : cases) {
    std::string shown;
    // Brackets keep empty arguments and stray blanks visible in a failure message.
    for (const auto& a : args) shown += "[" + a + "]";
    auto parsed = LinuxKillSwitchHelperArgs::parse(args);
    EXPECT_FALSE(parsed.request) << shown;
    EXPECT_FALSE(parsed.error.empty()) << shown;
    // The helper prints this text as its one diagnostic line, so it must not contain a line break.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << shown;
  }
}

// Values either back end would refuse are refused here, before any rule set
// is built: the firewall programs stop at such a value halfway through.
TEST(KsHelperArgsTest, ValuesTheFirewallProgramsRefuseAreRefused) {
  struct Case {
    std::vector<std::string> options;
    bool nft;       // accepted with --backend nft
    bool iptables;  // accepted with --backend iptables
  };
  // The largest accepted user id is 4294967294, or 2^32 - 2. An interface name may have 15
  // characters, the Linux limit: "tun0123456789ab" has 3 + 10 + 2 = 15 and passes, one letter more
  // is refused. IPv6 addresses, the IPv4-mapped form included, are refused for iptables, and one
  // among valid IPv4 values is enough.
  const std::vector<Case> cases = {
      {{"--app-uid", "0"}, true, true},
      {{"--app-uid", "1000"}, true, true},
      {{"--app-uid", "4294967294"}, true, true},
      // (uid_t)-1 and anything wider than 32 bits.
      {{"--app-uid", "4294967295"}, false, false},
      {{"--app-uid", "9999999999"}, false, false},
      {{"--app-uid", "12345678901"}, false, false},
      // Both programs read a leading zero as octal: 01000 would be user 512.
      {{"--app-uid", "01000"}, false, false},
      {{"--app-uid", "00"}, false, false},
      {{"--tun", "tun0123456789ab"}, true, true},
      {{"--tun", "tun0123456789abc"}, false, false},
      {{"--dns", "1.1.1.1"}, true, true},
      {{"--dns", "2001:db8::53"}, true, false},
      {{"--handshake-ip", "2001:db8::1"}, true, false},
      {{"--nelvo-ip", "2001:db8::5"}, true, false},
      {{"--geo-ip", "::ffff:192.0.2.1"}, true, false},
      {{"--dns", "1.1.1.1", "--geo-ip", "203.0.113.1", "--nelvo-ip", "::1"}, true, false},
  };
  for (const auto& c : cases) {
    for (const std::string backend : {"nft", "iptables"}) {
      // The back end may come before or after the values.
      std::vector<std::string> before = {"apply", "--backend", backend};
      before.insert(before.end(), c.options.begin(), c.options.end());
      std::vector<std::string> after = {"apply"};
      after.insert(after.end(), c.options.begin(), c.options.end());
      // With the back end named last, the parser cannot yet judge an address when it reads it, so
      // that check has to hold whatever the order of the options.
      after.insert(after.end(), {"--backend", backend});
      const bool accepted = backend == "nft" ? c.nft : c.iptables;
      for (const auto& args : {before, after}) {
        auto parsed = LinuxKillSwitchHelperArgs::parse(args);
        EXPECT_EQ(parsed.request.has_value(), accepted) << backend << " " << c.options[0] << " " << c.options[1];
        if (!accepted) { EXPECT_FALSE(parsed.error.empty()); }
      }
    }
  }
}

// Addresses reach the rule set in one form the firewall reads, whatever form
// they came in (nft refuses some forms with a dotted IPv4 tail).
TEST(KsHelperArgsTest, AddressesArePassedOnInOnePlainForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:DB8:0:0:0:0:0:5", "2001:db8::5"},
      {"2001:db8::5", "2001:db8::5"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},
      {"::1.2.3.4", "::102:304"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"0:1:0:1:0:1:0:1", "0:1:0:1:0:1:0:1"},
      {"fe80:0000:0000:0000:0000:0000:0000:00ff", "fe80::ff"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(LinuxKillSwitchHelperArgs::canonicalAddress(given), expected) << given;
    // The same address goes through all four address options, because each has to apply the
    // conversion.
    auto parsed = LinuxKillSwitchHelperArgs::parse({"apply", "--backend", "nft", "--dns", given, "--handshake-ip",
                                                    given, "--nelvo-ip", given, "--geo-ip", given});
    ASSERT_TRUE(parsed.request) << given << ": " << parsed.error;
    const auto& in = parsed.request->inputs;
    EXPECT_EQ(in.dnsServers, std::vector<std::string>{expected});
    EXPECT_EQ(in.handshakeIps, std::vector<std::string>{expected});
    EXPECT_EQ(in.nelvoIps, std::vector<std::string>{expected});
    EXPECT_EQ(in.geoApiIps, std::vector<std::string>{expected});
  }
  // An octet with a leading zero, a zone suffix, a ninth group and surrounding blanks are refused,
  // not repaired.
  for (const char* bad : {"", "1.2.3", "01.2.3.4", "fe80::1%eth0", "1:2:3:4:5:6:7:8:9", " ::1", "::1 "})
    EXPECT_FALSE(LinuxKillSwitchHelperArgs::canonicalAddress(bad)) << bad;
}

TEST(KsHelperArgsTest, ProtoIsFreeTextAndAnEmptyUidMeansNone) {
  auto parsed = LinuxKillSwitchHelperArgs::parse(
      {"apply", "--backend", "iptables", "--proto", "tcp-client; reboot", "--app-uid", ""});
  ASSERT_TRUE(parsed.request) << parsed.error;
  EXPECT_EQ(parsed.request->inputs.proto, "tcp-client; reboot");
  // An empty user id is read as not given, unlike an empty address, which is refused.
  EXPECT_FALSE(parsed.request->inputs.appUid);
}

// Accepted names start with a lower-case letter or an underscore and have at most 32 characters:
// 26 letters and 6 digits pass, a seventh digit does not. The install step writes this name into a
// sudoers drop-in, where blanks, commas and line breaks have a meaning of their own.
TEST(KsHelperArgsTest, AccountNames) {
  for (const char* ok : {"alice", "_svc", "a-b_c9", "abcdefghijklmnopqrstuvwxyz012345"})
    EXPECT_TRUE(LinuxKillSwitchHelperArgs::isPortableAccountName(ok)) << ok;
  for (const char* bad : {"", "Alice", "al ice", "al,ice", "9lives", "-x", "abcdefghijklmnopqrstuvwxyz0123456",
                          "bob ALL=(ALL) ALL", "bob\n", "bob$"})
    EXPECT_FALSE(LinuxKillSwitchHelperArgs::isPortableAccountName(bad)) << bad;
}

#ifdef NELVO_KS_HELPER_PATH
using Outcome = nelvo::test::ProgramOutcome;

// Runs the built helper. As root it runs in a fresh network namespace, so
// that even a helper that wrongly accepted a request could not touch this
// machine's firewall.
Outcome runHelper(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  // Creating a network namespace needs privileges, so an ordinary user runs the helper directly;
  // without root it could not change the firewall anyway.
  if (::geteuid() == 0) argv = {"/usr/bin/unshare", "--net", "--"};
  argv.push_back(NELVO_KS_HELPER_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  return nelvo::test::runProgram(argv);
}

TEST(KsHelperProgramTest, InvalidParametersExitTwoWithOneLineAndRunNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"apply", "--backend", "nft", "--tun", "eth0;rm"},
      {"apply", "--backend", "nft", "--dns", "1.2.3.4; reboot"},
      {"apply", "--backend", "iptables", "--port", "70000"},
      {"apply", "--backend", "nft", "--app-uid", "9999999999", "--dns", "1.1.1.1"},
      {"apply", "--backend", "iptables", "--nelvo-ip", "2001:db8::5"},
      {"remove", "--backend", "ipfw"},
      {"frobnicate"},
      {},
  };
  for (const auto& args : cases) {
    auto o = runHelper(args);
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    EXPECT_EQ(o.status, 2) << shown;
    // Nothing ran: a script would have written to standard output.
    EXPECT_EQ(o.out, "") << shown;
    // Has to stop here: for an empty string size() - 1 wraps round to npos, which is also what
    // find() returns, so the next check would pass without any text.
    ASSERT_FALSE(o.err.empty()) << shown;
    // The first line break is also the last character, which means exactly one finished line.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << shown << ": " << o.err;
    EXPECT_EQ(o.err.rfind("nelvo-ks-helper: ", 0), 0u) << o.err;
  }
}

TEST(KsHelperProgramTest, CheckWritesOneLineAndTellsWhetherItIsRoot) {
  auto o = runHelper({"check"});
  // The status tells whether the helper has root rights, so the application can run `check`
  // through `sudo -n` to learn whether its sudo rule works.
  EXPECT_EQ(o.status, ::geteuid() == 0 ? 0 : 1);
  // Guards the next comparison, which would also hold for empty output.
  ASSERT_FALSE(o.out.empty());
  EXPECT_EQ(o.out.find('\n'), o.out.size() - 1);
}
#endif

}  // namespace
