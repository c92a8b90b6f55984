#pragma once
// Width classes of the window. The fixed 420-pixel window is a "half screen".
namespace Gtk {
class Widget;
}

namespace nelvo {

class ResponsiveUtils {
 public:
  // From the logical width of the window that holds `context` (its own width
  // when it is not in a window yet).
  static bool isQuarterScreen(const Gtk::Widget& context);
  static bool isHalfScreen(const Gtk::Widget& context);
  static bool isThreeQuarterScreen(const Gtk::Widget& context);
  static int getConnectButtonSize(const Gtk::Widget& context);

  // The same rules for a given width.
  static bool isQuarterScreenWidth(double width) { return width < 350; }
  static bool isHalfScreenWidth(double width) { return width >= 350 && width < 600; }
  static bool isThreeQuarterScreenWidth(double width) { return width >= 600 && width < 1024; }
  static int connectButtonSizeForWidth(double width) {
    if (width <= 600) return 168;
    if (width <= 800) return 192;
    if (width <= 1200) return 220;
    return 248;
  }

  static double screenWidth(const Gtk::Widget& context);
};

}  // namespace nelvo
