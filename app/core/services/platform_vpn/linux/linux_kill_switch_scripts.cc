/*
 * Turns one set of inputs into bash text that installs or removes an outgoing-traffic block, for
 * either nftables or iptables; running the text is left to the caller. Both builders return the
 * removal script at once when the switch is off. Otherwise they write accept rules for loopback,
 * tunnel interfaces and the server handshake, then add wider exceptions only while the tunnel is
 * down. What no rule accepts is dropped, by the chain policy in nftables and by a closing rule in
 * iptables. The small helpers clean the address lists and collect the lines, and the listing
 * functions print the resulting rules.
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_scripts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

// Rule lines inside one `nft -f` transaction and one `iptables-restore`
// input: a refused rule makes the whole transaction fail and leaves the rule
// set as it was (a half-built table with its drop policy would cut the
// machine off).
const std::string kP = "add rule inet nelvo_ks nelvo_output ";
// Input lines for iptables-restore, so they carry no command name. Each one appends to the chain,
// and the first match wins, which makes the order of the add calls the order of evaluation.
const std::string kQ = "-A NELVO_KS ";
// Ends the here-document that carries the rules to the firewall program; no
// validated value can form this line.
const std::string kRulesEnd = "NELVO_KS_RULES";

using text::lower;

using text::trim;

// For log lines only: a missing protocol is printed as the word null and never reaches a rule.
std::string orNullText(const std::optional<std::string>& v) { return v ? *v : "null"; }

// A missing protocol and an empty one both give an empty string, which the handshake rules read as
// UDP and TCP alike.
std::string protoLower(const LinuxKillSwitchRuleInputs& in) { return in.proto ? lower(*in.proto) : ""; }

void emit(const LinuxKillSwitchLogSink& log, LinuxKillSwitchLogLevel level, const std::string& line) {
  // The default sink is an empty std::function, and calling that would throw, so the line is
  // dropped instead.
  if (log) log(level, line);
}

// The script, one command per line, each ended by a line feed.
struct Lines {
  std::string text;
  // Adds the line feed itself, so callers pass lines without one. The here-document depends on
  // this, because its end marker must stand alone on a line.
  void add(const std::string& line) {
    text += line;
    text += '\n';
  }
};

// Keeps order and duplicates; entries made only of blanks vanish, so a list of blanks counts as
// empty for the callers.
std::vector<std::string> trimmedNonEmpty(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    auto t = trim(s);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// An nftables address match takes one family, so mixed lists are split here. Text that is neither
// kind of literal, such as a host name, is left out and gets no rule.
void classifyFamilies(const std::vector<std::string>& in, std::vector<std::string>& v4, std::vector<std::string>& v6) {
  for (const auto& s : in) {
    if (LinuxKillSwitchScripts::isIpv4Literal(s))
      v4.push_back(s);
    else if (LinuxKillSwitchScripts::isIpv6Literal(s))
      v6.push_back(s);
  }
}

// The trailing space lets the result sit directly in front of an address match. Without a user id
// the result is empty and the rule holds for all users.
std::string ownerMatch(const LinuxKillSwitchRuleInputs& in) {
  if (in.appUid && !in.appUid->empty()) return "meta skuid " + *in.appUid + " ";
  return "";
}

// Two items a and b become "{ a, b }". Callers test for an empty list first.
std::string nftSet(const std::vector<std::string>& items) { return "{ " + text::join(items, ", ") + " }"; }

// Deleting the table takes its chain, its rules and the drop policy away together. Testing for the
// table first makes a second removal harmless.
std::string nftRemoval() {
  Lines l;
  l.add("set +e");
  l.add("# Check if table exists before trying to delete it");
  l.add("if nft list table inet nelvo_ks >/dev/null 2>&1; then");
  l.add("  nft delete table inet nelvo_ks");
  l.add("  echo \"Kill switch table deleted\"");
  l.add("else");
  l.add("  echo \"Kill switch table does not exist, nothing to delete\"");
  l.add("fi");
  return l.text;
}

std::string iptablesRemoval() {
  Lines l;
  l.add("set +e");
  // Each pass deletes one jump, and the loop ends when the delete fails, so repeated jumps go too.
  // This comes first because iptables refuses to delete a chain that is still referenced.
  l.add("while iptables -D OUTPUT -j NELVO_KS 2>/dev/null; do :; done");
  // A chain must also be empty before -X can delete it. The "|| true" covers a chain that does not
  // exist.
  l.add("iptables -F NELVO_KS 2>/dev/null || true");
  l.add("iptables -X NELVO_KS 2>/dev/null || true");
  return l.text;
}

// Per-user fallback ports: [port], else the transport's default.
std::vector<int> perUserPorts(const std::optional<int>& port, int fallback) {
  if (port) return {*port};
  return {fallback};
}

}  // namespace

bool LinuxKillSwitchScripts::isIpv4Literal(const std::string& text) {
  // The longest dotted form has four groups of three digits and three dots, 15 characters.
  if (text.empty() || text.size() > 15) return false;
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool LinuxKillSwitchScripts::isIpv6Literal(const std::string& text) {
  // The longest form is six groups of four digits with six colons, 30 characters, followed by a
  // dotted IPv4 tail of 15, which makes 45.
  if (text.empty() || text.size() > 45) return false;
  in6_addr a{};
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// A given port wins whatever the protocol is. Without one, "TCP" gives 443 after lowering, and a
// missing or unknown protocol gives both 1194 and 443.
std::vector<int> LinuxKillSwitchScripts::handshakePorts(const std::optional<int>& port,
                                                        const std::optional<std::string>& proto) {
  if (port) return {*port};
  auto p = proto ? lower(*proto) : "";
  if (p == "udp") return {1194};
  if (p == "tcp") return {443};
  return {1194, 443};
}

// Writes a script that swaps in a complete new table. Since the chain drops by policy, the accept
// rules may stand in any order; while connected only the interface and handshake rules are
// written.
std::string LinuxKillSwitchScripts::buildNftKillSwitchScript(const LinuxKillSwitchRuleInputs& in,
                                                             const LinuxKillSwitchLogSink& log) {
  if (!in.enable) return nftRemoval();
  const auto info = LinuxKillSwitchLogLevel::info;
  const std::string proto = protoLower(in);
  Lines l;
  // If nft refuses the rules, the script stops there with a failing status, and the success
  // messages at the end are not printed.
  l.add("set -e");
  l.add("existing=no");
  // Must run before the transaction, since afterwards the table exists in either case. The answer
  // only selects a message. A failing test inside "if" does not trigger set -e.
  l.add("if nft list table inet nelvo_ks >/dev/null 2>&1; then existing=yes; fi");
  l.add("# One transaction: replace any existing table with the new table and chain");
  // The quoted marker stops the shell from expanding anything inside the rules.
  l.add("nft -f - <<'" + kRulesEnd + "'");
  // Declaring the table first makes the deletion valid when there is none.
  l.add("table inet nelvo_ks");
  l.add("delete table inet nelvo_ks");
  l.add("table inet nelvo_ks {");
  // The inet family covers IPv4 and IPv6 with this one chain. It hooks output only, so incoming
  // packets are not filtered here.
  l.add("  chain nelvo_output { type filter hook output priority 0; policy drop; }");
  l.add("}");

  // oifname compares names when a packet leaves, so these rules load even before a tunnel
  // interface exists.
  for (const char* iface : {"lo", "tun*", "tap*"}) l.add(kP + "oifname \"" + iface + "\" accept");
  for (const auto& iface : in.tunIfaces) l.add(kP + "oifname \"" + iface + "\" accept");

  // A missing list, an empty one and one of blanks are treated alike: a warning is logged and no
  // handshake rule is written, yet the table is still armed.
  const auto handshake = trimmedNonEmpty(in.handshakeIps.value_or(std::vector<std::string>{}));
  if (handshake.empty()) {
    emit(log, LinuxKillSwitchLogLevel::warning,
         "Linux KS nft Handshake fallback disabled; waiting for resolved remote IPs");
  } else {
    const auto ports = handshakePorts(in.port, in.proto);
    emit(log, info,
         "Linux KS nft Handshake always: ipCount=" + std::to_string(handshake.size()) + ", ports=" +
             text::joinInts(ports) + ", proto=" + orNullText(in.proto));
    // Written even while connected, because the tunnel's own encrypted packets leave through the
    // physical interface and would otherwise be dropped.
    for (const auto& ip : handshake) {
      const std::string family = ip.find(':') != std::string::npos ? "ip6" : "ip";
      for (int port : ports) {
        // Each test excludes the other transport, so an empty protocol passes both. One address
        // with no port and no protocol yields four rules: UDP and TCP on 1194 and on 443.
        if (proto != "tcp") l.add(kP + family + " daddr " + ip + " udp dport " + std::to_string(port) + " accept");
        if (proto != "udp") l.add(kP + family + " daddr " + ip + " tcp dport " + std::to_string(port) + " accept");
      }
    }
  }

  // These exceptions let names be resolved and servers reached before a tunnel exists. Once
  // connected they are omitted, so such traffic has to use the tunnel.
  if (!in.connectedNow) {
    if (in.devDebug) {
      // The destination-port rules cover sessions opened from this machine. The source-port rules
      // cover replies to sessions opened towards it, which also pass the output hook.
      for (int port : in.rdpPorts) {
        const auto p = std::to_string(port);
        l.add(kP + "tcp dport " + p + " accept");
        l.add(kP + "udp dport " + p + " accept");
        l.add(kP + "tcp sport " + p + " accept");
        l.add(kP + "udp sport " + p + " accept");
      }
    }
    const std::string owner = ownerMatch(in);

    const auto dns = trimmedNonEmpty(in.dnsServers);
    if (!dns.empty()) {
      std::vector<std::string> v4, v6;
      classifyFamilies(dns, v4, v6);
      emit(log, info, "Linux KS nft DNS classify: v4=" + text::join(v4));
      // An empty set is not valid in a rule, and one refused rule would reject the whole
      // transaction, so each family is written only when it has members.
      if (!v4.empty()) {
        l.add(kP + owner + "ip daddr " + nftSet(v4) + " udp dport 53 accept");
        l.add(kP + owner + "ip daddr " + nftSet(v4) + " tcp dport 53 accept");
      }
      emit(log, info, "Linux KS nft DNS classify: v6=" + text::join(v6));
      if (!v6.empty()) {
        l.add(kP + owner + "ip6 daddr " + nftSet(v6) + " udp dport 53 accept");
        l.add(kP + owner + "ip6 daddr " + nftSet(v6) + " tcp dport 53 accept");
      }
    }

    if (in.appUid && !in.appUid->empty()) {
      const std::string& uid = *in.appUid;
      // Opens the port to any destination, but for this user only, so a connection can start
      // before server addresses are known. With neither port nor protocol given, that is UDP 1194
      // alone.
      if (proto.empty() || proto == "udp") {
        const auto ports = perUserPorts(in.port, 1194);
        emit(log, info,
             "Linux KS nft Per-UID UDP fallback: uid=" + uid + ", ports=" + text::joinInts(ports) + ", proto=" +
                 orNullText(in.proto));
        for (int port : ports) l.add(kP + "meta skuid " + uid + " udp dport " + std::to_string(port) + " accept");
      } else if (proto == "tcp") {
        const auto ports = perUserPorts(in.port, 443);
        emit(log, info,
             "Linux KS nft Per-UID TCP fallback: uid=" + uid + ", ports=" + text::joinInts(ports) + ", proto=" +
                 orNullText(in.proto));
        for (int port : ports) l.add(kP + "meta skuid " + uid + " tcp dport " + std::to_string(port) + " accept");
      } else {
        emit(log, info, "Linux KS nft Skipping TCP per-UID fallback to avoid broad HTTPS allowance");
      }
    }

    const auto nelvo = trimmedNonEmpty(in.nelvoIps);
    if (!nelvo.empty()) {
      std::vector<std::string> v4, v6;
      classifyFamilies(nelvo, v4, v6);
      emit(log, info, "Linux KS nft Nelvo classify: v4=" + text::join(v4));
      // No port or transport is named, so everything sent to these addresses passes, limited to
      // the user when an id is set.
      if (!v4.empty()) l.add(kP + owner + "ip daddr " + nftSet(v4) + " accept");
      emit(log, info, "Linux KS nft Nelvo classify: v6=" + text::join(v6));
      if (!v6.empty()) l.add(kP + owner + "ip6 daddr " + nftSet(v6) + " accept");
    }

    const auto geo = trimmedNonEmpty(in.geoApiIps);
    if (!geo.empty()) {
      std::vector<std::string> v4, v6;
      classifyFamilies(geo, v4, v6);
      emit(log, info, "Linux KS nft Geo classify: v4=" + text::join(v4));
      if (!v4.empty()) {
        // Web ports only: plain HTTP, HTTPS, and UDP 443 for HTTP/3.
        for (const char* tail : {"tcp dport 80 accept", "tcp dport 443 accept", "udp dport 443 accept"})
          l.add(kP + owner + "ip daddr " + nftSet(v4) + " " + tail);
      }
      emit(log, info, "Linux KS nft Geo classify: v6=" + text::join(v6));
      if (!v6.empty()) {
        for (const char* tail : {"tcp dport 80 accept", "tcp dport 443 accept", "udp dport 443 accept"})
          l.add(kP + owner + "ip6 daddr " + nftSet(v6) + " " + tail);
      }
    }
  }
  // Closes the rule text; the lines after it are shell commands again.
  l.add(kRulesEnd);
  l.add("if [ \"$existing\" = yes ]; then echo \"Existing kill switch table deleted\"; fi");
  l.add("echo \"Kill switch table and chain created\"");
  return l.text;
}

// Fills a dedicated chain reached by a jump from OUTPUT. Unlike the nftables version, the order
// matters here: every accept line must come before the closing drop.
std::string LinuxKillSwitchScripts::buildIptablesKillSwitchScript(const LinuxKillSwitchRuleInputs& in,
                                                                  const LinuxKillSwitchLogSink& log) {
  if (!in.enable) return iptablesRemoval();
  const auto info = LinuxKillSwitchLogLevel::info;
  const std::string proto = protoLower(in);
  Lines l;
  l.add("set -e");
  // The jump is inserted only when missing, so arming again keeps one jump.
  l.add("jump='-I OUTPUT -j NELVO_KS'");
  l.add("if iptables -C OUTPUT -j NELVO_KS 2>/dev/null; then jump=''; fi");
  // One transaction that touches only the chain (declared, so created or
  // emptied) and the jump; other rules of the table stay as they are.
  l.add("{");
  // printf puts each argument on its own line. When the jump was cleared, the expansion yields no
  // argument at all, so no blank line is sent. Inserting with -I places the jump ahead of the
  // existing OUTPUT rules, so their accepts cannot bypass the chain.
  l.add("printf '%s\\n' '*filter' ':NELVO_KS - [0:0]' ${jump:+\"$jump\"}");
  l.add("cat <<'" + kRulesEnd + "'");
  l.add(kQ + "-o lo -j ACCEPT");
  // A trailing plus sign is the iptables wildcard, so this matches tun0, tun1 and so on.
  l.add(kQ + "-o tun+ -j ACCEPT");
  l.add(kQ + "-o tap+ -j ACCEPT");
  for (const auto& iface : in.tunIfaces) l.add(kQ + "-o " + iface + " -j ACCEPT");

  std::vector<std::string> handshake;
  for (const auto& ip : in.handshakeIps.value_or(std::vector<std::string>{}))
    if (!ip.empty()) handshake.push_back(ip);
  if (handshake.empty()) {
    emit(log, LinuxKillSwitchLogLevel::warning,
         "Linux KS iptables Handshake fallback disabled; waiting for resolved remote IPs");
  } else {
    const auto ports = handshakePorts(in.port, in.proto);
    emit(log, info,
         "Linux KS iptables Handshake always: ipCount=" + std::to_string(handshake.size()) + ", ports=" +
             text::joinInts(ports) + ", proto=" + orNullText(in.proto));
    for (const auto& ip : handshake) {
      if (proto == "udp" || proto.empty())
        for (int port : ports) l.add(kQ + "-p udp --dport " + std::to_string(port) + " -d " + ip + " -j ACCEPT");
      if (proto == "tcp" || proto.empty())
        for (int port : ports) l.add(kQ + "-p tcp --dport " + std::to_string(port) + " -d " + ip + " -j ACCEPT");
    }
  }

  // The same split as in the nftables builder: everything below is omitted once the tunnel is up.
  if (!in.connectedNow) {
    if (in.devDebug) {
      for (int port : in.rdpPorts) {
        const auto p = std::to_string(port);
        l.add(kQ + "-p tcp --dport " + p + " -j ACCEPT");
        l.add(kQ + "-p udp --dport " + p + " -j ACCEPT");
        l.add(kQ + "-p tcp --sport " + p + " -j ACCEPT");
        l.add(kQ + "-p udp --sport " + p + " -j ACCEPT");
      }
    }
    for (const auto& dns : in.dnsServers) {
      if (dns.empty()) continue;
      l.add(kQ + "-p udp --dport 53 -d " + dns + " -j ACCEPT");
      l.add(kQ + "-p tcp --dport 53 -d " + dns + " -j ACCEPT");
    }
    const bool hasUid = in.appUid && !in.appUid->empty();
    if (hasUid) {
      const std::string& uid = *in.appUid;
      // Follows the same protocol choice as the nftables rules: an empty protocol opens UDP only,
      // and an unknown one only writes a log line.
      if (proto.empty() || proto == "udp") {
        const auto ports = perUserPorts(in.port, 1194);
        emit(log, info,
             "Linux KS iptables Per-UID UDP fallback: uid=" + uid + ", ports=" + text::joinInts(ports) + ", proto=" +
                 orNullText(in.proto));
        for (int port : ports)
          l.add(kQ + "-p udp --dport " + std::to_string(port) + " -m owner --uid-owner " + uid + " -j ACCEPT");
      } else if (proto == "tcp") {
        const auto ports = perUserPorts(in.port, 443);
        emit(log, info,
             "Linux KS iptables Per-UID TCP fallback: uid=" + uid + ", ports=" + text::joinInts(ports) + ", proto=" +
                 orNullText(in.proto));
        for (int port : ports)
          l.add(kQ + "-p tcp --dport " + std::to_string(port) + " -m owner --uid-owner " + uid + " -j ACCEPT");
      } else {
        emit(log, info, "Linux KS iptables Skipping TCP per-UID fallback to avoid broad HTTPS allowance");
      }
    }
    for (const auto& ip : in.nelvoIps) {
      // The owner match narrows the rule to one user; without an id the address is open to every
      // user.
      if (hasUid)
        l.add(kQ + "-d " + ip + " -m owner --uid-owner " + *in.appUid + " -j ACCEPT");
      else
        l.add(kQ + "-d " + ip + " -j ACCEPT");
    }
    for (const auto& ip : in.geoApiIps) {
      l.add(kQ + "-p tcp --dport 80 -d " + ip + " -j ACCEPT");
      l.add(kQ + "-p tcp --dport 443 -d " + ip + " -j ACCEPT");
      l.add(kQ + "-p udp --dport 443 -d " + ip + " -j ACCEPT");
    }
  }
  // A user-defined chain has no policy, so the drop has to be a rule of its own. Keep it last, as
  // rules appended after it would never match.
  l.add(kQ + "-j DROP");
  // iptables-restore applies the table at this line, all rules at once.
  l.add("COMMIT");
  l.add(kRulesEnd);
  // --noflush leaves the other chains alone, and --wait waits for the xtables lock if another
  // program holds it. The pipeline takes its status from this command, so a refused rule fails the
  // script.
  l.add("} | iptables-restore --noflush --wait");
  return l.text;
}

std::string LinuxKillSwitchScripts::buildScript(const std::string& backend, const LinuxKillSwitchRuleInputs& in,
                                                const LinuxKillSwitchLogSink& log) {
  return backend == "nft" ? buildNftKillSwitchScript(in, log) : buildIptablesKillSwitchScript(in, log);
}

std::string LinuxKillSwitchScripts::nftDebugListing() {
  Lines l;
  l.add("");
  l.add("# Debug: dump nft rules");
  // Testing first lets the listing follow a removal as well, where a missing table is the expected
  // result.
  l.add("if nft list table inet nelvo_ks >/dev/null 2>&1; then");
  l.add("  nft -nn list table inet nelvo_ks");
  l.add("else");
  l.add("  echo \"Kill switch table absent\"");
  l.add("fi");
  return l.text;
}

std::string LinuxKillSwitchScripts::iptablesDebugListing() {
  Lines l;
  l.add("");
  l.add("# Debug: dump iptables rules");
  // An arming script has set -e in force, so a failed listing must not turn a successful apply
  // into a failure.
  l.add("iptables -S OUTPUT || true");
  l.add("echo \"---\"");
  l.add("iptables -S NELVO_KS || true");
  return l.text;
}

// Pass the same back-end name as to buildScript, or the listing inspects the wrong firewall.
std::string LinuxKillSwitchScripts::debugListing(const std::string& backend) {
  return backend == "nft" ? nftDebugListing() : iptablesDebugListing();
}

std::vector<std::string> LinuxKillSwitchScripts::nftListArguments() {
  return {"nft", "-nn", "list", "table", "inet", "nelvo_ks"};
}
std::vector<std::string> LinuxKillSwitchScripts::iptablesListOutputArguments() { return {"iptables", "-S", "OUTPUT"}; }
std::vector<std::string> LinuxKillSwitchScripts::iptablesListChainArguments() {
  return {"iptables", "-S", "NELVO_KS"};
}

}  // namespace nelvo
