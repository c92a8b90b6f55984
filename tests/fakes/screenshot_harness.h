#pragma once
// The screenshot harness of the screen tests: renders one state of a screen in
// English, German and Arabic (right to left) in a themed window of the
// application's size and writes build/tests/screenshots/<screen>/<state>_<lang>.png,
// for the developer to look at. It also reports what it can see without eyes:
// - texts and controls cut by the window edge or squeezed below their
//   smallest size, and named widgets whose size is not the one the test states;
// - English left in the German or Arabic picture: the English text of a
//   message (with its arguments, line by line) that the language writes
//   otherwise, and so every English message but the words a language shares
//   with English (tests/fakes/catalogue_shared_words.h);
// - a text that the pictures of a state show alike in every language and
//   that is neither a message written alike in every language nor data the
//   test declared: English the screen did not take from the catalogue, or a
//   stand-in of the test ("home", "Row 1");
// - named widgets that one language's picture of a state shows and another's
//   does not (the state must be the same in every language);
// - every text that does not read on what is drawn behind it (WCAG contrast
//   under 4.5:1, 3:1 for large text), and outlines and icons that carry an
//   error (a field in its error look, a widget marked with the error role of
//   platform/ui/text_role.h) under 3:1 against their ground. Texts under an
//   open dialog's barrier and switched-off controls are not judged.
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
  // The names of the visible named widgets, in tree order.
  std::vector<std::string> names;
  // The contrast measured for each text, error outline and error icon (WCAG ratio).
  struct Contrast {
    std::string who;
    double ratio = 0;
  };
  std::vector<Contrast> contrasts;
  // Contrast findings of a screen the harness lists as known to fail until
  // its colours are mended; they do not count as problems.
  std::vector<std::string> pendingContrast;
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
  // Data the picture shows as it is in every language: names and values that
  // are not messages of the catalogue (a server's name, an e-mail address).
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
// shot with its path, problems and texts as above. The named widgets are
// compared with the last picture of the same state in another language.
ScreenshotShot captureWindow(Gtk::Widget& window, const std::string& screen, const std::string& state,
                             const std::string& language, const ScreenshotChecks& checks = {});

// The English texts of the catalogue's plain messages that a picture in
// `language` shows only when a message was left untranslated.
const std::vector<std::string>& englishOnlyTexts(const std::string& language);

// Renders `state` of `screen` once per language. Needs a display (the ui tests' Xvfb).
std::vector<ScreenshotShot> captureScreenshots(const std::string& screen, const std::string& state,
                                               const ScreenshotFactory& factory, const ScreenshotChecks& checks = {});

}  // namespace nelvo::testing
