#pragma once
// The engine's side of openvpn's management interface, a unix socket in the
// private profile directory. It releases the start hold, answers the
// credential prompt (the password never touches a file), follows the state
// notifications for the whole run and feeds the byte counts to the usage
// tracker.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/io/loopback.h"

namespace nelvo {

struct VexaOpenVpnManagementCredentials {
  std::string username;
  std::string password;
};

struct VexaOpenVpnManagementCallbacks {
  // Every ">STATE:" notification: the state name (CONNECTING, WAIT, AUTH,
  // GET_CONFIG, ASSIGN_IP, ADD_ROUTES, CONNECTED, RECONNECTING, EXITING, ...)
  // and the field after it (a reason such as "SIGTERM" or "auth-failure").
  std::function<void(const std::string& state, const std::string& detail)> onState;
  // ">PASSWORD:Verification Failed..." with the line.
  std::function<void(const std::string& line)> onAuthFailed;
  // The peer closed the socket (openvpn ended).
  std::function<void()> onClosed;
  // openvpn took the user name ("SUCCESS: 'Auth' username entered...") or
  // the byte-count request ("SUCCESS: bytecount interval changed"): it has
  // echoed the command into its own log by then, and the echo is to be masked.
  std::function<void()> onEchoToMask;
};

class VexaOpenVpnManagementClient {
 public:
  static constexpr platform::Millis kConnectDeadline{15000};
  static constexpr platform::Millis kRetryInterval{200};
  static constexpr platform::Millis kFastRetryInterval{2};
  static constexpr platform::Millis kByteCountThrottle{3000};
  static constexpr int kByteCountInterval = 2;

  explicit VexaOpenVpnManagementClient(std::function<void(std::int64_t in, std::int64_t out)> byteCountCallback);
  ~VexaOpenVpnManagementClient();

  void setCallbacks(VexaOpenVpnManagementCallbacks callbacks) { callbacks_ = std::move(callbacks); }

  // Connects to the socket at `socketPath`, trying every 2 ms during the
  // first 200 ms, then every 200 ms, for up to 15 s (or until `cancel` fires). Then sends "state on" and "bytecount 2";
  // the hold is released when openvpn announces it. The credentials answer
  // openvpn's 'Auth' prompt and are forgotten on disconnect.
  platform::Task<bool> connect(std::string socketPath, std::optional<VexaOpenVpnManagementCredentials> credentials,
                               platform::CancelToken cancel = {});
  platform::Task<void> disconnect();
  bool isConnected() const { return socket_ != nullptr; }

  void enableByteCount(bool force = false);
  bool byteCountEnabled() const { return byteCountEnabled_; }

  // One received line (without its ending).
  void handleLine(std::string line);

  // A management command argument: in double quotes, with backslash and
  // double quote escaped by a backslash.
  static std::string quote(const std::string& value);

  // Tests: receives every command instead of a socket.
  void setSenderForTesting(std::function<void(const std::string&)> sender) { testSender_ = std::move(sender); }

 private:
  void _send(const std::string& command, bool secret = false);
  void onSocketClosed();

  std::function<void(std::int64_t, std::int64_t)> byteCountCallback_;
  VexaOpenVpnManagementCallbacks callbacks_;
  std::unique_ptr<platform::LineSocket> socket_;
  bool byteCountEnabled_ = false;
  std::optional<platform::Millis> lastByteCountRequest_;
  std::optional<VexaOpenVpnManagementCredentials> credentials_;
  bool credentialsSent_ = false;
  std::function<void(const std::string&)> testSender_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo
