#pragma once
// The ring that shows where the keyboard's focus is, as every focusable
// control of the kit draws it: a light stroke around a dark one, so one of
// the two stands out on a light, a coloured and a dark ground alike. The
// theme sets the colours once at start; a control shows the ring only while
// it holds the focus it got from the keyboard (Tab, an arrow, Enter moving
// on), never after a click.
#include <cairomm/context.h>

#include <string>

#include "platform/ui/color.h"

namespace Gtk {
class Widget;
}

namespace nelvo::platform {

struct FocusRingStyle {
  Color outer{0xF2FFFFFFu};  // the light stroke along the edge
  Color inner{0xE60A0A0Au};  // the dark stroke inside it
  double width = 2;          // of the outer stroke; the inner one is 1
  bool operator==(const FocusRingStyle&) const = default;
};

// The theme's ring (before any: the defaults above).
void setFocusRingStyle(const FocusRingStyle& style);
const FocusRingStyle& focusRingStyle();

// Strokes the ring just inside a w x h area whose corners are rounded by
// `radius`.
void drawFocusRing(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double radius);

// Draws the ring over `frame` while `focusable` (inside it) holds the focus
// it got from the keyboard: for a field whose frame is drawn around the
// widget that takes the keys.
void showFocusRingOn(Gtk::Widget& frame, Gtk::Widget& focusable, double radius);

// Whether the event being handled now is a key's: focus that moves now
// moves by the keyboard.
bool focusMovedByKeyboard();

// The selectors of the toolkit's own focusable widgets in focus, and the
// CSS declarations of their focus outline in the ring's dark colour (the
// toolkit draws it only once a key was used in the window).
inline constexpr const char* kToolkitFocusSelectors[] = {"button:focus", "switch:focus", "textview:focus",
                                                          "checkbutton:focus", "row:focus"};
std::string focusOutlineCss(const FocusRingStyle& style);

// Watches `window` so that its toolkit-drawn focus outlines show only
// after a key, and go again at a click (as the kit's own rings do).
void followFocusSource(Gtk::Widget& window);

}  // namespace nelvo::platform
