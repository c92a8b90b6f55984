#pragma once
// Pieces of the main screen's view that are built as whole widgets.
#include <functional>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
}

namespace nelvo {

struct VpnServer;
struct Server;

class MainScreenUIComponents {
 public:
  static constexpr const char* kLocationRowName = "selected_location_row";
  static constexpr const char* kLocationLabelName = "selected_location_label";
  static constexpr const char* kLocationChevronName = "selected_location_chevron";
  static constexpr int kFlagSize = 20;

  // The selected location in a chrome pill: a 20 px flag disc (of the
  // catalogue row, else the display server, else the country code), 8 px,
  // then the trimmed label on one line ("Choose a server" when it is empty).
  // With `onTap` a downward chevron follows and the whole pill is tappable.
  static Gtk::Widget* buildSelectedLocationRow(const Gtk::Widget& context, const std::optional<std::string>& countryCode,
                                               const std::string& label, std::function<void()> onTap,
                                               const Server* displayServer, const VpnServer* catalogueRow);
};

}  // namespace nelvo
