#pragma once
// The application's entry point, called once per process by the embedder.
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

class NelvoVPNApp;

// `arguments` are the program's arguments after its name; they are not used.
platform::Task<void> main(std::vector<std::string> arguments);

// The root view that main() put into the embedder's view (null before).
NelvoVPNApp* runningApp();

// Completes once main() has run the service layer, whether it started or
// failed. main() starts it after the root view's first frame, so that the
// splash shows while the caches and the VPN service come up; whatever needs
// them waits here. Without a start under way (a root view that a test builds
// on services it started itself) it completes at once.
platform::Task<void> serviceLayerStarted();

}  // namespace nelvo
