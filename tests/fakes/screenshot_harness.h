#pragma once
// The screenshot harness of the screen tests: renders one state of a screen in
// English, German and Arabic (right to left) in a themed window of the
// application's size and writes build/tests/screenshots/<screen>/<state>_<lang>.png,
// for the developer to look at. It also reports what it can see without eyes:
// texts and controls cut by the window edge or squeezed below their smallest
// size, English texts left in the German and Arabic pictures, named widgets
// whose size is not the one the test states, and error texts, hints and
// field labels (platform/ui/text_role.h) that do not read on what is drawn
// behind them (WCAG contrast under 4.5:1, 3:1 for large text).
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
  // The contrast measured for each error, hint and field label (WCAG ratio).
  struct Contrast {
    std::string who;
    double ratio = 0;
  };
  std::vector<Contrast> contrasts;
};

// A size a named widget must be given on screen (width and height in pixels).
struct ExpectedSize {
  std::string name;
  int width = 0;
  int height = 0;
};

// What a test adds to the checks every picture gets.
struct ScreenshotChecks {
  // Named widgets whose allocation must equal the stated size.
  std::vector<ExpectedSize> sizes;
  // Texts that may stay English in every language: names and data that are
  // not messages of the catalogue (a server's name, "NelvoVPN").
  std::vector<std::string> untranslated;
  // Puts the content inside the frame of the frameless window (title strip,
  // rounded corners), as the program shows it: the screen gets the 810 px
  // below the strip that it gets in the program.
  bool desktopFrame = true;
};

// The languages every state is rendered in.
const std::vector<std::string>& screenshotLanguages();

// The folder the pictures of `screen` go to.
std::string screenshotDir(const std::string& screen);

// Writes the pixels of a shown window as the picture of `state` of `screen`
// in `language` (for a whole root view the test built itself); returns the
// shot with its path, problems and texts as above.
ScreenshotShot captureWindow(Gtk::Widget& window, const std::string& screen, const std::string& state,
                             const std::string& language, const ScreenshotChecks& checks = {});

// The English texts of the catalogue's plain messages whose text in
// `language` differs, as a label would show them: a label showing one of
// them in that language's picture was never translated.
const std::vector<std::string>& englishOnlyTexts(const std::string& language);

// Renders `state` of `screen` once per language. Needs a display (the ui tests' Xvfb).
std::vector<ScreenshotShot> captureScreenshots(const std::string& screen, const std::string& state,
                                               const ScreenshotFactory& factory, const ScreenshotChecks& checks = {});

}  // namespace nelvo::testing
