/*
 * Compares the firewall scripts generated for nft and iptables, and the log lines emitted while
 * building them, with exact expected text. The scripts are only inspected as strings and are not
 * run. Most tests start from one rich set of inputs, narrow it, and pass it through a small
 * wrapper per back end that returns script and logs together. Golden tests fix the complete rule
 * order, while the others filter single lines to pin one branch at a time. A change to the wording
 * or order of a generated rule therefore has to be matched in the constants here.
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nelvo::LinuxKillSwitchLogLevel;
using nelvo::LinuxKillSwitchRuleInputs;
using nelvo::LinuxKillSwitchScripts;

namespace {

// Holds one build's result, with log lines in the order they were emitted, so tests can check text
// and order together.
struct Built {
  std::string script;
  std::vector<std::string> logs;  // "I " or "W " + line
};

// The callback writes into the local result by reference, and a level other than warning is tagged
// "I ".
Built nft(const LinuxKillSwitchRuleInputs& in) {
  Built b;
  b.script = LinuxKillSwitchScripts::buildNftKillSwitchScript(in, [&](LinuxKillSwitchLogLevel l, const std::string& s) {
    b.logs.push_back((l == LinuxKillSwitchLogLevel::warning ? "W " : "I ") + s);
  });
  return b;
}

// Uses the same tags as the nft wrapper, so expected logs read alike for both back ends.
Built ipt(const LinuxKillSwitchRuleInputs& in) {
  Built b;
  b.script =
      LinuxKillSwitchScripts::buildIptablesKillSwitchScript(in, [&](LinuxKillSwitchLogLevel l, const std::string& s) {
        b.logs.push_back((l == LinuxKillSwitchLogLevel::warning ? "W " : "I ") + s);
      });
  return b;
}

// Lines of `script` that start with `prefix`.
std::vector<std::string> linesWith(const std::string& script, const std::string& needle) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < script.size()) {
    auto nl = script.find('\n', start);
    // The newline is left out of the returned line, so callers that erase a line from a script
    // must add it back.
    std::string line = script.substr(start, nl - start);
    // The text may occur anywhere in the line, not just at its start.
    if (line.find(needle) != std::string::npos) out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// Deleting the table takes its chain and rules with it. The existence check makes a repeated
// removal print a message instead of an nft error.
const std::string kNftRemoval =
    "set +e\n"
    "# Check if table exists before trying to delete it\n"
    "if nft list table inet nelvo_ks >/dev/null 2>&1; then\n"
    "  nft delete table inet nelvo_ks\n"
    "  echo \"Kill switch table deleted\"\n"
    "else\n"
    "  echo \"Kill switch table does not exist, nothing to delete\"\n"
    "fi\n";

// The order is required: iptables refuses to delete a chain that is still referenced or not empty.
// The loop removes every jump, including duplicates, until -D fails; then the chain is flushed and
// deleted.
const std::string kIptablesRemoval =
    "set +e\n"
    "while iptables -D OUTPUT -j NELVO_KS 2>/dev/null; do :; done\n"
    "iptables -F NELVO_KS 2>/dev/null || true\n"
    "iptables -X NELVO_KS 2>/dev/null || true\n";

// Arming scripts hand their rules to the firewall program in one transaction.
const std::string kNftHeader =
    "set -e\n"
    "existing=no\n"
    "if nft list table inet nelvo_ks >/dev/null 2>&1; then existing=yes; fi\n"
    "# One transaction: replace any existing table with the new table and chain\n"
    "nft -f - <<'NELVO_KS_RULES'\n"
    "table inet nelvo_ks\n"
    "delete table inet nelvo_ks\n"
    "table inet nelvo_ks {\n"
    "  chain nelvo_output { type filter hook output priority 0; policy drop; }\n"
    "}\n";
// The first line closes the here-document and must stand alone. Under "set -e" the messages are
// printed only if nft accepted the transaction.
const std::string kNftFooter =
    "NELVO_KS_RULES\n"
    "if [ \"$existing\" = yes ]; then echo \"Existing kill switch table deleted\"; fi\n"
    "echo \"Kill switch table and chain created\"\n";
// The -C check empties the jump variable when OUTPUT already jumps to the chain, so arming twice
// does not add a second jump. The ${jump:+...} form then passes no argument at all, which avoids
// an empty line in the restore input. Declaring the chain in that input also clears its old rules.
const std::string kIptablesHeader =
    "set -e\n"
    "jump='-I OUTPUT -j NELVO_KS'\n"
    "if iptables -C OUTPUT -j NELVO_KS 2>/dev/null; then jump=''; fi\n"
    "{\n"
    "printf '%s\\n' '*filter' ':NELVO_KS - [0:0]' ${jump:+\"$jump\"}\n"
    "cat <<'NELVO_KS_RULES'\n";
// DROP has to be the last rule, since iptables takes the first match and would never reach an
// accept placed after it. --noflush leaves the rest of the filter table in place, and --wait waits
// for the xtables lock.
const std::string kIptablesFooter =
    "-A NELVO_KS -j DROP\n"
    "COMMIT\n"
    "NELVO_KS_RULES\n"
    "} | iptables-restore --noflush --wait\n";

// Fills almost every input, with both address families, so each rule group shows up. connectedNow
// keeps its default, and tests that need it set it themselves.
LinuxKillSwitchRuleInputs fullInputs() {
  LinuxKillSwitchRuleInputs in;
  in.enable = true;
  in.appUid = "1000";
  in.dnsServers = {" 192.0.2.53 ", "2001:db8::53", "not-an-ip", ""};
  in.handshakeIps = std::vector<std::string>{"198.51.100.7", "2001:db8::1"};
  in.port = 51820;
  in.proto = "udp";
  in.nelvoIps = {"203.0.113.10", "203.0.113.11", "2001:db8::10"};
  in.geoApiIps = {"203.0.113.20"};
  in.tunIfaces = {"tun0", "wg1"};
  in.devDebug = true;
  in.rdpPorts = {3389};
  return in;
}

// Full inputs with enable off must give the same script as default inputs, so no address or port
// can influence removal.
TEST(LinuxKillSwitchScriptsTest, RemovalIgnoresEveryOtherInputAndLogsNothing) {
  auto in = fullInputs();
  in.enable = false;
  auto n = nft(in);
  auto i = ipt(in);
  EXPECT_EQ(n.script, kNftRemoval);
  EXPECT_EQ(i.script, kIptablesRemoval);
  EXPECT_TRUE(n.logs.empty());
  EXPECT_TRUE(i.logs.empty());
  // Default-constructed inputs yield the removal script, which shows that enable is off unless it
  // is set.
  EXPECT_EQ(LinuxKillSwitchScripts::buildScript("nft", LinuxKillSwitchRuleInputs{}), kNftRemoval);
  EXPECT_EQ(LinuxKillSwitchScripts::buildScript("iptables", LinuxKillSwitchRuleInputs{}), kIptablesRemoval);
}

// Fixes the whole script, rule by rule. The header names the table before deleting it, because a
// bare declaration creates a missing table and the delete would otherwise fail on first arming.
// The chain's drop policy covers whatever the accept rules do not match, so no closing drop rule
// is needed.
TEST(LinuxKillSwitchScriptsTest, NftArmingGolden) {
  auto b = nft(fullInputs());
  const std::string P = "add rule inet nelvo_ks nelvo_output ";
  const std::string expected =
      kNftHeader +
      P + "oifname \"lo\" accept\n" + P + "oifname \"tun*\" accept\n" + P + "oifname \"tap*\" accept\n" + P +
      "oifname \"tun0\" accept\n" + P + "oifname \"wg1\" accept\n" + P +
      "ip daddr 198.51.100.7 udp dport 51820 accept\n" + P + "ip6 daddr 2001:db8::1 udp dport 51820 accept\n" + P +
      "tcp dport 3389 accept\n" + P + "udp dport 3389 accept\n" + P + "tcp sport 3389 accept\n" + P +
      "udp sport 3389 accept\n" + P + "meta skuid 1000 ip daddr { 192.0.2.53 } udp dport 53 accept\n" + P +
      "meta skuid 1000 ip daddr { 192.0.2.53 } tcp dport 53 accept\n" + P +
      "meta skuid 1000 ip6 daddr { 2001:db8::53 } udp dport 53 accept\n" + P +
      "meta skuid 1000 ip6 daddr { 2001:db8::53 } tcp dport 53 accept\n" + P +
      "meta skuid 1000 udp dport 51820 accept\n" + P +
      "meta skuid 1000 ip daddr { 203.0.113.10, 203.0.113.11 } accept\n" + P +
      "meta skuid 1000 ip6 daddr { 2001:db8::10 } accept\n" + P +
      "meta skuid 1000 ip daddr { 203.0.113.20 } tcp dport 80 accept\n" + P +
      "meta skuid 1000 ip daddr { 203.0.113.20 } tcp dport 443 accept\n" + P +
      "meta skuid 1000 ip daddr { 203.0.113.20 } udp dport 443 accept\n" + kNftFooter;
  EXPECT_EQ(b.script, expected);
  // Addresses are logged per family, and the last entry shows that an empty family still gets its
  // line.
  const std::vector<std::string> logs = {
      "I Linux KS nft Handshake always: ipCount=2, ports=51820, proto=udp",
      "I Linux KS nft DNS classify: v4=192.0.2.53",
      "I Linux KS nft DNS classify: v6=2001:db8::53",
      "I Linux KS nft Per-UID UDP fallback: uid=1000, ports=51820, proto=udp",
      "I Linux KS nft Nelvo classify: v4=203.0.113.10,203.0.113.11",
      "I Linux KS nft Nelvo classify: v6=2001:db8::10",
      "I Linux KS nft Geo classify: v4=203.0.113.20",
      "I Linux KS nft Geo classify: v6=",
  };
  EXPECT_EQ(b.logs, logs);
}

// With neither protocol nor port given, one handshake address yields four rules: ports 1194 and
// 443, first over UDP, then over TCP. The per-user fallback opens UDP 1194 only. Unlike in the nft
// script, the DNS and geo rules here carry no owner match.
TEST(LinuxKillSwitchScriptsTest, IptablesArmingGolden) {
  auto in = fullInputs();
  in.dnsServers = {"192.0.2.53", ""};
  // The empty entry is dropped, so the log below counts one address and no rule has an empty
  // destination.
  in.handshakeIps = std::vector<std::string>{"198.51.100.7", ""};
  in.proto = std::nullopt;
  in.port = std::nullopt;
  in.nelvoIps = {"203.0.113.10"};
  auto b = ipt(in);
  const std::string Q = "-A NELVO_KS ";
  const std::string expected =
      kIptablesHeader +
      Q + "-o lo -j ACCEPT\n" + Q + "-o tun+ -j ACCEPT\n" + Q + "-o tap+ -j ACCEPT\n" + Q + "-o tun0 -j ACCEPT\n" +
      Q + "-o wg1 -j ACCEPT\n" + Q + "-p udp --dport 1194 -d 198.51.100.7 -j ACCEPT\n" + Q +
      "-p udp --dport 443 -d 198.51.100.7 -j ACCEPT\n" + Q + "-p tcp --dport 1194 -d 198.51.100.7 -j ACCEPT\n" + Q +
      "-p tcp --dport 443 -d 198.51.100.7 -j ACCEPT\n" + Q + "-p tcp --dport 3389 -j ACCEPT\n" + Q +
      "-p udp --dport 3389 -j ACCEPT\n" + Q + "-p tcp --sport 3389 -j ACCEPT\n" + Q +
      "-p udp --sport 3389 -j ACCEPT\n" + Q + "-p udp --dport 53 -d 192.0.2.53 -j ACCEPT\n" + Q +
      "-p tcp --dport 53 -d 192.0.2.53 -j ACCEPT\n" + Q + "-p udp --dport 1194 -m owner --uid-owner 1000 -j ACCEPT\n" +
      Q + "-d 203.0.113.10 -m owner --uid-owner 1000 -j ACCEPT\n" + Q + "-p tcp --dport 80 -d 203.0.113.20 -j ACCEPT\n" +
      Q + "-p tcp --dport 443 -d 203.0.113.20 -j ACCEPT\n" + Q + "-p udp --dport 443 -d 203.0.113.20 -j ACCEPT\n" +
      kIptablesFooter;
  EXPECT_EQ(b.script, expected);
  // This builder logs no address classification, so only the handshake and fallback lines are
  // expected.
  EXPECT_EQ(b.logs, (std::vector<std::string>{
                        "I Linux KS iptables Handshake always: ipCount=1, ports=1194,443, proto=null",
                        "I Linux KS iptables Per-UID UDP fallback: uid=1000, ports=1194, proto=null",
                    }));
}

// Once connected, the DNS, remote desktop, per-user and service address rules disappear, leaving
// the tunnel interfaces and the handshake.
TEST(LinuxKillSwitchScriptsTest, ConnectedNowKeepsOnlyHeaderInterfacesHandshakeAndDrop) {
  auto in = fullInputs();
  in.connectedNow = true;
  auto n = nft(in).script;
  auto i = ipt(in).script;
  EXPECT_TRUE(linesWith(n, "skuid").empty());
  EXPECT_TRUE(linesWith(n, "dport 53").empty());
  EXPECT_TRUE(linesWith(n, "3389").empty());
  EXPECT_EQ(linesWith(n, "daddr").size(), 2u);  // the two handshake rules only
  // Comparing the tail shows that nothing stands between the last handshake rule and the footer.
  EXPECT_EQ(n.substr(n.size() - kNftFooter.size() - std::string("udp dport 51820 accept\n").size()),
            "udp dport 51820 accept\n" + kNftFooter);
  EXPECT_TRUE(linesWith(i, "--uid-owner").empty());
  EXPECT_TRUE(linesWith(i, "--dport 53").empty());
  // Two handshake addresses with one protocol and one port give one rule each.
  EXPECT_EQ(linesWith(i, " -d ").size(), 2u);
  EXPECT_EQ(i.substr(i.size() - kIptablesFooter.size()), kIptablesFooter);
}

// Handshake rules by transport and port, on both back ends.
TEST(LinuxKillSwitchScriptsTest, HandshakeRulesByTransport) {
  // Each case lists the exact handshake lines in order; an empty list means the back end must
  // write none.
  struct Case {
    std::optional<std::string> proto;
    std::optional<int> port;
    std::vector<std::string> nft;
    std::vector<std::string> ipt;
  };
  const std::string P = "add rule inet nelvo_ks nelvo_output ";
  const std::string Q = "-A NELVO_KS ";
  // A missing protocol opens both transports on the given port. "TCP" is matched without regard to
  // case and defaults to 443. "tcp-client" counts as neither transport: nft then opens both on
  // 1194 and 443, port by port, while iptables writes no handshake rule.
  const std::vector<Case> cases = {
      {"udp", 51820, {P + "ip daddr 10.9.0.1 udp dport 51820 accept"}, {Q + "-p udp --dport 51820 -d 10.9.0.1 -j ACCEPT"}},
      {std::nullopt,
       51820,
       {P + "ip daddr 10.9.0.1 udp dport 51820 accept", P + "ip daddr 10.9.0.1 tcp dport 51820 accept"},
       {Q + "-p udp --dport 51820 -d 10.9.0.1 -j ACCEPT", Q + "-p tcp --dport 51820 -d 10.9.0.1 -j ACCEPT"}},
      {"TCP", std::nullopt, {P + "ip daddr 10.9.0.1 tcp dport 443 accept"}, {Q + "-p tcp --dport 443 -d 10.9.0.1 -j ACCEPT"}},
      {"tcp-client",
       std::nullopt,
       {P + "ip daddr 10.9.0.1 udp dport 1194 accept", P + "ip daddr 10.9.0.1 tcp dport 1194 accept",
        P + "ip daddr 10.9.0.1 udp dport 443 accept", P + "ip daddr 10.9.0.1 tcp dport 443 accept"},
       {}},
  };
  for (const auto& c : cases) {
    LinuxKillSwitchRuleInputs in;
    in.enable = true;
    // Suppresses the other address rules, so only interface and handshake rules remain beside the
    // header and footer.
    in.connectedNow = true;
    in.handshakeIps = std::vector<std::string>{"10.9.0.1"};
    in.proto = c.proto;
    in.port = c.port;
    EXPECT_EQ(linesWith(nft(in).script, "10.9.0.1"), c.nft) << c.proto.value_or("none");
    EXPECT_EQ(linesWith(ipt(in).script, "10.9.0.1"), c.ipt) << c.proto.value_or("none");
  }
}

// Builds the script with and without handshake addresses and shows that the handshake lines are
// the only difference.
TEST(LinuxKillSwitchScriptsTest, NoHandshakeAddressGivesOneWarningAndLeavesTheRestUnchanged) {
  auto with = fullInputs();
  auto without = fullInputs();
  // Entries that are blank after trimming count as no address at all.
  without.handshakeIps = std::vector<std::string>{"  ", ""};
  auto a = nft(with);
  auto b = nft(without);
  EXPECT_EQ(linesWith(b.script, "51820 accept").size(), 1u);  // only the per-user rule remains
  // The warning comes first because handshake rules are handled before DNS and the per-user rules.
  EXPECT_EQ(b.logs.front(), "W Linux KS nft Handshake fallback disabled; waiting for resolved remote IPs");
  // Removing the handshake lines from the first script gives the second.
  std::string stripped = a.script;
  // Each match is erased together with its newline, hence size plus one.
  for (const auto& l : linesWith(a.script, " daddr 198.51.100.7") ) stripped.erase(stripped.find(l + "\n"), l.size() + 1);
  for (const auto& l : linesWith(a.script, " daddr 2001:db8::1 ")) stripped.erase(stripped.find(l + "\n"), l.size() + 1);
  EXPECT_EQ(stripped, b.script);

  // An absent list must behave like a list of blanks and give the same warning.
  without.handshakeIps = std::nullopt;
  auto c = ipt(without);
  EXPECT_EQ(c.logs.front(), "W Linux KS iptables Handshake fallback disabled; waiting for resolved remote IPs");
}

// With only a user id and a protocol set, the fallback is the one rule that can mention the user.
// No protocol gives UDP 1194, "tcp" gives TCP 443, and "tcp6" gives no rule, just a log line.
TEST(LinuxKillSwitchScriptsTest, PerUserFallbackBranches) {
  struct Case {
    std::optional<std::string> proto;
    std::string nftLine;
    std::string log;
  };
  const std::string P = "add rule inet nelvo_ks nelvo_output ";
  const std::vector<Case> cases = {
      {std::nullopt, P + "meta skuid 42 udp dport 1194 accept", "Linux KS nft Per-UID UDP fallback: uid=42, ports=1194, proto=null"},
      {"tcp", P + "meta skuid 42 tcp dport 443 accept", "Linux KS nft Per-UID TCP fallback: uid=42, ports=443, proto=tcp"},
      {"tcp6", "", "Linux KS nft Skipping TCP per-UID fallback to avoid broad HTTPS allowance"},
  };
  for (const auto& c : cases) {
    LinuxKillSwitchRuleInputs in;
    in.enable = true;
    in.appUid = "42";
    in.proto = c.proto;
    auto b = nft(in);
    // The trailing space makes the whole id match, so 42 would not also find 420.
    auto rules = linesWith(b.script, "meta skuid 42 ");
    if (c.nftLine.empty())
      EXPECT_TRUE(rules.empty());
    else
      EXPECT_EQ(rules, std::vector<std::string>{c.nftLine});
    // The "I " tag shows that even the skipped fallback is logged as information, not as a
    // warning.
    EXPECT_NE(std::find(b.logs.begin(), b.logs.end(), "I " + c.log), b.logs.end()) << c.log;
  }
  // Without a user id there is no owner match and no per-user rule.
  LinuxKillSwitchRuleInputs in;
  in.enable = true;
  in.dnsServers = {"192.0.2.53"};
  auto s = nft(in).script;
  EXPECT_TRUE(linesWith(s, "skuid").empty());
  // The DNS rule is still written without a user id; it merely loses the owner match.
  EXPECT_EQ(linesWith(s, "ip daddr { 192.0.2.53 } udp dport 53 accept").size(), 1u);
}

// This builder does not sort entries by family: an IPv6 DNS server gets the same UDP and TCP pair
// as an IPv4 one.
TEST(LinuxKillSwitchScriptsTest, IptablesTakesEntriesUnchanged) {
  LinuxKillSwitchRuleInputs in;
  in.enable = true;
  in.dnsServers = {"2001:db8::53"};
  in.handshakeIps = std::vector<std::string>{"2001:db8::1"};
  in.proto = "udp";
  auto s = ipt(in).script;
  EXPECT_EQ(linesWith(s, "2001:db8::53"), std::vector<std::string>({"-A NELVO_KS -p udp --dport 53 -d 2001:db8::53 -j ACCEPT",
                                                                      "-A NELVO_KS -p tcp --dport 53 -d 2001:db8::53 -j ACCEPT"}));
  // Including " -j" in the search text ties the match to the complete address.
  EXPECT_EQ(linesWith(s, "-d 2001:db8::1 -j").size(), 1u);
}

// The listings begin with a newline so that they can follow other script text. The table check and
// the "|| true" parts keep a missing table or chain from ending a script that runs under "set -e".
TEST(LinuxKillSwitchScriptsTest, DebugListingsAndListCommands) {
  EXPECT_EQ(LinuxKillSwitchScripts::nftDebugListing(),
            "\n# Debug: dump nft rules\n"
            "if nft list table inet nelvo_ks >/dev/null 2>&1; then\n"
            "  nft -nn list table inet nelvo_ks\n"
            "else\n"
            "  echo \"Kill switch table absent\"\n"
            "fi\n");
  EXPECT_EQ(LinuxKillSwitchScripts::iptablesDebugListing(),
            "\n# Debug: dump iptables rules\niptables -S OUTPUT || true\necho \"---\"\niptables -S NELVO_KS || true\n");
  // One argument per element, ready to run without a shell splitting a string.
  EXPECT_EQ(LinuxKillSwitchScripts::nftListArguments(),
            (std::vector<std::string>{"nft", "-nn", "list", "table", "inet", "nelvo_ks"}));
}

// The whole string must be an address. Nothing is trimmed here, so a leading space or a trailing
// newline fails, as do an octet of 256, a missing octet and an IPv6 zone suffix.
TEST(LinuxKillSwitchScriptsTest, AddressLiterals) {
  for (const char* ok : {"1.2.3.4", "255.255.255.255"}) EXPECT_TRUE(LinuxKillSwitchScripts::isIpv4Literal(ok)) << ok;
  for (const char* ok : {"::1", "2001:db8::1", "::ffff:1.2.3.4"}) EXPECT_TRUE(LinuxKillSwitchScripts::isIpv6Literal(ok)) << ok;
  for (const char* bad : {"", " 1.2.3.4", "1.2.3.4; reboot", "1.2.3", "256.1.1.1", "fe80::1%eth0", "host.example", "1.2.3.4\n"})
    EXPECT_FALSE(LinuxKillSwitchScripts::isIpLiteral(bad)) << bad;
}

}  // namespace
