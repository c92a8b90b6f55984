// What single lines of openvpn's output mean to the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_log_parser.h"
#include "core/services/openvpn/vexa_openvpn_stream_handler.h"
#include "platform/async/run.h"
#include "platform/async/task.h"

namespace nelvo {
namespace {

// Stands in for the engine and writes each callback it receives into one list. Because all
// callbacks share that list, comparing it checks their order as well as their presence.
struct Recorder {
  std::vector<std::string> events;
  std::string state = "connecting";
  int remotes = 1;

  // Has no work of its own, so the entry pushed before it is the whole effect of a faked
  // asynchronous callback.
  static platform::Task<void> done() { co_return; }

  // The callbacks hold a pointer to this recorder, so it must stay in place and outlive the
  // handler it returns.
  VexaOpenVpnStreamHandler handler() {
    VexaOpenVpnStreamHandlerCallbacks cb;
    // Only records the change and leaves the state member alone, so a handler that asks for the
    // current state goes on seeing the value the case set.
    cb.updateState = [this](const std::string& s) { events.push_back("state:" + s); };
    cb.resetCounters = [this] { events.push_back("reset"); };
    // The entry is written when the callback is called, not when its task is awaited, so the list
    // shows call order.
    cb.cleanUp = [this] {
      events.push_back("cleanup");
      return done();
    };
    cb.startUsageTracking = [this] { events.push_back("usage"); };
    cb.reportError = [this](const std::string& t) { events.push_back("error:" + t); };
    cb.adapterRecovery = [this](std::string line) {
      events.push_back("recovery:" + line);
      return done();
    };
    cb.adapterHealthCheck = [this] {
      events.push_back("health");
      return done();
    };
    cb.adapterMonitoringEnabled = [] { return true; };
    cb.currentState = [this] { return state; };
    cb.remoteCount = [this] { return remotes; };
    return VexaOpenVpnStreamHandler(std::move(cb));
  }
};

// The start of every failure that ends an attempt, in this order: counters reset, state set to
// disconnected, then clean-up.
const std::vector<std::string> kFail = {"reset", "state:disconnected", "cleanup"};

// Puts the error text last, so a case built with it also requires that the user hears of the
// failure only after clean-up was called. It works on a copy, which leaves kFail intact for the
// next case.
std::vector<std::string> failWith(const std::string& text) {
  auto v = kFail;
  v.push_back("error:" + text);
  return v;
}

// The defaults describe a first attempt with a single remote, where a network failure leaves
// nothing else to try. Cases name a state or a remote count only when the outcome depends on it.
struct LineCase {
  std::string line;
  std::vector<std::string> events;
  std::string state = "connecting";
  int remotes = 1;
};

// Each line gets a fresh recorder and handler, so nothing carries over from one case to the next
// and rows can be added or moved freely. An empty expected list means that the line must cause no
// callback that is recorded.
void runCases(const std::vector<LineCase>& cases, bool stdoutStream) {
  for (const auto& c : cases) {
    SCOPED_TRACE((stdoutStream ? "stdout: " : "stderr: ") + c.line + " (state " + c.state + ", remotes " +
                 std::to_string(c.remotes) + ")");
    Recorder r;
    r.state = c.state;
    r.remotes = c.remotes;
    auto h = r.handler();
    platform::runTask(stdoutStream ? h.handleStdout(c.line) : h.handleStderr(c.line));
    EXPECT_EQ(r.events, c.events);
  }
}

// One line can match several rules: the "Attempting to establish" line that also holds the
// completion text gives connecting, then connected. The route line holds the same completion text
// yet must give nothing. A missing TUN device ends in adapter recovery with the full line instead
// of an error text, while a busy device ends in an error. A refused password ends the run even
// when connected.
TEST(OpenVpnStreamHandler, StandardOutputRules) {
  const std::string tun = "ERROR: Cannot open TUN/TAP dev /dev/net/tun: No such file or directory (errno=2)";
  auto tunEvents = kFail;
  tunEvents.push_back("recovery:" + tun);
  runCases(
      {
          {"Attempting to establish TCP connection with [AF_INET]10.0.0.1:443", {"state:connecting"}},
          {"Attempting to establish ... Initialization Sequence Completed",
           {"state:connecting", "state:connected", "usage"}},
          {"Initialization Sequence Completed", {"state:connected", "usage"}},
          {"Route addition via ipapi [x] failed because route exists; Initialization Sequence Completed", {}},
          {"AUTH: Received control message: AUTH_FAILED", failWith(VexaOpenVpnStreamHandler::kAuthFailedText)},
          {"AUTH: Received control message: AUTH_FAILED", failWith(VexaOpenVpnStreamHandler::kAuthFailedText),
           "connected"},
          {tun, tunEvents},
          {"ERROR: Cannot ioctl TUNSETIFF nelvo0: Device or resource busy (errno=16)",
           failWith(VexaOpenVpnStreamHandler::kDeviceBusyText)},
          {"TLS: Initial packet from [AF_INET]10.0.0.1:1194", {}},
          {"PUSH: Received control message: 'PUSH_REPLY,route 10.0.0.0'", {}},
          // Standard output has no network rules: only standard error does.
          {"read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)", {}},
      },
      true);
}

// Small differences in wording choose the outcome here. "Cannot resolve host address" gives the
// connection text when "RESOLVE:" stands before it and the DNS text when it does not. "ECONNRESET"
// ends the attempt, but "Connection reset, restarting [0]" does not, and neither does a failed
// route addition. "Cipher BF-CBC not supported" counts as a bad configuration and "Protocol not
// supported" as a protocol problem, while lines that merely name a negotiated cipher pass without
// effect.
TEST(OpenVpnStreamHandler, StandardErrorRules) {
  using H = VexaOpenVpnStreamHandler;
  // The health check comes before the usual failure steps, giving health, reset,
  // state:disconnected, cleanup and then the error.
  auto tap = std::vector<std::string>{"health"};
  for (const auto& e : failWith(H::kTapAdapterErrorText)) tap.push_back(e);
  runCases(
      {
          {"Initialization Sequence Completed", {"state:connected", "usage"}},
          {"Cannot ioctl TUNSETIFF nelvo0: Operation not permitted (errno=1)", tap},
          // Another program's tunnel holds the device: no adapter check, no permission advice.
          {"ERROR: Cannot ioctl TUNSETIFF nelvo0: Device or resource busy (errno=16)", failWith(H::kDeviceBusyText)},
          // The adapter list's "Access denied" is tested before the network rules.
          {"Access denied by security policy", tap},
          {"AUTH_FAILED", failWith(H::kAuthFailedText)},
          {"RESOLVE: Cannot resolve host address: vpn.example.com:1194 (Name or service not known)",
           failWith("Cannot connect to VPN server. Please check your internet connection.")},
          {"TCP: connect to [AF_INET]10.0.0.1:443 failed: Connection refused",
           failWith("VPN server refused connection. Server may be down or overloaded.")},
          {"read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)",
           failWith("VPN server refused connection. Server may be down or overloaded.")},
          {"Firewall rule blocked",
           failWith("Connection blocked by firewall or security software. Please check your firewall settings.")},
          {"Interface configuration failed",
           failWith("Network interface configuration failed. Please try running as administrator.")},
          {"DHCP assignment failed",
           failWith("Network configuration conflict detected. Please check your network settings.")},
          {"Connection timed out", failWith("Network connectivity issue detected")},
          {"ECONNRESET", failWith("Network connectivity issue detected")},
          {"ERROR: route addition failed", {}},
          {"Connection reset, restarting [0]", {}},
          {"TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network connectivity)",
           failWith(H::kTlsFailedText)},
          {"TLS Error: TLS handshake failed", failWith(H::kTlsFailedText)},
          {"UDP: Cannot bind to local port", failWith("Port binding error detected")},
          {"Port already in use",
           failWith("VPN port is already in use. Please close other VPN applications and try again.")},
          {"Permission denied (bind)",
           failWith("Insufficient permissions to bind port. Please run as administrator.")},
          {"Protocol not supported", failWith("VPN protocol not supported. Please check your configuration.")},
          {"Options error: Unrecognized option or missing or extra parameter(s) in x.ovpn:3: foo (2.6.14)",
           failWith(H::kConfigInvalidText)},
          {"Options error: --ca fails with 'ca.crt': No such file or directory", failWith(H::kConfigInvalidText)},
          {"Cipher BF-CBC not supported", failWith(H::kConfigInvalidText)},
          {"Cipher negotiation: AES-256-GCM", {}},
          {"Cannot resolve host address: vpn.example.com", failWith(H::kDnsFailedText)},
          {"Data Channel: using negotiated cipher 'AES-256-GCM'", {}},
      },
      false);
}

// Lines that openvpn survives do not end the attempt.
TEST(OpenVpnStreamHandler, SurvivableLinesAreOnlyLogged) {
  using H = VexaOpenVpnStreamHandler;
  // Several lines repeat ones that are fatal in the standard error table, with only the state or
  // the remote count changed. The refused UDP read fails the attempt with one remote and does
  // nothing with two. The last two rows are the counterpart: they fail even though another remote
  // remains.
  runCases(
      {
          {"TLS Error: cannot locate HMAC in incoming packet from [AF_INET]10.0.0.9:1194", {}},
          {"TLS Error: local/remote TLS keys are out of sync: [AF_INET]10.0.0.1:1194", {}},
          // Renegotiation trouble after the tunnel is up: openvpn restarts by itself.
          {"TLS Error: TLS key negotiation failed to occur within 60 seconds", {}, "connected"},
          // Another remote remains: openvpn moves on to it.
          {"read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)", {}, "connecting", 2},
          {"TCP: connect to [AF_INET]10.0.0.1:443 failed: Connection timed out", {}, "connecting", 3},
          {"RESOLVE: Cannot resolve host address: a.example:1194", {}, "connecting", 2},
          {"Cannot resolve host address: a.example", {}, "connecting", 2},
          // A local failure concerns every remote alike.
          {"Firewall rule blocked",
           failWith("Connection blocked by firewall or security software. Please check your firewall settings."),
           "connecting", 2},
          // Terminal lines stay terminal with several remotes.
          {"AUTH_FAILED", failWith(H::kAuthFailedText), "connecting", 2},
      },
      false);
}

}  // namespace
}  // namespace nelvo
