/*
 * Builds the widgets that present a referral programme: the yellow hero band with its benefit
 * cards, a row of three statistics tiles and the payout banner. The rules in the middle turn
 * optional programme and payout data into texts and a 0 to 1 fraction, and the widget constructors
 * call them while they build their children. Data is read during construction, so what a widget
 * shows follows from the values passed to it then. Drawing and size allocation come later: the
 * hero and the progress bar paint themselves, and the figures in the tiles shrink once their width
 * is known.
 */
#include "ui/screens/settings/referral_program_panels.h"

#include <gtkmm/label.h>
#include <pangomm/attrlist.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/utils/pcre2_pattern.h"
#include "l10n/app_localizations.h"
#include "platform/ui/images.h"
#include "platform/ui/painting.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/auth_screen_layout.h"

namespace nelvo {

using PanelTokens = PremiumUiTokens;
using Rules = ReferralProgramRules;

namespace {

// Blank input has to return early: without a first non-blank character there is no valid start for
// substr. Inner whitespace stays, so " a  b " becomes "a  b".
std::string panelTrim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(begin, end - begin + 1);
}

// Three settings are needed: halign places the label in its box, xalign places the text inside the
// label, and justify centres wrapped lines against each other. The same pointer comes back so that
// the call can be nested in pack_start.
Gtk::Label* panelCentred(Gtk::Label* label) {
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_xalign(0.5f);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  return label;
}

// The "tnum" feature asks the font for digits of equal width, so figures keep their alignment when
// the digits differ.
TextAppearance panelFigures(double size, int weight, Color color) {
  TextAppearance style = kitTextStyle(size, weight, color);
  style.fontFeatures = {"tnum"};
  return style;
}

// A figure in a third of the window: where one of its words is wider than
// the tile, the text shrinks until that word fits, so a long translation
// ("12 Empfehlungen") wraps between words and never inside one.
class WordFittingLabel : public Gtk::Label {
 public:
  // Lower bound of the shrink. A word that is still too wide at this scale is left to the
  // character breaks of the wrap mode.
  static constexpr double kSmallestScale = 0.7;

  explicit WordFittingLabel(const std::string& text) {
    set_text(text);
    set_use_markup(false);
    set_line_wrap(true);
    // Character breaks keep the label's smallest width small, so the tile
    // never widens the page; the shrink below makes them unnecessary.
    set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    set_xalign(0);
    set_yalign(0);
    set_halign(Gtk::ALIGN_FILL);
    // Keeps the natural width request tiny. The real width comes from the container, through the
    // fill alignment.
    set_max_width_chars(1);
  }

 protected:
  // The width is known only here, so the scale is chosen after the base class has taken the
  // allocation. A new scale changes the text height and therefore queues another resize. The next
  // pass at the same width computes the same scale and returns at the tolerance check, which ends
  // the cycle.
  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::Label::on_size_allocate(allocation);
    const double scale = scaleFor(allocation.get_width());
    if (std::abs(scale - scale_) < 0.01) return;
    scale_ = scale;
    Pango::AttrList attributes;
    // At full size the list stays empty, and setting it removes an earlier shrink when the tile
    // has grown again.
    if (scale < 1.0) {
      auto shrink = Pango::Attribute::create_attr_scale(scale);
      attributes.insert(shrink);
    }
    set_attributes(attributes);
    queue_resize();
  }

 private:
  double scaleFor(int width) {
    // A width of 1 or less means that no useful allocation exists yet, so the current scale is
    // kept.
    if (width <= 1) return scale_;
    // A fresh layout uses the widget's font but not the label's scale attribute. Words are
    // therefore measured at full size whatever shrink is in force; measuring the shrunk text would
    // make the scale swing back and forth.
    auto layout = create_pango_layout("");
    int widest = 0;
    std::istringstream words(get_text());
    for (std::string word; words >> word;) {
      layout->set_text(word);
      int w = 0, h = 0;
      layout->get_pixel_size(w, h);
      widest = std::max(widest, w);
    }
    if (widest <= width) return 1.0;
    // Rounds down to hundredths so that the word stays within the tile: a 110 px word in 90 px
    // gives 0.818, used as 0.81, or about 89 px, while 0.82 would need 90.2 px. A 100 px word in
    // 60 px gives 0.6 and is raised to 0.7.
    return std::max(kSmallestScale, std::floor(100.0 * width / widest) / 100.0);
  }

  double scale_ = 1.0;
};

}  // namespace

// --- rules ---

bool ReferralProgramRules::_shouldShowProgramHero(const ReferralProgram& p) {
  // A discount counts only above 0 and a commission only with a non-empty label, but a cookie
  // period counts by its presence, even when it is 0.
  if (p.discountPercent && *p.discountPercent > 0) return true;
  return (p.commissionLabel && !p.commissionLabel->empty()) || p.cookieDays.has_value();
}

// Splits a label around its first percentage: "Get 12,5 % off" yields the headline "12,5%" and the
// rest "Get off". Without a percentage the whole label is the headline, and the rest is absent,
// not empty, when nothing surrounds the figure.
ReferralProgramRules::ParsedLabel ReferralProgramRules::_parseReferralLabel(const std::string& label) {
  static const Pcre2Pattern kPercent("(\\d+(?:[.,]\\d+)?\\s*%)");
  auto match = kPercent.first(label);
  if (!match) return {label, std::nullopt};
  std::string headline;
  // Drops the whitespace the pattern allows before the percent sign. The cast matters because
  // isspace is undefined for negative char values, which bytes of UTF-8 text can be.
  for (char c : std::string(match->group(label, 1)))
    if (!std::isspace(static_cast<unsigned char>(c))) headline += c;
  const std::string before = panelTrim(label.substr(0, match->begin()));
  const std::string after = panelTrim(label.substr(match->end()));
  std::string rest = before;
  if (!after.empty()) rest += (rest.empty() ? "" : " ") + after;
  if (rest.empty()) return {headline, std::nullopt};
  return {headline, rest};
}

// A supplied percentage wins over the amounts and is limited to 0..100. Otherwise the ratio is
// used: 1500 of 5000 gives 0.3, and a negative balance gives 0. A missing amount or a threshold of
// 0 or less also gives 0, which avoids the division.
double ReferralProgramRules::_computeProgress(const ReferralPayout& p) {
  if (p.progressPercent) return static_cast<double>(std::clamp<std::int64_t>(*p.progressPercent, 0, 100)) / 100.0;
  if (p.availableMinor && p.thresholdMinor && *p.thresholdMinor > 0)
    return std::clamp(static_cast<double>(*p.availableMinor) / static_cast<double>(*p.thresholdMinor), 0.0, 1.0);
  return 0;
}

// The amount still missing, worked out in minor units before formatting: 5000 needed and 1500
// available leaves 3500. There is no text when either amount is unknown or the minimum is already
// reached.
std::optional<std::string> ReferralProgramRules::shortfallText(const ReferralPayout& p, const std::string& currency) {
  if (!p.availableMinor || !p.thresholdMinor) return std::nullopt;
  if (*p.thresholdMinor <= *p.availableMinor) return std::nullopt;
  // A negative balance against a huge threshold does not fit in 64 bits.
  std::int64_t missing = 0;
  if (__builtin_sub_overflow(*p.thresholdMinor, *p.availableMinor, &missing))
    missing = std::numeric_limits<std::int64_t>::max();
  if (missing < 1) return std::nullopt;
  return ReferralJson::fromMinor(missing, currency);
}

std::string ReferralProgramRules::headline(const AppLocalizations& l, const ReferralPayout& p,
                                           const std::string& currency) {
  // The eligible flag is tested first and decides alone, whatever the amounts say. The progress
  // text below serves both unknown amounts and a reached minimum that is not flagged as eligible.
  if (p.eligible) return l.referralsPayoutEligible(p.thresholdLabel.value_or(""));
  auto shortfall = shortfallText(p, currency);
  if (!shortfall) return l.referralsPayoutProgress(p.availableLabel.value_or(""), p.thresholdLabel.value_or(""));
  return l.referralsPayoutMoreToMinimum(*shortfall);
}

// --- benefit card ---

ReferralBenefitCard::ReferralBenefitCard(const std::string& caption, const std::string& label, Color valueColor,
                                         bool wide)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  set_name(kName);
  PanelTokens::applyDecoration(*this, BoxDecoration{NelvoStoryColors::yellowFieldFill(0.52),
                                                    NelvoStoryColors::yellowPanelBorder(0.16), 1, 16.0, false});
  set_margin_top(0);
  auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  inner->set_margin_start(12);
  inner->set_margin_end(12);
  inner->set_margin_top(12);
  inner->set_margin_bottom(12);
  // Only the percentage gets the large figure style, with the words around it in small type below.
  // A label without a percentage appears whole in the large style.
  const auto parsed = Rules::_parseReferralLabel(label);
  inner->pack_start(*panelCentred(kitTextLabel(caption, kitTextStyle(12, 700, Rules::kInk))), Gtk::PACK_SHRINK);
  inner->pack_start(*panelCentred(kitTextLabel(parsed.headline, panelFigures(wide ? 34 : 30, 900, valueColor),
                                               kHeadlineName)),
                    Gtk::PACK_SHRINK);
  if (parsed.rest) {
    auto* rest = panelCentred(kitTextLabel(*parsed.rest, kitTextStyle(12, 500, Rules::kInk.withOpacity(0.8))));
    rest->set_lines(2);
    rest->set_ellipsize(Pango::ELLIPSIZE_END);
    inner->pack_start(*rest, Gtk::PACK_SHRINK);
  }
  pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// --- hero ---

bool ReferralsProgramHero::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The band is filled before the base class draws, so the children lie on top of it. Save and
  // restore keep the yellow source colour out of their drawing.
  cr->save();
  NelvoStoryValleyClipper(Rules::kValleyDepth).addTo(cr, get_allocated_width(), get_allocated_height());
  platform::setSourceColor(cr, Rules::kHeroYellow);
  cr->fill();
  cr->restore();
  return Gtk::Box::on_draw(cr);
}

ReferralsProgramHero::ReferralsProgramHero(const AppLocalizations& l, const ReferralProgram& p)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  set_app_paintable(true);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  column->set_margin_start(20);
  column->set_margin_end(20);
  column->set_margin_top(4);
  // The valley cuts into the band's lower edge; the content stays above it.
  column->set_margin_bottom(static_cast<int>(Rules::kValleyDepth) + 14);
  auto* mascot = Gtk::manage(new platform::ImageView(Rules::kMascotAsset, platform::ImageFit::kContain));
  mascot->set_name(kMascotName);
  mascot->set_size_request(-1, Rules::kMascotHeight);
  column->pack_start(*mascot, Gtk::PACK_SHRINK);
  column->pack_start(*panelCentred(kitTextLabel(l.referralsProgramHeroTitle(), kitTextStyle(24, 900, Rules::kInk))),
                     Gtk::PACK_SHRINK);
  // The label is checked together with the percentage because it is dereferenced below.
  const bool friendBenefit = p.discountPercent && *p.discountPercent > 0 && p.discountLabel && !p.discountLabel->empty();
  const bool reward = p.commissionLabel && !p.commissionLabel->empty();
  // Two benefits share the width equally, with the reward in amber. A single one gets a full-width
  // card with the larger figure, and with none no card is added.
  if (friendBenefit && reward) {
    auto* pair = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    pair->set_homogeneous(true);
    pair->pack_start(*Gtk::manage(new ReferralBenefitCard(l.referralsProgramFriendsCaption(), *p.discountLabel,
                                                          Rules::kInk, false)),
                     Gtk::PACK_EXPAND_WIDGET);
    pair->pack_start(*Gtk::manage(new ReferralBenefitCard(l.referralsProgramRewardCaption(), *p.commissionLabel,
                                                          Rules::kAmber, false)),
                     Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*pair, Gtk::PACK_SHRINK);
  } else if (friendBenefit || reward) {
    column->pack_start(
        *Gtk::manage(new ReferralBenefitCard(
            friendBenefit ? l.referralsProgramFriendsCaption() : l.referralsProgramRewardCaption(),
            friendBenefit ? *p.discountLabel : *p.commissionLabel, Rules::kInk, true)),
        Gtk::PACK_SHRINK);
  }
  if (p.cookieDays) {
    // Clamping comes before the cast because a 64-bit value may not fit an int: 5000000000 becomes
    // 99999.
    const int days = static_cast<int>(std::clamp<std::int64_t>(*p.cookieDays, -99999, 99999));
    column->pack_start(*panelCentred(kitTextLabel(l.referralsCookieDays(days),
                                                  kitTextStyle(13, 600, Rules::kInk.withOpacity(0.8)), kCookieName)),
                       Gtk::PACK_SHRINK);
  }
  pack_start(*column, Gtk::PACK_SHRINK);
  show_all();
}

// --- statistics ---

ReferralsStatsRow::ReferralsStatsRow(const AppLocalizations& l, const ReferralStats& s, bool dark)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  set_name(kName);
  // Equal widths give each tile a third of the row, whatever the length of its text.
  set_homogeneous(true);
  auto tile = [&](const std::string& caption, const std::string& value, std::optional<Color> tone) {
    auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    // A third of the window is narrow for a long translation: the words
    // wrap rather than end in an ellipsis nobody can read.
    auto* top = kitTextLabel(caption, kitTextStyle(12, 500, PanelTokens::textTertiary(dark)));
    top->set_max_width_chars(1);
    body->pack_start(*top, Gtk::PACK_SHRINK);
    // Only the value shrinks to fit its longest word; the caption above keeps its size.
    auto* figure = Gtk::manage(new WordFittingLabel(value));
    PanelTokens::applyTextStyle(*figure, panelFigures(14, 800, tone.value_or(PanelTokens::textPrimary(dark))));
    body->pack_start(*figure, Gtk::PACK_SHRINK);
    auto* panel = Gtk::manage(new SettingsPanel(body, 10));
    panel->set_name(kTileName);
    pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
  };
  // Limits the count to the range of a non-negative int before the cast, so a negative count is
  // shown as 0.
  const int count = static_cast<int>(std::clamp<std::int64_t>(s.referralsCount, 0, 2147483647));
  tile(l.referralsCountLabel(), l.referralsCount(count), std::nullopt);
  tile(l.payoutsBalanceAvailable(), s.rewardBalanceLabel, Rules::kGreen);
  tile(l.referralPendingBalanceLabel(), s.pendingLabel, std::nullopt);
  show_all();
}

// --- payout banner ---

ReferralProgressBar::ReferralProgressBar(double progress, Color tone, Color track)
    : progress_(std::clamp(progress, 0.0, 1.0)), tone_(tone), track_(track) {
  set_size_request(-1, 6);
}

bool ReferralProgressBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // Mirrors the x axis for right-to-left layouts: x = 0 lands on the right edge, so the same
  // drawing code below fills from the right.
  if (get_direction() == Gtk::TEXT_DIR_RTL) {
    cr->translate(w, 0);
    cr->scale(-1, 1);
  }
  // Two half circles joined by straight edges. The radius is limited by half the width as well as
  // half the height, so a narrow shape cannot fold over itself. At 200 by 6 the radius is 3 and
  // the centres lie at x = 197 and x = 3.
  auto pill = [&](double width) {
    const double r = std::min(h / 2.0, width / 2.0);
    cr->begin_new_sub_path();
    cr->arc(width - r, r, r, -M_PI / 2, M_PI / 2);
    cr->arc(r, h - r, r, M_PI / 2, 3 * M_PI / 2);
    cr->close_path();
  };
  platform::setSourceColor(cr, track_);
  pill(w);
  cr->fill();
  if (progress_ > 0) {
    platform::setSourceColor(cr, tone_);
    // The fill is at least as wide as the bar is high, so small progress stays visible as a full
    // dot: 1% of 200 px would be 2 px and is drawn as 6.
    pill(std::max(h, progress_ * w));
    cr->fill();
  }
  return true;
}

ReferralsPayoutBanner::ReferralsPayoutBanner(const AppLocalizations& l, const ReferralPayout& p,
                                             const std::string& currency, bool dark, std::function<void()> onOpen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  // One accent marks the payout state throughout the banner: badge, balance, bar and button all
  // take it.
  const Color accent = p.eligible ? Rules::kGreen : Rules::kAmber;
  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* badge = Gtk::manage(new SettingsIconBadge({"wallet", accent, accent.withOpacity(0.16), 40, 22}));
  badge->set_valign(Gtk::ALIGN_START);
  head->pack_start(*badge, Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->pack_start(*kitTextLabel(Rules::headline(l, p, currency), kitTextStyle(14, 700, PanelTokens::textPrimary(dark)),
                                  kHeadlineName),
                    Gtk::PACK_SHRINK);
  if (p.availableLabel) {
    texts->pack_start(*kitTextLabel(l.payoutsBalanceAvailable(), kitTextStyle(12, 500, PanelTokens::textTertiary(dark))),
                      Gtk::PACK_SHRINK);
    texts->pack_start(*kitTextLabel(*p.availableLabel, panelFigures(22, 800, accent), kAvailableName), Gtk::PACK_SHRINK);
  }
  head->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  body->pack_start(*head, Gtk::PACK_SHRINK);
  const double progress = Rules::_computeProgress(p);
  // Zero also stands for unknown progress, so the bar is left out instead of being shown empty.
  if (progress > 0) {
    auto* bar = Gtk::manage(new ReferralProgressBar(progress, accent, PanelTokens::textTertiary(dark).withOpacity(0.3)));
    bar->set_name(kBarName);
    body->pack_start(*bar, Gtk::PACK_SHRINK);
  }
  // Eligibility changes the button's text but not its action; both cases run the same callback,
  // which is moved into the button.
  auto* button = Gtk::manage(new SettingsOutlinedButton(
      {p.eligible ? l.referralsPayoutCtaReady() : l.referralsPayoutCtaView(), "arrow_forward", std::move(onOpen),
       accent, true, PanelTokens::textPrimary(dark)}));
  button->set_name(kButtonName);
  body->pack_start(*button, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new SettingsPanel(body, 16)), Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace nelvo
