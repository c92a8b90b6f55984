#pragma once
// TEMPORARY stand-ins for the neighbours of the shell that do not exist yet:
// the promotion binder and the push handler. The shell talks only to these
// small types; each is replaced by the real one when it lands, and this file
// goes away with the last of them.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <vector>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace Gtk {
class Widget;
}
namespace nelvo::placeholders {

// Stand-ins for the once-per-process binders; each counts its effective binds.
class PlaceholderInAppPromoUiBinder {
 public:
  static void bind();
  static int bindCount();
  // One promotion check after a connection ("after_vpn_connect").
  static void scheduleAfterVpnConnect();
  static int scheduledChecks();
};

// PromotionalPushHandler: no push message reaches this desktop system, so
// there is never a pending tap to hand over; it counts the flushes.
class PlaceholderPromotionalPushHandler {
 public:
  static void flushPendingNavigation();
  static int flushCount();
};

// Screens and wrappers. Every function returns a managed widget whose widget
// name is the name of the real type it stands for.

}  // namespace nelvo::placeholders
