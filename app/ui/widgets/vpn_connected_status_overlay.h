#pragma once
// The main screen's status block while connected: the title, the running
// connection clock and the location row. Each whole second of connection
// time changes the clock's text in place; the rest stays as built.
#include <functional>
#include <optional>
#include <string>

#include "ui/widgets/connection_duration_builder.h"
#include "ui/widgets/vpn_status_overlay.h"

namespace nelvo {

class VpnConnectedStatusOverlay : public ConnectionDurationBuilder {
 public:
  // `fields` holds the title and the location data; the duration comes from
  // `feed` and no subtitle is shown.
  VpnConnectedStatusOverlay(const Gtk::Widget& context, VpnStatusOverlayFields fields, ConnectionDurationFeed feed);
};

}  // namespace nelvo
