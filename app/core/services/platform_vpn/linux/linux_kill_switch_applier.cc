/*
 * Collects what the firewall rules depend on (tunnel interfaces, DNS servers, server addresses,
 * allow-listed hosts, user id) and hands it to an elevated helper that applies or removes them.
 * apply() runs _applyRules(), which gathers each part in turn, mostly replacing a failed step by
 * an empty or cached value so that one failure does not stop the run. The shared state carries the
 * handshake data, the last non-empty allow-lists, the sudo preference and the armed flag from one
 * run to the next. refreshAllowlistCaches() fills the same allow-list caches ahead of time, for an
 * apply() whose own look-ups find nothing.
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_applier.h"
#include "core/utils/error_text.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <sstream>

#include "core/constants/app_constants.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_scripts.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_utils.h"
#include "core/utils/app_logger.h"
#include "core/utils/failure_log.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

const char* kKillSwitchApplierCategory = "vpn";

using text::trim;

std::vector<std::string> splitWhitespace(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Keeps the first occurrence and its position. The comparison is exact, so two spellings of one
// host that differ in case both stay.
void addUnique(std::vector<std::string>& list, const std::string& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Serves the log lines only; the rule inputs receive the unfiltered server list. Entries that are
// literals of neither family appear in neither log list.
std::vector<std::string> ofFamily(const std::vector<std::string>& items, bool v6) {
  std::vector<std::string> out;
  for (const auto& s : items)
    if (v6 ? LinuxKillSwitchScripts::isIpv6Literal(s) : LinuxKillSwitchScripts::isIpv4Literal(s)) out.push_back(s);
  return out;
}

}  // namespace

// elevation_ is built from the member system_, because the parameter has been moved from by then.
// This relies on system_ being declared before elevation_ in the class, since members are
// initialised in declaration order.
LinuxKillSwitchApplier::LinuxKillSwitchApplier(std::shared_ptr<LinuxKillSwitchState> state,
                                               std::function<platform::Task<bool>()> connectionProbe,
                                               std::function<void(const std::string&)> onSuccess,
                                               std::shared_ptr<LinuxKillSwitchSystem> system, Options options)
    : state_(std::move(state)),
      probe_(std::move(connectionProbe)),
      onSuccess_(std::move(onSuccess)),
      system_(std::move(system)),
      options_(std::move(options)),
      elevation_(system_) {}

std::string LinuxKillSwitchApplier::detectBackend(LinuxKillSwitchSystem& system) {
  // Looked up in the system directories rather than through the user's PATH,
  // which on Debian holds no sbin directory for desktop users.
  try {
    for (const auto& dir : LinuxKillSwitchSystem::systemProgramDirs())
      if (system.isExecutable(dir + "/nft")) return "nft";
  } catch (...) {
    // A failed probe means no nft; iptables is the fallback.
  }
  return "iptables";
}

std::vector<std::string> LinuxKillSwitchApplier::parseTunInterfaces(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    // "7: tun0: <POINTOPOINT,...> mtu 1500 ..."
    auto first = line.find(':');
    // A line without a colon has no interface field and is skipped. The name is the first word
    // between the first and second colon: "7: tun0: <...>" gives " tun0", trimmed to "tun0".
    if (first == std::string::npos) continue;
    auto second = line.find(':', first + 1);
    auto field = trim(line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    auto words = splitWhitespace(field);
    if (words.empty()) continue;
    const std::string& name = words[0];
    // The prefix length is also the index of the character that must be a digit: 3 for tun and
    // tap, 2 for wg. So "tun0" and "wg1" pass, while "tunnel1" fails on its "n" and a bare "tun"
    // fails on its length.
    size_t prefix = name.rfind("tun", 0) == 0 || name.rfind("tap", 0) == 0 ? 3 : name.rfind("wg", 0) == 0 ? 2 : 0;
    if (prefix == 0 || name.size() <= prefix || !std::isdigit(static_cast<unsigned char>(name[prefix]))) continue;
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> LinuxKillSwitchApplier::parseResolvConf(const std::optional<std::string>& content) {
  std::vector<std::string> out;
  if (content) {
    std::istringstream in(*content);
    std::string line;
    while (std::getline(in, line)) {
      auto t = trim(line);
      // Comment lines and other directives such as "search" fail this prefix test. A bare
      // "nameserver" passes it but is dropped below for having fewer than two words.
      if (t.rfind("nameserver", 0) != 0) continue;
      auto words = splitWhitespace(t);
      if (words.size() < 2) continue;
      auto address = trim(words[1]);
      if (address.empty() || address[0] == '#') continue;
      out.push_back(address);
    }
  }
  // The local stub address of systemd-resolved is added last unless the file already lists it, so
  // the result is never empty, even when the content is missing.
  if (std::find(out.begin(), out.end(), "127.0.0.53") == out.end()) out.push_back("127.0.0.53");
  return out;
}

// Each separator ends the current piece, and empty pieces are dropped, so runs of separators do no
// harm: "a, b,,c" gives a, b and c. A missing value gives an empty list.
std::vector<std::string> LinuxKillSwitchApplier::splitHostList(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::string piece;
  auto flush = [&] {
    auto t = trim(piece);
    if (!t.empty()) out.push_back(t);
    piece.clear();
  };
  for (char c : *value) {
    if (c == ',' || c == '\n' || c == '\r' || c == '\t' || c == ' ')
      flush();
    else
      piece += c;
  }
  // The last piece has no separator after it, so it would be lost without this call.
  flush();
  return out;
}

// Cuts the scheme, then everything from the path, query or fragment on, then any user part up to
// the last "@", and finally the port: an authority of "user@host:8443" gives "host". Text without
// a scheme gives an empty string, which _nelvoAllowHosts() leaves out.
std::string LinuxKillSwitchApplier::hostOfUrl(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return "";
  std::string rest = url.substr(scheme + 3);
  auto end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 host contains colons itself, so it must be handled before the cut at the
  // first colon: "[::1]:443" gives "::1". A missing closing bracket gives an empty string.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    return close == std::string::npos ? "" : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

platform::Task<std::vector<std::string>> LinuxKillSwitchApplier::_detectTunInterfaces() {
  std::vector<std::string> result;
  try {
    std::vector<std::string> argv = {"ip", "-o", "link", "show"};
    auto r = co_await system_->run(std::move(argv));
    result = parseTunInterfaces(r.stdoutText);
  } catch (...) {
    // A failed listing counts as no tunnel interfaces, so the apply goes on without them.
    result.clear();
  }
  co_return result;
}

std::vector<std::string> LinuxKillSwitchApplier::_getDnsServers() {
  std::optional<std::string> content;
  try {
    content = system_->readFile("/etc/resolv.conf");
  } catch (...) {
    // An unreadable file is passed on as missing content, for which parseResolvConf() still
    // returns the local stub resolver.
    content.reset();
  }
  auto servers = parseResolvConf(content);
  AppLogger::info("Linux KS DNS servers v4=" + text::join(ofFamily(servers, false)) + " v6=" + text::join(ofFamily(servers, true)),
                  kKillSwitchApplierCategory);
  return servers;
}

platform::Task<std::optional<std::string>> LinuxKillSwitchApplier::_resolveAppUid() {
  std::optional<std::string> uid;
  try {
    // Under sudo or pkexec the process normally runs as root, and these variables hold the id of
    // the user who started it. They are therefore asked before "id -u", which would report root
    // there.
    const std::vector<std::string> names = {"SUDO_UID", "PKEXEC_UID"};
    for (const auto& name : names) {
      auto v = system_->environment(name);
      if (v && !v->empty()) co_return *v;
    }
    std::vector<std::string> argv = {"id", "-u"};
    auto r = co_await system_->run(std::move(argv));
    auto out = trim(r.stdoutText);
    if (!out.empty()) uid = out;
  } catch (...) {
    // With no id found the result is empty, and the rule inputs then carry no user id.
    uid.reset();
  }
  co_return uid;
}

std::vector<std::string> LinuxKillSwitchApplier::_nelvoAllowHosts() {
  std::vector<std::string> hosts;
  const std::string api = options_.apiBaseUrl.value_or(AppConstants::apiBaseUrl());
  const std::string flags = options_.flagImageBaseUrl.value_or(AppConstants::webSiteUrl() + "/images/flags");
  // Only the host of each URL matters, so the path in the flag default has no effect. Hosts are
  // collected in a fixed order: the two URLs, the configured service hosts, then the environment's
  // additions; a repeated host keeps its first place.
  for (const auto& url : {api, flags}) {
    auto h = hostOfUrl(url);
    if (!h.empty()) addUnique(hosts, h);
  }
  for (const auto& h : options_.serviceHosts) addUnique(hosts, h);
  for (const auto& h : splitHostList(system_->environment("NELVO_APP_ALLOW_HOSTS"))) addUnique(hosts, h);
  return hosts;
}

std::vector<std::string> LinuxKillSwitchApplier::_geoAllowHosts() {
  std::vector<std::string> hosts;
  for (const auto& h : options_.geolocationHosts) addUnique(hosts, h);
  for (const auto& h : splitHostList(system_->environment("NELVO_GEO_ALLOW_HOSTS"))) addUnique(hosts, h);
  return hosts;
}

// The host list is taken by value so that it lives in the coroutine frame across the look-ups. A
// failed look-up drops only its own host, so when every look-up fails the result is an empty list
// rather than an exception.
platform::Task<std::vector<std::string>> LinuxKillSwitchApplier::resolveFamily(std::vector<std::string> hosts, bool v6) {
  std::vector<std::string> addresses;
  for (const auto& raw : hosts) {
    auto host = trim(raw);
    if (host.empty()) continue;
    std::vector<std::string> found;
    try {
      found = co_await system_->lookupHost(host);
    } catch (...) {
      continue;  // a failed look-up is skipped silently
    }
    // A look-up may return both families, so only the requested one is kept. Two hosts sharing an
    // address add it once.
    for (const auto& a : found)
      if (v6 ? LinuxKillSwitchScripts::isIpv6Literal(a) : LinuxKillSwitchScripts::isIpv4Literal(a))
        addUnique(addresses, a);
  }
  AppLogger::info(std::string("Linux KS resolve ") + (v6 ? "v6" : "v4") + ": hosts=" + text::join(hosts) + " -> " +
                      text::join(addresses),
                  kKillSwitchApplierCategory);
  co_return addresses;
}

platform::Task<std::vector<std::string>> LinuxKillSwitchApplier::_resolveHostsToIpv4(std::vector<std::string> hosts) {
  co_return co_await resolveFamily(std::move(hosts), false);
}

platform::Task<std::vector<std::string>> LinuxKillSwitchApplier::_resolveHostsToIpv6(std::vector<std::string> hosts) {
  co_return co_await resolveFamily(std::move(hosts), true);
}

platform::Task<std::vector<std::string>> LinuxKillSwitchApplier::_resolveAllowlistHosts(std::vector<std::string> hosts,
                                                                                        bool includeIpv6) {
  std::vector<std::string> nonEmpty;
  for (const auto& h : hosts)
    if (!trim(h).empty()) nonEmpty.push_back(h);
  // The list is copied here because the IPv6 pass below needs it again. With includeIpv6 set each
  // host is looked up twice, and the IPv4 addresses come first in the result.
  auto result = co_await _resolveHostsToIpv4(nonEmpty);
  if (includeIpv6) {
    auto v6 = co_await _resolveHostsToIpv6(nonEmpty);
    result.insert(result.end(), v6.begin(), v6.end());
  }
  co_return result;
}

platform::Task<void> LinuxKillSwitchApplier::gatherHandshake(std::optional<LinuxKillSwitchServerInfo> server) {
  // Works on copies and writes them back at the end, even after a failure, so whatever was
  // gathered before the error is kept.
  auto ips = state_->handshakeIps;
  auto port = state_->handshakePort;
  auto proto = state_->handshakeProto;
  std::exception_ptr failure;
  if (server) {
    try {
      // A port or protocol already in the shared state wins; the server only fills what is
      // missing.
      if (!port) port = server->port;
      if (!proto) proto = server->protocol;
      auto address = trim(server->ipAddress.value_or(""));
      if (!address.empty()) {
        if (!ips) ips.emplace();
        ips->push_back(address);
        AppLogger::info("Linux KS apply: preferred selected server IP " + address, kKillSwitchApplierCategory);
      }
      auto host = trim(server->hostname.value_or(""));
      if (!host.empty()) {
        if (!ips) ips.emplace();
        // A host name field that already holds an IP literal is added directly and needs no DNS.
        if (LinuxKillSwitchScripts::isIpLiteral(host)) {
          ips->push_back(host);
        } else {
          // Tells a failed look-up from one that succeeded with no addresses; only the failure
          // logs the warning.
          bool lookedUp = false;
          std::vector<std::string> found;
          try {
            found = co_await system_->lookupHost(host);
            lookedUp = true;
          } catch (...) {
            lookedUp = false;
          }
          if (lookedUp) {
            ips->insert(ips->end(), found.begin(), found.end());
            AppLogger::info("Linux KS apply: resolved host " + host + " to " + text::join(found), kKillSwitchApplierCategory);
          } else {
            AppLogger::warning("Linux KS apply: DNS lookup failed for host " + host +
                                   " (disconnected allowed via resolver rules)",
                               kKillSwitchApplierCategory);
          }
        }
      }
      // The server's address and its resolved host name often overlap: address A plus a look-up of
      // A and B gives A, A, B, reduced here to A, B. First-seen order is kept, so addresses
      // already in the state stay in front.
      if (ips) {
        std::vector<std::string> unique;
        for (const auto& ip : *ips) addUnique(unique, ip);
        *ips = unique;
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) AppLogger::error("Linux KS: handshake resolution error: " + errorText(failure), kKillSwitchApplierCategory);
  state_->handshakeIps = ips;
  state_->handshakePort = port;
  state_->handshakeProto = proto;
}

platform::Task<void> LinuxKillSwitchApplier::listRules(std::string backend) {
  auto step = logFailureInline("Linux KS rule dump error: ", kKillSwitchApplierCategory);
  co_await platform::logged(std::move(step), _dumpRules(std::move(backend)));
}

platform::Task<void> LinuxKillSwitchApplier::_dumpRules(std::string backend) {
  // Without a successful first listing there is nothing to log, so a throw from it goes to the
  // logging wrapper in listRules(). The nft branch reports the real exit code.
  if (backend == "nft") {
    auto r = co_await system_->run(LinuxKillSwitchScripts::nftListArguments());
    AppLogger::info("Linux KS nft dump exit=" + std::to_string(r.exitCode), kKillSwitchApplierCategory);
    if (!r.stdoutText.empty()) AppLogger::info("Linux KS nft dump stdout:\n" + r.stdoutText, kKillSwitchApplierCategory);
    if (!r.stderrText.empty()) AppLogger::error("Linux KS nft dump stderr:\n" + r.stderrText, kKillSwitchApplierCategory);
  } else {
    // "iptables -S OUTPUT; echo "---"; iptables -S NELVO_KS || true", as two argument vectors.
    auto output = co_await system_->run(LinuxKillSwitchScripts::iptablesListOutputArguments());
    LinuxKillSwitchProcessResult chain;
    try {
      chain = co_await system_->run(LinuxKillSwitchScripts::iptablesListChainArguments());
    } catch (const std::exception& e) {
      // A throw while listing the chain is turned into error text, so the OUTPUT listing already
      // obtained is still logged.
      chain = {1, "", std::string(e.what()) + "\n"};
    }
    const std::string out = output.stdoutText + "---\n" + chain.stdoutText;
    const std::string err = output.stderrText + chain.stderrText;
    // The zero is fixed, as a shell line ending in "|| true" would give; the exit codes of the two
    // runs are not logged.
    AppLogger::info("Linux KS iptables dump exit=0", kKillSwitchApplierCategory);
    AppLogger::info("Linux KS iptables dump stdout:\n" + out, kKillSwitchApplierCategory);
    if (!err.empty()) AppLogger::error("Linux KS iptables dump stderr:\n" + err, kKillSwitchApplierCategory);
  }
}

platform::Task<void> LinuxKillSwitchApplier::apply(bool enable, std::optional<bool> connectedNowHint) {
  auto step = logFailure("Linux KS apply error", kKillSwitchApplierCategory);
  co_await platform::logged(std::move(step), _applyRules(enable, connectedNowHint));
}

platform::Task<void> LinuxKillSwitchApplier::_applyRules(bool enable, std::optional<bool> connectedNowHint) {
  bool connectedNow = false;
  // The caller's hint saves a probe and takes precedence over it. With neither hint nor probe, or
  // when the probe throws, the run proceeds as disconnected.
  if (connectedNowHint) {
    connectedNow = *connectedNowHint;
  } else if (probe_) {
    try {
      connectedNow = co_await probe_();
    } catch (...) {
      connectedNow = false;
    }
  }
  const std::string backend = detectBackend(*system_);
  AppLogger::info(std::string("Linux KS apply: enable=") + text::trueFalse(enable) + ", connectedNow=" +
                      text::trueFalse(connectedNow) + ", backend=" + backend,
                  kKillSwitchApplierCategory);

  auto tunIfaces = co_await _detectTunInterfaces();
  auto dnsServers = _getDnsServers();
  if (!connectedNow)
    AppLogger::info("Linux KS DNS effective v4=" + text::join(ofFamily(dnsServers, false)) +
                        " v6=" + text::join(ofFamily(dnsServers, true)),
                    kKillSwitchApplierCategory);

  std::optional<LinuxKillSwitchServerInfo> server;
  try {
    if (options_.selectedServer) server = options_.selectedServer();
  } catch (...) {
    // A failing selection callback counts as no selected server; the handshake data already in the
    // state is then used unchanged.
    server.reset();
  }
  // Must finish before the state's handshake fields are read below, both for the log line and for
  // the rule inputs.
  co_await gatherHandshake(server);
  auto proto = state_->handshakeProto;
  AppLogger::info("Linux KS context: tun=" + text::join(tunIfaces) + ", dns=" + text::join(dnsServers) +
                      ", ips=" + text::join(state_->handshakeIps.value_or(std::vector<std::string>{})) +
                      ", port=" + (state_->handshakePort ? std::to_string(*state_->handshakePort) : "null") +
                      ", proto=" + (proto ? *proto : "null"),
                  kKillSwitchApplierCategory);

  // Allow-lists, falling back on the last non-empty resolution.
  const bool includeIpv6 = backend == "nft";
  std::vector<std::string> nelvoIps, geoApiIps;
  std::exception_ptr resolveFailure;
  // Removal builds no allow-list, so it needs no name look-ups (which would
  // also put DNS traffic on every start, where only the removal runs).
  if (enable) {
    try {
      nelvoIps = co_await _resolveAllowlistHosts(_nelvoAllowHosts(), includeIpv6);
      geoApiIps = co_await _resolveAllowlistHosts(_geoAllowHosts(), includeIpv6);
    } catch (...) {
      resolveFailure = std::current_exception();
    }
  }
  // This branch is for unexpected exceptions only, because resolveFamily() absorbs failed
  // look-ups. Both lists then come from the caches, even if the first had just been resolved.
  if (resolveFailure) {
    AppLogger::error("Linux KS: host resolution error: " + errorText(resolveFailure), kKillSwitchApplierCategory);
    nelvoIps = state_->appAllowIpsCache.value_or(std::vector<std::string>{});
    geoApiIps = state_->geoAllowIpsCache.value_or(std::vector<std::string>{});
  } else {
    // Failed look-ups show up here as an empty list. Only a non-empty result replaces the cache,
    // so losing DNS does not erase the last good addresses. On removal both lists are still empty,
    // so earlier cached values are used there as well.
    if (!nelvoIps.empty()) {
      state_->appAllowIpsCache = nelvoIps;
    } else if (state_->appAllowIpsCache && !state_->appAllowIpsCache->empty()) {
      nelvoIps = *state_->appAllowIpsCache;
      AppLogger::info("Linux KS: using cached Nelvo allowlist (" + std::to_string(nelvoIps.size()) + " IPs)",
                      kKillSwitchApplierCategory);
    }
    // The geolocation list is judged on its own, so fresh service addresses can be combined with
    // cached geolocation ones.
    if (!geoApiIps.empty()) {
      state_->geoAllowIpsCache = geoApiIps;
    } else if (state_->geoAllowIpsCache && !state_->geoAllowIpsCache->empty()) {
      geoApiIps = *state_->geoAllowIpsCache;
      AppLogger::info("Linux KS: using cached geo allowlist (" + std::to_string(geoApiIps.size()) + " IPs)",
                      kKillSwitchApplierCategory);
    }
  }
  AppLogger::info("Linux KS nelvoIps=" + text::join(nelvoIps) + ", geoApiIps=" + text::join(geoApiIps), kKillSwitchApplierCategory);

  bool guard = false;
  try {
    // An unset callback gives false, as does one that throws.
    guard = options_.alwaysEnableKillSwitchOnSwitch && options_.alwaysEnableKillSwitchOnSwitch();
  } catch (...) {
    guard = false;
  }
  // Sudo is preferred only when the guard is on and the VPN is down, as during a server switch.
  // The flag is written on both branches, so a preference from an earlier run does not linger;
  // runElevated() receives it below.
  if (guard && !connectedNow) {
    state_->preferSudo = true;
    AppLogger::info("Linux KS guard active: preferring sudo elevation during switch", kKillSwitchApplierCategory);
  } else {
    state_->preferSudo = false;
  }

  std::optional<std::string> appUid;
  // The user id is needed only while disconnected; when connected it stays empty and no "id"
  // process is started.
  if (!connectedNow) appUid = co_await _resolveAppUid();
  AppLogger::info("Linux KS appUid=" + appUid.value_or("null"), kKillSwitchApplierCategory);

  LinuxKillSwitchRuleInputs inputs;
  inputs.appUid = appUid;
  inputs.connectedNow = connectedNow;
  inputs.dnsServers = dnsServers;
  inputs.enable = enable;
  inputs.geoApiIps = geoApiIps;
  inputs.handshakeIps = state_->handshakeIps;
  inputs.port = state_->handshakePort;
  inputs.proto = proto;
  inputs.nelvoIps = nelvoIps;
  inputs.tunIfaces = tunIfaces;
  inputs.devDebug = LinuxKillSwitchUtils::isFlagValue(system_->environment("NELVO_DEV_DEBUG"));
  inputs.rdpPorts = [&] {
    auto v = system_->environment("NELVO_DEV_RDP_PORTS");
    // The singular variable is read only when the plural one gives no value; the two are not
    // merged.
    if (!v) v = system_->environment("NELVO_DEV_RDP_PORT");
    return LinuxKillSwitchUtils::parseRdpPorts(v);
  }();
  // The script built here serves the log: the request below carries the inputs, not this text. The
  // callback sends the builder's own messages to the program log at their level.
  const std::string script =
      LinuxKillSwitchScripts::buildScript(backend, inputs, [](LinuxKillSwitchLogLevel level, const std::string& line) {
        if (level == LinuxKillSwitchLogLevel::warning)
          AppLogger::warning(line, kKillSwitchApplierCategory);
        else
          AppLogger::info(line, kKillSwitchApplierCategory);
      });
  // A script of 300 characters is logged whole; one of 301 is cut to its first 300 with "..."
  // added.
  AppLogger::info("Linux KS script (first 300 chars): " +
                      (script.size() <= 300 ? script : script.substr(0, 300) + "..."),
                  kKillSwitchApplierCategory);

  const auto ksDebug = system_->environment("NELVO_KS_DEBUG");
  // Either the developer flag or NELVO_KS_DEBUG set to exactly "1" turns this on; the latter
  // accepts no other spelling.
  const bool debug = inputs.devDebug || (ksDebug && *ksDebug == "1");
  if (debug) AppLogger::info("Linux KS: batching verification dump with apply (debug enabled)", kKillSwitchApplierCategory);

  // The helper rebuilds the same rule set from these validated inputs.
  LinuxKillSwitchHelperRequest request;
  request.operation =
      enable ? LinuxKillSwitchHelperRequest::Operation::apply : LinuxKillSwitchHelperRequest::Operation::remove;
  request.backend = backend;
  request.inputs = inputs;
  request.debug = debug;
  auto result = co_await elevation_.runElevated(request, state_->preferSudo);

  // A non-zero exit is logged but not thrown, so the caller carries on. The armed flag keeps its
  // previous value: a failed removal does not mark the kill switch as off, nor a failed enable as
  // on.
  if (result.exitCode != 0) {
    AppLogger::error("Linux Kill Switch failed (exit " + std::to_string(result.exitCode) + ")", kKillSwitchApplierCategory,
                     result.stderrText);
    if (!result.stdoutText.empty()) AppLogger::info("Linux KS script stdout: " + trim(result.stdoutText), kKillSwitchApplierCategory);
    AppLogger::warning("Kill Switch failed but allowing VPN connection to proceed", kKillSwitchApplierCategory);
  } else {
    // The flag follows the request only after exit code 0, so it also becomes false after a
    // successful removal. The success callback is reserved for enabling.
    state_->armed = enable;
    if (enable && onSuccess_) onSuccess_("Kill Switch enabled on Linux (" + backend + ")");
    if (!result.stdoutText.empty()) AppLogger::info("Linux KS script stdout: " + trim(result.stdoutText), kKillSwitchApplierCategory);
  }

  // With debug on, the dump was requested together with the elevated step, so a separate listing
  // would repeat it. Otherwise the rules are listed after failures as well as successes.
  if (!debug) co_await listRules(backend);
}

platform::Task<void> LinuxKillSwitchApplier::refreshAllowlistCaches() {
  auto step = logFailure("Linux KS allowlist cache refresh error", kKillSwitchApplierCategory);
  co_await platform::logged(std::move(step), _refreshAllowlists());
}

platform::Task<void> LinuxKillSwitchApplier::_refreshAllowlists() {
  // Uses the same backend test as an apply, so the cached lists hold IPv6 addresses only when nft
  // would use them.
  const bool includeIpv6 = detectBackend(*system_) == "nft";
  auto nelvoIps = co_await _resolveAllowlistHosts(_nelvoAllowHosts(), includeIpv6);
  auto geoApiIps = co_await _resolveAllowlistHosts(_geoAllowHosts(), includeIpv6);
  // An empty result leaves the earlier cache in place, and each list is updated independently. The
  // counts logged below are those of this look-up, so they can be 0 while the cache still holds
  // addresses.
  if (!nelvoIps.empty()) state_->appAllowIpsCache = nelvoIps;
  if (!geoApiIps.empty()) state_->geoAllowIpsCache = geoApiIps;
  AppLogger::info("Linux KS allowlist cache refreshed: nelvo=" + std::to_string(nelvoIps.size()) +
                      " geo=" + std::to_string(geoApiIps.size()),
                  kKillSwitchApplierCategory);
}

}  // namespace nelvo
