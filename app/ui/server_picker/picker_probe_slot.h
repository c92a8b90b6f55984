#pragma once
// A box that is never shown, placed in a picker's window, where the picker
// lays out probes while it has nothing else to do: a header naming several
// countries, their flags at a row's or a tile's size. Measuring and drawing
// a probe loads the fonts and glyphs its texts need, so the frame that first
// shows the real ones finds them loaded. A probe outside the window would
// measure with other font settings and load fonts no row uses.
#include <gdkmm/window.h>
#include <gtkmm/box.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/alive_token.h"

namespace nelvo {

struct FlagWidgetFields;
struct VpnServer;

// Draws the texts among `parts` (widgets in a window, as
// shownPartsInnermostFirst lists them) from `from` on into pictures of
// `window`'s kind until `deadline` (monotonic time) passes: the first
// drawing of a glyph renders it and hands it to the display, so the frame
// that shows the texts finds that done. Returns the position to go on
// from, or 0 once all are drawn. At least one text is drawn a call.
std::size_t pickerDrawTextsAhead(const std::vector<Gtk::Widget*>& parts, const Glib::RefPtr<Gdk::Window>& window,
                                 std::size_t from, gint64 deadline);

class PickerProbeSlot : public Gtk::Box {
 public:
  PickerProbeSlot();

  // Lays out `probe` (managed) at its natural size, draws its texts ahead,
  // and destroys it.
  void measure(Gtk::Widget& probe);
  // As measure(), spread over free rounds of the loop: `probe`'s parts are
  // measured innermost first, a share of a round each, then the whole is
  // laid out and drawn in a round of its own, and `done` runs. Nothing
  // runs once `alive` expired; the probe goes with the slot.
  void measureInSlices(Gtk::Widget& probe, platform::AliveToken alive, std::function<void()> done);
  // `flags` (several emojis in one text) at the size of a flag made from
  // `fields`: as a flag without a picture shows them, or (`failed`)
  // smaller, as one whose picture did not come does.
  void measureFlags(const std::string& flags, const FlagWidgetFields& fields, bool failed);
  // Lays out one country header naming all of `countries` (a name and the
  // country's first server) with their flags, as measure() does, so the
  // frames that show their own headers find the fonts and glyphs loaded.
  // Returns the flags it showed, one text; empty when `countries` is.
  std::string measureHeaders(const Gtk::Widget& context,
                             const std::vector<std::pair<std::string, const VpnServer*>>& countries);
};

}  // namespace nelvo
