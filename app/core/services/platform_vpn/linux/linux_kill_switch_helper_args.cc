/*
 * Writes helper requests as command-line words and reads such words back into a request.
 * toArguments is the sending side and checks nothing; parse is the receiving side, reads the words
 * after apply or remove as name and value pairs, and stops at the first one it refuses. The check
 * functions keep no state and work on plain strings, so either side can call them. An option added
 * to toArguments must also be known to parse, in applyOnly and, if it may occur several times, in
 * repeatable.
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_helper_args.h"

#include "core/utils/text_utils.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <set>

namespace nelvo {

namespace {

using Operation = LinuxKillSwitchHelperRequest::Operation;

// The return value tells whether the text was one of the two words, not which one; on failure out
// keeps its old value.
bool parseBool(const std::string& text, bool& out) {
  if (text == "true") {
    out = true;
    return true;
  }
  if (text == "false") {
    out = false;
    return true;
  }
  return false;
}

// Fixed ASCII ranges, so the result does not depend on the locale and is defined for negative char
// values, which the <cctype> functions do not accept.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool isAlpha(char c) { return isLowerAlpha(c) || (c >= 'A' && c <= 'Z'); }

// Printable form of an argument for a diagnostic line: no control
// characters, bounded length.
std::string shown(const std::string& value) {
  std::string out;
  // Cut before the copy: a value of 70 bytes gives its first 64, then "...", all within quotes.
  for (char c : value.substr(0, 64)) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would compare below 0x20;
    // the cast keeps it from turning into '?'.
    unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  if (value.size() > 64) out += "...";
  return "\"" + out + "\"";
}

}  // namespace

// The limit of five digits comes before std::stoi, so the number fits an int and stoi cannot
// throw. "65536" passes the length test and fails the range, "0" fails as well, and "00080" is
// read as 80. The target is written only on success.
bool LinuxKillSwitchHelperArgs::isValidPort(const std::string& text, int* value) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (!isDigit(c)) return false;
  int v = std::stoi(text);
  if (v < 1 || v > 65535) return false;
  if (value) *value = v;
  return true;
}

bool LinuxKillSwitchHelperArgs::isValidUid(const std::string& text) {
  if (text.empty()) return true;
  // Ten digits are at most 9999999999, which the 64-bit sum below holds without overflow. "0" is
  // accepted and "010" is not.
  if (text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // 4294967295 is (uid_t)-1, "no user"; iptables refuses it.
  return v <= 4294967294ull;
}

std::optional<std::string> LinuxKillSwitchHelperArgs::canonicalAddress(const std::string& text) {
  if (LinuxKillSwitchScripts::isIpv4Literal(text)) {
    in_addr a{};
    char buf[INET_ADDRSTRLEN] = {};
    // Parsing and printing again gives one spelling for each address; a failure in either step
    // counts as no address.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1 || !inet_ntop(AF_INET, &a, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  if (!LinuxKillSwitchScripts::isIpv6Literal(text)) return std::nullopt;
  in6_addr a{};
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return std::nullopt;
  // The IPv6 text is built by hand because inet_ntop may end it in a dotted IPv4 part. Each group
  // joins two bytes, high byte first: 0x0d and 0xb8 give 0xdb8.
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned(a.s6_addr[2 * i]) << 8) | a.s6_addr[2 * i + 1];
  // The longest run of two or more zero groups (the first of equal runs).
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and a single zero group is never
    // shortened. Groups 1,0,0,2,0,0,0,3 first give start 1 with length 2, then start 4 with length
    // 3, and are printed as 1:0:0:2::3.
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  char hex[8];
  for (int i = 0; i < 8; ++i) {
    // With no run to shorten bestStart is -1 and never matches.
    if (i == bestStart) {
      out += "::";
      // One less than the run's length, because the loop's own ++i adds the last step.
      i += bestLen - 1;
      continue;
    }
    // No separator at the very start or after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(hex, sizeof hex, "%x", groups[i]);
    out += hex;
  }
  return out;
}

bool LinuxKillSwitchHelperArgs::isValidTunnelInterface(const std::string& name) {
  size_t prefix = 0;
  if (name.rfind("tun", 0) == 0 || name.rfind("tap", 0) == 0)
    prefix = 3;
  else if (name.rfind("wg", 0) == 0)
    prefix = 2;
  else
    return false;
  // The length test comes first, so the index stays inside the name. "tun0" passes, while "wg" and
  // "tunnel" fail for want of a digit right after the prefix.
  if (name.size() <= prefix || !isDigit(name[prefix])) return false;
  // The kernel's limit (IFNAMSIZ less the terminating NUL); both firewall
  // programs refuse longer names.
  if (name.size() > 15) return false;
  for (char c : name)
    if (!(isAlpha(c) || isDigit(c) || c == '.' || c == '-' || c == '_' || c == '@')) return false;
  return true;
}

bool LinuxKillSwitchHelperArgs::isValidBackend(const std::string& text) { return text == "nft" || text == "iptables"; }

bool LinuxKillSwitchHelperArgs::isPortableAccountName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  // The first character has a narrower set than the rest: a digit or hyphen may only follow, which
  // also keeps a name from looking like an option.
  if (!(isLowerAlpha(name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!(isLowerAlpha(c) || isDigit(c) || c == '_' || c == '-')) return false;
  return true;
}

std::vector<std::string> LinuxKillSwitchHelperArgs::toArguments(const LinuxKillSwitchHelperRequest& r) {
  std::vector<std::string> a;
  switch (r.operation) {
    case Operation::check:
      a.push_back("check");
      return a;
    case Operation::install:
      a.push_back("install");
      a.push_back(r.accountName);
      return a;
    case Operation::remove:
      a.insert(a.end(), {"remove", "--backend", r.backend, "--debug", text::trueFalse(r.debug)});
      return a;
    case Operation::apply:
      break;
  }
  const auto& in = r.inputs;
  // The flags are written even when false, while the optional values below appear only when they
  // are set.
  a.insert(a.end(), {"apply", "--backend", r.backend, "--debug", text::trueFalse(r.debug), "--connected-now",
                     text::trueFalse(in.connectedNow), "--dev-debug", text::trueFalse(in.devDebug)});
  if (in.appUid && !in.appUid->empty()) a.insert(a.end(), {"--app-uid", *in.appUid});
  if (in.port) a.insert(a.end(), {"--port", std::to_string(*in.port)});
  if (in.proto) a.insert(a.end(), {"--proto", *in.proto});
  for (const auto& v : in.dnsServers) a.insert(a.end(), {"--dns", v});
  // An absent list and an empty one both write nothing, so parse leaves handshakeIps unset in
  // either case.
  for (const auto& v : in.handshakeIps.value_or(std::vector<std::string>{})) a.insert(a.end(), {"--handshake-ip", v});
  for (const auto& v : in.nelvoIps) a.insert(a.end(), {"--nelvo-ip", v});
  for (const auto& v : in.geoApiIps) a.insert(a.end(), {"--geo-ip", v});
  for (const auto& v : in.tunIfaces) a.insert(a.end(), {"--tun", v});
  // Remote-desktop ports are sent only together with the developer flag; without it they are
  // dropped without a message.
  if (in.devDebug)
    for (int p : in.rdpPorts) a.insert(a.end(), {"--rdp-port", std::to_string(p)});
  return a;
}

LinuxKillSwitchHelperParse LinuxKillSwitchHelperArgs::parse(const std::vector<std::string>& args) {
  LinuxKillSwitchHelperParse out;
  // Refusals go through here, so a result never carries a request together with an error.
  auto fail = [&](const std::string& why) {
    out.request.reset();
    out.error = why;
    return out;
  };
  if (args.empty()) return fail(kUsage);
  LinuxKillSwitchHelperRequest r;
  const std::string& op = args[0];
  if (op == "check") {
    if (args.size() != 1) return fail("check takes no parameters");
    r.operation = Operation::check;
    out.request = r;
    return out;
  }
  if (op == "install") {
    if (args.size() != 2) return fail("install takes exactly one account name");
    r.operation = Operation::install;
    r.accountName = args[1];
    out.request = r;
    return out;
  }
  if (op == "apply")
    r.operation = Operation::apply;
  else if (op == "remove")
    r.operation = Operation::remove;
  else
    return fail(kUsage);

  const bool isApply = r.operation == Operation::apply;
  r.inputs.enable = isApply;
  std::set<std::string> seen;
  const std::set<std::string> repeatable = {"--dns", "--handshake-ip", "--nelvo-ip", "--geo-ip", "--tun", "--rdp-port"};
  // Doubles as the list of known names. For remove these are refused like unknown ones, which
  // leaves it --backend and --debug.
  const std::set<std::string> applyOnly = {"--connected-now", "--dev-debug", "--app-uid", "--port", "--proto",
                                           "--dns", "--handshake-ip", "--nelvo-ip", "--geo-ip", "--tun", "--rdp-port"};
  bool haveBackend = false;
  std::optional<std::string> firstIpv6;
  // Names stand at odd positions because args[0] is the operation. For remove --backend nft,
  // position 1 is the name, 2 its value, and the loop ends at 3; a name at the very end is refused
  // before its value is read.
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& name = args[i];
    const bool known = name == "--backend" || name == "--debug" || applyOnly.count(name);
    if (!known || (!isApply && applyOnly.count(name))) return fail("unknown option " + shown(name) + " for " + op);
    if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
    const std::string& value = args[i + 1];
    // insert reports false in second for a name already in the set, so a repeated single option is
    // an error and the later value does not win.
    if (!repeatable.count(name) && !seen.insert(name).second) return fail("option " + name + " given twice");

    if (name == "--backend") {
      if (!isValidBackend(value)) return fail("invalid backend " + shown(value) + " (nft or iptables)");
      r.backend = value;
      haveBackend = true;
    } else if (name == "--debug" || name == "--connected-now" || name == "--dev-debug") {
      bool b = false;
      if (!parseBool(value, b)) return fail("invalid flag " + name + " " + shown(value) + " (true or false)");
      if (name == "--debug")
        r.debug = b;
      else if (name == "--connected-now")
        r.inputs.connectedNow = b;
      else
        r.inputs.devDebug = b;
    } else if (name == "--app-uid") {
      if (!isValidUid(value)) return fail("invalid user id " + shown(value));
      // An empty user id is valid but leaves appUid unset, which matches toArguments, where an
      // empty one is not written.
      if (!value.empty()) r.inputs.appUid = value;
    } else if (name == "--port" || name == "--rdp-port") {
      int port = 0;
      if (!isValidPort(value, &port)) return fail("invalid port " + shown(value) + " for " + name + " (1-65535)");
      if (name == "--port")
        r.inputs.port = port;
      else
        r.inputs.rdpPorts.push_back(port);
    } else if (name == "--proto") {
      r.inputs.proto = value;
    } else if (name == "--tun") {
      if (!isValidTunnelInterface(value)) return fail("invalid tunnel interface " + shown(value));
      r.inputs.tunIfaces.push_back(value);
    } else {
      auto address = canonicalAddress(value);
      if (!address) return fail("invalid address " + shown(value) + " for " + name);
      // Only noted here, because --backend may come after the addresses; the check against
      // iptables has to wait until the loop is done. The text as typed is kept for the message.
      if (LinuxKillSwitchScripts::isIpv6Literal(*address) && !firstIpv6) firstIpv6 = name + " " + shown(value);
      if (name == "--dns")
        r.inputs.dnsServers.push_back(*address);
      else if (name == "--handshake-ip") {
        // The list is created with its first address, so a command line without --handshake-ip
        // leaves it unset.
        if (!r.inputs.handshakeIps) r.inputs.handshakeIps.emplace();
        r.inputs.handshakeIps->push_back(*address);
      } else if (name == "--nelvo-ip")
        r.inputs.nelvoIps.push_back(*address);
      else
        r.inputs.geoApiIps.push_back(*address);
    }
  }
  if (!haveBackend) return fail(op + " needs --backend nft|iptables");
  // The iptables back end writes IPv4 rules only; an IPv6 address there
  // would make the whole rule set fail.
  if (r.backend == "iptables" && firstIpv6)
    return fail("IPv6 address for the iptables back end (IPv4 only): " + *firstIpv6);
  out.request = r;
  return out;
}

}  // namespace nelvo
