/*
 * Talks to openvpn over its management socket. connect() retries until the socket opens, stores
 * the credentials and starts the reader. From then on each received line goes to handleLine(),
 * which picks a reaction by the line's prefix and answers through _send(). The socket, the
 * credentials and the byte-count flags are shared by these methods and cleared together when
 * either side ends the connection. Callbacks have to be set before connect(), because lines can
 * arrive as soon as the reader runs.
 */
#include "core/services/openvpn/vexa_openvpn_management_client.h"

#include <glib.h>

#include <charconv>
#include <string_view>

#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/utils/app_logger.h"
#include "platform/async/delay.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

void traceManagementClient(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnManagementClient", m); }

using text::trimView;
using text::parseInt64;

// Replaces invalid bytes, so a damaged line can still be matched and traced as text. GLib
// allocates the repaired string, so it is copied and then released with g_free.
std::string validUtf8(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace

VexaOpenVpnManagementClient::VexaOpenVpnManagementClient(
    std::function<void(std::int64_t, std::int64_t)> byteCountCallback)
    : byteCountCallback_(std::move(byteCountCallback)) {}

// connect() tests whether its weak pointer has expired, which happens when alive_ is destroyed
// with the client.
VexaOpenVpnManagementClient::~VexaOpenVpnManagementClient() { *alive_ = false; }

// The value a"b\c becomes "a\"b\\c" with the outer quotes included, so openvpn reads it as one
// argument even when it holds spaces.
std::string VexaOpenVpnManagementClient::quote(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

platform::Task<bool> VexaOpenVpnManagementClient::connect(
    std::string socketPath, std::optional<VexaOpenVpnManagementCredentials> credentials, platform::CancelToken cancel) {
  // Drops the socket and credentials of an earlier run, so two readers never feed handleLine() at
  // once.
  co_await disconnect();
  // The client may be destroyed during any wait below. Until the socket is found, the loop works
  // on locals and returns as soon as this pointer has expired.
  std::weak_ptr<bool> alive = alive_;
  auto& clock = platform::Clock::current();
  const auto deadline = clock.monotonicNow() + kConnectDeadline;
  std::unique_ptr<platform::LineSocket> socket;
  while (!cancel.isCancelled() && platform::Clock::current().monotonicNow() < deadline) {
    try {
      socket = co_await platform::LineSocket::connectUnix(socketPath, platform::Millis(1000));
    } catch (const std::exception&) {
      socket.reset();
    }
    if (alive.expired()) co_return false;
    if (socket || cancel.isCancelled()) break;
    try {
      // openvpn opens the socket a few milliseconds after it starts: look
      // again quickly at first, then every 200 ms.
      const bool early = platform::Clock::current().monotonicNow() - (deadline - kConnectDeadline) < kRetryInterval;
      // deadline minus kConnectDeadline is the starting time, so early compares the time elapsed
      // so far with 200 ms. After 150 ms the next wait is 2 ms, after 200 ms it is 200 ms.
      co_await platform::delay(early ? kFastRetryInterval : kRetryInterval, cancel);
    } catch (...) {
      break;
    }
    if (alive.expired()) co_return false;
  }
  // A cancel that arrives together with a successful connect still counts as a cancel: the local
  // socket is dropped and never becomes socket_.
  if (!socket || cancel.isCancelled()) {
    if (!cancel.isCancelled()) traceManagementClient("Management socket connect timed out on " + socketPath);
    co_return false;
  }
  socket_ = std::move(socket);
  // The credentials must be in place before the reader starts, since the prompt for them may be
  // among the first lines.
  credentials_ = std::move(credentials);
  credentialsSent_ = false;
  socket_->start([this](const std::string& line) { handleLine(line); }, [this] { onSocketClosed(); });
  traceManagementClient("Connected to OpenVPN management on " + socketPath);
  _send("state on");
  enableByteCount(true);
  co_return true;
}

// State is cleared before onClosed runs, so that callback already sees isConnected() as false.
void VexaOpenVpnManagementClient::onSocketClosed() {
  traceManagementClient("Management socket closed by openvpn");
  byteCountEnabled_ = false;
  lastByteCountRequest_.reset();
  credentials_.reset();
  // The socket may be destroyed from its own callback.
  socket_.reset();
  if (callbacks_.onClosed) callbacks_.onClosed();
}

platform::Task<void> VexaOpenVpnManagementClient::disconnect() {
  byteCountEnabled_ = false;
  lastByteCountRequest_.reset();
  credentials_.reset();
  credentialsSent_ = false;
  if (socket_) {
    try {
      socket_->close();
    } catch (...) {
      // The socket is being dropped; a close error changes nothing.
    }
    socket_.reset();
  }
  co_return;
}

// An unforced request within 3000 ms of the last one is dropped: after one at 10000, a call at
// 12500 does nothing and one at 13000 sends again. The flag and time are set even when _send() has
// no socket to write to.
void VexaOpenVpnManagementClient::enableByteCount(bool force) {
  const auto now = platform::Clock::current().monotonicNow();
  if (!force && byteCountEnabled_ && lastByteCountRequest_ && now - *lastByteCountRequest_ < kByteCountThrottle) return;
  byteCountEnabled_ = true;
  lastByteCountRequest_ = now;
  _send("bytecount " + std::to_string(kByteCountInterval));
}

// The test sender wins over the socket, and without either the command is silently dropped. A
// failed write traces only the command's first word, such as "bytecount", or a fixed text when
// secret is set.
void VexaOpenVpnManagementClient::_send(const std::string& command, bool secret) {
  if (testSender_) {
    testSender_(command);
    return;
  }
  if (!socket_) return;
  // writeLine refuses a command holding a line break, so a value can never
  // smuggle a second command.
  if (!socket_->writeLine(command))
    traceManagementClient(std::string("Failed to send management command: ") +
          (secret ? "credential answer" : command.substr(0, command.find(' '))));
}

// The views below point into text, so it has to live until the end of the call. The first matching
// prefix decides, and a line that matches none is ignored.
void VexaOpenVpnManagementClient::handleLine(std::string raw) {
  const std::string text = validUtf8(raw);
  std::string_view line = trimView(text);
  if (line.empty()) return;

  if (line.starts_with(">BYTECOUNT:")) {
    std::string_view rest = line.substr(11);
    auto comma = rest.find(',');
    // For ">BYTECOUNT:1200,3400" the rest is "1200,3400" and the comma is at 4, giving in=1200 and
    // out=3400. A missing comma or an unreadable number drops the line, so the callback gets both
    // counts or nothing.
    if (comma == std::string_view::npos || comma == 0) return;
    auto in = parseInt64(rest.substr(0, comma));
    auto out = parseInt64(rest.substr(comma + 1));
    if (!in || !out) return;
    // Every few seconds for the whole tunnel: the developer trace only, never
    // the log files.
    traceManagementClient("OpenVPN management bytecount in=" + std::to_string(*in) + " out=" + std::to_string(*out));
    if (byteCountCallback_) byteCountCallback_(*in, *out);
    return;
  }
  // openvpn stands still until it is released, so every hold notice is answered.
  if (line.starts_with(">HOLD:")) {
    _send("hold release");
    enableByteCount(true);
    return;
  }
  if (line.starts_with(">STATE:")) {
    // >STATE:<time>,<name>,<detail>,<local ip>,<remote ip>,...
    std::string_view rest = line.substr(7);
    // ">STATE:1700000000,RECONNECTING,ping-restart,," has commas at 10 and 23 of the rest, so name
    // is "RECONNECTING" and detail is "ping-restart". With fewer commas the last field runs to the
    // end of the line, or both stay empty.
    std::string name, detail;
    auto c1 = rest.find(',');
    if (c1 != std::string_view::npos) {
      auto c2 = rest.find(',', c1 + 1);
      name = std::string(rest.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1));
      if (c2 != std::string_view::npos) {
        auto c3 = rest.find(',', c2 + 1);
        detail = std::string(rest.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1));
      }
    }
    if (line.find(",CONNECTED,") != std::string_view::npos) enableByteCount(true);
    traceManagementClient("Management state: " + name + (detail.empty() ? "" : " (" + detail + ")"));
    if (callbacks_.onState) callbacks_.onState(name, detail);
    return;
  }
  if (line.starts_with(">INFO:")) {
    if (!byteCountEnabled_) enableByteCount();
    return;
  }
  if (line.starts_with(">PASSWORD:")) {
    // Tested ahead of the prompt, because a refusal carries the same ">PASSWORD:" prefix.
    if (line.find("Verification Failed") != std::string_view::npos) {
      traceManagementClient("Management: credentials refused");
      if (callbacks_.onAuthFailed) callbacks_.onAuthFailed(std::string(line));
      return;
    }
    if (line.starts_with(">PASSWORD:Need 'Auth'")) {
      if (!credentials_) {
        traceManagementClient("Management asks for credentials but none were given");
        return;
      }
      if (credentialsSent_) traceManagementClient("Management asks for credentials again");
      credentialsSent_ = true;
      // Both answers are marked secret, so a failed write never traces their content. A repeated
      // prompt gets the same answers again.
      _send("username \"Auth\" " + quote(credentials_->username), true);
      _send("password \"Auth\" " + quote(credentials_->password), true);
      return;
    }
    // The rest of the line may be a secret (">PASSWORD:Auth-Token:<token>"):
    // never traced.
    traceManagementClient("Management password prompt ignored");
    return;
  }
  if (line.starts_with("SUCCESS: 'Auth' username entered") ||
      line.starts_with("SUCCESS: bytecount interval changed")) {
    if (callbacks_.onEchoToMask) callbacks_.onEchoToMask();
    return;
  }
  if (line.starts_with("ENTER PASSWORD:")) {
    traceManagementClient("Management password prompt ignored (no management password is set)");
    return;
  }
}

}  // namespace nelvo
