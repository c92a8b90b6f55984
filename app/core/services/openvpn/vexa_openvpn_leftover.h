#pragma once
// An openvpn that an earlier run of this program left running: the program
// was killed (SIGKILL, a crash) before it could stop its child, which goes
// on carrying traffic and holding the tunnel device. It is found only
// through the management socket in our private 0700 folder, never by a
// process search, so nothing that is not ours is touched.
#include <string>

#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class VexaOpenVpnLeftover {
 public:
  // When an openvpn answers on `socketPath`: sends it "signal SIGTERM" and
  // waits up to `grace` for it to end (it closes the socket as it exits).
  // The socket file is removed afterwards, also when nobody answered on it.
  // True when an openvpn answered. Never fails.
  static platform::Task<bool> end(std::string socketPath, platform::Millis grace);
};

}  // namespace nelvo
