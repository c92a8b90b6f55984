#pragma once
// Catalogue row to runtime server record.
#include "core/models/server.h"
#include "core/models/vpn_server.h"

namespace nelvo {

class VpnServerMapper {
 public:
  // Fields taken one for one by JSON key; the row's type, configuration
  // version and update time, audience and health are not carried over.
  static Server toServer(const VpnServer& row);
};

}  // namespace nelvo
