#pragma once
// What a switch needs from the screen that owns the server selection: which
// server is selected now, and making another one the selection. The main
// screen's server coordinator implements it and is handed in when the switch
// dependencies are built.
#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"

namespace nelvo {

class SwitchServerSelection {
 public:
  virtual ~SwitchServerSelection() = default;
  virtual VpnServerRow selectedServer() const = 0;
  virtual platform::Task<void> switchToServer(VpnServerRow server) = 0;
};

}  // namespace nelvo
