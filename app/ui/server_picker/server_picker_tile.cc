/*
 * Builds the widgets of a server picker and paints their rounded boxes. DecoratedBox draws a
 * PickerDecoration behind its children, and the pills, rows, headers, tabs and search field are
 * put together from it with the label helpers. The list row, heart, header arrow and tabs live on
 * after creation: their setters compare new state with the state held, then either animate through
 * an AnimationController or, while unmapped, jump to the end state. ServerPickerTile and
 * PremiumServerPicker are the factories that choose colours and sizes for a context widget. What
 * they return is a managed widget, owned by the container it is added to.
 */
#include "ui/server_picker/server_picker_tile.h"

#include "ui/server_picker/picker_server_card.h"

#include <glibmm/markup.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/utils/country_utils.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "platform/ui/painting.h"
#include "ui/components/flag_widget.h"
#include "ui/components/premium_layout.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using Tokens = PremiumUiTokens;
using platform::AnimationController;
using platform::Curve;
using platform::Millis;
using platform::kTransparent;
using platform::kWhite;

namespace {

// Falls back to the English texts when the widget yields no localizations, so callers can use the
// result without a null check.
const AppLocalizations& l10nOf(const Gtk::Widget& context) {
  if (auto* l = L10nX::maybeL10n(context)) return *l;
  return AppLocalizations::forLocale("en");
}


// Wraps the text in one Pango span that carries size, weight and colour. A size of 14 gives 14 *
// 0.75 * 1024 = 10752 in Pango units. Opacity is written as a whole percentage and held at 1 or
// more, because Pango's alpha attribute does not accept zero; fully transparent text therefore
// gets 1%.
std::string spanFor(const std::string& text, double size, int weight, Color color) {
  char attrs[160];
  // Sizes are pixels; Pango takes points (3/4 of a pixel at 96 dpi).
  std::snprintf(attrs, sizeof attrs, "<span font_size=\"%d\" weight=\"%d\" foreground=\"#%02X%02X%02X\" alpha=\"%d%%\">",
                static_cast<int>(std::lround(size * 0.75 * PANGO_SCALE)), weight, color.red(), color.green(), color.blue(),
                std::max(1, static_cast<int>(std::lround(color.opacity() * 100))));
  // Escaping is needed because the result is parsed as markup: a name with "&" or "<" in it would
  // otherwise break the whole label.
  return std::string(attrs) + Glib::Markup::escape_text(text).raw() + "</span>";
}

// A pill: a tinted rounded box with a border of the same colour and a text.
Gtk::Widget* pickerPill(const std::string& name, const std::string& text, Color color, Color textColor, int weight) {
  // The positional fields of PickerDecoration are fill, border, border width, glow and corner
  // radius. The same order is used wherever a decoration is written in braces here, and the two
  // optional colours are easy to swap by mistake: the second value is the border, the fourth the
  // glow.
  auto* box = Gtk::manage(new DecoratedBox({color.withOpacity(0.16), color.withOpacity(0.45), 1, std::nullopt, 11}));
  box->set_name(name);
  auto* label = pickerLabel(text, 11, weight, textColor, false);
  // The 3 pixel border width applies on all sides and the 5 pixel packing adds to it left and
  // right, so the text stands 8 pixels from the side edges and 3 from the top and bottom.
  box->set_border_width(3);
  box->pack_start(*label, Gtk::PACK_SHRINK, 5);
  box->set_halign(Gtk::ALIGN_START);
  box->set_valign(Gtk::ALIGN_CENTER);
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(box->gobj())), text.c_str());
  return box;
}

}  // namespace

// ---- DecoratedBox

DecoratedBox::DecoratedBox(PickerDecoration decoration, Gtk::Orientation orientation, int spacing)
    : Gtk::Box(orientation, spacing), decoration_(decoration) {
  // The background is painted by on_draw from the decoration, not by the theme.
  set_app_paintable(true);
}

// An equal decoration causes no redraw, which matters because applyLook and paintTabs set
// decorations on every pass, changed or not. Only a draw is queued, never a resize: a decoration
// takes no room in the layout, so a thicker border does not move the children.
void DecoratedBox::setDecoration(const PickerDecoration& decoration) {
  if (decoration == decoration_) return;
  decoration_ = decoration;
  queue_draw();
}

namespace {

// Traces and paints `d` over the rows top..top+h of a box `w` wide.
void paintDecoration(const Cairo::RefPtr<Cairo::Context>& cr, const PickerDecoration& d, double w, double top,
                     double h) {
  // The widest and faintest rim comes first. With i = 3 the line is 7 wide at a sixth of the
  // glow's opacity, with i = 1 it is 3 wide at half of it.
  if (d.glow) {
    // A soft glow just inside the edge: three widening translucent rims.
    for (int i = 3; i >= 1; --i) {
      platform::roundedRectPath(cr, i * 0.5, top + i * 0.5, w - i, h - i, d.radius);
      platform::setSourceColor(cr, d.glow->withOpacity(d.glow->opacity() * (0.5 / i)));
      cr->set_line_width(2.0 * i + 1);
      cr->stroke();
    }
  }
  platform::roundedRectPath(cr, 0, top, w, h, d.radius);
  platform::setSourceColor(cr, d.fill);
  cr->fill();
  if (d.border && d.borderWidth > 0) {
    // A stroke is centred on its path, so the path moves in by half the border width to keep the
    // line's outer edge on the box edge. For a width of 1.5 and a radius of 14 the inset is 0.75
    // and the path's radius 13.25, which keeps the border's outer curve in step with the fill.
    const double inset = d.borderWidth / 2;
    platform::roundedRectPath(cr, inset, top + inset, w - d.borderWidth, h - d.borderWidth, d.radius - inset);
    platform::setSourceColor(cr, *d.border);
    cr->set_line_width(d.borderWidth);
    cr->stroke();
  }
}

// The looks of small boxes, each painted once for its size: a scrolling grid
// repaints a dozen cards of one kind in every frame, and tracing, filling
// and stroking rounded outlines costs several times more than copying their
// pixels. The pictures are made like the surface they are painted on (on X,
// pictures the display server keeps and copies itself), and are few and
// small, so they are simply kept; the least recently used goes when a new
// one comes.
struct DecorationPicture {
  // Everything from the size to the decoration is the key of the picture. A surface made for
  // another device, surface type or scale is not reused, even when the box looks the same.
  int width = 0, height = 0;
  cairo_device_t* device = nullptr;
  cairo_surface_type_t type = CAIRO_SURFACE_TYPE_IMAGE;
  double scaleX = 1, scaleY = 1;
  PickerDecoration decoration;
  Cairo::RefPtr<Cairo::Surface> surface;
};
// Measured in widget units, not device pixels. A 360 by 60 row has 21600 and is kept as a picture;
// a 360 by 400 box has 144000 and is painted directly.
constexpr int kDecorationPictureMaxPixels = 240 * 240;
// Each distinct pairing of size and decoration takes one place. If five of them were drawn in
// turn, over and over, every lookup would miss, because the one needed next is the one just
// dropped; raise this when more kinds of small box are on screen together.
constexpr std::size_t kDecorationPictures = 4;

// Returns a picture of the decoration at this size, painting it on the first request. The surface
// is shared by every box with the same key, so callers may copy from it but must not draw on it.
// PickerDecoration's equality decides about reuse, so any field that affects painting has to take
// part in that comparison, or boxes would show an outdated look.
Cairo::RefPtr<Cairo::Surface> decorationPicture(const Cairo::RefPtr<Cairo::Surface>& target,
                                                const PickerDecoration& d, int w, int h) {
  static std::vector<DecorationPicture> kept;  // most recently used last
  cairo_surface_t* t = target->cobj();
  cairo_device_t* device = cairo_surface_get_device(t);
  const cairo_surface_type_t type = cairo_surface_get_type(t);
  double sx = 1, sy = 1;
  // The scale is part of the key because a picture made at scale 1 would look blurred when copied
  // to a target at scale 2.
  cairo_surface_get_device_scale(t, &sx, &sy);
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it->width == w && it->height == h && it->device == device && it->type == type && it->scaleX == sx &&
        it->scaleY == sy && it->decoration == d) {
      // Moves the hit to the end and shifts the later ones down: with A, B, C, D kept, a hit on B
      // leaves A, C, D, B. That order is what makes the first entry the least recently used one.
      // The iterators are stale in meaning after this, hence the return right away.
      std::rotate(it, it + 1, kept.end());
      return kept.back().surface;
    }
  // Width and height in the target's units; the picture takes its scale.
  auto surface = Cairo::Surface::create(target, Cairo::CONTENT_COLOR_ALPHA, w, h);
  paintDecoration(Cairo::Context::create(surface), d, w, 0, h);
  surface->flush();
  // Dropping an entry releases only the list's reference; a surface still set as a source
  // elsewhere stays alive through its own reference count.
  if (kept.size() == kDecorationPictures) kept.erase(kept.begin());
  kept.push_back({w, h, device, type, sx, sy, d, surface});
  return surface;
}

}  // namespace

// Paints the decoration first and lets Gtk::Box draw the children over it. Small boxes copy a kept
// picture, larger ones are traced anew on each draw but only around the clipped band. Each way out
// ends in the base class call, without which the children would not appear.
bool DecoratedBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int w = get_allocated_width(), fullHeight = get_allocated_height();
  const auto& d = decoration_;
  if (w > 0 && fullHeight > 0 && w * fullHeight <= kDecorationPictureMaxPixels) {
    // The save and restore pair keeps the picture from staying set as the context's source while
    // the children are drawn.
    cr->save();
    cr->set_source(decorationPicture(cr->get_target(), d, w, fullHeight), 0, 0);
    cr->paint();
    cr->restore();
    return Gtk::Box::on_draw(cr);
  }
  // An opened country is tens of thousands of pixels tall, and a frame
  // repaints only the band in view. Stroking and filling cost as much as
  // the whole outline is long, so the outline is traced over that band,
  // its far ends moved just outside it: the corners, rims and border that
  // would show inside it do not move.
  const double reach = std::max(0.0, d.radius) + 8 + d.borderWidth;
  double top = 0, bottom = fullHeight;
  double clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  cr->get_clip_extents(clipLeft, clipTop, clipRight, clipBottom);
  // Example with radius 14 and border width 1.5, so a reach of 23.5: for a clip from 1000 to 1600
  // in a box 20000 tall, top becomes 976 and bottom 1624, and an outline 648 tall is traced. Near
  // a real end of the box the test fails and the true edge stays, so its corners are drawn where
  // they belong.
  if (clipTop - reach > top) top = std::floor(clipTop - reach);
  if (clipBottom + reach < bottom) bottom = std::ceil(clipBottom + reach);
  const double h = bottom - top;
  // Nothing of the decoration is left to trace when the box has no height or the clip lies well
  // outside it; the children still get their draw call.
  if (h <= 0) return Gtk::Box::on_draw(cr);
  paintDecoration(cr, d, w, top, h);
  return Gtk::Box::on_draw(cr);
}

// ---- labels

void setPickerLabel(Gtk::Label& label, const std::string& text, double size, int weight, Color color) {
  // Replaces text and look together, since both live in the markup. To change just the colour, the
  // text has to be passed again.
  label.set_markup(spanFor(text, size, weight, color));
}

Gtk::Box* pickerHBox(int spacing) { return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, spacing)); }
Gtk::Box* pickerVBox(int spacing) { return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing)); }

// A left-aligned label on a single line. Without ellipsizing it asks for the full width of its
// text, which is what the pills and the count need; with it, the label may be squeezed and ends in
// an ellipsis.
Gtk::Label* pickerLabel(const std::string& text, double size, int weight, Color color, bool ellipsize) {
  auto* label = Gtk::manage(new Gtk::Label());
  setPickerLabel(*label, text, size, weight, color);
  label->set_xalign(0);
  label->set_single_line_mode(true);
  if (ellipsize) label->set_ellipsize(Pango::ELLIPSIZE_END);
  return label;
}

// ---- FavoriteHeart

// One of the two hearts, drawn scaled about its centre and faded.
class FavoriteHeart::Glyph : public KitIcon {
 public:
  Glyph(std::string name, Color color, int size) : KitIcon(std::move(name), color, size) {}
  // Sets scale and opacity in one step, so that a redraw does not show the one without the other.
  void setLook(double scale, double alpha) {
    scale_ = scale;
    alpha_ = alpha;
    queue_draw();
  }
  double alpha() const { return alpha_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // A glyph that has faded out is skipped entirely; at rest that is one of the two stacked
    // hearts.
    if (alpha_ <= 0.001) return true;
    const double w = get_allocated_width(), h = get_allocated_height();
    cr->save();
    // Scales about the centre: in a 20 pixel glyph at scale 0.6, the point (10, 10) stays put
    // while the left edge moves from 0 to 4.
    cr->translate(w / 2, h / 2);
    cr->scale(scale_, scale_);
    cr->translate(-w / 2, -h / 2);
    // The icon is drawn into a group and the group is faded as a whole. Fading each drawing step
    // by itself would let overlapping parts show through one another.
    cr->push_group();
    KitIcon::on_draw(cr);
    cr->pop_group_to_source();
    cr->paint_with_alpha(alpha_);
    cr->restore();
    return true;
  }

 private:
  double scale_ = 1, alpha_ = 1;
};

// Stacks an outlined and a filled heart and shows one or a blend of both. With a background the
// hearts sit in a circle of the given size; without one, size is not used and margins of 6 make
// the touch area, so a 20 pixel icon takes up 32 by 32. The base class gets no child at first,
// since the content is built here and added further down.
FavoriteHeart::FavoriteHeart(bool favorite, Color outlineColor, int iconSize, std::function<void()> onTap,
                             std::optional<Color> background, int size)
    : ClickableWidget(nullptr, std::move(onTap)), favorite_(favorite) {
  set_name(kName);
  // Both hearts at one place; neither has a window of its own.
  auto* stack = Gtk::manage(new Gtk::Fixed());
  outline_ = Gtk::manage(new Glyph("favorite_border", outlineColor, iconSize));
  filled_ = Gtk::manage(new Glyph("favorite", PremiumServerPicker::kFavoriteAmber, iconSize));
  stack->put(*outline_, 0, 0);
  stack->put(*filled_, 0, 0);
  // The hearts sit at the stack's top corner: the stack keeps their size
  // and is centred both ways in the circle (a box would stretch it down).
  stack->set_halign(Gtk::ALIGN_CENTER);
  stack->set_valign(Gtk::ALIGN_CENTER);
  Gtk::Widget* content = stack;
  if (background) {
    // Half the size as corner radius turns the square box into a circle. The division by 2.0 keeps
    // the half pixel of an odd size.
    auto* circle = Gtk::manage(new DecoratedBox({*background, std::nullopt, 0, std::nullopt, size / 2.0}));
    circle->set_size_request(size, size);
    circle->set_center_widget(*stack);
    content = circle;
  } else {
    // A touch area larger than the icon.
    stack->set_margin_start(6);
    stack->set_margin_end(6);
    stack->set_margin_top(6);
    stack->set_margin_bottom(6);
  }
  content->set_halign(Gtk::ALIGN_CENTER);
  content->set_valign(Gtk::ALIGN_CENTER);
  add(*content);
  set_valign(Gtk::ALIGN_CENTER);
  content->show_all();
  // Puts both glyphs in their resting look without an animation; the controller is created only at
  // the first change.
  apply(favorite ? 1.0 : 0.0);
}

// Maps progress to the two looks, with 0 meaning outline and 1 meaning filled. At t = 0.25 the
// outline has scale 0.9 and opacity 0.75, the filled heart scale 0.7 and opacity 0.25.
void FavoriteHeart::apply(double t) {
  // The leaving heart shrinks while it fades, the arriving one grows.
  outline_->setLook(1.0 - 0.4 * t, 1.0 - t);
  filled_->setLook(0.6 + 0.4 * t, t);
}

// Crossfades to the other heart. Only the look changes here: onTap is not called, so an owner can
// pass its state back in without causing a loop, and a repeated value returns at once.
void FavoriteHeart::setFavorite(bool favorite) {
  if (favorite == favorite_) return;
  favorite_ = favorite;
  if (!fade_) {
    fade_ = std::make_unique<AnimationController>(*this, kCrossFade);
    // A new controller has to start at the state being left: 0 when turning into a favourite, 1
    // when turning back. It is set before the listener is attached; the glyphs already show that
    // state.
    fade_->setValue(favorite ? 0.0 : 1.0);
    fade_->setCurve(Curve::kEaseOut);
    fadeListener_ = fade_->addListener([this] { apply(fade_->value()); });
  }
  if (favorite) fade_->forward();
  else fade_->reverse();
  // Off screen the frame clock does not run: show the end state at once.
  if (!get_mapped()) fade_->setValue(favorite ? 1.0 : 0.0);
}

// ---- list row

ServerPickerListRow::ServerPickerListRow(ServerPickerListRowFields fields)
    : ClickableWidget(nullptr, nullptr, fields.enabled), fields_(std::move(fields)) {
  // The base class is initialized before fields_, so fields.enabled is read while the argument is
  // still intact. Afterwards the argument is moved from, and the body has to use fields_.
  set_name(kName);
  // The heart inside takes its own clicks, enabled row or not.
  set_above_child(false);
  card_ = Gtk::manage(new DecoratedBox({}, Gtk::ORIENTATION_HORIZONTAL, 10));
  card_->set_border_width(0);
  flagSlot_ = pickerHBox();
  flagSlot_->set_margin_start(12);
  flagSlot_->set_valign(Gtk::ALIGN_CENTER);
  card_->pack_start(*flagSlot_, Gtk::PACK_SHRINK);
  auto* texts = pickerVBox(2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->set_margin_top(9);
  texts->set_margin_bottom(9);
  place_ = pickerLabel("", 14, 500, kWhite);
  place_->set_name(kPlaceName);
  status_ = pickerLabel("", 11.5, 500, kWhite);
  status_->set_name(kStatusName);
  texts->pack_start(*place_, Gtk::PACK_SHRINK);
  texts->pack_start(*status_, Gtk::PACK_SHRINK);
  card_->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // The callback is looked up in fields_ at the moment of the click, not captured now. That is
  // what lets rebind and update exchange the callbacks without touching the heart; the row's own
  // tap below works the same way.
  heart_ = Gtk::manage(new FavoriteHeart(fields_.favorite, Tokens::textTertiary(*this), 20, [this] {
    if (fields_.onFavorite) fields_.onFavorite();
  }));
  heart_->set_margin_end(6);
  card_->pack_end(*heart_, Gtk::PACK_SHRINK);
  add(*card_);
  setOnTap([this] {
    if (fields_.enabled && fields_.onTap) fields_.onTap();
  });
  margin_ = fields_.margin.value_or(kDefaultMargin);
  setMarginNow(margin_);
  card_->show_all();
  // Must come after the card, flag slot, labels and heart exist, because it writes to all of them.
  // The labels are created empty and get their text and real colours here.
  applyLook();
}

// Turns the one margin value into the card's four margins, halving it vertically in whole numbers:
// 10 gives 14 at the sides and 6 above and below, 5 gives 9 and 3.
void ServerPickerListRow::setMarginNow(int margin) {
  card_->set_margin_start(margin + 4);
  card_->set_margin_end(margin + 4);
  card_->set_margin_top(margin / 2 + 1);
  card_->set_margin_bottom(margin / 2 + 1);
}

FlagWidgetFields ServerPickerListRow::flagFields(const std::string& emoji, const std::optional<std::string>& url,
                                                 int scale) {
  FlagWidgetFields flag;
  flag.flagUrl = url;
  flag.flagEmoji = emoji;
  flag.width = 30;
  flag.height = 21;
  flag.cornerRadius = 4;
  flag.devicePixelRatio = scale;
  return flag;
}

// Brings the widgets in line with fields_. It runs at construction and on each update, so each
// step must be harmless when nothing has changed. looksDisabled only greys the row out, while
// enabled decides whether it takes taps; the two are set independently.
void ServerPickerListRow::applyLook() {
  const Gtk::Widget& ctx = *this;
  const bool dark = Tokens::isDark(ctx);
  const auto& d = fields_.display;
  // The flag widget is rebuilt only for a different flag, so a status change leaves it alone. The
  // test for an empty slot covers the first call: a server with neither URL nor emoji may equal
  // the initial shown values and would otherwise get no flag widget.
  if (fields_.flagUrl != shownFlagUrl_ || fields_.flagEmoji != shownFlagEmoji_ || flagSlot_->get_children().empty()) {
    platform::removeAllChildren(*flagSlot_);
    auto* widget = Gtk::manage(new FlagWidget(flagFields(fields_.flagEmoji, fields_.flagUrl, get_scale_factor())));
    flagSlot_->pack_start(*widget, Gtk::PACK_SHRINK);
    widget->show_all();
    shownFlagUrl_ = fields_.flagUrl;
    shownFlagEmoji_ = fields_.flagEmoji;
  }
  setPickerLabel(*place_, fields_.placeName, 14, d.highlighted ? 600 : 500,
                 fields_.looksDisabled ? Tokens::textTertiary(dark) : Tokens::textPrimary(dark));
  setPickerLabel(*status_, d.label, 11.5, 500, PremiumServerPicker::_statusColorFor(ctx, d.kind));
  if (fields_.looksDisabled) {
    card_->setDecoration({PremiumServerPicker::pickerCardColorOf(ctx).withOpacity(0.5), std::nullopt, 0, std::nullopt, 14});
  } else {
    card_->setDecoration(PremiumServerPicker::serverPickerCardDecoration(ctx, d.highlighted));
  }
  heart_->setFavorite(fields_.favorite);
  // spinner_ is non-null exactly while a spinner is shown, so repeated updates in the same state
  // leave a running spinner alone. Being packed at the end after the heart, it stands on the
  // heart's inner side.
  if (d.showSpinner && !spinner_) {
    spinner_ = Gtk::manage(new platform::Spinner());
    spinner_->set_name(kSpinnerName);
    spinner_->set_size_request(16, 16);
    spinner_->set_valign(Gtk::ALIGN_CENTER);
    spinner_->override_color(Gdk::RGBA("#E19213"));
    card_->pack_end(*spinner_, Gtk::PACK_SHRINK);
    card_->reorder_child(*spinner_, static_cast<int>(card_->get_children().size()) - 1);
    spinner_->show();
    spinner_->start();
  } else if (!d.showSpinner && spinner_) {
    card_->remove(*spinner_);
    delete spinner_;
    spinner_ = nullptr;
  }
  setEnabled(fields_.enabled);
}

// Hands the row to another server id with new callbacks but does not repaint: texts, flag, heart
// and margin stay as they are. It fits when those are equal for both servers; otherwise update has
// to be called.
void ServerPickerListRow::rebind(std::string serverId, std::function<void()> onFavorite, std::function<void()> onTap) {
  fields_.serverId = std::move(serverId);
  fields_.onFavorite = std::move(onFavorite);
  fields_.onTap = std::move(onTap);
}

// Takes over new fields, refreshes the look at once and animates only the margin. The new margin
// is read first, because fields is moved from on the next line.
void ServerPickerListRow::update(ServerPickerListRowFields fields) {
  const int newMargin = fields.margin.value_or(kDefaultMargin);
  fields_ = std::move(fields);
  applyLook();
  if (newMargin == margin_) return;
  // Unmapped rows take the new margin directly, as no frames would arrive to carry an animation.
  if (!get_mapped()) {
    margin_ = newMargin;
    setMarginNow(margin_);
    return;
  }
  if (!marginAnim_) {
    marginAnim_ = std::make_unique<AnimationController>(*this, kMarginAnimation);
    marginAnim_->setCurve(Curve::kEaseInOut);
    marginListener_ = marginAnim_->addListener([this] {
      const double t = marginAnim_->value();
      // Between margins 6 and 12, halfway gives 9, which setMarginNow turns into 13 at the sides
      // and 5 above and below.
      setMarginNow(static_cast<int>(std::lround(marginFrom_ + (marginTo_ - marginFrom_) * t)));
    });
  }
  marginFrom_ = margin_;
  marginTo_ = newMargin;
  // margin_ holds the target from here on, not the value on screen, so another update with the
  // same margin returns early and lets the running animation finish.
  margin_ = newMargin;
  marginAnim_->forward(0.0);
}

// ---- country group header

class CountryGroupHeader::Arrow : public KitIcon {
 public:
  // The controller is bound to the header passed as host, while its listener redraws just the
  // arrow.
  Arrow(Color color, Gtk::Widget& host) : KitIcon("expand_more", color, 20), turn_(host, kTurn) {
    turn_.setCurve(Curve::kEaseInOut);
    listener_ = turn_.addListener([this] { queue_draw(); });
  }
  void setTurned(bool turned, bool animate) {
    if (!animate) turn_.setValue(turned ? 1 : 0);
    else if (turned) turn_.forward();
    else turn_.reverse();
  }
  // A full run of the controller is half a turn: value 1 gives 0.5, which on_draw converts to pi
  // radians, so the arrow points the opposite way.
  double turns() const { return turn_.value() * 0.5; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    cr->translate(w / 2, h / 2);
    cr->rotate(turns() * 2 * M_PI);
    cr->translate(-w / 2, -h / 2);
    return KitIcon::on_draw(cr);
  }

 private:
  AnimationController turn_;
  // Declared after turn_, so it is destroyed first, while the controller it belongs to still
  // exists.
  platform::ListenerHandle listener_;
};

// Builds one of two forms, fixed by the count given here. Several servers get a count pill and a
// turning arrow; a single one gets its address line, signal bars and a plain chevron taken from
// primary. Later calls do not switch the form, so a country that goes from one server to two needs
// a new header.
CountryGroupHeader::CountryGroupHeader(const Gtk::Widget& context, const std::string& country, bool expanded,
                                       std::function<void()> onTap, std::size_t serverCount, const VpnServer& primary)
    : ClickableWidget(nullptr, std::move(onTap)), expanded_(expanded), count_value_(serverCount) {
  set_name(kName);
  const bool dark = Tokens::isDark(context);
  auto* line = pickerHBox(10);
  line->set_margin_start(10);
  line->set_margin_end(10);
  line->set_margin_top(8);
  line->set_margin_bottom(8);
  line->pack_start(*PremiumLayout::flagCircle(context, &primary, 32), Gtk::PACK_SHRINK);
  auto* texts = pickerVBox(2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*pickerLabel(country, 14.5, 700, Tokens::textPrimary(dark)), Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  if (serverCount > 1) {
    auto* pillBox = Gtk::manage(new DecoratedBox(
        {kWhite.withOpacity(0), PremiumServerPicker::kConnectedGreen.withOpacity(0.5), 1, std::nullopt, 10}));
    count_ = pickerLabel(std::to_string(serverCount), 11.5, 700, PremiumServerPicker::kConnectedGreen, false);
    count_->set_name(kCountName);
    pillBox->set_border_width(2);
    pillBox->pack_start(*count_, Gtk::PACK_SHRINK, 6);
    pillBox->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*pillBox, Gtk::PACK_SHRINK);
    auto* circle = Gtk::manage(new DecoratedBox(
        {PremiumServerPicker::pickerCardColorOf(context), std::nullopt, 0, std::nullopt, 14}));
    circle->set_size_request(28, 28);
    arrow_ = Gtk::manage(new Arrow(PremiumServerPicker::pickerLabelColorOf(context), *this));
    arrow_->set_name(kArrowName);
    // Sets the starting direction without a turn, so a header built for an already open group does
    // not animate on appearing.
    arrow_->setTurned(expanded, false);
    circle->set_center_widget(*arrow_);
    circle->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*circle, Gtk::PACK_SHRINK);
  } else {
    auto* sub = pickerHBox(8);
    sub->pack_start(*pickerLabel(PremiumLayout::serverIpLine(primary), 11.5, 500,
                                 PremiumServerPicker::pickerLabelColorOf(context)),
                    Gtk::PACK_SHRINK);
    sub->pack_start(*PremiumLayout::signalBars(PremiumLayout::signalLevelFromServer(primary), 12, 3), Gtk::PACK_SHRINK);
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
    line->pack_start(*Gtk::manage(new KitIcon("chevron_right", PremiumServerPicker::pickerLabelColorOf(context), 18)),
                     Gtk::PACK_SHRINK);
  }
  add(*line);
  line->show_all();
}

void CountryGroupHeader::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  // The single-server form has no arrow and only records the state. An unmapped header jumps to
  // the new direction instead of turning.
  if (arrow_) arrow_->setTurned(expanded, get_mapped());
}

// Does nothing in the single-server form, which has no count label. In the other form only the
// number changes: a count of 1 is shown as "1", with the pill and arrow kept.
void CountryGroupHeader::setCount(std::size_t count) {
  if (!count_ || count == count_value_) return;
  count_value_ = count;
  setPickerLabel(*count_, std::to_string(count), 11.5, 700, PremiumServerPicker::kConnectedGreen);
}

double CountryGroupHeader::arrowTurns() const { return arrow_ ? arrow_->turns() : 0; }

// ---- segmented tabs

SegmentedTabs::SegmentedTabs(const Gtk::Widget& context, std::vector<std::string> labels,
                             std::function<void(int)> onSelect, int selectedIndex)
    : DecoratedBox({PremiumServerPicker::pickerSurfaceColorOf(context), std::nullopt, 0, std::nullopt, 14},
                   Gtk::ORIENTATION_HORIZONTAL, 4),
      labels_(std::move(labels)),
      selected_(selectedIndex),
      previous_(selectedIndex) {
  // Each tab is a clickable box with its own fill and text, and tabs_, fills_ and texts_ share the
  // index of labels_. A tap only reports the index through onSelect; the highlight moves when the
  // owner calls setSelectedIndex.
  set_name(kName);
  set_homogeneous(true);
  set_border_width(4);
  active_ = PremiumServerPicker::pickerTabActiveTextOf(context);
  inactive_ = PremiumServerPicker::pickerLabelColorOf(context);
  activeFill_ = Tokens::kBrandYellow;
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    auto* fill = Gtk::manage(new DecoratedBox({kTransparent, std::nullopt, 0, std::nullopt, 10}));
    auto* text = pickerLabel(labels_[i], 13, 500, inactive_);
    text->set_xalign(0.5);
    text->set_margin_top(8);
    text->set_margin_bottom(8);
    text->set_margin_start(6);
    text->set_margin_end(6);
    fill->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    const int index = static_cast<int>(i);
    auto* tab = Gtk::manage(new ClickableWidget(fill, [onSelect, index] {
      if (onSelect) onSelect(index);
    }));
    tab->set_name(std::string(kName) + "_" + std::to_string(i));
    pack_start(*tab, Gtk::PACK_EXPAND_WIDGET);
    tabs_.push_back(tab);
    fills_.push_back(fill);
    texts_.push_back(text);
  }
  change_ = std::make_unique<AnimationController>(*this, kChange);
  // Starts the controller at its end, meaning no change in progress. The listener is attached
  // afterwards, so the first painting is the explicit call below.
  change_->setValue(1);
  changeListener_ = change_->addListener([this] { paintTabs(change_->value()); });
  paintTabs(1);
  show_all();
}

// Spreads the highlight over the tabs: the selected one gets t, the previous one 1 - t, the others
// 0. At t = 0.25 the new tab's fill has opacity 0.25 and the old one's 0.75. Text colour blends by
// the same share, but the weight switches from 500 to 600 once the share passes one half.
void SegmentedTabs::paintTabs(double t) {
  for (std::size_t i = 0; i < fills_.size(); ++i) {
    const int index = static_cast<int>(i);
    double on = 0;
    if (index == selected_) on = t;
    else if (index == previous_ && previous_ != selected_) on = 1 - t;
    fills_[i]->setDecoration({activeFill_.withOpacity(on), std::nullopt, 0, std::nullopt, 10});
    setPickerLabel(*texts_[i], labels_[i], 13, on > 0.5 ? 600 : 500, inactive_.lerp(active_, on));
  }
}

// Restarts the fade from 0 with the old selection as the one that leaves. An index outside the
// labels is not rejected: the old tab fades out and no other lights up.
void SegmentedTabs::setSelectedIndex(int index) {
  if (index == selected_) return;
  previous_ = selected_;
  selected_ = index;
  change_->forward(0.0);
  if (!get_mapped()) change_->setValue(1);
  // Paints the current step directly, so the tabs match the new indices before the next frame.
  paintTabs(change_->value());
}

// ---- search field

PickerSearchField::PickerSearchField(const Gtk::Widget& context, const std::string& text, const std::string& hint,
                                     std::function<void(const std::string&)> onChanged)
    : DecoratedBox({PremiumServerPicker::pickerSearchColorOf(context), PremiumServerPicker::pickerBorderColorOf(context),
                    1, std::nullopt, 12},
                   Gtk::ORIENTATION_HORIZONTAL, 8) {
  set_name(kName);
  auto* icon = Gtk::manage(new KitIcon("search", PremiumServerPicker::pickerLabelColorOf(context), 18));
  icon->set_margin_start(12);
  pack_start(*icon, Gtk::PACK_SHRINK);
  entry_ = Gtk::manage(new Gtk::Entry());
  entry_->set_name(kEntryName);
  entry_->set_has_frame(false);
  // The starting text is set before the changed signal is connected, so filling the field does not
  // call onChanged.
  entry_->set_text(text);
  entry_->set_placeholder_text(hint);
  entry_->set_margin_end(10);
  const Color label = PremiumServerPicker::pickerLabelColorOf(context);
  platform::setWidgetCss(*entry_, "background: transparent; border: none; box-shadow: none; min-height: 34px; "
                                  "padding: 0; font-size: 14px; color: " +
                                      Tokens::textPrimary(context).css() + "; caret-color: " +
                                      Tokens::textPrimary(context).css() + ";");
  // The hint in the label colour.
  auto attrs = pango_attr_list_new();
  // Pango colour channels have 16 bits; multiplying by 257 maps 0..255 exactly onto 0..65535. The
  // list takes over the attribute, and the entry keeps its own reference to the list, so only the
  // reference made here is released below.
  pango_attr_list_insert(attrs, pango_attr_foreground_new(label.red() * 257, label.green() * 257, label.blue() * 257));
  gtk_entry_set_attributes(entry_->gobj(), attrs);
  pango_attr_list_unref(attrs);
  entry_->signal_changed().connect([this, onChanged] {
    if (onChanged) onChanged(entry_->get_text());
  });
  pack_start(*entry_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// ---- header line

ServerPickerHeader::ServerPickerHeader(const Gtk::Widget& context, ServerPickerHeaderFields fields)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  // Lays out one row of leading widget, title and trailing group, with the active server's badge
  // on a line below when there is one. The title takes the spare width and is ellipsized, so a
  // long title gives way to the badge and actions.
  set_name(kName);
  row_ = pickerHBox(0);
  if (fields.leading) {
    row_->pack_start(*fields.leading, Gtk::PACK_SHRINK);
    fields.leading->set_margin_end(fields.leadingGap);
    badgeIndent_ = fields.leading->get_width() > 0 ? fields.leading->get_width() : 0;
    int w = 0, nat = 0;
    fields.leading->get_preferred_width(w, nat);
    badgeIndent_ = nat + fields.leadingGap;
  }
  auto* title = Gtk::manage(new Gtk::Label(fields.title));
  title->set_name(kTitleName);
  setPickerLabel(*title, fields.title, fields.titleStyle.size, fields.titleStyle.weight, fields.titleStyle.color);
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_single_line_mode(true);
  row_->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  // The trailing group is created only if it will hold something. With a count of 0 but some
  // actions, the badge factory returns null and only the actions are packed, in the order given.
  if (fields.availableCount > 0 || !fields.actions.empty()) {
    auto* trailing = pickerHBox(fields.actionGap);
    if (auto* badge = ServerPickerTile::availableServerCountBadge(context, fields.availableCount))
      trailing->pack_start(*badge, Gtk::PACK_SHRINK);
    for (auto* action : fields.actions) trailing->pack_start(*action, Gtk::PACK_SHRINK);
    trailing->set_margin_start(fields.actionsLeadingGap);
    row_->pack_start(*trailing, Gtk::PACK_SHRINK);
  }
  pack_start(*row_, Gtk::PACK_SHRINK);
  if (auto* badge = ServerPickerTile::activeServerBadge(context, fields.activeServer)) {
    auto* line = pickerHBox();
    line->set_name(kBadgeRowName);
    line->set_margin_start(badgeIndent_);
    line->set_margin_top(fields.activeServerGap);
    line->pack_start(*badge, Gtk::PACK_SHRINK);
    pack_start(*line, Gtk::PACK_SHRINK);
  }
  show_all();
}

// ---- ServerPickerTile

ServerPickerListRow* ServerPickerTile::listRow(const Gtk::Widget&, ServerPickerListRowFields fields) {
  return Gtk::manage(new ServerPickerListRow(std::move(fields)));
}

Gtk::Widget* ServerPickerTile::gridVpnServer(const Gtk::Widget& context, bool isConnected, bool isConnecting,
                                             bool tileDisabled, bool isFavorite, std::function<void()> onFavorite,
                                             std::function<void()> onTap, const VpnServer& server) {
  const bool selected = isConnected || isConnecting;
  // The server in use is never dimmed, even when its tile is disabled: while connecting,
  // tileDisabled may be true and the card still shows as selected at full strength.
  const bool dimmed = tileDisabled && !selected;
  return PremiumServerPicker::serverGridTile(context, dimmed, isFavorite, std::move(onFavorite), std::move(onTap),
                                             selected, server);
}

Gtk::Widget* ServerPickerTile::recommendedVpnServer(const Gtk::Widget& context, bool isConnected, bool isConnecting,
                                                    bool tileDisabled, bool isFavorite,
                                                    std::function<void()> onFavorite, std::function<void()> onTap,
                                                    const VpnServer& server) {
  const bool selected = isConnected || isConnecting;
  const bool dimmed = tileDisabled && !selected;
  return PremiumServerPicker::serverRecommendedCard(context, dimmed, isFavorite, std::move(onFavorite),
                                                    std::move(onTap), selected, server,
                                                    PremiumLayout::signalLevelFromServer(server));
}

// Returns null when there is no active server, so the caller has to check before packing; the
// header leaves out the whole badge line in that case.
Gtk::Widget* ServerPickerTile::activeServerBadge(const Gtk::Widget& context,
                                                 const std::optional<ActiveServerBadgeInfo>& info) {
  if (!info) return nullptr;
  return pickerPill(kActiveBadgeName, l10nOf(context).activeServerBadge(info->label), Tokens::kBrandYellow,
              Tokens::kBrandYellow, 600);
}

// Returns null for a count of 0, and callers must check for it as the header does.
Gtk::Widget* ServerPickerTile::availableServerCountBadge(const Gtk::Widget& context, std::size_t count) {
  if (count < 1) return nullptr;
  return pickerPill(kCountBadgeName, l10nOf(context).availableServersBadge(static_cast<int>(count)),
              PremiumServerPicker::kConnectedGreen, PremiumServerPicker::kConnectedGreen, 700);
}

// ---- PremiumServerPicker

Color PremiumServerPicker::pickerSurfaceColorOf(const Gtk::Widget& c) { return Tokens::surfaceFor(c); }
Color PremiumServerPicker::pickerCardColorOf(const Gtk::Widget& c) { return Tokens::surfaceMutedFor(c); }
Color PremiumServerPicker::pickerCardSelectedOf(const Gtk::Widget& c) {
  return Tokens::isDark(c) ? Tokens::kBrandBlue : Tokens::borderSubtleFor(false);
}
Color PremiumServerPicker::pickerLabelColorOf(const Gtk::Widget& c) { return Tokens::textSecondary(c); }
Color PremiumServerPicker::pickerTitleColorOf(const Gtk::Widget&) { return Color(0xFFF0F4F8u); }
Color PremiumServerPicker::pickerSearchColorOf(const Gtk::Widget& c) { return Tokens::surfaceMutedFor(c); }
Color PremiumServerPicker::pickerTabActiveTextOf(const Gtk::Widget&) { return Tokens::kOnBrandYellow; }
Color PremiumServerPicker::pickerBorderColorOf(const Gtk::Widget& c) {
  return Tokens::borderSubtleFor(c).withOpacity(0.45);
}

PickerDecoration PremiumServerPicker::pickerSheetDecoration(const Gtk::Widget& c) {
  // Only the two top corners are round: the sheet's lower edge sits below the window.
  return {Tokens::surfaceFor(c), std::nullopt, 0, std::nullopt, 24};
}

// Connected has its own colour and the three states in between share amber. Any other kind leaves
// the switch and gets the secondary text colour. There is no default label, so a compiler with
// switch warnings on can point out a newly added kind.
Color PremiumServerPicker::_statusColorFor(const Gtk::Widget& c, ServerPickerListStatusKind kind) {
  switch (kind) {
    case ServerPickerListStatusKind::connected:
      return kConnectedGreen;
    case ServerPickerListStatusKind::paused:
    case ServerPickerListStatusKind::connecting:
    case ServerPickerListStatusKind::switching:
      return kFavoriteAmber;
    case ServerPickerListStatusKind::available:
    case ServerPickerListStatusKind::unavailable:
      break;
  }
  return Tokens::textSecondary(c);
}

// Selection changes fill, border and glow but keeps the radius at 14, so the outline stays the
// same shape when a card is selected or released.
PickerDecoration PremiumServerPicker::serverPickerCardDecoration(const Gtk::Widget& c, bool selected) {
  if (selected) return {pickerCardSelectedOf(c), Tokens::kBrandYellow, 1.5, Tokens::kBrandYellow.withOpacity(0.35), 14};
  return {pickerCardColorOf(c), pickerBorderColorOf(c), 1, std::nullopt, 14};
}

Gtk::Widget* PremiumServerPicker::countryGroupHeader(const Gtk::Widget& context, const std::string& country,
                                                     bool expanded, std::function<void()> onTap,
                                                     std::size_t serverCount, const VpnServer& primary) {
  return Gtk::manage(new CountryGroupHeader(context, country, expanded, std::move(onTap), serverCount, primary));
}

// The icon is half the size of the circle, in whole pixels: 32 gives 16, and 33 gives 16 as well.
FavoriteHeart* PremiumServerPicker::_pickerFavoriteButton(const Gtk::Widget& context, bool isFavorite,
                                                          std::function<void()> onTap, int size) {
  return Gtk::manage(new FavoriteHeart(isFavorite, Tokens::textSecondary(context), size / 2, std::move(onTap),
                                       pickerSurfaceColorOf(context), size));
}

// Common path for both card shapes; wide is what tells the recommended card from the grid tile.
// The callbacks are passed on for dimmed cards too, so how taps on them are treated is up to
// ServerPickerCard.
Gtk::Widget* PremiumServerPicker::card(const Gtk::Widget& context, bool dimmed, bool isFavorite,
                                       std::function<void()> onFavorite, std::function<void()> onTap, bool selected,
                                       const VpnServer& server, int signalLevel, bool wide) {
  ServerPickerCardFields fields;
  fields.dimmed = dimmed;
  fields.favorite = isFavorite;
  fields.selected = selected;
  fields.signalLevel = signalLevel;
  fields.onFavorite = std::move(onFavorite);
  fields.onTap = std::move(onTap);
  return Gtk::manage(new ServerPickerCard(context, wide, server, std::move(fields)));
}

Gtk::Widget* PremiumServerPicker::serverGridTile(const Gtk::Widget& context, bool dimmed, bool isFavorite,
                                                 std::function<void()> onFavorite, std::function<void()> onTap,
                                                 bool selected, const VpnServer& server) {
  return card(context, dimmed, isFavorite, std::move(onFavorite), std::move(onTap), selected, server,
              PremiumLayout::signalLevelFromServer(server), false);
}

Gtk::Widget* PremiumServerPicker::serverRecommendedCard(const Gtk::Widget& context, bool dimmed, bool isFavorite,
                                                        std::function<void()> onFavorite, std::function<void()> onTap,
                                                        bool selected, const VpnServer& server, int signalLevel) {
  return card(context, dimmed, isFavorite, std::move(onFavorite), std::move(onTap), selected, server, signalLevel,
              true);
}

// The 32 pixel circle is centred in a 36 pixel button, which leaves 2 pixels of extra touch area
// on each side. An empty tooltip text sets no tooltip at all.
Gtk::Widget* PremiumServerPicker::serverPickerIconButton(const Gtk::Widget& context, const std::string& icon,
                                                         std::function<void()> onTap, const std::string& tooltip) {
  auto* circle = Gtk::manage(new DecoratedBox({pickerCardColorOf(context), std::nullopt, 0, std::nullopt, 16}));
  circle->set_size_request(32, 32);
  circle->set_center_widget(*Gtk::manage(new KitIcon(icon, pickerLabelColorOf(context), 18)));
  circle->set_halign(Gtk::ALIGN_CENTER);
  circle->set_valign(Gtk::ALIGN_CENTER);
  auto* button = Gtk::manage(new ClickableWidget(circle, std::move(onTap)));
  button->set_name(kIconButtonName);
  button->set_size_request(36, 36);
  if (!tooltip.empty()) button->set_tooltip_text(tooltip);
  button->show_all();
  return button;
}

Gtk::Widget* PremiumServerPicker::serverPickerCloseButton(const Gtk::Widget& context, std::function<void()> onTap) {
  auto* button = serverPickerIconButton(context, "close", std::move(onTap), l10nOf(context).close());
  // Overwrites the general icon button name set a moment ago, so the close button cannot be found
  // under that one.
  button->set_name(kCloseButtonName);
  return button;
}

// The radius of 2 is half the bar's height, which rounds its ends fully. Unlike the buttons and
// labels made here, the bar is returned without being shown, so it appears once its container
// calls show_all.
Gtk::Widget* PremiumServerPicker::serverPickerDragHandle() {
  auto* bar = Gtk::manage(new DecoratedBox({kWhite.withOpacity(0.28), std::nullopt, 0, std::nullopt, 2}));
  bar->set_name(kDragHandleName);
  bar->set_size_request(40, 4);
  bar->set_halign(Gtk::ALIGN_CENTER);
  bar->set_margin_top(10);
  bar->set_margin_bottom(6);
  return bar;
}

SegmentedTabs* PremiumServerPicker::segmentedTabs(const Gtk::Widget& context, std::vector<std::string> labels,
                                                  std::function<void(int)> onSelect, int selectedIndex) {
  return Gtk::manage(new SegmentedTabs(context, std::move(labels), std::move(onSelect), selectedIndex));
}

PickerSearchField* PremiumServerPicker::searchField(const Gtk::Widget& context, const std::string& text,
                                                    const std::string& hint,
                                                    std::function<void(const std::string&)> onChanged) {
  return Gtk::manage(new PickerSearchField(context, text, hint, std::move(onChanged)));
}

Gtk::Widget* PremiumServerPicker::serverPickerSectionLabel(const Gtk::Widget& context, const std::string& text) {
  auto* label = pickerLabel(text, 12, 600, pickerLabelColorOf(context));
  // Centres the text, replacing the left alignment that pickerLabel sets.
  label->set_xalign(0.5);
  label->set_name(MockupPremiumComponents::kSectionLabelName);
  label->set_margin_top(8);
  label->set_margin_bottom(6);
  label->show();
  return label;
}

}  // namespace nelvo
