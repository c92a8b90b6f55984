#pragma once
// The main screen's status block under the mascot: the connection clock,
// the title, the subtitle and the selected-location pill, in a centred
// column whose title and subtitle rows keep their height whatever they
// hold, so the pill never moves.
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/stylecontext.h>
#include <gdkmm/rectangle.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/models/server.h"
#include "core/models/vpn_server.h"
#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/draw_through.h"

namespace nelvo {

// One line of text drawn at its natural size, or scaled down as a whole to
// fit a narrower width (never enlarged); styled through the widget's CSS.
class ScaleDownText : public Gtk::DrawingArea {
 public:
  explicit ScaleDownText(std::string text = {});
  // A text of the same size as the one shown (a clock with figures of equal
  // width) only redraws, and only around the characters that changed; any
  // other asks the window for a new layout.
  void setText(const std::string& text);
  // Font, colour and shadows through CSS; letter spacing and font features
  // (which CSS gives only to labels) on the text itself.
  void setStyle(const TextAppearance& style);
  const std::string& text() const { return text_; }
  // The scale the text is drawn at in the current allocation (1 when it fits).
  double scale() const;
  // How many paints drew text; the others copied the kept picture.
  int renderCount() const { return renders_; }
  // How many texts were laid out (shaped); a tick that only puts figures of
  // the same advance in place of others lays out none.
  int layoutsShaped() const { return shaped_; }
  // Shadows put together from glyphs blurred once (the default) or blurred
  // whole at every paint as the style context draws them.
  void setGlyphShadows(bool on);
  // Blurs the shadows of these characters in free moments while shown, so
  // that a text made of them later draws without blurring anything.
  void prepareGlyphShadows(std::string characters);
  // How many glyph shadows were blurred in this process.
  static int glyphShadowsBlurred();

  // A laid-out text's glyphs where the painter draws them, run by run.
  struct GlyphRun {
    int x = 0, baseline = 0;  // the run's pen, in Pango units from the layout's corner
    bool shifted = false;     // drawn off that pen (a rise, a vertical baseline)
    Glib::RefPtr<Pango::Font> font;
    std::vector<int> bytes;  // where each glyph's character starts in the text
    std::vector<PangoGlyphInfo> glyphs;
  };

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_style_updated() override;
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;
  void on_direction_changed(Gtk::TextDirection previous) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_map() override;

 private:
  // The text laid out once per text and style, not at every measure and paint.
  Glib::RefPtr<Pango::Layout> layout() const;
  // One character alone, with the text's spacing and features.
  Glib::RefPtr<Pango::Layout> characterLayout(const std::string& character);
  // The shown text's glyphs: its layout's, or, once figures were put in
  // place without shaping, those with the new figures' glyphs.
  const std::vector<GlyphRun>& shownGlyphs();
  // A figure alone in this font and style: one glyph, or none when it takes
  // more or another font.
  struct FigureGlyph {
    bool known = false, single = false;
    PangoGlyph glyph = 0;
    Glib::RefPtr<Pango::Font> font;
    int width = 0, xOffset = 0, yOffset = 0;
  };
  const FigureGlyph& figureGlyph(char figure);
  // Puts the figures of `text` in place of those shown, glyph for glyph,
  // without shaping; false, having changed nothing, when `text` is not sure
  // to be laid out so.
  bool replaceFigures(const std::string& text);
  // The layout takes the shown text it was spared.
  void shapeShownText();
  // Draws the kept glyphs as Pango draws a layout from (x, y).
  void showGlyphs(const Cairo::RefPtr<Cairo::Context>& pc, double x, double y);
  // Queues a redraw of the changed characters [from, to) of the shown text
  // with room for the shadows; false when there is no layout to measure yet.
  bool queueDrawOfChars(int from, int to);
  // Draws the text and its shadow into the picture's clip from blurred
  // glyphs; false, having drawn nothing, when this text cannot be drawn so.
  bool drawWithGlyphShadows(const Cairo::RefPtr<Cairo::Context>& pc, double originX, double originY);
  struct GlyphShadow {
    Cairo::RefPtr<Cairo::ImageSurface> mask;  // the blurred shadow's coverage
    int left = 0, top = 0;                    // its corner from the glyph's pixel, in device pixels
  };
  // The blurred shadow of one character drawn from a whole device pixel,
  // kept for every text of the same font and shadow; none when the
  // character alone is not shaped as in the text, in `font`.
  std::optional<GlyphShadow> glyphShadow(const std::string& character, unsigned glyph, PangoFont* font);
  // The font, spacing, features and shadow glyph shadows are kept under.
  const std::string& shadowKey();
  // A style or screen changed: the glyph shadows in use are others.
  void forgetGlyphShadowStyle();
  bool prepareNextGlyphShadow();
  void schedulePreparation();
  std::string text_;
  double letterSpacing_ = 0;
  std::vector<std::string> fontFeatures_;
  double shadowReach_ = 0;  // how far the text's shadows reach beyond its glyphs
  std::vector<BoxShadow> shadows_;
  bool glyphShadows_ = true;
  bool glyphShadowsFailed_ = false;  // this text's characters are not shaped one by one
  std::string shadowKey_;
  Glib::RefPtr<Gtk::StyleContext> shadowStyle_;  // the text's shadow over no text
  std::string preparing_;  // characters whose shadows are still to blur
  sigc::connection preparation_;
  mutable Glib::RefPtr<Pango::Layout> layout_;
  int shaped_ = 0;
  std::vector<GlyphRun> glyphs_;  // none until drawn or replaced
  guint glyphsSerial_ = 0;       // the Pango context's, when the glyphs were taken
  bool unshaped_ = false;        // the layout still holds an older text than text_
  std::array<FigureGlyph, 10> figures_;  // '0' to '9'; forgotten with the layout
  // What was last drawn, and the part of it a changed text made stale. On a
  // window it is kept by the display server as the window is: a new second
  // is drawn and copied there, with nothing to upload.
  Cairo::RefPtr<Cairo::Surface> picture_;
  cairo_surface_type_t pictureTarget_ = CAIRO_SURFACE_TYPE_IMAGE;  // the kind of surface it was made for
  int pictureWidth_ = 0, pictureHeight_ = 0;
  std::optional<Gdk::Rectangle> stale_;
  int renders_ = 0;
};

struct VpnStatusOverlayFields {
  std::string title;
  std::chrono::milliseconds duration{0};
  std::optional<std::string> subtitle;
  std::string locationLabel;
  std::optional<VpnServer> catalogueServer;
  std::optional<Server> connectionServer;
  std::optional<std::string> countryCode;
  std::function<void()> onLocationTap;
};

class VpnStatusOverlay : public Gtk::Box {
 public:
  static constexpr int kTitleRowHeight = 30;
  static constexpr int kSubtitleRowHeight = 24;
  static constexpr const char* kTimerName = "vpn_status_timer";
  static constexpr const char* kTitleName = "vpn_status_title";
  static constexpr const char* kTitleRowName = "vpn_status_title_row";
  static constexpr const char* kSubtitleName = "vpn_status_subtitle";
  static constexpr const char* kSubtitleRowName = "vpn_status_subtitle_row";

  // `context` is where the overlay will be shown (catalogue and theme).
  VpnStatusOverlay(const Gtk::Widget& context, VpnStatusOverlayFields fields);

  // A location to show: a non-blank label, either server, or a country code
  // other than empty and "XX" in any case.
  static bool hasLocation(const VpnStatusOverlayFields& fields);

  ScaleDownText& timer() { return *timer_; }
  // Shows another connection time on the clock.
  void setDuration(std::chrono::milliseconds duration);
  // Other words in place; an absent or empty subtitle leaves its row empty.
  void setWords(const std::string& title, const std::optional<std::string>& subtitle);
  // The location pill, or null when the overlay shows none.
  Gtk::Widget* locationRow() { return locationRow_; }

 private:
  void setSubtitle(const std::optional<std::string>& subtitle);
  ScaleDownText* timer_ = nullptr;
  Gtk::Label* title_ = nullptr;
  Gtk::Box* subtitleRow_ = nullptr;
  Gtk::Label* subtitle_ = nullptr;
  Gtk::Widget* locationRow_ = nullptr;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
