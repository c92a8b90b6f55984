/*
 * Classifies output lines by text tests run in a fixed order, where a match that ends or excuses
 * the line returns at once. Both handlers share failureStep, which resets the counters, reports
 * the state, cleans up and then reports the error. Standard error has the wider set of failure
 * groups, and problems that openvpn gets over by itself are merely logged. The handler stores
 * nothing but its callbacks: connection state and remote count are asked for when a decision needs
 * them.
 */
#include "core/services/openvpn/vexa_openvpn_stream_handler.h"

#include <array>
#include <string_view>

#include "core/services/openvpn/vexa_openvpn_log_parser.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

constexpr std::string_view kStreamHandlerSource = "VexaOpenVpnStreamHandler";

void traceStreamHandler(const std::string& message) { VexaOpenVpnTrace::trace(kStreamHandlerSource, message); }

using text::contains;
using text::containsAny;

// Checked as one group on standard error. The entries shared with kPerRemotePatterns can be
// survived while other remotes are listed; the rest end the attempt.
constexpr std::array<std::string_view, 22> kNetworkPatterns = {
    "RESOLVE: Cannot resolve host address",
    "Connection timed out",
    "Connection refused",
    "Network is unreachable",
    "No route to host",
    "ECONNRESET",
    "EHOSTUNREACH",
    "ENETUNREACH",
    "Packet filter blocked",
    "Windows Firewall blocked",
    "Antivirus software interference",
    "Security software blocked connection",
    "Access denied by security policy",
    "Firewall rule blocked",
    "Connection blocked by firewall",
    "Route addition failed",
    "Cannot set IP address",
    "IP address conflict",
    "DHCP assignment failed",
    "DNS configuration failed",
    "Network interface not found",
    "Interface configuration failed",
};

// Failures to reach one particular remote. openvpn itself goes on with the
// next remote of the profile, so they end nothing while another one is listed.
constexpr std::array<std::string_view, 9> kPerRemotePatterns = {
    "RESOLVE: Cannot resolve host address",
    "Cannot resolve host address",
    "Connection timed out",
    "Connection refused",
    "Network is unreachable",
    "No route to host",
    "ECONNRESET",
    "EHOSTUNREACH",
    "ENETUNREACH",
};

// Local failures (firewall, routes, addresses) concern every remote alike.
constexpr std::array<std::string_view, 14> kLocalNetworkPatterns = {
    "Packet filter blocked",
    "Windows Firewall blocked",
    "Antivirus software interference",
    "Security software blocked connection",
    "Access denied by security policy",
    "Firewall rule blocked",
    "Connection blocked by firewall",
    "Route addition failed",
    "Cannot set IP address",
    "IP address conflict",
    "DHCP assignment failed",
    "DNS configuration failed",
    "Network interface not found",
    "Interface configuration failed",
};

// These end the attempt however many remotes the profile lists.
constexpr std::array<std::string_view, 5> kPortPatterns = {
    "UDP: Cannot bind to local port", "TCP: Cannot bind to local port", "Port already in use",
    "Permission denied (bind)",       "Protocol not supported",
};

// Whichever entry matches, the user gets the one text kConfigInvalidText; the line itself goes to
// the trace.
constexpr std::array<std::string_view, 6> kProfilePatterns = {
    "Options error: Unrecognized option",  "Options error: --ca fails with",
    "Options error: --cert fails with",    "Options error: --key fails with",
    "Cannot open configuration file",      "Parse error in configuration file",
};

}  // namespace

VexaOpenVpnStreamHandler::VexaOpenVpnStreamHandler(VexaOpenVpnStreamHandlerCallbacks callbacks)
    : cb_(std::move(callbacks)) {}

std::string VexaOpenVpnStreamHandler::state() const { return cb_.currentState ? cb_.currentState() : "connecting"; }

int VexaOpenVpnStreamHandler::remotes() const { return cb_.remoteCount ? cb_.remoteCount() : 1; }

// Calls no callback, so the state, the counters and the running attempt stay as they are.
void VexaOpenVpnStreamHandler::logSurvived(const std::string& line, const char* why) {
  traceStreamHandler(std::string("Survivable line (") + why + "): " + line);
  AppLogger::warning(std::string("OpenVPN reported a problem it recovers from (") + why + "); the attempt continues: " +
                         line,
                     "vpn");
}

// The first match wins, and lines without a text of their own get the general one at the end:
// "Packet filter blocked" is caught by "blocked", while "Connection timed out" falls through to
// the last return.
std::string VexaOpenVpnStreamHandler::networkErrorText(const std::string& line) {
  if (contains(line, "RESOLVE: Cannot resolve host address"))
    return "Cannot connect to VPN server. Please check your internet connection.";
  if (contains(line, "Connection refused")) return "VPN server refused connection. Server may be down or overloaded.";
  if (contains(line, "Firewall") || contains(line, "blocked") || contains(line, "Security software"))
    return "Connection blocked by firewall or security software. Please check your firewall settings.";
  if (contains(line, "Route addition failed") || contains(line, "Interface configuration failed"))
    return "Network interface configuration failed. Please try running as administrator.";
  if (contains(line, "IP address conflict") || contains(line, "DHCP assignment failed"))
    return "Network configuration conflict detected. Please check your network settings.";
  return "Network connectivity issue detected";
}

// A line that says just "UDP: Cannot bind to local port" names no cause and gets the general text.
std::string VexaOpenVpnStreamHandler::portErrorText(const std::string& line) {
  if (contains(line, "Port already in use")) return "VPN port is already in use. Please close other VPN applications and try again.";
  if (contains(line, "Permission denied")) return "Insufficient permissions to bind port. Please run as administrator.";
  if (contains(line, "Protocol not supported")) return "VPN protocol not supported. Please check your configuration.";
  return "Port binding error detected";
}

// The common end of a failed attempt. "disconnected" is reported before the clean-up is awaited,
// so the state does not lag behind a slow clean-up; the error text comes last, when the clean-up
// is over.
platform::Task<void> VexaOpenVpnStreamHandler::failureStep(std::string errorText) {
  if (cb_.resetCounters) cb_.resetCounters();
  if (cb_.updateState) cb_.updateState("disconnected");
  if (cb_.cleanUp) {
    try {
      // An exception is caught and traced here; otherwise it would skip the error report below and
      // leave through the handler.
      co_await cb_.cleanUp();
    } catch (const std::exception& e) {
      traceStreamHandler(std::string("Clean-up failed: ") + e.what());
    } catch (...) {
      traceStreamHandler("Clean-up failed");
    }
  }
  // An empty text ends the attempt without a message, as for the adapter failure on standard
  // output, where a recovery follows.
  if (!errorText.empty() && cb_.reportError) cb_.reportError(errorText);
}

// The line is taken by value because the coroutine then owns a copy that stays valid across the
// awaited clean-up. Failures are tested first and return; what remains is treated as progress.
platform::Task<void> VexaOpenVpnStreamHandler::handleStdout(std::string line) {
  traceStreamHandler("STDOUT: " + line);
  // Trace only: the line goes on through the tests below, since it may also be a failure or a
  // progress line.
  if (VexaOpenVpnLogParser::isTapRelatedLine(line)) traceStreamHandler("Adapter-related output: " + line);

  // Tested before the adapter failures, so a line that matches both is reported as a busy device
  // and starts no adapter recovery.
  if (VexaOpenVpnLogParser::isTunnelDeviceBusy(line)) {
    traceStreamHandler("Tunnel device held by another process");
    co_await failureStep(kDeviceBusyText);
    co_return;
  }
  if (VexaOpenVpnLogParser::_matchesStdoutTapFailure(line)) {
    traceStreamHandler("Adapter failure on standard output: " + line);
    // Awaited before the recovery is started, so the recovery does not run alongside the clean-up.
    co_await failureStep("");
    // Spawned, not awaited: the handler returns without waiting for the recovery to finish.
    if (cb_.adapterRecovery) platform::spawn(cb_.adapterRecovery(line));
    co_return;
  }
  if (VexaOpenVpnLogParser::isAuthFailure(line)) {
    traceStreamHandler("Authentication failure on standard output");
    co_await failureStep(kAuthFailedText);
    co_return;
  }
  // Returns before the stage tests, so this warning changes neither the state nor the attempt.
  if (VexaOpenVpnLogParser::isRouteExistsWarning(line)) {
    traceStreamHandler("Route already exists (normal)");
    co_return;
  }
  // At most one branch is taken per line. The first reports a state; the others just leave a stage
  // in the trace.
  if (VexaOpenVpnLogParser::isConnectingProgress(line)) {
    if (cb_.updateState) cb_.updateState("connecting");
  } else if (contains(line, "TCP connection established") || contains(line, "UDP link local (bound)") ||
             contains(line, "UDP link remote")) {
    traceStreamHandler("Stage: connection established");
  } else if (contains(line, "TLS: Initial packet from") || contains(line, "Control Channel: TLSv1") ||
             contains(line, "TLS handshake")) {
    traceStreamHandler("Stage: handshake started");
  } else if (contains(line, "Control Channel: TLSv1.3") || contains(line, "TLS handshake successful")) {
    traceStreamHandler("Stage: handshake done");
  } else if (contains(line, "PUSH: Received control message") || contains(line, "PUSH_REPLY") || contains(line, "OPTIONS IMPORT")) {
    traceStreamHandler("Stage: server configuration received");
  } else if (contains(line, "Notified TAP-Windows driver") || contains(line, "TAP-Windows") || contains(line, "TUN/TAP device") ||
             contains(line, "do_ifconfig") || contains(line, "Successful ARP Flush")) {
    traceStreamHandler("Stage: interface being configured");
  }
  // Stands outside the chain above, so a line already taken as a stage is still tested here. The
  // state is reported before tracking starts, and must stay so for a tracker that asks for the
  // state on its first update.
  if (VexaOpenVpnLogParser::isConnectionEstablished(line)) {
    if (cb_.updateState) cb_.updateState("connected");
    if (cb_.startUsageTracking) cb_.startUsageTracking();
    traceStreamHandler("Usage tracking started");
  }
}

// The order decides which text the user sees when a line fits several groups: device, adapter and
// credentials come before the broad network patterns. A line that fits no group is traced and
// changes nothing.
platform::Task<void> VexaOpenVpnStreamHandler::handleStderr(std::string line) {
  traceStreamHandler("STDERR: " + line);

  // Success is tested first here and returns, whereas standard output tests it last, so a line
  // that reports the tunnel up is not searched for failure patterns.
  if (VexaOpenVpnLogParser::isConnectionEstablished(line)) {
    if (cb_.updateState) cb_.updateState("connected");
    if (cb_.startUsageTracking) cb_.startUsageTracking();
    traceStreamHandler("Usage tracking started");
    co_return;
  }
  if (VexaOpenVpnLogParser::isTunnelDeviceBusy(line)) {
    // Another program's tunnel: this attempt ends, that tunnel stays.
    traceStreamHandler("Tunnel device held by another process");
    co_await failureStep(kDeviceBusyText);
    co_return;
  }
  if (VexaOpenVpnLogParser::isTapRelatedLine(line)) traceStreamHandler("Adapter-related output: " + line);

  if (VexaOpenVpnLogParser::_matchesStderrTapFailure(line)) {
    traceStreamHandler("Adapter failure on standard error: " + line);
    // An unset adapterMonitoringEnabled counts as enabled. When it returns false the health check
    // is left out, but the attempt still ends.
    if (!cb_.adapterMonitoringEnabled || cb_.adapterMonitoringEnabled()) {
      traceStreamHandler("Starting adapter health check");
      // Started before the clean-up and not waited for. Unlike on standard output, the user is
      // also given the adapter error text.
      if (cb_.adapterHealthCheck) platform::spawn(cb_.adapterHealthCheck());
    }
    co_await failureStep(kTapAdapterErrorText);
    co_return;
  }
  if (VexaOpenVpnLogParser::isAuthFailureStderr(line)) {
    traceStreamHandler("Authentication failure on standard error");
    co_await failureStep(kAuthFailedText);
    co_return;
  }
  if (containsAny(line, kNetworkPatterns)) {
    // Survival needs all three conditions. With 3 remotes, "Connection refused" is logged and the
    // attempt goes on; with 1 the same line ends it. "Route addition failed" ends it in both
    // cases.
    if (remotes() > 1 && containsAny(line, kPerRemotePatterns) && !containsAny(line, kLocalNetworkPatterns)) {
      logSurvived(line, "another remote remains");
      co_return;
    }
    traceStreamHandler("Network failure: " + line);
    co_await failureStep(networkErrorText(line));
    co_return;
  }
  // Reached by lines that match nothing in kNetworkPatterns; they leave the state alone.
  if (contains(line, "ERROR: route addition failed") || contains(line, "ERROR: Windows route add command failed")) {
    traceStreamHandler("Route addition failed; routing may be affected but the connection can still work");
    co_return;
  }
  // Returns before the TLS and port tests, so a reset that also mentions "TLS Error" does not end
  // the attempt.
  if (contains(line, "Connection reset")) {
    traceStreamHandler("Connection reset; may be temporary");
    co_return;
  }
  if (contains(line, "TLS Error") || contains(line, "TLS handshake failed")) {
    // Both parts must hold. Once the state is "connected", or when the parser does not class the
    // line as a negotiation failure, the line is logged and openvpn is left running.
    if (VexaOpenVpnLogParser::isTlsNegotiationFailure(line) && state() == "connecting") {
      traceStreamHandler("TLS negotiation failed during start");
      co_await failureStep(kTlsFailedText);
    } else {
      logSurvived(line, "openvpn continues after this TLS error");
    }
    co_return;
  }
  if (containsAny(line, kPortPatterns)) {
    traceStreamHandler("Port or protocol failure: " + line);
    co_await failureStep(portErrorText(line));
    co_return;
  }
  // The two cipher words are searched separately, so text between them, such as the cipher's name,
  // does not prevent a match.
  if (containsAny(line, kProfilePatterns) || (contains(line, "Cipher") && contains(line, "not supported"))) {
    traceStreamHandler("Profile failure: " + line);
    co_await failureStep(kConfigInvalidText);
    co_return;
  }
  // Reached when the "RESOLVE: " prefix is absent, since kNetworkPatterns holds just the prefixed
  // form. The remote rule is the same, but the attempt ends with kDnsFailedText.
  if (contains(line, "Cannot resolve host address")) {
    if (remotes() > 1) {
      logSurvived(line, "another remote remains");
      co_return;
    }
    traceStreamHandler("DNS failure: " + line);
    co_await failureStep(kDnsFailedText);
    co_return;
  }
}

}  // namespace nelvo
