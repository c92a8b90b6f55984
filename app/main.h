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

}  // namespace nelvo
