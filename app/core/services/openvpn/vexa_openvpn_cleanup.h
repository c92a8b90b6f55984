#pragma once
// The sweep at the end of every run. It touches only what is ours: the
// tunnel device of our own name and the split routes through it, and the
// management socket file in our private directory. It never looks for other
// openvpn processes: the engine ends its own child by pid before the sweep.
#include <functional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

struct VexaOpenVpnCleanupScope {
  // The management socket file to remove (empty: none).
  std::string managementSocketPath;
  // True while a child of ours runs (a new attempt may have begun while an
  // earlier clean-up was still sweeping): its device, routes and socket are
  // then left alone.
  std::function<bool()> childRunning;
};

class VexaOpenVpnCleanup {
 public:
  // Never fails; safe to run several times, also at once.
  static platform::Task<void> run(VexaOpenVpnCleanupScope scope);
};

}  // namespace nelvo
