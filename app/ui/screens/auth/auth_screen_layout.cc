/*
 * Builds the widgets and the geometry of the sign-in pages. A split page puts either a valley band
 * or a flat strip above the form; applyInsets picks one from the keyboard state and from crowded_,
 * which on_size_allocate measures. Form bodies share formColumn, and the pill buttons share
 * labelWithIcon and pill, so rows and faces are put together in one place. Widgets are made with
 * Gtk::manage and belong to the container they are packed into. Back actions end in
 * authScreenGoBack, which tries the navigator, then the gate scope, then a route replacement.
 */
#include "ui/screens/auth/auth_screen_layout.h"

#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

#include "app_services.h"
#include "core/navigation/entry_screens.h"
#include "core/services/auth/user_mode_store.h"
#include "core/themes/app_themes.h"
#include "core/utils/app_logger.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/io/unicode_text.h"
#include "platform/ui/css.h"
#include "platform/ui/max_width_box.h"
#include "platform/ui/navigator.h"
#include "platform/ui/painting.h"
#include "platform/ui/view_insets.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_layout.h"
#include "ui/screens/app_entry_gate_scope.h"
#include "ui/widgets/brand_splash_loader.h"
#include "ui/widgets/nelvo_logo.h"

namespace nelvo {

using platform::cssNumber;
using platform::setWidgetCss;
using Tokens = PremiumUiTokens;
using Colors = NelvoStoryColors;

namespace {




// Draws its child clipped to a rounded square of the child's size.
class RoundedClip : public Gtk::Box {
 public:
  RoundedClip(Gtk::Widget& child, double radius) : radius_(radius) { pack_start(child, Gtk::PACK_SHRINK); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The base draw runs inside the callback, so the child is painted while the clip is active;
    // called outside it, the picture would show square corners.
    platform::drawRoundedClipped(cr, 0, 0, get_allocated_width(), get_allocated_height(), radius_,
                                 [&] { Gtk::Box::on_draw(cr); });
    return true;
  }

 private:
  double radius_;
};

// A pill's label and icon in reading order.
Gtk::Box* labelWithIcon(const std::string& text, const std::string& icon, Color color, int iconSize,
                        const TextAppearance& style, const char* labelName = nullptr) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_valign(Gtk::ALIGN_CENTER);
  // An empty icon name packs no icon, and as box spacing only goes between children, the label is
  // then centred without a gap before it.
  if (!icon.empty()) row->pack_start(*Gtk::manage(new KitIcon(icon, color, iconSize)), Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_use_markup(false);
  // Ellipsizing lets the label's minimum width shrink, so a long translation is cut instead of
  // forcing the form wider.
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  if (labelName) label->set_name(labelName);
  Tokens::applyTextStyle(*label, style);
  row->pack_start(*label, Gtk::PACK_SHRINK);
  return row;
}

// A pill of `height`, full width, with `content` centred on it.
Gtk::Box* pill(Gtk::Widget* content, int height, const BoxDecoration& decoration) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  // The width of -1 leaves the width to the layout; the height is a minimum, so taller content can
  // still grow the pill.
  box->set_size_request(-1, height);
  box->set_hexpand(true);
  Tokens::applyDecoration(*box, decoration);
  // The side margins keep a long label off the rounded ends of the pill.
  content->set_margin_start(18);
  content->set_margin_end(18);
  box->set_center_widget(*content);
  return box;
}

// The column of the form bodies: children one under the other, then the
// footer, at most `maxWidth` wide and centred across.
Gtk::Widget* formColumn(std::vector<Gtk::Widget*> children, Gtk::Widget* footer, int maxWidth, Gtk::Box** columnOut,
                        int spacing = 14, int top = 20, int bottom = 24) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing));
  column->set_name(AuthStoryYellowBody::kColumnName);
  // Null entries are skipped, so a caller can leave an optional row in the list without filtering
  // it out.
  for (auto* child : children)
    if (child) column->pack_start(*child, Gtk::PACK_SHRINK);
  if (footer) column->pack_start(*footer, Gtk::PACK_SHRINK);
  column->set_margin_start(20);
  column->set_margin_end(20);
  column->set_margin_top(top);
  column->set_margin_bottom(bottom);
  if (columnOut) *columnOut = column;
  // The limit includes the two 20 px side margins: a maxWidth of 420 becomes 460 here, which
  // leaves 420 for the rows.
  return Gtk::manage(new platform::MaxWidthBox(*column, maxWidth + 40));
}

void scrollVertically(Gtk::ScrolledWindow& scroller) {
  scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller.set_shadow_type(Gtk::SHADOW_NONE);
  // Without this the scroller could ask for the full height of a long form; now the parent decides
  // the height and the rest scrolls.
  scroller.set_propagate_natural_height(false);
  setWidgetCss(scroller, "background: none; border: none;");
}

}  // namespace

// ---------------------------------------------------------------------------

double NelvoStoryValleyClipper::clampedDepth(double depth, double height) {
  // The upper limit is applied last and wins in a low box. At height 300 the limit is 84, so a
  // depth of 36 stays 36; at height 50 the limit is 14, so 36 becomes 14, which is less than
  // kMinDepth. A height of 0 gives a depth of 0.
  return std::min(std::max(depth, kMinDepth), kMaxDepthShare * height);
}

NelvoStoryValleyClipper::Path NelvoStoryValleyClipper::path(double w, double h) const {
  // Each control point has the height of the curve end next to it, so the edge is level at the
  // corners and in the middle and the two curves join without a kink. For a box of 400 by 200 and
  // a depth of 36 the middle is (200, 164), the first controls are (312, 200) and (248, 164), and
  // the second pair, at x 152 and 88, mirrors them.
  const double d = clampedDepth(depth_, h);
  Path p;
  p.topLeft = {0, 0};
  p.topRight = {w, 0};
  p.bottomRight = {w, h};
  p.firstControl1 = {0.78 * w, h};
  p.firstControl2 = {0.62 * w, h - d};
  p.middle = {0.5 * w, h - d};
  p.secondControl1 = {0.38 * w, h - d};
  p.secondControl2 = {0.22 * w, h};
  p.bottomLeft = {0, h};
  return p;
}

void NelvoStoryValleyClipper::addTo(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) const {
  const Path p = path(w, h);
  // Starting with move_to opens a new subpath, so a path already on the context stays there and
  // would be clipped or filled together with this one.
  cr->move_to(p.topLeft.x, p.topLeft.y);
  cr->line_to(p.topRight.x, p.topRight.y);
  cr->line_to(p.bottomRight.x, p.bottomRight.y);
  cr->curve_to(p.firstControl1.x, p.firstControl1.y, p.firstControl2.x, p.firstControl2.y, p.middle.x, p.middle.y);
  cr->curve_to(p.secondControl1.x, p.secondControl1.y, p.secondControl2.x, p.secondControl2.y, p.bottomLeft.x,
               p.bottomLeft.y);
  // Closing draws the left side, from the bottom left corner back to the top left.
  cr->close_path();
}

// ---------------------------------------------------------------------------

class NelvoStoryValleyStage::Ground : public Gtk::DrawingArea {
 public:
  explicit Ground(NelvoStoryValleyStage& owner) : owner_(owner) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // Yellow covers the whole area first, so what the blue shape leaves open under its raised edge
    // shows the ground colour.
    platform::setSourceColor(cr, Colors::kStoryYellow);
    cr->paint();
    // The clipper is read from the owner at each draw, so setDepth only has to replace it and
    // queue a redraw.
    owner_.clipper_.addTo(cr, w, h);
    platform::setSourceColor(cr, Colors::kBrandBlue);
    cr->fill();
    return true;
  }

 private:
  NelvoStoryValleyStage& owner_;
};

NelvoStoryValleyStage::NelvoStoryValleyStage(double depth) : clipper_(depth) {
  set_name(kName);
  // The ground is the overlay's main child, so widgets added with add_overlay are drawn on top of
  // it.
  ground_ = Gtk::manage(new Ground(*this));
  add(*ground_);
  show_all();
}

void NelvoStoryValleyStage::setDepth(double depth) {
  NelvoStoryValleyClipper next(depth);
  if (!next.shouldReclip(clipper_)) return;
  clipper_ = next;
  // A redraw is enough: the depth changes what is painted, not the size the stage asks for.
  ground_->queue_draw();
}

// ---------------------------------------------------------------------------

AuthStoryBackButton::AuthStoryBackButton(std::function<void()> onTap)
    : ClickableWidget(Gtk::manage(new Gtk::Box()), std::move(onTap)) {
  set_name(kName);
  // The cast relies on the Gtk::Box handed to the base class above; a different child type there
  // must change this line too.
  auto* circle = static_cast<Gtk::Box*>(get_child());
  circle->set_size_request(kSize, kSize);
  Tokens::applyDecoration(*circle, BoxDecoration{platform::kWhite.withOpacity(0.08), platform::kWhite, 1.5, std::nullopt, true});
  circle->set_center_widget(*Gtk::manage(new KitIcon("chevron_left", platform::kWhite, 24)));
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  L10nX::follow(*this, [this](const AppLocalizations& l) { set_tooltip_text(l.back()); });
  show_all();
}

// ---------------------------------------------------------------------------

AuthStoryBrandMark::AuthStoryBrandMark(bool compact)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), compact_(compact) {
  set_name(kName);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  const int size = compact ? kCompactSize : kSize;
  auto* picture = Gtk::manage(new platform::ImageView(kLogoAsset, platform::ImageFit::kCover));
  picture->set_size_request(size, size);
  // The corner radius grows with the picture: 112 px gives 26.88 and the compact 52 px gives
  // 12.48.
  auto* clip = Gtk::manage(new RoundedClip(*picture, size * 0.24));
  clip->set_name(kPictureName);
  clip->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*clip, Gtk::PACK_SHRINK);
  if (!compact) {
    auto* name = Gtk::manage(new Gtk::Label(NelvoLogo::kProductName));
    name->set_name(kProductNameName);
    Tokens::applyTextStyle(*name, TextAppearance::of(30, 900, platform::kWhite));
    pack_start(*name, Gtk::PACK_SHRINK);
  }
  show_all();
}

// ---------------------------------------------------------------------------

AuthStorySplitScaffold::AuthStorySplitScaffold(AuthStorySplitScaffoldFields fields)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), fields_(std::move(fields)) {
  set_name(kName);
  get_style_context()->add_class("nelvo-page");
  setWidgetCss(*this, "background-color: " + Colors::kStoryYellow.css() + ";");
  column_ = Gtk::manage(new platform::FlexColumn());
  pack_start(*column_, Gtk::PACK_EXPAND_WIDGET);

  band_ = Gtk::manage(new NelvoStoryValleyStage(kValleyDepth));
  band_->set_name(kBandName);
  auto* mark = Gtk::manage(new AuthStoryBrandMark(false));
  // Centred in the band above the valley's lowest rise.
  mark->set_margin_bottom(static_cast<int>(kValleyDepth / 2));
  band_->add_overlay(*mark);
  if (fields_.backButton) {
    fields_.backButton->set_halign(Gtk::ALIGN_START);
    fields_.backButton->set_valign(Gtk::ALIGN_START);
    fields_.backButton->set_margin_start(16);
    band_->add_overlay(*fields_.backButton);
  }
  band_->show_all();
  // Set after show_all, because from here on show_all passes the band by. Otherwise the show_all
  // at the end of this constructor, or one from a parent, would show band and strip together and
  // undo the choice made in applyInsets.
  band_->set_no_show_all(true);
  column_->append(*band_, fields_.topFlex);

  strip_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  strip_->set_name(kStripName);
  setWidgetCss(*strip_, "background-color: " + Colors::kBrandBlue.css() + ";");
  stripStage_ = Gtk::manage(new Gtk::Overlay());
  auto* compactMark = Gtk::manage(new AuthStoryBrandMark(true));
  compactMark->set_valign(Gtk::ALIGN_END);
  // The mark hangs from the bottom edge, so a top inset adds room above it only; (64 - 52) / 2
  // leaves 6 px below it.
  compactMark->set_margin_bottom((kStripHeight - AuthStoryBrandMark::kCompactSize) / 2);
  stripStage_->add(*compactMark);
  strip_->pack_end(*stripStage_, Gtk::PACK_EXPAND_WIDGET);
  strip_->show_all();
  strip_->set_no_show_all(true);
  column_->append(*strip_, 0);

  // A missing body is replaced by an empty box, so body_ is not null from here on and applyInsets
  // can use it unchecked.
  body_ = fields_.yellowBody ? fields_.yellowBody : Gtk::manage(new Gtk::Box());
  column_->append(*body_, fields_.bottomFlex);

  auto& insets = platform::ViewInsets::instance();
  insets_ = insets.addListener([this] { applyInsets(); });
  // Sets the first layout directly instead of waiting for the insets to change.
  applyInsets();
  show_all();
}

void AuthStorySplitScaffold::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  // The height the form's rows would like at this width, against the share
  // the band's layout gives the body (the same in both layouts, so the
  // choice does not flip back and forth).
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(body_);
  Gtk::Widget* content = scroller ? scroller->get_child() : nullptr;
  // A body that is no scroller, or an empty one, is not measured, so crowded_ keeps its value and
  // only the keyboard can bring the strip.
  if (!content) return;
  int minimum = 0, natural = 0;
  content->get_preferred_height_for_width(allocation.get_width(), minimum, natural);
  // With flexes 3 and 5 and a height of 800 the share is 500, so a form whose natural height is
  // 520 counts as crowded and one of exactly 500 does not. Multiplying before dividing keeps the
  // integer result from dropping to 0, and std::max avoids a division by zero when both flexes are
  // 0.
  const int share = allocation.get_height() * fields_.bottomFlex / std::max(1, fields_.topFlex + fields_.bottomFlex);
  const bool crowded = natural > share;
  // Only a change goes further, so a steady page schedules no work however often it is allocated.
  if (crowded == crowded_) return;
  // The flag changes now and the layout follows in the idle call. Gtk widgets are sigc::trackable,
  // so the mem_fun slot empties itself when the page is destroyed and a pending call then does
  // nothing.
  crowded_ = crowded;
  // Not inside an allocation: the switch asks for a new one.
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AuthStorySplitScaffold::applyInsets));
}

void AuthStorySplitScaffold::placeBackButton(bool inStrip) {
  Gtk::Widget* back = fields_.backButton;
  if (!back) return;
  Gtk::Container* target = inStrip ? static_cast<Gtk::Container*>(stripStage_) : band_;
  // Already in the right overlay. Moving it anyway would unrealize the button and could take the
  // keyboard focus from it.
  if (back->get_parent() == target) return;
  // The extra reference bridges the move: remove drops the old parent's reference, and without
  // this one the managed button could be destroyed before add_overlay takes a new one.
  back->reference();
  if (auto* parent = back->get_parent()) parent->remove(*back);
  if (inStrip) stripStage_->add_overlay(*back);
  else band_->add_overlay(*back);
  back->unreference();
  // Not the final word on visibility: applyInsets, the caller, sets that right after.
  back->show();
}

void AuthStorySplitScaffold::applyInsets() {
  const auto& insets = platform::ViewInsets::instance();
  const bool open = insets.keyboardOpen();
  // Either reason is enough for the strip, but only the keyboard also hides the back button, so
  // the two are kept apart.
  const bool strip = open || crowded_;
  strip_->set_size_request(-1, insets.top() + kStripHeight);
  // The back button stays where the user can reach it while the form needs
  // the room; a keyboard's strip has none.
  placeBackButton(strip && !open);
  if (fields_.backButton) {
    // In the strip the button is centred in the part below the inset: (64 - 44) / 2 gives 10 px
    // above it, so a top inset of 24 makes a margin of 34. In the band the margin would be 40.
    fields_.backButton->set_margin_top(strip ? insets.top() + (kStripHeight - AuthStoryBackButton::kSize) / 2
                                             : insets.top() + 16);
    fields_.backButton->set_visible(!open);
  }
  // The strip height and the button margin are set before this return, because a top inset can
  // change while the layout stays the same. laidOut_ lets the first call through whatever the
  // flags start as.
  if (laidOut_ && open == keyboard_ && strip == strip_->get_visible()) return;
  laidOut_ = true;
  keyboard_ = open;
  band_->set_visible(!strip);
  strip_->set_visible(strip);
  column_->setFlex(*body_, strip ? 1 : fields_.bottomFlex);
}

// ---------------------------------------------------------------------------

AuthStoryYellowBody::AuthStoryYellowBody(std::vector<Gtk::Widget*> children, Gtk::Widget* footer) {
  set_name(kName);
  scrollVertically(*this);
  // A little tighter than the page look: the sign-in form with Google fits
  // under the large band in English.
  auto* holder = formColumn(std::move(children), footer, kMaxWidth, nullptr, 12, 16);
  holder->set_valign(Gtk::ALIGN_START);
  add(*holder);
  show_all();
}

AuthScreenBody::AuthScreenBody(std::vector<Gtk::Widget*> children, Gtk::Widget* footer) {
  set_name(kName);
  scrollVertically(*this);
  // Close rows: a form with a taken name's message and proposals keeps its
  // main button and the way back inside the window.
  auto* holder = formColumn(std::move(children), footer, kMaxWidth, &column_, 12, 12, 14);
  add(*holder);
  // Centred in the space; at the top while the keyboard takes the lower part.
  auto apply = [this] {
    // The column is aligned rather than the scroller, so the form moves as one block inside the
    // height it is given. The choice is made again each time the insets report a change.
    column_->set_valign(platform::ViewInsets::instance().keyboardOpen() ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
  };
  insets_ = platform::ViewInsets::instance().addListener(apply);
  apply();
  show_all();
}

// ---------------------------------------------------------------------------

AuthScreenFormIntro::AuthScreenFormIntro(const std::string& title, const std::string& subtitle, bool onYellow)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  TextAppearance titleStyle, subtitleStyle;
  if (onYellow) {
    titleStyle = TextAppearance::of(26, 800, Colors::kInk);
    subtitleStyle = TextAppearance::of(14, 400, Colors::inkSecondary());
  } else {
    // This copies the theme's style, so the size and weight set below change this title and not
    // the theme.
    titleStyle = AppThemes::theme().titleLarge;
    // 22 px keeps the usual page titles on one line in German too.
    titleStyle.size = 22;
    titleStyle.weight = 700;
    // Passing true asks for the dark variant of the colour whatever the current theme is.
    subtitleStyle = TextAppearance::of(14, 400, Tokens::textSecondary(true));
  }
  pack_start(*storyCentredText(title, titleStyle, kTitleName), Gtk::PACK_SHRINK);
  // An empty subtitle adds no label, so the 8 px spacing leaves no gap under a lone title.
  if (!subtitle.empty()) pack_start(*storyCentredText(subtitle, subtitleStyle, kSubtitleName), Gtk::PACK_SHRINK);
  show_all();
}

AuthScreenBrandMark::AuthScreenBrandMark() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name(kName);
  set_halign(Gtk::ALIGN_CENTER);
  pack_start(*PremiumLayout::brandChip(*this), Gtk::PACK_SHRINK);
  show_all();
}

AuthScreenHeader::AuthScreenHeader(const std::string& title, const std::string& subtitle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  pack_start(*Gtk::manage(new AuthScreenBrandMark()), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new AuthScreenFormIntro(title, subtitle, false)), Gtk::PACK_SHRINK);
  show_all();
}

AuthFormFieldsPanel::AuthFormFieldsPanel(Gtk::Widget* child, int innerSpacing, bool onYellow)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  const BoxDecoration look =
      onYellow ? BoxDecoration{Colors::yellowPanelFill(), Colors::yellowPanelBorder(), 1, kRadius, false}
               : BoxDecoration{platform::kWhite.withOpacity(0.12), platform::kWhite.withOpacity(0.22), 1, kRadius, false};
  Tokens::applyDecoration(*this, look);
  // Without a child the panel is still built, as an empty decorated box.
  if (child) {
    PremiumLayout::setEvenMargins(*child, innerSpacing);
    pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
  }
  show_all();
}

// ---------------------------------------------------------------------------

AuthPrimaryCtaButton::AuthPrimaryCtaButton(AuthPrimaryCtaButtonFields fields)
    : ClickableWidget(Gtk::manage(new Gtk::Box()), nullptr), busy_(fields.busy) {
  set_name(kName);
  // Worked out before anything else, because onPressed is moved away further down and could not be
  // tested after that. Being busy wins over having a callback.
  const bool enabled = fields.onPressed && !fields.busy;
  Gtk::Widget* content = nullptr;
  if (fields.busy) {
    auto* spinner = Gtk::manage(new BrandSplashSpinner());
    spinner->set_name(kSpinnerName);
    spinner->set_size_request(22, 22);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    content = spinner;
  } else {
    const Color labelColor = enabled ? platform::kWhite : platform::kWhite.withOpacity(0.6);
    content = labelWithIcon(fields.label, fields.icon, labelColor, 20, TextAppearance::of(16, 700, labelColor), kLabelName);
  }
  // Half the height as the radius, 27 for 54, makes the ends half circles. A busy button takes the
  // enabled fill even when it has no callback.
  auto* face = pill(content, kHeight,
                    BoxDecoration{fields.busy || enabled ? kEnabledFill : kDisabledFill, std::nullopt, 0, kHeight / 2.0, false});
  auto* holder = static_cast<Gtk::Box*>(get_child());
  holder->pack_start(*face, Gtk::PACK_EXPAND_WIDGET);
  // The base was given no handler, so a busy button, which stays enabled below, has nothing to run
  // when tapped.
  if (enabled) setOnTap(std::move(fields.onPressed));
  // Busy keeps the dark face (the spinner shows the work); taps do nothing.
  setEnabled(enabled || fields.busy);
  show_all();
}

// The callback goes to the base without a move on purpose: the next argument tests the same field,
// and C++ leaves the order of evaluating arguments open, so a moved one could already read as
// empty.
AuthSecondaryButton::AuthSecondaryButton(AuthSecondaryButtonFields fields)
    : ClickableWidget(Gtk::manage(new Gtk::Box()), fields.onPressed, static_cast<bool>(fields.onPressed)) {
  set_name(kName);
  const int height = fields.compact ? kCompactHeight : kHeight;
  auto* content = labelWithIcon(fields.label, fields.icon, Colors::kInk, fields.compact ? 18 : 20,
                                TextAppearance::of(fields.compact ? 14 : 15, 600, Colors::kInk));
  auto* face = pill(content, height,
                    BoxDecoration{platform::kWhite.withOpacity(0.22), Colors::kInk.withOpacity(0.85), 1.5, height / 2.0, false});
  static_cast<Gtk::Box*>(get_child())->pack_start(*face, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

AuthOrDivider::AuthOrDivider(bool onYellow) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  const Color line = onYellow ? Colors::kInk.withOpacity(0.22) : platform::kWhite.withOpacity(0.22);
  const Color text = onYellow ? Colors::kInk.withOpacity(0.6) : platform::kWhite.withOpacity(0.7);
  // Makes a new line at each call, since a GTK widget can have only one parent and the row needs
  // one on either side.
  auto makeLine = [&] {
    auto* l = Gtk::manage(new Gtk::Box());
    l->set_size_request(-1, 1);
    // Without centring, the box would be stretched to the height of the label and turn from a line
    // into a bar.
    l->set_valign(Gtk::ALIGN_CENTER);
    setWidgetCss(*l, "background-color: " + line.css() + "; min-height: 1px;");
    return l;
  };
  pack_start(*makeLine(), Gtk::PACK_EXPAND_WIDGET);
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_name(kLabelName);
  auto style = TextAppearance::of(12, 700, text);
  style.letterSpacing = 1.2;
  Tokens::applyTextStyle(*label, style);
  pack_start(*label, Gtk::PACK_SHRINK);
  pack_start(*makeLine(), Gtk::PACK_EXPAND_WIDGET);
  L10nX::follow(*label, [label](const AppLocalizations& l) {
    label->set_text(upperCaseIn(l.welcomeOrLabel(), std::string(l.localeName())));
  });
  show_all();
}

// ---------------------------------------------------------------------------

Gtk::Widget* authScreenBackFooter(std::optional<std::string> label, bool onYellow) {
  const Color color = onYellow ? Colors::kInk : platform::kWhite.withOpacity(0.85);
  auto* row = labelWithIcon(label.value_or(""), "arrow_back", color, 18, TextAppearance::of(14, 600, color));
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  // Built without a handler, because the handler needs the finished button: it is the context from
  // which authScreenGoBack looks for the navigator and the scope.
  auto* button = Gtk::manage(new ClickableWidget(row, nullptr));
  button->set_name(kAuthBackFooterName);
  button->set_halign(Gtk::ALIGN_CENTER);
  button->setOnTap([button] { authScreenGoBack(*button); });
  // A label given by the caller stays as it is; only the catalogue's word is put in by the
  // callback.
  if (!label) {
    Gtk::Label* text = nullptr;
    // labelWithIcon returns the row alone, so the label is looked up among its children. The row
    // holds exactly one, so the pointer is set before the callback captures it.
    for (auto* child : row->get_children())
      if (auto* l = dynamic_cast<Gtk::Label*>(child)) text = l;
    L10nX::follow(*button, [text](const AppLocalizations& l) { text->set_text(l.back()); });
  }
  button->show_all();
  return button;
}

void authScreenGoBack(Gtk::Widget& context) {
  auto* navigator = platform::Navigator::maybeOf(context);
  // The navigator is asked first, so a screen pushed on top of another returns to that one even
  // when a gate scope lies further up.
  if (navigator && navigator->canPop()) {
    navigator->pop();
    return;
  }
  // The first screen under the entry gate goes back to the gate's sign-in
  // screen, in a fresh choice of how to sign in.
  if (auto* scope = AppEntryGateScope::maybeOf(context)) {
    // Forgotten before the sign-in screen is shown, so that the new screen does not start from the
    // old mode.
    AppServices::current().userModes().forgetHeldMode();
    // Must stay the last step: the call can replace the scope and everything in it, so neither the
    // scope nor the context may be used afterwards.
    scope->showLogin();
    return;
  }
  if (!navigator) {
    AppLogger::warning("No navigator for the back action of a sign-in screen", "auth");
    return;
  }
  // Reached with a navigator that has nothing to pop and no gate above. The route is replaced, not
  // added, so going back from the sign-in screen does not lead here again.
  auto replaced = navigator->pushReplacement(platform::namedPageRoute([] { return EntryScreens::signInScreen(); }, "auth_login"));
  (void)replaced;
}

Gtk::Label* storyCentredText(const std::string& text, const TextAppearance& style, const char* name) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_use_markup(false);
  label->set_line_wrap(true);
  // Breaks inside a word when the word alone is wider than the line, so a long compound does not
  // widen the page.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Justification centres the lines against each other and xalign places the block within the
  // label; a wrapped text needs both to look centred.
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_xalign(0.5);
  // Caps the natural width at about 32 characters, so a long text asks for more lines and not for
  // a wider form.
  label->set_max_width_chars(32);
  if (name) label->set_name(name);
  Tokens::applyTextStyle(*label, style);
  return label;
}

std::string upperCaseIn(const std::string& text, const std::string& language) {
  // The language matters because case rules differ: a Turkish "i" becomes a dotted capital, an
  // English one does not.
  return platform::unicode_text::toUpper(text, language);
}

void clearBox(Gtk::Box* box) {
  // get_children returns its own vector, so deleting a child, which also takes it out of the box,
  // does not disturb the loop. Pointers a caller still holds to the old rows dangle afterwards.
  for (auto* child : box->get_children()) delete child;
}

void showRefilledSlot(Gtk::Box* slot, bool shown) {
  // New rows start hidden, so they are shown first. show_all also shows the slot itself, which is
  // why set_visible has to come after it to hide the slot again.
  slot->show_all();
  slot->set_visible(shown);
  slot->queue_resize();
}

}  // namespace nelvo
