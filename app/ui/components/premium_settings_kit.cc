/*
 * Builds the pieces a settings page is put together from: a scaffold with its top bar, captioned
 * panels of rows, a switch, banners, buttons, cards and chips. The plain and toggle rows share the
 * same file-local helpers, so their badges, texts and trailing widgets line up under each other.
 * Nearly all the work happens in the constructors, which read the theme, turn a struct of fields
 * into managed child widgets and move the callbacks out of it. Little state lives on after that:
 * the bar colours, the switch's value and whether a toggle row's details are open. Translated
 * texts are set by the applyTexts methods, hooked up through L10nX::follow. The back and switch
 * actions may remove the widget that runs them, so they are copied to a local first.
 */
#include "ui/components/premium_settings_kit.h"

#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include <cmath>

#include "core/themes/app_themes.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "platform/ui/navigator.h"
#include "ui/components/premium_layout.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::cssNumber;
using platform::setWidgetCss;
using Tokens = PremiumUiTokens;

namespace {


TextAppearance textStyle(double size, int weight, Color color, double letterSpacing = 0) {
  return TextAppearance::of(size, weight, color, letterSpacing);
}

// A wrapping label at the start of its line, always plain text (service
// texts may hold characters Pango markup would read).
Gtk::Label* textLabel(const std::string& text, const TextAppearance& style, const std::string& name = {}) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_use_markup(false);
  label->set_line_wrap(true);
  // WORD_CHAR breaks inside a word when the word alone is wider than the line, so a long compound
  // or address cannot force the row wider.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_xalign(0);
  // Filling the given width lets the text wrap at the column's edge, while the xalign of 0 keeps
  // it at the start side, which GTK mirrors under right-to-left text.
  label->set_halign(Gtk::ALIGN_FILL);
  // Asks for a modest width and wraps to what it gets: a long translation
  // makes the row taller, never the page wider.
  label->set_max_width_chars(28);
  Tokens::applyTextStyle(*label, style);
  if (!name.empty()) label->set_name(name);
  return label;
}

// The leading space lets the result be appended to other declarations. The vertical value comes
// first, as in the CSS shorthand: paddingCss(12, 16) gives " padding: 12px 16px;".
std::string paddingCss(int vertical, int horizontal) {
  return " padding: " + std::to_string(vertical) + "px " + std::to_string(horizontal) + "px;";
}

// The row line shared by the plain and toggle rows: badge, texts, trailing.
Gtk::Box* rowLine(Gtk::Widget* leading, Gtk::Widget* texts, Gtk::Widget* trailing, bool alignTop) {
  // The 14 px between badge and texts has to stay equal to kTextGap below, which the toggle row
  // uses to indent its link under the texts.
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  // Rows with a subtitle align at the top, so the badge and the trailing widget stay beside the
  // title when the subtitle wraps over several lines. A row without one is centred instead.
  const auto valign = alignTop ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER;
  leading->set_valign(valign);
  texts->set_valign(valign);
  line->pack_start(*leading, Gtk::PACK_SHRINK);
  // The texts take all the spare width, which pushes the trailing widget to the end of the row.
  // Without a trailing widget they run to the row's end padding.
  texts->set_hexpand(true);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  if (trailing) {
    trailing->set_valign(valign);
    line->pack_start(*trailing, Gtk::PACK_SHRINK);
  }
  return line;
}

// Title over an optional second line. A ready-made subtitleView wins over the subtitle text, which
// is then ignored. A subtitle that is set but empty would still add a blank label and its 3 px
// gap, so callers pass nullopt for "none".
Gtk::Box* textColumn(const std::string& title, std::optional<Color> titleColor, Gtk::Widget* subtitleView,
                     const std::optional<std::string>& subtitle, bool dark) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3));
  column->pack_start(*textLabel(title, textStyle(15, 500, titleColor.value_or(Tokens::textPrimary(dark))),
                                SettingsRow::kTitleName),
                     Gtk::PACK_SHRINK);
  if (subtitleView) {
    column->pack_start(*subtitleView, Gtk::PACK_SHRINK);
  } else if (subtitle) {
    column->pack_start(*textLabel(*subtitle, textStyle(13, 400, Tokens::textSecondary(dark)), SettingsRow::kSubtitleName),
                       Gtk::PACK_SHRINK);
  }
  return column;
}

constexpr int kRowPaddingV = 12;
constexpr int kRowPaddingH = 16;
constexpr int kBadgeSize = 36;
// Must match the spacing in rowLine. With the 36 px badge it puts the toggle row's link 36 + 14 =
// 50 px from the row's start padding, right under the title.
constexpr int kTextGap = 14;

}  // namespace

TextAppearance premiumCardSectionTitle(const Gtk::Widget& context) {
  return textStyle(15, 600, Tokens::textPrimary(context), 0.2);
}

TextAppearance premiumCardStatusTitle(const Gtk::Widget& context) { return Tokens::statusHeadline(context); }

TextAppearance kitTextStyle(double size, int weight, Color color, double letterSpacing) {
  return textStyle(size, weight, color, letterSpacing);
}

// Gives code outside this file the same label the rows use, with its wrapping, its modest width
// and its plain-text handling.
Gtk::Label* kitTextLabel(const std::string& text, const TextAppearance& style, const std::string& name) {
  return textLabel(text, style, name);
}

// ---------------------------------------------------------------------------

PremiumSettingsScaffold::PremiumSettingsScaffold(PremiumSettingsScaffoldFields fields)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), onBack_(std::move(fields.onBack)) {
  get_style_context()->add_class("nelvo-page");
  setWidgetCss(*this, "background-color: " + Tokens::kBrandBlue.css() + ";");
  // The page is brand blue in both themes, so the default ink is the dark theme's primary text
  // colour and does not depend on the current theme.
  const Color foreground = fields.foregroundColor.value_or(Tokens::textPrimary(true));

  // A flat bar: no shadow, no tint when content scrolls under it.
  auto* bar = bar_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  bar->set_name(kBarName);
  bar->set_size_request(-1, kBarHeight);
  barColor_ = fields.barColor.value_or(Tokens::kBrandBlue);
  setWidgetCss(*bar, "background-color: " + barColor_.css() + "; box-shadow: none; padding: 0 4px;");
  // Without the back button, back_ and arrow_ stay null. The code that uses them later has to test
  // for that, as applyTexts and setBarColors do.
  if (fields.showBackButton) {
    auto* arrow = arrow_ = Gtk::manage(new KitIcon("arrow_back", foreground, 24));
    auto* area = Gtk::manage(new Gtk::Box());
    area->set_size_request(kBackSize, kBackSize);
    area->set_center_widget(*arrow);
    back_ = Gtk::manage(new ClickableWidget(area, [this] { goBack(); }));
    back_->set_name(kBackName);
    back_->set_valign(Gtk::ALIGN_CENTER);
    // Escape and Alt+Left go back as the arrow does.
    platform::setBackAction(*back_, [this] { goBack(); });
    bar->pack_start(*back_, Gtk::PACK_SHRINK);
  }
  auto* title = title_ = Gtk::manage(new Gtk::Label());
  title->set_text(fields.title);
  title->set_name(kTitleName);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  auto titleStyle = AppThemes::theme().appBarTitle;
  titleStyle.color = foreground;
  Tokens::applyTextStyle(*title, titleStyle);
  // As the box's centre widget the title is centred on the whole bar, not on what the arrow and
  // the actions leave over, so it does not shift when one side is wider. It gives way only when
  // the sides need the room.
  bar->set_center_widget(*title);
  // The actions at the end of the bar, in their given order.
  for (auto it = fields.actions.rbegin(); it != fields.actions.rend(); ++it) {
    (*it)->set_valign(Gtk::ALIGN_CENTER);
    // pack_end puts the first widget it gets outermost, hence the reversed loop: for actions A, B
    // it packs B and then A, and the bar reads A, B.
    bar->pack_end(**it, Gtk::PACK_SHRINK);
  }
  pack_start(*bar, Gtk::PACK_SHRINK);

  // A desktop window has no system insets: keeping clear of the bottom one
  // leaves nothing to reserve.
  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  body->set_name(kBodyName);
  if (fields.body) body->pack_start(*fields.body, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*body, Gtk::PACK_EXPAND_WIDGET);

  // The back button's tooltip is the one translated text of the scaffold itself, so without the
  // button there is no language change to follow. The title comes from the caller, who renews it
  // with setTitle.
  if (back_) L10nX::follow(*this, [this](const AppLocalizations& l) { applyTexts(l); });
  show_all();
}

void PremiumSettingsScaffold::applyTexts(const AppLocalizations& l) {
  if (back_) back_->set_tooltip_text(l.back());
}

void PremiumSettingsScaffold::setTitle(const std::string& title) { title_->set_text(title); }

// An empty optional means the default, not "leave as it is": passing a bar colour alone also
// resets the title and the arrow to the default ink. The page behind the body keeps its brand
// blue.
void PremiumSettingsScaffold::setBarColors(std::optional<Color> bar, std::optional<Color> foreground) {
  barColor_ = bar.value_or(Tokens::kBrandBlue);
  setWidgetCss(*bar_, "background-color: " + barColor_.css() + "; box-shadow: none; padding: 0 4px;");
  const Color ink = foreground.value_or(Tokens::textPrimary(true));
  if (arrow_) arrow_->setColor(ink);
  auto titleStyle = AppThemes::theme().appBarTitle;
  titleStyle.color = ink;
  Tokens::applyTextStyle(*title_, titleStyle);
}

// Shared by the arrow and the keyboard back action. A given onBack replaces the navigation
// completely; otherwise the nearest navigator pops the page, and nothing happens when there is
// none or this is its last page.
void PremiumSettingsScaffold::goBack() {
  if (onBack_) {
    // The local copy keeps the callable alive while it runs, even if the page and its onBack_ are
    // destroyed by it. For the same reason no member is touched after the call.
    auto back = onBack_;  // the action may remove this page
    back();
    return;
  }
  if (auto* navigator = platform::Navigator::maybeOf(*this); navigator && navigator->canPop()) navigator->pop();
}

// ---------------------------------------------------------------------------

SettingsPanel::SettingsPanel(Gtk::Widget* child, int innerSpacing) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  get_style_context()->add_class("nelvo-settings-panel");
  Tokens::applyDecoration(*this, Tokens::settingsPanelDecoration(Tokens::isDark(*this), kRadius));
  // A null child gives an empty decorated panel. The inner spacing is set as margins on the child
  // itself, replacing margins the caller may have given it.
  if (child) {
    PremiumLayout::setEvenMargins(*child, innerSpacing);
    pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
  }
  show_all();
}

SettingsDivider::SettingsDivider() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name(kName);
  // The box has no content, so its background is the line; the requested height of 1 px keeps it
  // from collapsing to nothing.
  set_size_request(-1, 1);
  set_margin_start(kIndent);  // the start side: the right under right-to-left text
  setWidgetCss(*this, "background-color: " + Tokens::settingsDividerColor(Tokens::isDark(*this)).css() +
                          "; min-height: 1px;");
  show();
}

SettingsSection::SettingsSection(const std::string& caption, std::vector<Gtk::Widget*> rows)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  // The caption stands outside the panel, above it, and the rows share one panel. The row pointers
  // must not be null, and an empty list still shows the caption over an empty panel.
  const bool dark = Tokens::isDark(*this);
  auto* title = textLabel(caption, textStyle(13, 600, Tokens::textSecondary(dark), 0.4), kCaptionName);
  title->set_margin_start(4);
  pack_start(*title, Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->set_name(kRowsName);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Dividers go between rows, with none before the first or after the last: three rows get two
    // dividers.
    if (i > 0) column->pack_start(*Gtk::manage(new SettingsDivider()), Gtk::PACK_SHRINK);
    rows[i]->set_hexpand(true);
    column->pack_start(*rows[i], Gtk::PACK_SHRINK);
  }
  pack_start(*Gtk::manage(new SettingsPanel(column)), Gtk::PACK_SHRINK);
  show_all();
}

// ---------------------------------------------------------------------------

SettingsIconBadge::SettingsIconBadge(SettingsIconBadgeFields fields) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name(kName);
  const bool dark = Tokens::isDark(*this);
  set_size_request(fields.size, fields.size);
  set_halign(Gtk::ALIGN_CENTER);
  // The corner radius grows with the badge, so every size has the same shape: 36 px gives 10.8 px.
  const double radius = fields.size * 0.3;
  Tokens::applyDecoration(*this, BoxDecoration{fields.backgroundColor.value_or(Tokens::settingsBadgeColor(dark)),
                                                Tokens::settingsBadgeBorderColor(dark), 1, radius, false});
  icon_ = Gtk::manage(new KitIcon(fields.icon, fields.iconColor.value_or(Tokens::textPrimary(dark)), fields.iconSize));
  set_center_widget(*icon_);
  show_all();
}

// ---------------------------------------------------------------------------

SettingsRow::SettingsRow(SettingsRowFields fields) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  const bool dark = Tokens::isDark(*this);
  // A caller's own leading widget replaces the badge, and then the icon and its colour are not
  // used.
  Gtk::Widget* leading = fields.leading;
  if (!leading)
    leading = Gtk::manage(new SettingsIconBadge({.icon = fields.icon, .iconColor = fields.iconColor, .size = kBadgeSize}));
  const bool hasSubtitle = fields.subtitleView || fields.subtitle;
  auto* texts = textColumn(fields.title, fields.titleColor, fields.subtitleView, fields.subtitle, dark);
  Gtk::Widget* trailing = fields.trailing;
  // The chevron tells that the row can be tapped, so it appears just for rows with an action and
  // gives way to a trailing widget from the caller. This test has to come before onTap is moved
  // into the tap area below.
  if (!trailing && fields.onTap) {
    auto* chevron = Gtk::manage(new KitIcon("chevron_right", Tokens::textTertiary(dark), 20));
    chevron->set_name(kChevronName);
    trailing = chevron;
  }
  auto* line = rowLine(leading, texts, trailing, hasSubtitle);
  // The padding belongs to the line, inside the clickable, so a press on the row's edge counts too
  // and the ripple reaches the panel's border.
  setWidgetCss(*line, paddingCss(kRowPaddingV, kRowPaddingH));
  if (fields.onTap) {
    // The whole row is the tap area; the press shows on all of it.
    auto* area = Gtk::manage(new ClickableWidget(line, std::move(fields.onTap)));
    area->set_name(kTapAreaName);
    area->setPressFeedback(ClickableWidget::PressFeedback::kRipple);
    pack_start(*area, Gtk::PACK_EXPAND_WIDGET);
  } else {
    pack_start(*line, Gtk::PACK_EXPAND_WIDGET);
  }
  show_all();
}

// ---------------------------------------------------------------------------

class PremiumSettingsSwitch::Track : public Gtk::DrawingArea {
 public:
  // Keeps a reference to the switch and no value of its own, so after a change a queued redraw is
  // enough. The switch owns the track as its child and has to outlive it.
  explicit Track(const PremiumSettingsSwitch& owner) : owner_(owner) { set_size_request(kWidth, kHeight); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const bool on = owner_.value();
    const double w = get_allocated_width(), h = get_allocated_height();
    // Centres the fixed-size track in whatever room it was given, so a larger allocation moves the
    // switch but does not stretch it.
    const double x0 = (w - kWidth) / 2.0, y0 = (h - kHeight) / 2.0, r = kHeight / 2.0;
    auto pill = [&](double x, double y, double width, double height) {
      const double rr = height / 2;
      // Starting a new sub-path keeps cairo from drawing a line from the previous point to the
      // first arc. The two half circles then run clockwise, right end first, and cairo joins them
      // with the straight edges.
      cr->begin_new_sub_path();
      cr->arc(x + width - rr, y + rr, rr, -M_PI / 2, M_PI / 2);
      cr->arc(x + rr, y + rr, rr, M_PI / 2, 3 * M_PI / 2);
      cr->close_path();
    };
    auto source = [&](Color c) { cr->set_source_rgba(c.redF(), c.greenF(), c.blueF(), c.opacity()); };
    // The half-pixel inset keeps the 1 px outline, which is drawn centred on the path, inside the
    // track's size. With a whole x0 and y0 it also covers full pixels and stays sharp.
    pill(x0 + 0.5, y0 + 0.5, kWidth - 1, kHeight - 1);
    source(on ? Tokens::kBrandBlue : kOffTrack);
    // The path is preserved because the stroke below draws the outline along the same pill.
    cr->fill_preserve();
    source(platform::kWhite.withOpacity(on ? 0.35 : 0.18));
    cr->set_line_width(1);
    cr->stroke();
    // The thumb sits at the end side when on (the left under right-to-left text).
    const bool atRight = on != (get_direction() == Gtk::TEXT_DIR_RTL);
    const double inset = 3, thumb = r - inset;
    // The thumb's centre is r away from the end of the track and from its top, and its radius is r
    // - 3, which leaves an even 3 px gap around it.
    const double cx = atRight ? x0 + kWidth - r : x0 + r;
    cr->arc(cx, y0 + r, thumb, 0, 2 * M_PI);
    source(on ? Tokens::kBrandYellow : kOffThumb);
    cr->fill();
    return true;
  }

 private:
  const PremiumSettingsSwitch& owner_;
};

// The base is built first, so onChanged is tested there before it is moved into the member. The
// content is added later, since the track needs the finished switch as its owner. Without
// onChanged no tap action is set and the switch just shows its value.
PremiumSettingsSwitch::PremiumSettingsSwitch(bool value, std::function<void(bool)> onChanged)
    : ClickableWidget(nullptr, nullptr, static_cast<bool>(onChanged)), value_(value), onChanged_(std::move(onChanged)) {
  set_name(kName);
  set_valign(Gtk::ALIGN_CENTER);
  track_ = Gtk::manage(new Track(*this));
  add(*track_);
  if (onChanged_) setOnTap([this] { flip(); });
  show_all();
}

// The new value is stored and its redraw queued before the action runs, so value() already agrees
// with the argument inside it. Nothing may touch the switch after the call, as the action may have
// removed it; the local copy keeps the callable itself alive.
void PremiumSettingsSwitch::flip() {
  value_ = !value_;
  track_->queue_draw();
  auto changed = onChanged_;  // the action may rebuild the row
  changed(value_);
}

// ---------------------------------------------------------------------------

SettingsToggleRow::SettingsToggleRow(SettingsToggleRowFields fields) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  const bool dark = Tokens::isDark(*this);
  // The padding goes on the whole row here, not on the line as in SettingsRow, so that the link
  // and the details below the line share it.
  setWidgetCss(*this, paddingCss(kRowPaddingV, kRowPaddingH));
  auto* badge = Gtk::manage(new SettingsIconBadge({.icon = fields.icon, .size = kBadgeSize}));
  // The subtitle is a plain string here, so empty means none; it becomes nullopt below to avoid a
  // blank second line.
  const bool hasSubtitle = !fields.subtitle.empty();
  auto* texts = textColumn(fields.title, std::nullopt, nullptr,
                           hasSubtitle ? std::optional<std::string>(fields.subtitle) : std::nullopt, dark);
  Gtk::Widget* trailing = fields.trailing;
  // With a trailing widget from the caller no switch is made, and the value and onChanged fields
  // are not used.
  if (!trailing) trailing = Gtk::manage(new PremiumSettingsSwitch(fields.value, std::move(fields.onChanged)));
  pack_start(*rowLine(badge, texts, trailing, hasSubtitle), Gtk::PACK_SHRINK);

  // Both are needed: expandable without details, or details without expandable, leaves linkText_,
  // linkIcon_ and details_ null and shows no link.
  if (fields.expandable && fields.details) {
    auto* linkLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    linkText_ = Gtk::manage(new Gtk::Label());
    linkText_->set_name(kLinkTextName);
    Tokens::applyTextStyle(*linkText_, textStyle(13, 600, Tokens::kBrandYellow));
    linkIcon_ = Gtk::manage(new KitIcon("expand_more", Tokens::kBrandYellow, 18));
    linkLine->pack_start(*linkText_, Gtk::PACK_SHRINK);
    linkLine->pack_start(*linkIcon_, Gtk::PACK_SHRINK);
    setWidgetCss(*linkLine, "padding: 4px 0;");
    auto* link = Gtk::manage(new ClickableWidget(linkLine, [this] { toggleDetails(); }));
    link->set_name(kLinkName);
    link->set_halign(Gtk::ALIGN_START);
    link->set_margin_start(kBadgeSize + kTextGap);  // under the texts
    link->set_margin_top(6);
    pack_start(*link, Gtk::PACK_SHRINK);

    details_ = Gtk::manage(new Gtk::Revealer());
    details_->set_name(kDetailsName);
    details_->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
    details_->set_transition_duration(kCrossFadeMs);
    auto* banner = Gtk::manage(new SettingsInfoBanner({.message = *fields.details, .icon = "info"}));
    banner->set_margin_top(8);
    details_->add(*banner);
    details_->set_reveal_child(false);
    // Also keeps the show_all below, and one from a parent later, from bringing the collapsed
    // revealer back. toggleDetails therefore has to show it explicitly.
    details_->set_no_show_all(true);  // takes no room while collapsed
    // A cross-fade keeps the size of what it shows: once the details have
    // faded out, the revealer leaves the layout.
    details_->property_child_revealed().signal_changed().connect([this] {
      // Checking expanded_ as well covers a link tapped again during the fade: the details are
      // then wanted once more and must not be hidden.
      if (!expanded_ && !details_->get_child_revealed()) details_->hide();
    });
    pack_start(*details_, Gtk::PACK_SHRINK);
    L10nX::follow(*this, [this](const AppLocalizations&) { applyTexts(); });
  }
  show_all();
}

void SettingsToggleRow::toggleDetails() {
  expanded_ = !expanded_;
  if (expanded_) {
    // Shown before the reveal starts, because a hidden revealer has nothing on screen to fade in.
    // show_all goes to the child, since the revealer itself is exempt from it.
    details_->show();
    details_->get_child()->show_all();
  }
  details_->set_reveal_child(expanded_);
  // With animations switched off the collapse is complete at once, so the revealer can leave the
  // layout here. During a fade get_child_revealed is still true, and the handler set in the
  // constructor hides it at the end.
  if (!expanded_ && !details_->get_child_revealed()) details_->hide();
  applyTexts();
}

// Sets the link's words and arrow for the current state, so it runs both after a toggle and on a
// language change. English is used when no localizations are found for this widget.
void SettingsToggleRow::applyTexts() {
  if (!linkText_) return;
  const AppLocalizations* found = L10nX::maybeL10n(*this);
  const AppLocalizations& l = found ? *found : AppLocalizations::forLocale("en");
  linkText_->set_text(expanded_ ? l.hideDetails() : l.learnMore());
  linkIcon_->setIcon(expanded_ ? "expand_less" : "expand_more");
}

// ---------------------------------------------------------------------------

SettingsInfoBanner::SettingsInfoBanner(SettingsInfoBannerFields fields)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, fields.compact ? 8 : 12) {
  set_name(kName);
  const bool dark = Tokens::isDark(*this);
  // The accent colours the icon at full strength, the border at 55 % and the fill at 8 %. The
  // message keeps the secondary text colour whatever the accent is.
  const Color accent = fields.accentColor.value_or(Tokens::textSecondary(dark));
  const int pad = fields.compact ? 10 : 14;
  setWidgetCss(*this, "background-color: " + accent.withOpacity(0.08).css() + "; border: 1px solid " +
                          accent.withOpacity(0.55).css() + "; border-radius: " + (fields.compact ? "10" : "12") +
                          "px;" + paddingCss(pad, pad));
  // In the full-size banner the icon stays beside the first line of a message that wraps; the
  // compact one centres both.
  const auto valign = fields.compact ? Gtk::ALIGN_CENTER : Gtk::ALIGN_START;
  auto* icon = Gtk::manage(new KitIcon(fields.icon, accent, fields.compact ? 18 : 20));
  icon->set_valign(valign);
  pack_start(*icon, Gtk::PACK_SHRINK);
  auto* message = textLabel(fields.message, textStyle(fields.compact ? 12 : 13, 400, Tokens::textSecondary(dark)),
                            kMessageName);
  message->set_valign(valign);
  message->set_hexpand(true);
  pack_start(*message, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// ---------------------------------------------------------------------------

namespace {

// Icon or spinner with the words, for the filled and the outlined buttons alike. Both kinds give
// the label the primary button's label name, so a style or lookup by that name meets both. A label
// too long for its room is ellipsized on one line, which keeps the button's height.
Gtk::Box* buttonContent(Gtk::Widget* leading, const std::string& text, const TextAppearance& style) {
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  content->set_halign(Gtk::ALIGN_CENTER);
  content->set_valign(Gtk::ALIGN_CENTER);
  content->pack_start(*leading, Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_name(SettingsPrimaryButton::kLabelName);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  Tokens::applyTextStyle(*label, style);
  content->pack_start(*label, Gtk::PACK_SHRINK);
  return content;
}

// The visible face of a button. Just the height is requested, so the width follows the parent, and
// the content stays centred in it.
Gtk::Box* buttonSurface(Gtk::Box* content, int height, const std::string& css) {
  auto* surface = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  surface->set_size_request(-1, height);
  surface->set_center_widget(*content);
  setWidgetCss(*surface, css);
  return surface;
}

}  // namespace

SettingsPrimaryButton::SettingsPrimaryButton(SettingsPrimaryButtonFields fields)
    // Loading keeps the full yellow face (a dimmed one reads as olive on the
    // blue page); the spinner shows the work and no tap action is set.
    : ClickableWidget(nullptr, nullptr, fields.onPressed || fields.loading) {
  set_name(kName);
  Gtk::Widget* leading = nullptr;
  // The spinner takes the icon's place in front of the label, so the label remains readable while
  // the work runs.
  if (fields.loading) {
    auto* ring = Gtk::manage(new platform::Spinner());
    ring->set_name(kSpinnerName);
    ring->set_size_request(18, 18);
    setWidgetCss(*ring, "color: " + Tokens::kOnBrandYellow.css() + ";");
    ring->start();
    leading = ring;
  } else {
    auto* icon = Gtk::manage(new KitIcon(fields.icon, Tokens::kOnBrandYellow, 20));
    icon->set_name(kIconName);
    leading = icon;
  }
  auto* content = buttonContent(leading, fields.label, textStyle(15, 600, Tokens::kOnBrandYellow));
  add(*buttonSurface(content, kHeight,
                     "background-color: " + Tokens::kBrandYellow.css() + "; border-radius: 14px; padding: 0 16px;"));
  // While loading there is no press action: the button cannot be pressed twice.
  if (!fields.loading) setOnTap(std::move(fields.onPressed));
  set_hexpand(true);
  show_all();
}

SettingsOutlinedButton::SettingsOutlinedButton(SettingsOutlinedButtonFields fields)
    : ClickableWidget(nullptr, nullptr, static_cast<bool>(fields.onPressed)) {
  set_name(kName);
  // The foreground colours the icon and the outline, and also the label unless labelColor is
  // given.
  const Color foreground = fields.foregroundColor.value_or(Tokens::textPrimary(Tokens::isDark(*this)));
  auto* icon = Gtk::manage(new KitIcon(fields.icon, foreground, fields.compact ? 18 : 20));
  auto* content =
      buttonContent(icon, fields.label, textStyle(fields.compact ? 13 : 15, 600, fields.labelColor.value_or(foreground)));
  add(*buttonSurface(content, fields.compact ? kCompactHeight : kHeight,
                     "background-color: transparent; border: 1.4px solid " + foreground.withOpacity(0.7).css() +
                         "; border-radius: " + (fields.compact ? "12" : "14") + "px; padding: 0 " +
                         (fields.compact ? "12" : "16") + "px;"));
  setOnTap(std::move(fields.onPressed));
  set_hexpand(true);
  show_all();
}

// An outlined button in red whose label colour is set apart, since the label would otherwise take
// the red foreground too.
SettingsDestructiveButton::SettingsDestructiveButton(SettingsDestructiveButtonFields fields)
    : SettingsOutlinedButton({.label = std::move(fields.label),
                              .icon = std::move(fields.icon),
                              .onPressed = std::move(fields.onPressed),
                              .foregroundColor = Tokens::kDestructiveRed,
                              .compact = fields.compact,
                              // Red words on the blue page read at 1.4:1; the
                              // outline and icon keep the red.
                              .labelColor = Tokens::textPrimary(true)}) {
  // Runs after the base constructor, which has set a name of its own, so this is the name that
  // stays.
  set_name(kName);
}

// ---------------------------------------------------------------------------

SettingsGlassCard::SettingsGlassCard(SettingsGlassCardFields fields) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  for (auto* child : fields.children) column->pack_start(*child, Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new SettingsPanel(column, fields.innerSpacing));
  // Both the flag and a colour are needed; highlighted without a colour shows the plain card.
  if (fields.highlighted && fields.highlightColor) {
    // The overlay takes its size from the panel and stretches the ring over it, so a highlighted
    // card is as large as a plain one. The ring repeats the panel's corner radius to follow its
    // edge.
    auto* layers = Gtk::manage(new Gtk::Overlay());
    layers->add(*panel);
    auto* ring = Gtk::manage(new Gtk::Box());
    ring->set_name(kHighlightName);
    setWidgetCss(*ring, "background-color: transparent; border: 1.2px solid " + fields.highlightColor->css() +
                            "; border-radius: " + std::to_string(SettingsPanel::kRadius) + "px;");
    layers->add_overlay(*ring);
    layers->set_overlay_pass_through(*ring, true);  // drawn over the card, takes no pointer input
    pack_start(*layers, Gtk::PACK_SHRINK);
  } else {
    pack_start(*panel, Gtk::PACK_SHRINK);
  }
  show_all();
}

StatusChip::StatusChip(const std::string& label, Color color) {
  set_name(kName);
  set_text(label);
  set_use_markup(false);
  // Aligned at the start so the chip is as wide as its words instead of stretching over its
  // parent.
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  // One colour gives the whole chip: the text in full, the fill at 14 % and the border at 40 %. A
  // radius far beyond half the height is cut down to fit, which makes round ends at any font size.
  setWidgetCss(*this, textStyle(12, 600, color).css() + " background-color: " + color.withOpacity(0.14).css() +
                          "; border: 1px solid " + color.withOpacity(0.4).css() +
                          "; border-radius: 999px; padding: 3px 10px;");
  show();
}

}  // namespace nelvo
