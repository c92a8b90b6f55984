/*
 * Puts the kill switch's rules in place or takes them away through an applier, and prepares an
 * OpenVPN config for a connection made while they are in use. The state object is shared with the
 * applier and carries the armed flag and the handshake addresses, port and protocol.
 * prepareArmedConnect lifts the rules, finds the server's addresses, rewrites the config, stores
 * the handshake values and applies the rules again, and depends on that order.
 * setKillSwitchEnabled only switches off, whatever its argument says.
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_operations.h"
#include "core/utils/error_text.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/services/openvpn/openvpn_config_utils.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_helper_args.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_scripts.h"
#include "core/utils/app_logger.h"
#include "core/utils/failure_log.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

const char* kKillSwitchOperationsCategory = "vpn";

using text::trim;

using text::lower;

}  // namespace

LinuxKillSwitchOperations::LinuxKillSwitchOperations(std::shared_ptr<LinuxKillSwitchSystem> system,
                                                     LinuxKillSwitchApplier::Options applierOptions)
    : system_(std::move(system)),
      applierOptions_(std::move(applierOptions)),
      state_(std::make_shared<LinuxKillSwitchState>()) {}

// Replaces the hooks as a whole. One left empty is tolerated: a missing ensureEngine is skipped,
// and the other two read as false.
void LinuxKillSwitchOperations::bindService(ServiceHooks hooks) { hooks_ = std::move(hooks); }

// applier() hands the options over only when it builds the applier on first use, so they must be
// set before that.
void LinuxKillSwitchOperations::setApplierOptions(LinuxKillSwitchApplier::Options options) {
  applierOptions_ = std::move(options);
}

LinuxKillSwitchApplier& LinuxKillSwitchOperations::applier() {
  // The lambdas capture this, so the object has to stay at its address once the applier exists.
  if (!applier_) {
    // The probe and callback reach back into this object, which owns the applier.
    applier_ = std::make_unique<LinuxKillSwitchApplier>(
        state_, [this]() { return isConnected(); }, [this](const std::string& v) { notifySuccess(v); }, system_,
        applierOptions_);
  }
  return *applier_;
}

// A missing hook or one that throws reads as off, so a failed lookup never switches rules on.
bool LinuxKillSwitchOperations::preferenceOn() const {
  try {
    return hooks_.killSwitchPreference && hooks_.killSwitchPreference();
  } catch (...) {
    return false;
  }
}

platform::Task<bool> LinuxKillSwitchOperations::isConnected() {
  if (!hooks_.isConnected) co_return false;
  co_return co_await hooks_.isConnected();
}

platform::Task<void> LinuxKillSwitchOperations::_applyLinuxKillSwitch(bool on, std::optional<bool> connectedNowParam) {
  co_await applier().apply(on, connectedNowParam);
}

platform::Task<void> LinuxKillSwitchOperations::setKillSwitchEnabled(bool /*enabled*/) {
  // Whatever is asked, the kill switch is switched off: the product never arms it.
  state_->armed = false;
  // The armed flag is already down before the first await, so reconcileKillSwitchOnConnect does
  // nothing even if the removal fails. The failure goes to the log.
  auto step = logFailure("Linux Kill Switch legacy disarm error", kKillSwitchOperationsCategory);
  co_await platform::logged(std::move(step), _disarmLegacyRules());
}

platform::Task<void> LinuxKillSwitchOperations::_disarmLegacyRules() {
  if (hooks_.ensureEngine) co_await hooks_.ensureEngine();
  // Rules can only exist where this program installed its helper; without
  // it there is nothing to remove and no one to ask.
  if (system_->isExecutable(LinuxKillSwitchHelperArgs::kInstalledHelperPath)) {
    co_await _applyLinuxKillSwitch(false, std::nullopt);
  } else {
    AppLogger::info(std::string("Linux KS: helper not installed at ") + LinuxKillSwitchHelperArgs::kInstalledHelperPath +
                        "; no kill-switch rules to remove",
                    kKillSwitchOperationsCategory);
  }
}

// Nothing happens when a disconnect begins; the rules are handled in killSwitchOnDisconnectEnd.
platform::Task<void> LinuxKillSwitchOperations::killSwitchOnDisconnectBegin() { co_return; }

platform::Task<void> LinuxKillSwitchOperations::killSwitchOnDisconnectEnd() {
  // Either the flag or the stored preference is enough here, and false states that the connection
  // is down, so it need not be asked for.
  if (state_->armed || preferenceOn()) co_await _applyLinuxKillSwitch(true, false);
}

platform::Task<void> LinuxKillSwitchOperations::reconcileKillSwitchOnConnect() {
  // Only the armed flag counts on connect; a preference without it changes nothing.
  if (!state_->armed) co_return;
  auto step = logFailureInline("Linux KS reconcile on connect failed: ", kKillSwitchOperationsCategory);
  co_await platform::logged(std::move(step), _reconcileWhileConnected());
}

platform::Task<void> LinuxKillSwitchOperations::_reconcileWhileConnected() {
  if (hooks_.ensureEngine) co_await hooks_.ensureEngine();
  // Asked again after the engine is up, because the connection may have ended in the meantime and
  // rules for a connected state would then be wrong.
  const bool connected = co_await isConnected();
  if (connected) {
    co_await applier().refreshAllowlistCaches();
    co_await _applyLinuxKillSwitch(true, true);
    AppLogger::info("Linux kill switch reconciled on connect", kKillSwitchOperationsCategory);
  }
}

// The armed flag is left alone: this is a pause, and _rearmKillSwitchWhileDisconnected decides
// afterwards whether the rules come back.
platform::Task<void> LinuxKillSwitchOperations::_liftKillSwitchForReconnectPrep() {
  AppLogger::info("Linux KS: lifting rules for reconnect prep", kKillSwitchOperationsCategory);
  co_await _applyLinuxKillSwitch(false, std::nullopt);
}

platform::Task<void> LinuxKillSwitchOperations::_rearmKillSwitchWhileDisconnected() {
  // Read once before the await, so the test and the later assignment use the same answer.
  const bool preference = preferenceOn();
  if (!preference && !isKillSwitchActive()) {
    state_->armed = false;
    co_return;
  }
  co_await _applyLinuxKillSwitch(true, false);
  // If the rules were applied only because the switch was active, without the preference, the flag
  // keeps its earlier value.
  if (preference) state_->armed = true;
}

platform::Task<std::vector<std::string>> LinuxKillSwitchOperations::_resolveHandshakeHosts(
    std::vector<std::string> hosts) {
  std::vector<std::string> out;
  // Drops duplicates and keeps the order of first appearance, so the addresses of the first host
  // stay in front.
  auto add = [&out](const std::string& a) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  for (const auto& raw : hosts) {
    const std::string host = trim(raw);
    if (host.empty()) continue;
    if (LinuxKillSwitchScripts::isIpLiteral(host)) {
      add(host);
      continue;
    }
    // One failed lookup is logged and skipped, so the other hosts still count; if all of them fail
    // the result is empty.
    auto found = co_await platform::attempt(system_->lookupHost(host));
    if (!found) {
      const auto log = warnFailureInline("Linux KS: DNS lookup failed for " + host + ": ", kKillSwitchOperationsCategory);
      log(found.error());
      continue;
    }
    for (const auto& a : found.value()) add(a);
  }
  co_return out;
}

// A cached port wins, then the selected one, then the hints. Hints {1194, 443} with "tcp" give
// 443, and {8080, 443} with "udp" give 8080, the first, as 1194 is not among them. Without hints
// "tcp" gives 443 and anything else, an empty protocol included, 1194.
int LinuxKillSwitchOperations::chooseHandshakePort(const std::optional<int>& cached, const std::optional<int>& selected,
                                                   const std::vector<int>& hintPorts, const std::string& protocol) {
  if (cached) return *cached;
  if (selected) return *selected;
  auto has = [&](int p) { return std::find(hintPorts.begin(), hintPorts.end(), p) != hintPorts.end(); };
  if (!hintPorts.empty()) {
    if (protocol == "tcp" && has(443)) return 443;
    if (protocol != "tcp" && has(1194)) return 1194;
    return hintPorts.front();
  }
  return protocol == "tcp" ? 443 : 1194;
}

platform::Task<std::string> LinuxKillSwitchOperations::prepareArmedConnect(
    std::string config, std::optional<LinuxKillSwitchServerInfo> server) {
  // Must come before the lookups below, which the rules could otherwise block.
  co_await _liftKillSwitchForReconnectPrep();

  const auto hints = OpenVpnConfigUtils::parseEndpointHints(config);
  std::vector<std::string> hosts;
  if (server) {
    auto ip = trim(server->ipAddress.value_or(""));
    auto name = trim(server->hostname.value_or(""));
    if (!ip.empty())
      hosts.push_back(ip);
    else if (!name.empty())
      hosts.push_back(name);
  }
  // The server's own address, or its name when it has no address, stays ahead of the hosts from
  // the config.
  hosts.insert(hosts.end(), hints.hosts.begin(), hints.hosts.end());

  std::optional<std::string> protocol = state_->handshakeProto;
  if (!protocol && server) protocol = server->protocol;
  if (!protocol) protocol = hints.protocol;
  // chooseHandshakePort compares with a lower-case "tcp"; an unchanged "TCP" would be given the
  // port for the other protocols.
  if (protocol) protocol = lower(*protocol);

  std::vector<std::string> addresses;
  // Cached addresses save the lookup. An empty cached list counts as none, so after a failed
  // attempt the next call resolves the names again.
  if (state_->handshakeIps && !state_->handshakeIps->empty())
    addresses = *state_->handshakeIps;
  else if (!hosts.empty())
    addresses = co_await _resolveHandshakeHosts(hosts);

  const std::optional<int> selectedPort = server ? server->port : std::nullopt;
  const int port = chooseHandshakePort(state_->handshakePort, selectedPort, hints.ports, protocol.value_or(""));
  AppLogger::info("Linux KS startVpn: handshake discovery hosts=" + text::join(hosts) + " -> ips=" + text::join(addresses) +
                      ", portsHint=" + text::joinInts(hints.ports) +
                      ", selectedPort=" + (selectedPort ? std::to_string(*selectedPort) : "null") +
                      ", chosenPort=" + std::to_string(port) + ", proto=" + protocol.value_or("null"),
                  kKillSwitchOperationsCategory);

  co_await applier().refreshAllowlistCaches();

  // Without addresses there is nothing to put in place of the host names, and the config goes back
  // as it came.
  std::string result = addresses.empty()
                           ? config
                           : OpenVpnConfigUtils::rewriteConfigWithResolvedIps(config, addresses, protocol, port);
  if (result == config) {
    AppLogger::info("Linux KS startVpn: config unchanged", kKillSwitchOperationsCategory);
  } else {
    AppLogger::info("Linux KS startVpn: config rewritten (length " + std::to_string(config.size()) + " -> " +
                        std::to_string(result.size()) + ")",
                    kKillSwitchOperationsCategory);
    // Never the profile's text: it carries keys and may carry credentials.
  }

  // Stored before the rules are applied again, because the applier shares this state and the rules
  // need the server's address and port to let the handshake through. The next call also starts
  // from these values.
  state_->handshakeIps = addresses;
  state_->handshakePort = port;
  state_->handshakeProto = protocol;
  AppLogger::info("Linux KS startVpn: cached handshake context ips=" + text::join(addresses) +
                      ", port=" + std::to_string(port) + ", proto=" + protocol.value_or("null"),
                  kKillSwitchOperationsCategory);
  AppLogger::info("Linux KS startVpn: re-applying rules with handshake allowances", kKillSwitchOperationsCategory);
  // Not a reason to stop: the rules are still applied again and the config is returned, so that a
  // failed lookup does not leave them lifted.
  if (!hosts.empty() && addresses.empty())
    AppLogger::error("Linux KS startVpn: no handshake IPs resolved \xE2\x80\x94 reconnect may fail", kKillSwitchOperationsCategory);

  co_await _rearmKillSwitchWhileDisconnected();
  co_return result;
}

}  // namespace nelvo
