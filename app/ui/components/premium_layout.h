#pragma once
// Small stateless building blocks shared by the main screen, the server
// picker and the sign-in screens: the round country flag, the header action
// button and chip chrome, the brand wordmark and chip,
// the centred section caption, the four-bar signal indicator with the rules
// that turn a catalogue row into a signal level, and a server's IP line.
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <pangomm/layout.h>

#include <functional>
#include <optional>
#include <string>

#include "core/themes/premium_ui_tokens.h"
#include "platform/async/clock.h"
#include "platform/ui/color.h"
#include "ui/widgets/clickable_widget.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

struct VpnServer;
struct Server;
class FlagWidget;
struct FlagWidgetFields;
class PickerSearchField;
class SegmentedTabs;

// A round flag of the given size: a dark backing circle, the content clipped
// to a slightly smaller inner circle with a thin light rim, and the gloss
// picture over the inner circle (taking no pointer input; nothing when the
// picture cannot be loaded). The backing, the gloss and the rim are painted
// by the disc itself around its one child: lists show many discs, and every
// layer as a widget of its own would cost a window and a style each.
class FlagDisc : public Gtk::Box {
 public:
  static constexpr const char* kName = "flag_disc";
  static constexpr const char* kGlossAsset = "assets/vpn/ui/flag_gloss_overlay.png";
  // Which input chose the content, in the order the rules are tried.
  enum class Rule { kCatalogueRow, kServer, kCountryCode, kGlobe };
  FlagDisc(Rule rule, Gtk::Widget* content, FlagWidget* flag, double size);
  Rule rule() const { return rule_; }
  // The flag of the first three rules; null for the globe disc.
  FlagWidget* flag() const { return flag_; }
  double innerSize() const { return innerSizeFor(size_); }
  static double innerSizeFor(double size);
  // The flag a disc of `size` holds, at `scale` device pixels a pixel.
  static FlagWidgetFields flagFieldsFor(double size, int scale);
  bool hasGloss() const { return static_cast<bool>(gloss_); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  static int centredOffset(int outer, int inner);
  Rule rule_;
  FlagWidget* flag_;
  double size_;
  Cairo::RefPtr<Cairo::ImageSurface> gloss_;
};

struct FlagCircleOptions {
  const Server* server = nullptr;
  std::optional<std::string> countryCode;
};

// Four bottom-aligned bars, bar i of height height x (0.45 + 0.18 i); the
// first `level` are lit green, the rest the same green faded.
class SignalBars : public Gtk::DrawingArea {
 public:
  static constexpr double kGap = 2;
  SignalBars(int level, double height, double barWidth);
  int level() const { return level_; }
  // Lights another level in place: a recycled tile keeps its bars.
  void setLevel(int level);
  static double barHeight(double height, int index) { return height * (0.45 + 0.18 * index); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int level_;
  double height_, barWidth_;
};

// The 42 x 42 header button: a tap runs `onTap`, a long press `onLongPress`
// (and then no tap follows). The hold is the clickable's long-press gesture,
// timed for the toolkit's long-press time.
class HeaderActionButton : public ClickableWidget {
 public:
  static constexpr int kSize = 42;
  static constexpr double kCornerRadius = 12;
  // The hold that counts as a long press: the desktop setting, 500 ms unless set.
  static int longPressMs();
  HeaderActionButton(Gtk::Widget* content, std::function<void()> onTap, std::function<void()> onLongPress);
};

class PremiumLayout {
 public:
  // The first input that applies: the catalogue row, else the flat server,
  // else a country code that is neither empty nor "XX"; else the globe disc.
  static FlagDisc* flagCircle(const Gtk::Widget& context, const VpnServer* row, double size,
                              const FlagCircleOptions& options = {});
  static Gtk::Widget* headerAction(const Gtk::Widget& context, const std::string& icon, platform::Color iconColor,
                                   std::function<void()> onTap, std::function<void()> onLongPress = nullptr,
                                   Gtk::Widget* child = nullptr);
  static constexpr const char* kBrandWordmarkName = "brand_wordmark";
  static constexpr const char* kBrandWordmarkTextName = "brand_wordmark_text";
  static constexpr const char* kBrandChipName = "brand_chip";
  // The brand icon and "NelvoVPN" in extra bold in `textColor`, in a chrome pill.
  static Gtk::Widget* brandWordmark(const Gtk::Widget& context, platform::Color textColor);
  // The brand logo in a chrome pill.
  static Gtk::Widget* brandChip(const Gtk::Widget& context);
  // The wordmark's text carries a soft dark shadow on a dark theme or when
  // its colour is light (relative luminance above 0.55).
  static bool wordmarkHasShadow(bool dark, platform::Color textColor);
  // Relative luminance (0 black .. 1 white) of the colour's sRGB components.
  static double relativeLuminance(platform::Color color);
  // The same margin on all four sides of the widget.
  static void setEvenMargins(Gtk::Widget& widget, int margin);
  // The child on the header chip decoration.
  static Gtk::Widget* chromePill(Gtk::Widget* child, const Gtk::Widget& context, int innerSpacing = 8);
  // A full-width centred caption; "caption • trailing" when trailing is not empty.
  static Gtk::Widget* sectionLabel(const Gtk::Widget& context, const std::string& caption,
                                   const std::string& trailing = {});
  static std::string sectionLabelText(const std::string& caption, const std::string& trailing);
  static Gtk::Widget* signalBars(int level, double height = 14, double barWidth = 3);

  static int signalLevelFromServer(const VpnServer& server);
  static std::optional<int> signalLevelFromLoadPercentage(const std::optional<std::string>& text);
  static std::optional<int> signalLevelFromLoadStatus(const std::optional<std::string>& text);
  static std::optional<double> parseLoadPercentage(const std::optional<std::string>& text);
  static std::string serverIpLine(const VpnServer& server);
};

// The download and upload speed tiles of the main screen's bottom panel.
class PremiumCards {
 public:
  static constexpr const char* kTileName = "speed_tile";
  static constexpr const char* kNumberName = "speed_tile_number";
  static constexpr const char* kUnitName = "speed_tile_unit";
  struct Metric {
    std::string number;
    std::string unit;  // empty: not shown
    bool operator==(const Metric&) const = default;
  };
  // "12.5 MB" -> {"12.5", "MB"}; a value that does not start with a digit,
  // point or comma stays whole as the number.
  static Metric splitMetric(const std::string& value);
  // Two equal-width tiles, download first.
  static Gtk::Widget* speedTilesRow(const Gtk::Widget& context, const std::string& downloadLabel,
                                    const std::string& downloadValue, const std::string& uploadLabel,
                                    const std::string& uploadValue);
  // New values for a row of speedTilesRow, set in place; a figure whose
  // value did not change is not touched.
  static void setSpeedTileValues(Gtk::Widget& row, const std::string& downloadValue, const std::string& uploadValue);
};

// The traffic figure of a speed tile ("12.5 MB"): the number large with
// figures of equal width, the unit smaller, on one line, placed and
// ellipsized as a start-aligned label would show it. Its size never follows
// its value: the height is the line of the full-size font and the width a
// small constant, so a new value, every two seconds while connected, costs a
// layout of its own text and a redraw of its own area, never a new measuring
// of the row around it. A value wider than its room is set smaller, down to
// 60 %, before the ellipsis takes any of it.
class SpeedFigure : public Gtk::Widget {
 public:
  // The longest a new value waits for the window's next frame.
  static constexpr platform::Millis kLatestRedraw{1100};

  SpeedFigure(bool dark, const std::string& value);
  ~SpeedFigure() override;
  // Shows `value`; the value shown already changes nothing. On a window on
  // screen the new value is drawn with the window's next frame (while
  // connected the clock draws one every second), or after kLatestRedraw when
  // nothing else draws: a figure that changes every two seconds then costs
  // no frame of its own. text() gives the new value at once.
  void setValue(const std::string& value);
  const std::string& value() const { return value_; }
  // The shown text without markup (as a label's text), the markup it is
  // drawn from, and whether the room cuts it short.
  std::string text() const;
  const std::string& markup() const { return markup_; }
  bool isEllipsized() const;
  // The size the figure is set at, against its full size: 0.6 to 1.
  double scale() const { return scale_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_style_updated() override;
  void on_direction_changed(Gtk::TextDirection previous) override;
  void on_unrealize() override;

 private:
  std::string markupAt(double factor) const;
  void redrawWithNextFrame();
  void stopWaitingForFrame();
  // The constant size, from the full-size fonts of the widget's style.
  void measureBox();
  // Sets the text for the room the figure has; `newText`: the value or the
  // fonts changed, so its full width is measured again.
  void layOut(bool newText);
  Pango::Rectangle logicalExtents() const;

  TextAppearance numberStyle_, unitStyle_;
  std::string value_;
  std::string number_, unit_;
  std::string markup_;
  Glib::RefPtr<Pango::Layout> layout_;
  int height_ = 0, minimumWidth_ = 0, naturalWidth_ = 0;
  int fullWidth_ = 0;  // of the value at full size
  Pango::Rectangle logical_;  // of the text as laid out, in pixels
  int room_ = -1;      // the width the text is laid out in; -1 before any
  double scale_ = 1.0;
  GdkFrameClock* waitingOn_ = nullptr;  // the frame clock a new value waits for
  gulong beforePaint_ = 0;
  platform::Timer latestRedraw_;
};

class MockupPremiumComponents {
 public:
  static constexpr const char* kSectionLabelName = "premium_section_label";
  static Gtk::Widget* headerAction(const Gtk::Widget& context, const std::string& icon, platform::Color color,
                                   std::function<void()> onTap, Gtk::Widget* child = nullptr,
                                   std::function<void()> onLongPress = nullptr) {
    return PremiumLayout::headerAction(context, icon, color, std::move(onTap), std::move(onLongPress), child);
  }
  static Gtk::Widget* sectionLabel(const Gtk::Widget& context, const std::string& caption,
                                   const std::string& trailing = {}) {
    return PremiumLayout::sectionLabel(context, caption, trailing);
  }
  // The picker's search box; the hint defaults to "Search location".
  static PickerSearchField* searchField(const Gtk::Widget& context, const std::string& text,
                                        std::function<void(const std::string&)> onChanged,
                                        std::optional<std::string> hint = std::nullopt);
  // The picker's tabs "Favorites" and "All Services", in this order.
  static SegmentedTabs* segmentedTabs(const Gtk::Widget& context, std::function<void(int)> onSelect,
                                      int selectedIndex);
};

}  // namespace nelvo
