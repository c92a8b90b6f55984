#pragma once
// The screenshot harness of the screen tests: renders one state of a screen in
// English, German and Arabic (right to left) in a themed window of the
// application's size and writes build/tests/screenshots/<screen>/<state>_<lang>.png,
// for the developer to look at. It also reports what it can see without eyes:
// texts and buttons cut by the window edge or squeezed below their smallest
// size.
#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class Widget;
}

namespace nelvo::testing {

// Builds the state above `page`, a page of a root that carries the language's
// catalogue, text direction, navigator and overlay. Returns the widget to show
// as the page's content, or null when it opened a dialog or sheet itself.
using ScreenshotFactory = std::function<Gtk::Widget*(Gtk::Widget& page)>;

struct ScreenshotShot {
  std::string language;  // "en", "de" or "ar"
  std::string path;      // the PNG written
  // One line per widget that is cut or squeezed ("contact_support_ok: ends 12 px outside the window").
  std::vector<std::string> problems;
  // The texts of every visible label and button, in tree order.
  std::vector<std::string> texts;
};

// The languages every state is rendered in.
const std::vector<std::string>& screenshotLanguages();

// The folder the pictures of `screen` go to.
std::string screenshotDir(const std::string& screen);

// Writes the pixels of a shown window as the picture of `state` of `screen`
// in `language` (for a whole root view the test built itself); returns the
// shot with its path, problems and texts as above.
ScreenshotShot captureWindow(Gtk::Widget& window, const std::string& screen, const std::string& state,
                             const std::string& language);

// Renders `state` of `screen` once per language. Needs a display (the ui tests' Xvfb).
std::vector<ScreenshotShot> captureScreenshots(const std::string& screen, const std::string& state,
                                               const ScreenshotFactory& factory);

}  // namespace nelvo::testing
