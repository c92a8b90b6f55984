/*
 * Runs the first-use onboarding as one screen with three steps: language, privacy and a pager of
 * story beats. privacyStep_, languageStep_ and beatIndex_ say where the user is; showCurrent()
 * turns them into what the stage shows and has rebuildPanel() make the lower panel anew. Buttons
 * call methods that change this state at once or start a static coroutine with an alive token, and
 * busy_ locks the language and privacy steps while their stores are written. Privacy is passed
 * over on the way in when its notice was shown before. Leaving stores the completion first and
 * then replaces the route.
 */
#include "ui/screens/onboarding/nelvo_story_onboarding_flow.h"

#include <gdkmm/general.h>
#include <glibmm/markup.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrolledwindow.h>

#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

#include "app_services.h"
#include "core/ads/analytics_service.h"
#include "core/constants/app_constants.h"
#include "core/navigation/entry_screens.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/providers/locale_provider.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "core/utils/language_flag.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/spawn.h"
#include "platform/ui/css.h"
#include "platform/ui/images.h"
#include "platform/ui/navigator.h"
#include "platform/ui/page_view.h"
#include "platform/ui/painting.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/app_entry_gate.h"
#include "ui/screens/auth/auth_screen_layout.h"

namespace nelvo {

using platform::Color;
using platform::setWidgetCss;
using Tokens = PremiumUiTokens;
using Colors = NelvoStoryColors;

namespace {

constexpr Color kInk = NelvoStoryColors::kInk;



// A key not named here gets the support text, so a new beat needs a line of its own both here and
// in sublineOf().
std::string headlineOf(const AppLocalizations& l, const std::string& key) {
  if (key == "pain") return l.nelvoOnboardingPainHeadline();
  if (key == "curate") return l.nelvoOnboardingCurateHeadline();
  if (key == "switch") return l.nelvoOnboardingSwitchHeadline();
  if (key == "steward") return l.nelvoOnboardingStewardHeadline();
  if (key == "adguard") return l.nelvoOnboardingAdguardHeadline();
  return l.nelvoOnboardingSupportHeadline();
}

std::string sublineOf(const AppLocalizations& l, const std::string& key) {
  if (key == "pain") return l.nelvoOnboardingPainSubline();
  if (key == "curate") return l.nelvoOnboardingCurateSubline();
  if (key == "switch") return l.nelvoOnboardingSwitchSubline();
  if (key == "steward") return l.nelvoOnboardingStewardSubline();
  if (key == "adguard") return l.nelvoOnboardingAdguardSubline();
  return l.nelvoOnboardingSupportSubline();
}

// A language tile keeps the tile proportions: its height follows its width.
class AspectTile : public ClickableWidget {
 public:
  AspectTile(Gtk::Widget* child, std::function<void()> onTap, bool enabled, double aspect)
      : ClickableWidget(child, std::move(onTap), enabled), aspect_(aspect) {}

 protected:
  // Makes GTK ask for the height with a given width; the proportion has nothing to follow
  // otherwise.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    int childMin = 0, childNat = 0;
    if (auto* child = get_child()) child->get_preferred_height_for_width(width, childMin, childNat);
    // aspect_ is width over height: at 2.35 a tile 200 wide asks for 200 / 2.35 = 85.1, rounded to
    // 85. Content that needs more height wins, so it is not cut off.
    minimum = natural = std::max(childMin, static_cast<int>(std::lround(width / aspect_)));
  }

 private:
  double aspect_;
};

// A picture of a settings screen: scaled to fit the width, from the top,
// in a frame whose upper corners are rounded. Its lower edge fades into the
// band instead of ending in a straight cut, and in right-to-left text it is
// mirrored, as that language's settings screen is laid out.
class SettingsPeekStage : public Gtk::DrawingArea {
 public:
  // The file is read at the first draw, and what is kept is the picture at
  // its drawn size: the story builds every stage up front, and two whole
  // decoded pictures of 720 x 800 would stay in memory for pages that may
  // never be shown.
  explicit SettingsPeekStage(const std::string& asset) : asset_(asset) {}

  // The upper limit of the fade; on_draw() takes a third of the picture's height when that is
  // less.
  static constexpr double kFadeHeight = 56;

 protected:
  // Paints from a stored surface and renders a new one only when the size, the text direction or
  // the device scale has changed. The other draws only clip, paint and fade.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const int w = get_allocated_width(), h = get_allocated_height();
    const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
    const int deviceScale = std::max(1, get_scale_factor());
    if (!drawn_ || drawn_->width != w || drawn_->height != h || drawn_->rtl != rtl ||
        drawn_->deviceScale != deviceScale) {
      // A second size means a stage that changes size: it keeps the decoded
      // file from then on instead of reading it again for every size.
      if (drawn_ && (drawn_->width != w || drawn_->height != h) && !kept_)
        kept_ = platform::AssetImages::load(asset_);
      // Dropped before the load, so a picture that cannot be read does not leave a drawing of the
      // old size behind. With drawn_ empty, the next draw tries again.
      drawn_.reset();
      auto picture = kept_ ? kept_ : platform::AssetImages::load(asset_);
      if (!picture || w <= 0 || h <= 0) return true;  // a missing picture leaves the stage empty
      drawn_ = render(picture, w, h, rtl, deviceScale);
    }
    const double x = drawn_->x, pw = drawn_->pw, ph = drawn_->ph, r = 18;
    // Starts a fresh sub-path, so cairo draws no line from an earlier point to the first arc. The
    // path rounds the two upper corners and runs square along the bottom, where the fade ends the
    // picture.
    cr->begin_new_sub_path();
    cr->arc(x + pw - r, r, r, -M_PI / 2, 0);
    cr->line_to(x + pw, ph);
    cr->line_to(x, ph);
    cr->arc(x + r, r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
    cr->clip();
    // mask() paints the current source through the mask, so the picture is first gathered in a
    // group and that group is made the source.
    cr->push_group();
    cr->set_source(drawn_->surface, 0, 0);
    cr->paint();
    cr->pop_group_to_source();
    // A picture 300 high fades over min(56, 100) = 56, from 244 down to 300; one 120 high fades
    // over 40, from 80 down. Above the first stop a cairo gradient carries on its edge colour, so
    // the rest stays opaque.
    const double fade = std::min(kFadeHeight, ph / 3);
    auto mask = Cairo::LinearGradient::create(0, ph - fade, 0, ph);
    mask->add_color_stop_rgba(0, 0, 0, 0, 1);
    mask->add_color_stop_rgba(1, 0, 0, 0, 0);
    cr->mask(mask);
    return true;
  }

  void on_unrealize() override {
    // The surface is given up with the widget's window and rendered again at the next draw. kept_
    // stays, so a stage that has changed size before need not read its file again.
    drawn_.reset();
    Gtk::DrawingArea::on_unrealize();
  }

 private:
  // The picture scaled to fit the width, from the top, mirrored in
  // right-to-left text, at the stage's size in device pixels.
  struct Drawn {
    Cairo::RefPtr<Cairo::ImageSurface> surface;
    // These and rtl are what on_draw() compares to tell whether the surface still fits.
    int width = 0, height = 0, deviceScale = 1;
    bool rtl = false;
    // Where the picture lies in the stage, in logical units: its left edge, width and height. Its
    // top is at 0.
    double x = 0, pw = 0, ph = 0;
  };

  static std::unique_ptr<Drawn> render(const Glib::RefPtr<Gdk::Pixbuf>& picture, int w, int h, bool rtl,
                                       int deviceScale) {
    auto d = std::make_unique<Drawn>();
    d->width = w;
    d->height = h;
    d->rtl = rtl;
    d->deviceScale = deviceScale;
    // The smaller ratio wins, so the whole picture fits. A 720 x 800 picture in a stage of 360 x
    // 300 gives min(0.5, 0.375) = 0.375, hence 270 x 300 with x = 45.
    const double scale = std::min(static_cast<double>(w) / picture->get_width(),
                                  static_cast<double>(h) / picture->get_height());
    d->pw = picture->get_width() * scale;
    d->ph = picture->get_height() * scale;
    d->x = (w - d->pw) / 2;
    d->surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w * deviceScale, h * deviceScale);
    // Lets the drawing below use logical units while the surface holds device pixels: at scale 2 a
    // stage of 360 x 300 has 720 x 600 of them. Without it the picture would fill only a quarter
    // of the surface.
    cairo_surface_set_device_scale(d->surface->cobj(), deviceScale, deviceScale);
    auto cr = Cairo::Context::create(d->surface);
    if (rtl) {
      // The origin moves to the picture's right edge and x then runs leftwards. In the example of
      // 270 wide at x = 45, the picture's left column lands at 315 and its right edge at 45, so it
      // covers the same area, mirrored.
      cr->translate(d->x + d->pw, 0);
      cr->scale(-scale, scale);
    } else {
      cr->translate(d->x, 0);
      cr->scale(scale, scale);
    }
    Gdk::Cairo::set_source_pixbuf(cr, picture, 0, 0);
    cr->paint();
    d->surface->flush();
    return d;
  }

  std::string asset_;
  std::unique_ptr<Drawn> drawn_;
  Glib::RefPtr<Gdk::Pixbuf> kept_;
};

// A picture shown whole and centred.
Gtk::Widget* mascotStage(const std::string& asset) {
  auto* image = Gtk::manage(new platform::ImageView(asset, platform::ImageFit::kContain));
  image->set_hexpand(true);
  image->set_vexpand(true);
  return image;
}

// Room around a stage picture: clear of the back of the band and its valley.
Gtk::Widget* padded(Gtk::Widget* child, int top, int bottom, int sides) {
  child->set_margin_top(top);
  child->set_margin_bottom(bottom);
  child->set_margin_start(sides);
  child->set_margin_end(sides);
  return child;
}

// Gives spawn() a task without a result. The launch is taken by value, so it lives in this
// coroutine's frame until it has finished.
platform::Task<void> ignoreResult(platform::Task<bool> launch) {
  co_await std::move(launch);
}

}  // namespace

// ---------------------------------------------------------------------------

const std::vector<NelvoStoryBeat>& NelvoStoryOnboardingFlow::beats() {
  // Built once, at the first call. The order counts: an index here is also the page in the pager,
  // the "beat" page of the texts and, plus 2, the dot and the reported step.
  static const std::vector<NelvoStoryBeat> list = [] {
    const Color blue = Colors::kBrandBlue;
    using K = NelvoStoryStageKind;
    return std::vector<NelvoStoryBeat>{
        {"assets/onboarding/mascot/sleepy.png", K::mascot, blue, "pain", "pain"},
        {"assets/onboarding/mascot/alert.png", K::mascot, blue, "curate", "curate"},
        {"assets/onboarding/mascot/wink.png", K::mascot, blue, "switch", "switch"},
        {"assets/onboarding/mascot/default.png", K::mascot, blue, "steward", "steward"},
        {"assets/onboarding/adguard_onboarding.png", K::settingsPeek, blue, "adguard", "adguard"},
        {"assets/onboarding/support_onboarding.png", K::settingsPeek, blue, "support", "support"},
    };
  }();
  return list;
}

// Starts with exactly one of languageStep_ and privacyStep_ set. The stage parts are all built
// here and only shown or hidden afterwards, while the panel's content is made anew for each step.
NelvoStoryOnboardingFlow::NelvoStoryOnboardingFlow(bool privacyOnly)
    : Screen(kName), privacyOnly_(privacyOnly), languageStep_(!privacyOnly), privacyStep_(privacyOnly) {
  // Only a first guess, so that a tile is highlighted from the start; the callback after the first
  // frame puts the application's language in its place when that one is supported.
  selectedLanguage_ = LocaleProvider::resolveSystemLocale();
  setWidgetCss(*this, "background-color: " + Colors::kStoryYellow.css() + ";");

  column_ = Gtk::manage(new platform::FlexColumn());
  pack_start(*column_, Gtk::PACK_EXPAND_WIDGET);

  stage_ = Gtk::manage(new NelvoStoryValleyStage(kValleyDepth));
  stage_->set_name(kStageName);
  brandMark_ = Gtk::manage(new AuthStoryBrandMark(false));
  brandMark_->set_margin_bottom(static_cast<int>(kValleyDepth / 2));
  stage_->add_overlay(*brandMark_);
  privacyMascot_ = padded(mascotStage(kPrivacyMascot), 28, static_cast<int>(kValleyDepth) + 8, 40);
  stage_->add_overlay(*privacyMascot_);
  std::vector<Gtk::Widget*> pages;
  for (const auto& beat : beats()) {
    // A mascot keeps clear of the valley by its depth plus 8. A settings picture has no bottom
    // margin, so its faded edge runs down into the band.
    Gtk::Widget* page = beat.stageKind == NelvoStoryStageKind::mascot
                            ? padded(mascotStage(beat.stageImage), 28, static_cast<int>(kValleyDepth) + 8, 40)
                            : padded(Gtk::manage(new SettingsPeekStage(beat.stageImage)), 28, 0, 28);
    pages.push_back(page);
  }
  pager_ = Gtk::manage(new platform::PageView(pages));
  pager_->set_name(kPagerName);
  pager_->setOnPageChanged([this](int index) { _onPageChanged(index); });
  stage_->add_overlay(*pager_);
  stage_->show_all();
  // The order matters. show_all() has just shown these three with their content; from here on they
  // are left out of it, so the show_all() at the end of the constructor does not undo what
  // showCurrent() has hidden.
  for (auto* w : {brandMark_, privacyMascot_, static_cast<Gtk::Widget*>(pager_)}) w->set_no_show_all(true);
  column_->append(*stage_, 3);

  panel_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  panel_->set_margin_start(22);
  panel_->set_margin_end(22);
  panel_->set_margin_top(8);
  panel_->set_margin_bottom(20);
  dots_ = Gtk::manage(new PillDotProgress(privacyOnly ? 1 : 0, kStepAccent));
  dots_->set_halign(Gtk::ALIGN_CENTER);
  panel_->pack_start(*dots_, Gtk::PACK_SHRINK);
  body_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  panel_->pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);
  column_->append(*panel_, 2);

  // The screen is not yet in a window while it is being built, so the shared objects may be found
  // only later. Each change of the hierarchy tries again until a provider is attached.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { attachToProvider(); });
  // May rebuild the panel straight away, so it has to come after dots_ and body_ exist.
  attachToProvider();
  showCurrent();

  // After the first frame: the application's language is the highlighted
  // one, and the opening step is reported. The panel is only rebuilt when
  // the highlight moves: a rebuild puts new, not yet placed buttons where
  // the user may already be clicking.
  platform::addPostFrameCallback(*this, platform::guard(aliveToken(), [this] {
                                   if (auto* provider = localeProvider();
                                       provider && LocaleProvider::isSupportedLanguageCode(provider->locale()) &&
                                       provider->locale() != selectedLanguage_) {
                                     selectedLanguage_ = provider->locale();
                                     // Only the language step shows the highlight; on another step
                                     // the new value is just kept.
                                     if (languageStep_) rebuildPanel();
                                   }
                                   if (privacyStep_) _logPrivacyStep();
                                   else if (languageStep_) _logLanguageStep();
                                   else _logPage(beatIndex_);
                                 }));
  show_all();
}

NelvoStoryOnboardingFlow::~NelvoStoryOnboardingFlow() = default;

LocaleProvider* NelvoStoryOnboardingFlow::localeProvider() {
  // Before attachToProvider() has succeeded, the provider is looked up again on each call.
  if (provider_) return provider_;
  auto* shared = AppSharedObjects::maybeOf(*this);
  return shared ? shared->localeProvider.get() : nullptr;
}

void NelvoStoryOnboardingFlow::attachToProvider() {
  // Once attached, later hierarchy changes do nothing, so the listener is added only once.
  if (provider_) return;
  auto* shared = AppSharedObjects::maybeOf(*this);
  if (!shared || !shared->localeProvider) return;
  // Set before the rebuild below, which takes its language from it through texts().
  provider_ = shared->localeProvider.get();
  // Every text follows a change of language at once.
  providerListener_ = provider_->addListener(platform::guard(aliveToken(), [this] { rebuildPanel(); }));
  rebuildPanel();
}

// Tries the provider's language, then the localizations found from this widget, then English, so
// the panel can be built before the screen is in a window.
const AppLocalizations& NelvoStoryOnboardingFlow::texts() {
  if (auto* provider = localeProvider()) return AppLocalizations::forLocale(provider->locale());
  if (auto* l = L10nX::maybeL10n(*this)) return *l;
  return AppLocalizations::forLocale("en");
}

void NelvoStoryOnboardingFlow::setBusy(bool busy) {
  // An unchanged value costs no rebuild. A change needs one, because the text actions, tiles and
  // switches read busy_ only when they are made.
  if (busy_ == busy) return;
  busy_ = busy;
  rebuildPanel();
}

// Puts the current step on the stage and the panel.
void NelvoStoryOnboardingFlow::showCurrent() {
  // privacyStep_ outranks languageStep_ here, in updateDots() and in rebuildPanel(). The three
  // have to agree, or stage, dots and panel would show different steps.
  const bool beatsShown = !privacyStep_ && !languageStep_;
  brandMark_->set_visible(languageStep_ && !privacyStep_);
  privacyMascot_->set_visible(privacyStep_);
  pager_->set_visible(beatsShown);
  // The language grid and the open privacy switches need more room, so the shares of stage and
  // panel turn from 3 and 2 into 2 and 3.
  const bool tallPanel = (languageStep_ && !privacyStep_) || (privacyStep_ && customiseOpen_);
  column_->setFlex(*stage_, tallPanel ? 2 : 3);
  column_->setFlex(*panel_, tallPanel ? 3 : 2);
  rebuildPanel();
}

void NelvoStoryOnboardingFlow::updateDots() {
  // Dot 0 is the language, dot 1 the privacy step, and a beat has its index plus 2: the first beat
  // lights the third dot.
  if (privacyStep_) dots_->setActive(1, kStepAccent);
  else if (languageStep_) dots_->setActive(0, kStepAccent);
  else dots_->setActive(beatIndex_ + 2, beats()[static_cast<std::size_t>(beatIndex_)].accent);
}

void NelvoStoryOnboardingFlow::rebuildPanel() {
  updateDots();
  // The old content goes once the current event is over: a tap on one of
  // its buttons may be what rebuilds it.
  for (auto* child : body_->get_children()) {
    body_->remove(*child);
    Glib::signal_idle().connect_once([child] { delete child; });
  }
  // It pointed into the content just taken out. While it is null showBeatTexts() does nothing;
  // beatsPanel() sets it again.
  beatTexts_ = nullptr;
  Gtk::Widget* content = privacyStep_ ? privacyPanel() : languageStep_ ? languagePanel() : beatsPanel();
  body_->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
  body_->show_all();
}

// The row at the foot of each step. Its main button does not look at busy_ itself, so the language
// and privacy handlers test it before they start.
Gtk::Widget* NelvoStoryOnboardingFlow::footerNav(bool backButton, const std::string& label,
                                                 std::function<void()> onMain) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  if (backButton) {
    auto* circle = Gtk::manage(new Gtk::Box());
    // As wide as it is high, and as high as the main button, so the round decoration gives a
    // circle that lines up with it.
    circle->set_size_request(AuthPrimaryCtaButton::kHeight, AuthPrimaryCtaButton::kHeight);
    Tokens::applyDecoration(*circle, BoxDecoration{platform::kWhite.withOpacity(0.3), kInk, 1.5, std::nullopt, true});
    circle->set_center_widget(*Gtk::manage(new KitIcon("chevron_left", kInk, 24)));
    auto* back = Gtk::manage(new ClickableWidget(circle, [this] { _goBack(); }));
    back->set_name(kBackButtonName);
    // Escape and Alt+Left go back a step, as this button does.
    platform::setBackAction(*back, [this] { _goBack(); });
    back->set_tooltip_text(texts().back());
    back->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*back, Gtk::PACK_SHRINK);
  }
  // The button gets a copy of the handler, and the original is moved into the default action
  // below, so this line has to come first.
  auto* main = Gtk::manage(new AuthPrimaryCtaButton({.label = label, .onPressed = onMain}));
  main->set_name(kMainButtonName);
  // Enter presses it.
  platform::setDefaultAction(*main, std::move(onMain));
  row->pack_start(*main, Gtk::PACK_EXPAND_WIDGET);
  return row;
}

Gtk::Widget* NelvoStoryOnboardingFlow::textAction(const std::string& label, const char* name,
                                                  std::function<void()> onTap) {
  auto* text = Gtk::manage(new Gtk::Label());
  text->set_text(label);
  text->set_margin_top(6);
  text->set_margin_bottom(6);
  Tokens::applyTextStyle(*text, TextAppearance::of(14, 600, kInk));
  // While busy it has neither a handler nor an enabled state; the rebuild in setBusy(false) makes
  // it anew with both.
  auto* button = Gtk::manage(new ClickableWidget(text, busy_ ? nullptr : std::move(onTap), !busy_));
  button->set_name(name);
  button->set_halign(Gtk::ALIGN_CENTER);
  return button;
}

Gtk::Widget* NelvoStoryOnboardingFlow::languagePanel() {
  const auto& l = texts();
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  box->set_name(kLanguageStepName);
  box->pack_start(*storyCentredText(l.nelvoOnboardingLanguageHeadline(), TextAppearance::of(22, 800, kInk), kHeadlineName),
                  Gtk::PACK_SHRINK);
  box->pack_start(*storyCentredText(l.nelvoOnboardingLanguageSubline(), TextAppearance::of(14, 400, Colors::inkSecondary()),
                               kSublineName),
                  Gtk::PACK_SHRINK);
  auto* grid = Gtk::manage(new Gtk::Grid());
  grid->set_column_spacing(8);
  grid->set_row_spacing(8);
  grid->set_column_homogeneous(true);
  int i = 0;
  for (const auto& option : LocaleProvider::getSupportedLanguages()) {
    // Compared when the panel is built, so moving the highlight takes a rebuild.
    const bool selected = option.code == selectedLanguage_;
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    line->set_margin_start(12);
    line->set_margin_end(12);
    auto* flag =
        Gtk::manage(new platform::ImageView(LanguageFlag::stepPicturePath(option.code), platform::ImageFit::kCover));
    flag->set_size_request(28, 20);
    flag->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*flag, Gtk::PACK_SHRINK);
    auto* name = Gtk::manage(new Gtk::Label());
    name->set_text(option.name);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_xalign(0);
    Tokens::applyTextStyle(*name, TextAppearance::of(15, selected ? 700 : 500, kInk));
    line->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    if (selected) line->pack_end(*Gtk::manage(new KitIcon("check", kInk, 18)), Gtk::PACK_SHRINK);
    auto* face = Gtk::manage(new Gtk::Box());
    face->set_center_widget(*line);
    line->set_hexpand(true);
    Tokens::applyDecoration(*face, selected ? BoxDecoration{platform::kWhite.withOpacity(0.6), kInk, 1.5, 14.0, false}
                                            : BoxDecoration{platform::kWhite.withOpacity(0.3), kInk.withOpacity(0.12),
                                                             1.0, 14.0, false});
    // A copy of its own for the tap handler, which lives on after this loop.
    const std::string code = option.code;
    // A tap applies the language at once, not only on Continue. Continue then applies the
    // highlighted one again and moves on.
    auto* tile = Gtk::manage(new AspectTile(
        face, [this, code] { run(_applyLanguageSelection(code)); }, !busy_, 2.35));
    tile->set_name(std::string(kTileName) + "_" + code);
    tile->set_hexpand(true);
    // Fills two columns row by row: the fourth option, i = 3, goes to column 1 of row 1, and the
    // fifth to column 0 of row 2.
    grid->attach(*tile, i % 2, i / 2);
    ++i;
  }
  box->pack_start(*grid, Gtk::PACK_SHRINK);
  // Takes the spare height, so the footer stays at the bottom of the panel.
  auto* spacer = Gtk::manage(new Gtk::Box());
  box->pack_start(*spacer, Gtk::PACK_EXPAND_WIDGET);
  // No back button, as nothing comes before this step.
  box->pack_start(*footerNav(false, l.nelvoOnboardingContinue(), [this] { _confirmLanguageAndContinue(); }),
                  Gtk::PACK_SHRINK);
  return box;
}

// value is only the position the switch starts in. onChanged writes the choice to its field
// without a rebuild, and a later rebuild starts the new switch from that field.
Gtk::Widget* NelvoStoryOnboardingFlow::privacyChoiceTile(const std::string& title, const std::string& subtitle,
                                                         bool value, const char* name,
                                                         std::function<void(bool)> onChanged) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  Tokens::applyDecoration(*row, BoxDecoration{Colors::yellowPanelFill(), Colors::yellowPanelBorder(), 1, 14.0, false});
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_margin_top(10);
  texts->set_margin_bottom(10);
  texts->set_margin_start(14);
  for (auto [text, style] : {std::pair{title, TextAppearance::of(15, 700, kInk)}, {subtitle, TextAppearance::of(12.5, 400, Colors::inkSecondary())}}) {
    auto* label = Gtk::manage(new Gtk::Label());
    label->set_text(text);
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // Limits the natural width, so a long translation wraps beside the switch instead of asking
    // for a wider row.
    label->set_max_width_chars(26);
    Tokens::applyTextStyle(*label, style);
    texts->pack_start(*label, Gtk::PACK_SHRINK);
  }
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* toggle = Gtk::manage(new PremiumSettingsSwitch(value, busy_ ? nullptr : std::move(onChanged)));
  toggle->set_name(name);
  toggle->set_margin_end(14);
  row->pack_start(*toggle, Gtk::PACK_SHRINK);
  return row;
}

// One panel with two faces, chosen by customiseOpen_: the plain notice with Accept, or the two
// switches with Save. Headline, main button and the left action below it change together.
Gtk::Widget* NelvoStoryOnboardingFlow::privacyPanel() {
  const auto& l = texts();
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  box->set_name(kPrivacyStepName);
  // The smaller size leaves more of the panel to the two switches.
  box->pack_start(*storyCentredText(l.nelvoOnboardingPrivacyHeadline(), TextAppearance::of(customiseOpen_ ? 20 : 24, 800, kInk),
                               kHeadlineName),
                  Gtk::PACK_SHRINK);
  box->pack_start(*storyCentredText(customiseOpen_ ? l.customizePrivacySubtitle() : l.nelvoOnboardingPrivacySubline(),
                               TextAppearance::of(14, 400, Colors::inkSecondary()), kSublineName),
                  Gtk::PACK_SHRINK);
  if (customiseOpen_) {
    box->pack_start(*privacyChoiceTile(l.settingsAnalyticsTelemetry(), l.allowAnalyticsSubtitle(), analyticsChoice_,
                                       kAnalyticsSwitchName, [this](bool v) { analyticsChoice_ = v; }),
                    Gtk::PACK_SHRINK);
    box->pack_start(*privacyChoiceTile(l.allowLocalLogs(), l.allowLocalLogsSubtitle(), localLogsChoice_,
                                       kFileLogsSwitchName, [this](bool v) { localLogsChoice_ = v; }),
                    Gtk::PACK_SHRINK);
  }
  auto* link = Gtk::manage(new Gtk::Label());
  link->set_text(l.privacyPolicy());
  Tokens::applyTextStyle(*link, TextAppearance::of(14, 600, kInk));
  // The underline needs markup, so the text is escaped: an ampersand in a translation would
  // otherwise be read as the start of an entity.
  link->set_markup("<u>" + Glib::Markup::escape_text(l.privacyPolicy()) + "</u>");
  auto* linkButton = Gtk::manage(new ClickableWidget(link, busy_ ? nullptr : std::function<void()>([this] {
                                                       _openPrivacyPolicy();
                                                     }),
                                                     !busy_));
  linkButton->set_name(kPrivacyLinkName);
  linkButton->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*linkButton, Gtk::PACK_SHRINK);
  auto* spacer = Gtk::manage(new Gtk::Box());
  box->pack_start(*spacer, Gtk::PACK_EXPAND_WIDGET);
  // Without the earlier steps, as with privacyOnly_, there is nothing to go back to and the back
  // button is left out.
  box->pack_start(*footerNav(!privacyOnly_, customiseOpen_ ? l.saveChoices() : l.accept(),
                             [this] {
                               if (customiseOpen_) _saveCustomPrivacy();
                               else _acceptPrivacy();
                             }),
                  Gtk::PACK_SHRINK);
  auto* secondary = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 24));
  secondary->set_halign(Gtk::ALIGN_CENTER);
  secondary->pack_start(*textAction(customiseOpen_ ? l.back() : l.customize(), kCustomizeName,
                                    [this] {
                                      customiseOpen_ = !customiseOpen_;
                                      // Opening the choices starts them both on again.
                                      if (customiseOpen_) analyticsChoice_ = localLogsChoice_ = true;
                                      // showCurrent() rather than rebuildPanel(), because opening
                                      // or closing the switches also changes how stage and panel
                                      // share the height.
                                      showCurrent();
                                    }),
                        Gtk::PACK_SHRINK);
  secondary->pack_start(*textAction(l.reject(), kRejectName, [this] { _rejectPrivacy(); }), Gtk::PACK_SHRINK);
  box->pack_start(*secondary, Gtk::PACK_SHRINK);
  return box;
}

// Puts the texts of all beats into one stack over a single footer. Turning a page then only
// changes the stack's visible child, and the buttons stay where they are.
Gtk::Widget* NelvoStoryOnboardingFlow::beatsPanel() {
  const auto& l = texts();
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  beatTexts_ = Gtk::manage(new Gtk::Stack());
  beatTexts_->set_name(kBeatTextsName);
  beatTexts_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  beatTexts_->set_transition_duration(kTextFadeMs);
  // Each page asks for its own height instead of that of the tallest one.
  beatTexts_->set_vhomogeneous(false);
  for (std::size_t i = 0; i < beats().size(); ++i) {
    const auto& beat = beats()[i];
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    page->pack_start(*storyCentredText(headlineOf(l, beat.headlineKey), TextAppearance::of(22, 800, kInk), kHeadlineName),
                     Gtk::PACK_SHRINK);
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    // A subline too long for the panel scrolls by itself, while headline and footer stay in view.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_shadow_type(Gtk::SHADOW_NONE);
    setWidgetCss(*scroller, "background: none; border: none;");
    auto* subline = storyCentredText(sublineOf(l, beat.sublineKey), TextAppearance::of(14.5, 400, Colors::inkSecondary()), kSublineName);
    subline->set_valign(Gtk::ALIGN_START);
    scroller->add(*subline);
    page->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    beatTexts_->add(*page, "beat" + std::to_string(i));
  }
  box->pack_start(*beatTexts_, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*footerNav(true, l.nelvoOnboardingContinue(), [this] { _goNext(); }), Gtk::PACK_SHRINK);
  // A GTK stack switches only to a child that is visible, so the pages have to be shown before
  // showBeatTexts() picks one.
  box->show_all();
  // No fade here: the panel is new, and there is no earlier text to fade from.
  showBeatTexts(false);
  return box;
}

void NelvoStoryOnboardingFlow::showBeatTexts(bool animate) {
  // There is no stack outside the beats, where the pager may still report a page.
  if (!beatTexts_) return;
  beatTexts_->set_visible_child("beat" + std::to_string(beatIndex_),
                                animate ? Gtk::STACK_TRANSITION_TYPE_CROSSFADE : Gtk::STACK_TRANSITION_TYPE_NONE);
}

// ---------------------------------------------------------------------------
// Language step.

void NelvoStoryOnboardingFlow::_confirmLanguageAndContinue() {
  // A second press while the first is under way does nothing. The lock is set before the coroutine
  // starts, so nothing can slip in between.
  if (busy_) return;
  setBusy(true);
  run(confirmLanguage(this, aliveToken()));
}

// Stores the language, then opens the next step. An exception is held back until the buttons work
// again and is then thrown on to the caller.
platform::Task<void> NelvoStoryOnboardingFlow::confirmLanguage(NelvoStoryOnboardingFlow* self, platform::AliveToken alive) {
  std::exception_ptr error;
  try {
    // Stored as chosen by hand even when no tile was tapped.
    co_await self->_applyLanguageSelection(self->selectedLanguage_);
    if (!alive.expired()) co_await _openPrivacyStep(self, alive);
  } catch (...) {
    error = std::current_exception();
  }
  // The next step was built while busy_ was still set, so its actions came up disabled; this
  // rebuild enables them. After a failure it does the same for the language step.
  if (!alive.expired() && self->busy_) self->setBusy(false);
  if (error) std::rethrow_exception(error);
}

// The code is taken by value, since a reference might not outlive the suspension. Nothing of the
// screen is used after the await, which is why this one carries no token.
platform::Task<void> NelvoStoryOnboardingFlow::_applyLanguageSelection(std::string code) {
  // An unsupported code changes nothing and is no error, so confirmLanguage() still goes on to the
  // next step.
  if (!LocaleProvider::isSupportedLanguageCode(code)) co_return;
  selectedLanguage_ = code;
  LocaleProvider* provider = localeProvider();
  // Moves the highlight before the change is stored. The texts follow when changeLanguage()
  // reaches the listener added in attachToProvider().
  rebuildPanel();
  if (provider) co_await provider->changeLanguage(code);
}

platform::Task<void> NelvoStoryOnboardingFlow::_openPrivacyStep(NelvoStoryOnboardingFlow* self, platform::AliveToken alive) {
  // The step flags change only after this answer, so until then, and also when the call fails, the
  // language step stays.
  const bool shown = co_await AppServices::current().privacyConsent().hasShownNotice();
  if (alive.expired()) co_return;
  self->languageStep_ = false;
  if (shown) {
    // The notice was shown before: straight on to the story.
    self->privacyStep_ = false;
    self->beatIndex_ = 0;
    // beatIndex_ is already 0 here, so if the pager reports page 0 _onPageChanged() takes it as no
    // change, and the page is logged once, by the call below.
    self->pager_->jumpToPage(0);
    self->showCurrent();
    self->_logPage(0);
    co_return;
  }
  self->privacyStep_ = true;
  self->customiseOpen_ = false;
  // Coming from the language step, both switches start on, whatever was set on an earlier visit.
  self->analyticsChoice_ = self->localLogsChoice_ = true;
  self->showCurrent();
  self->_logPrivacyStep();
}

// ---------------------------------------------------------------------------
// Privacy step.

void NelvoStoryOnboardingFlow::_acceptPrivacy() {
  // With the switches open, accepting stores what they show and does not turn everything on.
  runPrivacyChoice(customiseOpen_ ? PrivacyChoice::saveCustom : PrivacyChoice::accept);
}

void NelvoStoryOnboardingFlow::_saveCustomPrivacy() { runPrivacyChoice(PrivacyChoice::saveCustom); }

void NelvoStoryOnboardingFlow::_rejectPrivacy() { runPrivacyChoice(PrivacyChoice::reject); }

void NelvoStoryOnboardingFlow::runPrivacyChoice(PrivacyChoice choice) {
  if (busy_) return;
  setBusy(true);
  // The switch values are handed over now, so the coroutine stores what stood there at the press.
  // Only saveCustom uses them.
  run(privacyAction(this, aliveToken(), choice, analyticsChoice_, localLogsChoice_));
}

// Stores the choice first and moves on only if that worked. When the store throws, the user stays
// on this step with its buttons enabled again.
platform::Task<void> NelvoStoryOnboardingFlow::privacyAction(NelvoStoryOnboardingFlow* self, platform::AliveToken alive,
                                                             PrivacyChoice choice, bool analytics, bool localLogs) {
  std::exception_ptr error;
  try {
    auto& store = AppServices::current().privacyConsent();
    if (choice == PrivacyChoice::accept) co_await store.acceptAll();
    else if (choice == PrivacyChoice::saveCustom) co_await store.saveCustom(analytics, localLogs);
    else co_await store.rejectOptional();
    // If the screen went meanwhile, the choice is still stored, but the onboarding is not marked
    // as completed.
    if (!alive.expired()) co_await _finishAfterPrivacy(self, alive);
  } catch (...) {
    error = std::current_exception();
  }
  // The token is asked again because the step before may have replaced the route, and this screen
  // with it.
  if (!alive.expired()) self->setBusy(false);
  if (error) std::rethrow_exception(error);
}

platform::Task<void> NelvoStoryOnboardingFlow::_finishAfterPrivacy(NelvoStoryOnboardingFlow* self,
                                                                   platform::AliveToken alive) {
  if (self->privacyOnly_) {
    // Comes before the navigation: if the completion cannot be stored, the exception leaves the
    // user here instead of moving on without a record.
    co_await AppServices::current().onboardingStore().markCompleted();
    co_await AnalyticsService::logEvent("nelvo_onboarding_privacy_completed");
    if (alive.expired()) co_return;
    // Without a navigator above it the screen simply stays.
    if (auto* navigator = platform::Navigator::maybeOf(*self)) {
      auto replaced = navigator->pushReplacement(
          platform::namedPageRoute([] { return Gtk::manage(new AppEntryGate()); }, "home"));
      (void)replaced;
    }
    co_return;
  }
  // In the full onboarding the choice leads into the story. Completion is not stored here but in
  // finishStory(), so leaving halfway through the beats does not count as done.
  self->languageStep_ = false;
  self->privacyStep_ = false;
  self->customiseOpen_ = false;
  self->beatIndex_ = 0;
  self->pager_->jumpToPage(0);
  self->showCurrent();
  self->_logPage(0);
}

void NelvoStoryOnboardingFlow::_openPrivacyPolicy() {
  // The launcher may be unset, or the function may return none; the link then does nothing.
  auto launcher = dependencies().urlLauncher ? dependencies().urlLauncher() : nullptr;
  if (!launcher) return;
  // A refused opening falls back to the platform's default handler, which is
  // the same call here: it is made once, and its answer is not shown.
  platform::spawn(ignoreResult(launcher->launch(AppConstants::webSiteUrl() + "/privacy-policy")));
}

// ---------------------------------------------------------------------------
// Beats.

void NelvoStoryOnboardingFlow::_goNext() {
  // Moves on only among the beats; the other steps have their own way forward.
  if (languageStep_ || privacyStep_) return;
  // With six beats the last index is 5, so Continue finishes the story there and turns the page on
  // 0 to 4.
  if (beatIndex_ >= static_cast<int>(beats().size()) - 1) {
    _finishStoryAndGoAuth();
    return;
  }
  // beatIndex_ is not set here. The pager reports the new page to _onPageChanged(), which keeps
  // index, dots, texts and log in step however the page was turned.
  pager_->animateToPage(beatIndex_ + 1, platform::Millis(kNextMs), platform::Curve::kEaseOutCubic);
}

void NelvoStoryOnboardingFlow::_goBack() {
  if (privacyStep_) {
    // The privacy step is the only one in this mode, so Back has no target.
    if (privacyOnly_) return;
    privacyStep_ = false;
    customiseOpen_ = false;
    // Continue on the language step asks again whether the notice has been shown, so the way
    // forward may skip privacy this time.
    languageStep_ = true;
    showCurrent();
    _logLanguageStep();
    return;
  }
  // The first step: nothing lies before it.
  if (languageStep_) return;
  if (beatIndex_ > 0) {
    pager_->animateToPage(beatIndex_ - 1, platform::Millis(kBackMs), platform::Curve::kEaseOutCubic);
    return;
  }
  // Back from the first beat shows the privacy step, also when it was
  // skipped on the way in; the choices keep their values.
  privacyStep_ = true;
  // The step opens on the plain notice, even if the switches were open when it was left.
  customiseOpen_ = false;
  showCurrent();
  _logPrivacyStep();
}

void NelvoStoryOnboardingFlow::_onPageChanged(int index) {
  // A repeated report of the same page is dropped, so it neither fades the texts nor logs again.
  if (index == beatIndex_) return;
  beatIndex_ = index;
  // Dots and texts only, no rebuildPanel(): the footer buttons stay in place under the pointer
  // while pages turn.
  updateDots();
  showBeatTexts(true);
  _logPage(index);
}

void NelvoStoryOnboardingFlow::_finishStoryAndGoAuth() { run(finishStory(this, aliveToken())); }

platform::Task<void> NelvoStoryOnboardingFlow::finishStory(NelvoStoryOnboardingFlow* self, platform::AliveToken alive) {
  // Stored before the sign-in screen replaces this one. A failure ends the task here and leaves
  // the last beat on show.
  co_await AppServices::current().onboardingStore().markCompleted();
  co_await AnalyticsService::logEvent("nelvo_onboarding_story_completed");
  // The two calls above need no screen and run to their end without it; only the navigation does.
  if (alive.expired()) co_return;
  if (auto* navigator = platform::Navigator::maybeOf(*self)) {
    auto replaced = navigator->pushReplacement(platform::namedPageRoute([] { return EntryScreens::signInScreen(); }, "auth_login"));
    (void)replaced;
  }
}

// ---------------------------------------------------------------------------
// Reports (the analytics hooks record nothing).

void NelvoStoryOnboardingFlow::_logLanguageStep() {
  // Reports are spawned, not awaited, so the step does not wait for them. The step numbers are the
  // dots' positions: 0 for language, 1 for privacy, then a beat's index plus 2.
  platform::spawn(AnalyticsService::logScreenView("nelvo_onboarding_language"));
  platform::spawn(AnalyticsService::nelvoOnboardingStep(0, "language"));
}

void NelvoStoryOnboardingFlow::_logPrivacyStep() {
  platform::spawn(AnalyticsService::logScreenView("nelvo_onboarding_privacy"));
  platform::spawn(AnalyticsService::nelvoOnboardingStep(1, "privacy"));
}

void NelvoStoryOnboardingFlow::_logPage(int index) {
  // Keeps the lookup below within the list: with six beats an index of 6 becomes 5. Beat 0 is
  // reported as "nelvo_onboarding_pain", step 2.
  index = std::clamp(index, 0, static_cast<int>(beats().size()) - 1);
  const std::string& key = beats()[static_cast<std::size_t>(index)].headlineKey;
  platform::spawn(AnalyticsService::logScreenView("nelvo_onboarding_" + key));
  platform::spawn(AnalyticsService::nelvoOnboardingStep(index + 2, key));
}

// ---------------------------------------------------------------------------

NelvoStoryOnboardingFlow::PillDotProgress::PillDotProgress(int active, Color color) : active_(-1), color_(color) {
  set_name(kName);
  // Room for the row at rest: one wide pill, the other dots at normal width and the gaps between
  // them.
  set_size_request(static_cast<int>(kActiveWidth + (kCount - 1) * kDotWidth + (kCount - 1) * kGap), static_cast<int>(kHeight));
  // active_ starts at -1, so this first call is not taken for an unchanged one and fills the
  // target values.
  setActive(active, color);
  for (int i = 0; i < kCount; ++i) {
    // There is no earlier state to move from, so start and target are made equal, and the first
    // drawing shows the dots at rest.
    fromWidth_[i] = toWidth_[i];
    fromColor_[i] = toColor_[i];
  }
  t_ = 1.0;
  tick_.remove();
}

void NelvoStoryOnboardingFlow::PillDotProgress::setActive(int active, Color color) {
  if (active == active_ && color == color_) return;
  // Start from what is drawn now.
  for (int i = 0; i < kCount; ++i) {
    // Has to run before t_ returns to 0, because both functions blend by t_. A change in the
    // middle of an animation thus carries on from the widths and colours on screen, without a
    // jump.
    fromWidth_[i] = dotWidth(i);
    fromColor_[i] = dotColor(i);
  }
  active_ = active;
  color_ = color;
  for (int i = 0; i < kCount; ++i) {
    toWidth_[i] = i == active ? kActiveWidth : kDotWidth;
    toColor_[i] = i == active ? color : kInk.withOpacity(0.22);
  }
  t_ = 0;
  // Marks the start time as unknown. The first frame sets it, so the animation begins at 0 however
  // late that frame comes.
  startUs_ = -1;
  // Nobody sees the dots while they are unmapped, so they go straight to their target.
  if (!get_mapped()) {
    t_ = 1.0;
    queue_draw();
    return;
  }
  tick_ = platform::TickCallback(*this, [this](std::int64_t frameUs) {
    if (startUs_ < 0) startUs_ = frameUs;
    // Frame times are in microseconds, hence the factor 1000: after half of kAnimationMs t_ is
    // 0.5, and min() holds it at 1 when the last frame comes late.
    t_ = std::min(1.0, (frameUs - startUs_) / (kAnimationMs * 1000.0));
    queue_draw();
    // Returning false ends the callback, in the same frame that has asked for the final drawing.
    return t_ < 1.0;
  });
}

// t_ runs evenly and the curve eases it. At t_ = 1 the result is the target width.
double NelvoStoryOnboardingFlow::PillDotProgress::dotWidth(int index) const {
  const double e = platform::transformCurve(platform::Curve::kEaseOut, t_);
  return fromWidth_[index] + (toWidth_[index] - fromWidth_[index]) * e;
}

Color NelvoStoryOnboardingFlow::PillDotProgress::dotColor(int index) const {
  const double e = platform::transformCurve(platform::Curve::kEaseOut, t_);
  return fromColor_[index].lerp(toColor_[index], e);
}

bool NelvoStoryOnboardingFlow::PillDotProgress::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Added up from the present widths, so the row stays centred while one dot grows and another
  // shrinks.
  double total = (kCount - 1) * kGap;
  for (int i = 0; i < kCount; ++i) total += dotWidth(i);
  const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
  double x = (get_allocated_width() - total) / 2;
  const double y = (get_allocated_height() - kHeight) / 2;
  for (int n = 0; n < kCount; ++n) {
    // Places run from left to right, dots by reading order: in right-to-left text the leftmost
    // place gets the last dot, and dot 0 ends up at the right.
    const int i = rtl ? kCount - 1 - n : n;
    const double w = dotWidth(i);
    // A radius of half the height makes the ends round, so a wide dot becomes a pill.
    platform::roundedRectPath(cr, x, y, w, kHeight, kHeight / 2);
    platform::setSourceColor(cr, dotColor(i));
    cr->fill();
    x += w + kGap;
  }
  return true;
}

}  // namespace nelvo
