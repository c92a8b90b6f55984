/*
 * Gives the duration builder two callbacks: one builds a whole status overlay for a duration, the
 * other writes a later duration into the overlay already built.
 */
#include "ui/widgets/vpn_connected_status_overlay.h"

namespace nelvo {

VpnConnectedStatusOverlay::VpnConnectedStatusOverlay(const Gtk::Widget&, VpnStatusOverlayFields fields,
                                                     ConnectionDurationFeed feed)
    : ConnectionDurationBuilder(std::move(feed), [fields](const Gtk::Widget& context,
                                                          std::chrono::microseconds duration) -> Gtk::Widget* {
        // The captured fields stay untouched, so each build starts from the same values.
        VpnStatusOverlayFields shown = fields;
        shown.duration = std::chrono::duration_cast<std::chrono::milliseconds>(duration);
        shown.subtitle.reset();
        return Gtk::make_managed<VpnStatusOverlay>(context, std::move(shown));
      },
      [](Gtk::Widget& child, std::chrono::microseconds duration) {
        auto* overlay = dynamic_cast<VpnStatusOverlay*>(&child);
        if (!overlay) return false;
        // The cast drops the fraction: 1,999,999 microseconds become 1999 ms, not 2000.
        overlay->setDuration(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
        return true;
      }) {
  set_name("vpn_connected_status_overlay");
}

}  // namespace nelvo
