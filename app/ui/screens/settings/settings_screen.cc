/*
 * Builds and runs the settings page: a scrolled list of cards with switches, cache figures, the
 * language, account entries and the version. The constructor binds the settings model, starts the
 * asynchronous reads handed in through Dependencies and follows sign-in and language changes.
 * Results land in fields, and a redraw builds the whole list again from those fields and the
 * model's snapshot; a redraw asked for during a press waits for the release. standard() wires
 * Dependencies to the process's services, and makeSettingsScreen picks the shared objects and
 * completes the sign-out part.
 */
#include "ui/screens/settings/settings_screen.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "app_services.h"
#include "ui/screens/settings/faq_screen.h"
#include "core/ads/settings_ad_banner.h"
#include "core/constants/app_constants.h"
#include "core/error_handling/error_catalog.h"
#include "core/providers/locale_provider.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/app_session_identity.h"
#include "core/services/auth/auth_service.h"
#include "core/services/foundation/app_service_registry.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/platform_vpn/adguard_dns_settings.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/language_flag.h"
#include "core/utils/ui_haptics.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/ui/css.h"
#include "platform/ui/images.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "ui/components/language_flag_badge.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/screens/settings/referrals_settings_screen.h"
#include "ui/screens/settings/settings_cache_figures.h"
#include "ui/screens/settings/shared_vpn_credentials_password_screen.h"
#include "ui/screens/settings/vpn_profiles_settings_screen.h"
#include "ui/screens/vpn_status_screen.h"
#include "ui/widgets/clickable_widget.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/fitting_scroller.h"
#include "ui/components/screen_snack.h"

namespace nelvo {

using platform::Task;
using Tokens = PremiumUiTokens;

namespace {

constexpr const char* kSettingsLog = "settings";

Task<SettingsScreen::Version> readRunningVersion() {
  co_return SettingsScreen::Version{AppConstants::appVersion(), ""};
}

// These small coroutines look the consent store up when they run rather than when the page is
// wired, and pass a failure on to whoever awaits them. The constructor and the two switch handlers
// answer such a failure by keeping or restoring the switch positions.
Task<bool> readPrivacyFileLogs() { co_return co_await AppServices::current().privacyConsent().allowFileLogs(); }
Task<bool> readPrivacyAnalytics() { co_return co_await AppServices::current().privacyConsent().allowAnalytics(); }
Task<void> writePrivacyFileLogs(bool value) { co_await AppServices::current().privacyConsent().setFileLogsEnabled(value); }
Task<void> writePrivacyAnalytics(bool value) { co_await AppServices::current().privacyConsent().setAnalyticsEnabled(value); }
Task<bool> readAdguardChoice() { co_return AdguardDnsSettings::isEnabled(platform::Preferences::instance()); }

// attempt turns a thrown failure into a value, so awaiting this does not throw and the caller goes
// on to its next step.
Task<void> initializeQuietly(Task<void> work) {
  auto done = co_await platform::attempt(std::move(work));
  (void)done;  // a service that cannot start leaves the identity check to answer from what is held
}

// Completes done after a failed start as well as a good one, because initializeQuietly swallows
// the error. Otherwise checkAccountIdentity would wait on tunnelDone without end.
Task<void> initializeThenComplete(Task<void> work, platform::Completer<void> done) {
  co_await initializeQuietly(std::move(work));
  done.complete();
}

// Both sign-in services started side by side; failures are left to the identity check.
Task<bool> checkAccountIdentity() {
  auto accounts = AppServices::current().accountAuthService();
  // Both start at once; the check waits for the two.
  platform::Completer<void> tunnelDone;
  platform::spawn(initializeThenComplete(AppServices::current().authService().initialize(), tunnelDone));
  Task<void> accountStart = initializeQuietly(accounts->initialize());
  co_await std::move(accountStart);
  co_await tunnelDone.wait();
  const bool full = AppSessionIdentity::hasFullAccountIdentitySync(AppServices::current().ownerSessionAccount().get());
  if (accounts->isAuthenticated()) {
    auto refreshing = accounts->fetchMe();
    auto me = co_await platform::attempt(std::move(refreshing));
    (void)me;  // a failed refresh keeps the account record that is held
  }
  co_return full;
}

// The provider is a raw pointer owned elsewhere, so the token is checked before it is touched. The
// code is taken by value: the coroutine's own copy lasts until changeLanguage has finished, even
// if the caller's string is gone.
Task<void> saveLanguage(LocaleProvider* provider, platform::AliveToken providerAlive, std::string code) {
  if (providerAlive.expired()) co_return;
  Task<void> changing = provider->changeLanguage(code);
  co_await std::move(changing);
}

// push finishes when the pushed page closes, and that can be long after the page that opened it
// has gone. afterClose may capture that opening page, hence the token check right before the call;
// the result of the closed page is dropped.
Task<void> pushAndThen(platform::Navigator* navigator, platform::PageRoute route, platform::AliveToken alive,
                       std::function<void()> afterClose) {
  Task<std::any> pushed = navigator->push(std::move(route));
  std::any result = co_await std::move(pushed);
  (void)result;
  if (afterClose && !alive.expired()) afterClose();
}

// The preference keys first (a key that stays ends the clearing), then the
// configuration cache service; its failure is left alone.
Task<void> clearConfigurationCache() {
  // A key that is absent is skipped and is no failure; one that is present but cannot be removed
  // throws, and clearAllCache then reports no success. Keys removed before the throw stay removed.
  auto& prefs = platform::Preferences::instance();
  for (const std::string& key : SettingsScreen::clearedPreferenceKeys())
    if (prefs.containsKey(key) && !prefs.remove(key)) throw std::runtime_error("Could not remove " + key);
  if (auto cache = AppServiceRegistry::tryGetService<StandardizedConfigCacheService>()) {
    Task<Result<void>> clearing = cache->clearCache();
    auto cleared = co_await platform::attempt(std::move(clearing));
    (void)cleared;  // the files are cleared best effort; the keys above are gone already
  }
}

// The figures of the moment it opened, line by line; Close or a tap outside closes it.
class CacheDetailsDialog : public platform::Screen {
 public:
  CacheDetailsDialog(Gtk::Widget& context, const SettingsCacheFigures& f)
      : Screen(SettingsScreen::kCacheDialogName, &context, Gtk::ORIENTATION_VERTICAL, 12) {
    const AppLocalizations& l = l10n();
    const bool dark = Tokens::isDark(context);
    platform::setWidgetCss(*this, BoxDecoration{Tokens::surfaceFor(dark), std::nullopt, 0, 24.0}.css() +
                                      " padding: 22px 22px 14px 22px; box-shadow: 0 8px 28px rgba(0,0,0,0.45);");
    set_size_request(320, -1);
    pack_start(*kitTextLabel(l.cacheDetails(), kitTextStyle(19, 700, Tokens::textPrimary(dark))), Gtk::PACK_SHRINK);
    auto* lines = column(6);
    const std::string size = SettingsCacheFigures::formatSize(f.configBytes, l);
    const struct {
      std::string text;
      bool heading;
    } content[] = {
        {l.serverListCache(), true},
        {l.cacheCountLabel(f.serverCount), false},
        {l.cacheValidLabel(f.listValid ? "true" : "false"), false},
        {l.cacheAgeMinutes(f.listAgeMinutes), false},
        {l.configCache(), true},
        {l.cacheTotalFiles(f.configCount), false},
        {l.cacheValidConfigs(f.validConfigs), false},
        {l.cacheExpiredConfigs(f.expiredConfigs), false},
        {l.cacheSizeLabel(size), false},
    };
    int i = 0;
    for (const auto& line : content) {
      auto* text = kitTextLabel(line.text,
                                kitTextStyle(14, line.heading ? 700 : 400,
                                             line.heading ? Tokens::textPrimary(dark) : Tokens::textSecondary(dark)),
                                std::string(SettingsScreen::kCacheDialogLinePrefix) + std::to_string(++i));
      if (line.heading && i > 1) text->set_margin_top(6);
      lines->pack_start(*text, Gtk::PACK_SHRINK);
    }
    auto* scroller = Gtk::manage(new platform::FittingScroller(520));
    scroller->add(*lines);
    pack_start(*scroller, Gtk::PACK_SHRINK);
    auto* close = textButton(l.close(), SettingsScreen::kCacheDialogCloseName,
                             [this] { platform::Overlay::closeModalOf(*this); });
    pack_start(*actionRow({close}), Gtk::PACK_SHRINK);
    show_all();
  }
};

// The code of the chosen language, or "" when the dialog closed without a choice.
Task<std::string> chooseLanguageCode(platform::Overlay* overlay, Gtk::Widget* dialog) {
  platform::ModalOptions options;
  options.styleClasses = {"nelvo-bare"};
  std::any chosen = co_await overlay->showDialog(dialog, options);
  // The pointer form of any_cast gives null when the value is empty or of another type, so a
  // dialog closed without a choice ends as an empty code instead of an exception.
  const std::string* code = std::any_cast<std::string>(&chosen);
  co_return code ? *code : std::string();
}

// The languages, each a tap that closes the dialog with its code; no buttons.
class LanguageDialog : public platform::Screen {
 public:
  LanguageDialog(Gtk::Widget& context, const std::string& current)
      : Screen(SettingsScreen::kLanguageDialogName, &context, Gtk::ORIENTATION_VERTICAL, 6) {
    const AppLocalizations& l = l10n();
    const bool dark = Tokens::isDark(context);
    platform::setWidgetCss(*this, BoxDecoration{Tokens::surfaceFor(dark), std::nullopt, 0, 24.0}.css() +
                                      " padding: 20px 12px 14px 12px; box-shadow: 0 8px 28px rgba(0,0,0,0.45);");
    set_size_request(300, -1);
    auto* title = kitTextLabel(l.selectLanguage(), kitTextStyle(19, 700, Tokens::textPrimary(dark)));
    title->set_margin_start(10);
    title->set_margin_bottom(6);
    pack_start(*title, Gtk::PACK_SHRINK);
    for (const LanguageOption& option : LocaleProvider::getSupportedLanguages()) {
      auto* line = row(12);
      line->set_border_width(10);
      auto* flag = Gtk::manage(new platform::ImageView(LanguageFlag::assetPath(option.code), platform::ImageFit::kCover));
      flag->set_size_request(32, 24);
      flag->set_valign(Gtk::ALIGN_CENTER);
      line->pack_start(*flag, Gtk::PACK_SHRINK);
      auto* name = kitTextLabel(option.name, kitTextStyle(15, 500, Tokens::textPrimary(dark)));
      name->set_hexpand(true);
      line->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
      if (option.code == current) {
        auto* check = Gtk::manage(new KitIcon("check", Tokens::kBrandYellow, 20));
        check->set_name("settings_language_check");
        check->set_valign(Gtk::ALIGN_CENTER);
        line->pack_start(*check, Gtk::PACK_SHRINK);
      }
      // The tap handler outlives this loop, so it owns a copy of the code. It must go into
      // closeModalOf as a std::string, because chooseLanguageCode asks for exactly that type and
      // would read anything else as no choice.
      const std::string code = option.code;
      auto* tap = Gtk::manage(new ClickableWidget(line, [this, code] { platform::Overlay::closeModalOf(*this, code); }));
      tap->set_name(std::string(SettingsScreen::kLanguageOptionPrefix) + code);
      pack_start(*tap, Gtk::PACK_SHRINK);
    }
    show_all();
  }
};

Gtk::Widget* settingsChevron(bool dark) {
  auto* icon = Gtk::manage(new KitIcon("chevron_right", Tokens::textTertiary(dark), 20));
  icon->set_valign(Gtk::ALIGN_CENTER);
  return icon;
}

}  // namespace

// The readers and writers are closures that look up the process's services when called, so nothing
// here holds on to a service. The page tests most entries before use and skips the step when one
// is empty. makeSettingsScreen sets the VPN service and the model reset of signOut afterwards.
SettingsScreen::Dependencies SettingsScreen::standard() {
  Dependencies d;
  d.readVersion = [] { return readRunningVersion(); };
  d.readFileLogs = [] { return readPrivacyFileLogs(); };
  d.readAnalytics = [] { return readPrivacyAnalytics(); };
  d.writeFileLogs = [](bool v) { return writePrivacyFileLogs(v); };
  d.writeAnalytics = [](bool v) { return writePrivacyAnalytics(v); };
  d.readAdguard = [] { return readAdguardChoice(); };
  d.writeAdguard = [](bool v) { AdguardDnsSettings::setEnabled(platform::Preferences::instance(), v); };
  d.checkAccount = [] { return checkAccountIdentity(); };
  d.hasFullAccountIdentitySync = [] {
    return AppSessionIdentity::hasFullAccountIdentitySync(AppServices::current().ownerSessionAccount().get());
  };
  d.readSharedMode = [] { return AppSessionIdentity::isSharedVpnUser(AppServices::current().userModes()); };
  d.toggleHaptic = [] { platform::spawn(UiHaptics::toggle()); };
  d.selectionHaptic = [] { platform::spawn(UiHaptics::selection()); };
  d.clearCache = [] { return clearConfigurationCache(); };
  // The strings must match the ones passed to openRoute, which also name the pushed route. A route
  // missing from this table yields null instead of a page, so a new row needs an entry here as
  // well.
  d.buildPage = [](const std::string& route) -> Gtk::Widget* {
    if (route == "auth_login") return makeUnifiedLoginScreen();
    if (route == "settings_referrals") return makeReferralsSettingsScreen();
    if (route == "settings_vpn_profiles") return makeVpnProfilesSettingsScreen();
    if (route == "settings_faq") return makeFaqScreen();
    if (route == "vpn_status") return makeVpnStatusScreen();
    if (route == "settings_vpn_credentials") return makeSharedVpnCredentialsPasswordScreen();
    return nullptr;
  };
  d.signOut = SettingsSignOut::standard();
  return d;
}

// A version of 2.1.0 with build 45 gives 2.1.0+45; an empty build number gives 2.1.0.
std::string SettingsScreen::versionText(const Version& version) {
  if (version.buildNumber.empty()) return version.version;
  return version.version + "+" + version.buildNumber;
}

const std::vector<std::string>& SettingsScreen::clearedPreferenceKeys() {
  static const std::vector<std::string> keys{"vpn_servers", "vpn_config", "user_location", "user_ip", "user_country"};
  return keys;
}

// The widgets come first because the callbacks set up below end in a redraw that fills list_, and
// the language callback also needs scaffold_. authState is listened to and read at each redraw, so
// it must outlive the page; locale and vpn may be null.
SettingsScreen::SettingsScreen(Gtk::Widget& context, Dependencies deps, SettingsStateManager& model,
                               AuthStateStore& authState, LocaleProvider* locale, std::shared_ptr<UnifiedVpnService> vpn)
    : Screen(kName, &context), deps_(std::move(deps)), authState_(authState), locale_(locale), vpn_(std::move(vpn)) {
  scroller_ = Gtk::manage(new Gtk::ScrolledWindow());
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_->set_name(kScrollerName);
  list_ = column(0);
  list_->set_name(kListName);
  list_->set_border_width(16);
  scroller_->add(*list_);
  watchPresses();
  scaffold_ = Gtk::manage(new PremiumSettingsScaffold({.body = scroller_}));
  pack_start(*scaffold_, Gtk::PACK_EXPAND_WIDGET);
  // Bound before the snapshot below is read and before the first redraw, since both the log lines
  // and rebuildNow take their settings from the model through settingsSnapshot.
  bindSettingsState(*this, model, [this] { rebuild(); });
  const SettingsStateData& s = settingsSnapshot();
  AppLogger::info(std::string("Initial settings state: ") + settingsStateName(s.state), kSettingsLog);
  AppLogger::info(std::string("Background optimization: ") + (s.backgroundOptimization ? "true" : "false"), kSettingsLog);
  AppLogger::info(std::string("Smart cache enabled: ") + (s.smartCacheEnabled ? "true" : "false"), kSettingsLog);
  AppLogger::info(std::string("Cache stats available: ") + (s.cacheStats ? "true" : "false"), kSettingsLog);
  followLanguage([this] {
    scaffold_->setTitle(l10n().settings());
    rebuild();
  });

  // pendingReads_ goes up before each read and down again in both outcomes; a branch that forgot
  // the second step would leave the count above zero for good.
  if (deps_.readVersion) {
    ++pendingReads_;
    run<Version>(
        deps_.readVersion(),
        [this](Version v) {
          version_ = std::move(v);
          readDone();
        },
        [this](std::exception_ptr) {
          version_ = Version{l10n().unknown(), l10n().unknown()};
          readDone();
        });
  }
  // One pending read covers both consent flags. Analytics is asked only after file logs has
  // answered, and the redraw in between shows the file-log choice without waiting for it. If the
  // first read fails the second is not started; on each of these paths readDone runs once.
  if (deps_.readFileLogs && deps_.readAnalytics) {
    ++pendingReads_;
    run<bool>(
        deps_.readFileLogs(),
        [this](bool fileLogs) {
          allowFileLogs_ = fileLogs;
          run<bool>(deps_.readAnalytics(),
                    [this](bool analytics) {
                      allowAnalytics_ = analytics;
                      readDone();
                    },
                    [this](std::exception_ptr) { readDone(); });  // the switch keeps its initial true
          rebuild();
        },
        [this](std::exception_ptr) { readDone(); });  // the switches keep their initial true
  }
  if (deps_.readAdguard) {
    ++pendingReads_;
    run<bool>(
        deps_.readAdguard(),
        [this](bool on) {
          adguardOn_ = on;
          adguardRead_ = true;
          readDone();
        },
        [this](std::exception_ptr) {
          // adguardRead_ means that the read has ended, not that it succeeded: after a failure the
          // row still appears, with adguardOn_ at the value it had.
          adguardRead_ = true;
          readDone();
        });
  }
  runAccountCheck();
  // Each notice from the sign-in state starts the check again. The redraw beside it shows what is
  // known synchronously, and the check's own redraw follows when its answer is in.
  listen(authState_, [this] {
    runAccountCheck();
    rebuild();
  });
  if (locale_) listen(*locale_, [this] { rebuild(); });
  show_all();
}

// The binding from the constructor calls back into this page, so it has to end before the members
// go.
SettingsScreen::~SettingsScreen() { unbindSettingsState(); }

// Two independent reads, each with its own count in pendingReads_, so a slow account check does
// not hold back the shared-mode answer. Calls may overlap, since nothing here waits for an earlier
// one; the counter copes because each run takes back what it added.
void SettingsScreen::runAccountCheck() {
  if (deps_.readSharedMode) {
    ++pendingReads_;
    run<bool>(deps_.readSharedMode(), [this](bool shared) {
      const bool changed = shared != sharedMode_;
      sharedMode_ = shared;
      --pendingReads_;
      if (changed) rebuild();
    }, [this](std::exception_ptr) { --pendingReads_; });  // the shared-mode row stays as it was
  }
  if (!deps_.checkAccount) return;
  ++pendingReads_;
  run<bool>(
      deps_.checkAccount(),
      [this](bool full) {
        // Kept apart from the synchronous identity answer: signedIn in rebuildNow accepts either
        // one, so this flag can bring up the sign-out row by itself, while the referrals row
        // depends on the synchronous answer.
        accountChecked_ = full;
        readDone();
      },
      [this](std::exception_ptr) { --pendingReads_; });  // the account rows stay as they were
}

void SettingsScreen::readDone() {
  --pendingReads_;
  rebuild();
}

void SettingsScreen::rebuild() {
  // Rebuilding during a press would take the pressed row away before its
  // release, and the tap would be lost: the redraw waits for the release.
  if (pressHeld_) {
    rebuildWaiting_ = true;
    return;
  }
  rebuildNow();
}

void SettingsScreen::watchPresses() {
  // Seen before the rows see them, and claimed by nobody: the rows still get
  // every press and release as before.
  pressWatch_ = Gtk::GestureMultiPress::create(*scroller_);
  // Button 0 makes the gesture follow every mouse button instead of the primary one alone.
  pressWatch_->set_button(0);
  pressWatch_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  pressWatch_->signal_begin().connect([this](GdkEventSequence*) { pressHeld_ = true; });
  pressWatch_->signal_end().connect([this](GdkEventSequence*) {
    pressHeld_ = false;
    // A press during which no redraw was asked for ends here. Otherwise the flag is cleared and
    // one idle callback is queued, however many requests came in. It calls rebuild and not
    // rebuildNow, so a new press that started meanwhile puts the redraw off again, and the guard
    // drops it if the page is gone.
    if (!rebuildWaiting_) return;
    rebuildWaiting_ = false;
    // After the release has reached the row, so its tap runs first.
    Glib::signal_idle().connect_once(platform::guard(aliveToken(), [this] { rebuild(); }));
  });
}

Gtk::Widget* SettingsScreen::section(const std::string& caption, std::vector<Gtk::Widget*> rows, const char* name) {
  auto* s = Gtk::manage(new SettingsSection(caption, std::move(rows)));
  if (name) s->set_name(name);
  return s;
}

Gtk::Widget* SettingsScreen::helpCard() {
  const AppLocalizations& l = l10n();
  const bool dark = Tokens::isDark(*this);
  auto* content = row(14);
  auto* mascot = Gtk::manage(new platform::ImageView(kMascotAsset));
  mascot->set_size_request(56, 56);
  mascot->set_valign(Gtk::ALIGN_CENTER);
  content->pack_start(*mascot, Gtk::PACK_SHRINK);
  auto* texts = column(4);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*kitTextLabel(l.settingsHelpCardTitle(), kitTextStyle(16, 700, Tokens::textPrimary(dark))),
                    Gtk::PACK_SHRINK);
  texts->pack_start(*kitTextLabel(l.settingsHelpCardSubtitle(), kitTextStyle(13, 400, Tokens::textSecondary(dark))),
                    Gtk::PACK_SHRINK);
  texts->set_hexpand(true);
  content->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  content->pack_start(*settingsChevron(dark), Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new SettingsPanel(content, 14));
  auto* card = Gtk::manage(new ClickableWidget(panel, [this] { openRoute("settings_faq"); }));
  card->set_name(kHelpCardName);
  return card;
}

// How many widgets under `root` carry `name`.
static int settingsNameCount(Gtk::Widget& root, const Glib::ustring& name) {
  // root counts too, so settingsFocusPlace gets 1 for a name that a single row carries and more
  // once another widget shares it.
  int count = root.get_name() == name ? 1 : 0;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children()) count += settingsNameCount(*child, name);
  return count;
}

// Where the focus is inside `list`: the nearest row around it with a name of
// its own on the page, and the focused widget's name within that row.
static std::pair<std::string, std::string> settingsFocusPlace(Gtk::Widget& focus, Gtk::Widget& list) {
  // Walks outward from the focused widget to the first one whose name starts with settings_ and
  // occurs once in the list; a shared name could lead to another row after the rebuild. An unnamed
  // widget reports its type name in GTK, which the prefix test passes over. If the focused widget
  // is itself that row, the second part stays empty.
  for (Gtk::Widget* w = &focus; w && w != &list; w = w->get_parent()) {
    const Glib::ustring name = w->get_name();
    if (name.find("settings_") != 0 || settingsNameCount(list, name) != 1) continue;
    return {name, w == &focus ? std::string() : std::string(focus.get_name())};
  }
  return {};
}

// Empties the list and builds the cards again from the fields, the model's snapshot and the
// localizations. The rows of the former build leave the page, so no pointer to a row may be kept
// between redraws; state that should survive has to sit in a field or in the model.
void SettingsScreen::rebuildNow() {
  if (!list_) return;
  // A keyboard user keeps their place: the row that had the focus gets it back.
  auto* top = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = top ? top->get_focus() : nullptr;
  // This has to happen before the list is emptied, while the focused widget still has its
  // ancestors. Names are remembered rather than pointers, because the rebuild replaces the
  // widgets. Focus outside the list is left alone.
  const auto [focusedRow, focusedPart] =
      focus && focus->is_ancestor(*list_) ? settingsFocusPlace(*focus, *list_) : std::pair<std::string, std::string>();
  platform::removeAllChildren(*list_);
  const AppLocalizations& l = l10n();
  const bool dark = Tokens::isDark(*this);
  std::vector<Gtk::Widget*> blocks;

  blocks.push_back(helpCard());

  std::vector<Gtk::Widget*> connection;
  auto* status = Gtk::manage(new SettingsRow({.icon = "shield",
                                              .title = l.vpnStatus(),
                                              .subtitle = l.vpnStatusSubtitle(),
                                              .trailing = settingsChevron(dark),
                                              .onTap = [this] { openRoute("vpn_status"); }}));
  status->set_name(kVpnStatusRowName);
  connection.push_back(status);
  // Held back until the read of the stored choice has ended, so the switch does not appear in one
  // position and then jump.
  if (adguardRead_) {
    auto* adguard = Gtk::manage(new SettingsToggleRow({.icon = "dns",
                                                       .title = "AdGuard DNS",
                                                       .subtitle = l.adguardDnsSubtitle(),
                                                       .value = adguardOn_,
                                                       .onChanged = [this](bool v) { setAdguard(v); },
                                                       .expandable = true,
                                                       .details = l.adguardDnsDetail()}));
    adguard->set_name(kAdguardRowName);
    if (adguardExpanded_) adguard->toggleDetails();
    connection.push_back(adguard);
  }
  blocks.push_back(section(l.connection(), connection));

  // Unlike the privacy switches, these two have no field on the page: their values come from the
  // model, and a change goes out through the update calls.
  const SettingsStateData& model = settingsSnapshot();
  auto* background = Gtk::manage(new SettingsToggleRow({.icon = "autorenew",
                                                        .title = l.backgroundOptimization(),
                                                        .subtitle = l.backgroundOptimizationSubtitle(),
                                                        .value = model.backgroundOptimization,
                                                        .onChanged = [this](bool v) {
                                                          if (deps_.toggleHaptic) deps_.toggleHaptic();
                                                          updateBackgroundOptimization(v);
                                                        }}));
  background->set_name(kBackgroundRowName);
  auto* smart = Gtk::manage(new SettingsToggleRow({.icon = "lightbulb",
                                                   .title = l.smartCacheManagement(),
                                                   .subtitle = l.smartCacheManagementSubtitle(),
                                                   .value = model.smartCacheEnabled,
                                                   .onChanged = [this](bool v) {
                                                     if (deps_.toggleHaptic) deps_.toggleHaptic();
                                                     updateSmartCacheEnabled(v);
                                                   }}));
  smart->set_name(kSmartCacheRowName);
  // Without statistics the figures are all 0, so the subtitle tests cacheStats itself: the loading
  // text stands for no figures yet, while a real count of 0 is shown as 0.
  const SettingsCacheFigures figures = SettingsCacheFigures::from(model.cacheStats);
  const std::string cacheSubtitle =
      model.cacheStats ? l.cacheConfigsSubtitle(figures.configCount, SettingsCacheFigures::formatSize(figures.configBytes, l))
                       : l.loadingCacheInformation();
  auto* refresh = Gtk::manage(new ClickableWidget(Gtk::manage(new KitIcon("refresh", Tokens::kBrandYellow, 22)), [this] {
    if (deps_.selectionHaptic) deps_.selectionHaptic();
    refreshCacheStats();
  }));
  refresh->set_name(kCacheRefreshName);
  refresh->set_tooltip_text(l.refresh());
  refresh->set_valign(Gtk::ALIGN_CENTER);
  // The row's tap area takes every press inside it, so the refresh button
  // sits beside the tap area rather than in it: it stays usable on its own.
  auto* cacheLine = Gtk::manage(new SettingsRow({.icon = "dns", .title = l.cacheManagement(), .subtitle = cacheSubtitle}));
  auto* cacheTap = Gtk::manage(new ClickableWidget(cacheLine, [this] { openCacheDetails(); }));
  cacheTap->setPressFeedback(ClickableWidget::PressFeedback::kRipple);
  auto* cache = row(0);
  cache->pack_start(*cacheTap, Gtk::PACK_EXPAND_WIDGET);
  refresh->set_size_request(40, 40);
  refresh->set_margin_end(8);
  cache->pack_start(*refresh, Gtk::PACK_SHRINK);
  cache->set_name(kCacheRowName);
  auto* clear = Gtk::manage(new SettingsRow({.icon = "delete",
                                             .title = l.clearAllCache(),
                                             .subtitle = l.clearAllCacheSubtitle(),
                                             .onTap = [this] { clearAllCache(); },
                                             .iconColor = Tokens::kDestructiveRed,
                                             .titleColor = Tokens::kDestructiveRed}));
  clear->set_name(kClearCacheRowName);
  blocks.push_back(section(l.performance(), {background, smart, cache, clear}));

  // Without a provider (a page shown on its own) the catalogue's language is the current one.
  const std::string code = locale_ ? locale_->locale() : std::string(l.localeName());
  auto* badge = Gtk::manage(new LanguageFlagBadge(code, 36));
  auto* language = Gtk::manage(new SettingsRow({.title = l.language(),
                                                .subtitle = LocaleProvider::getLanguageDisplayName(code),
                                                .leading = badge,
                                                .trailing = settingsChevron(dark),
                                                .onTap = [this] { openLanguageDialog(); }}));
  language->set_name(kLanguageRowName);
  blocks.push_back(section(l.appearance(), {language}));

  auto* fileLogs = Gtk::manage(new SettingsToggleRow({.icon = "info",
                                                      .title = l.allowLocalLogs(),
                                                      .subtitle = l.allowLocalLogsSubtitle(),
                                                      .value = allowFileLogs_,
                                                      .onChanged = [this](bool v) { setFileLogs(v); }}));
  fileLogs->set_name(kFileLogsRowName);
  auto* analytics = Gtk::manage(new SettingsToggleRow({.icon = "shield_check",
                                                       .title = l.settingsAnalyticsTelemetry(),
                                                       .subtitle = l.settingsAnalyticsSubtitle(),
                                                       .value = allowAnalytics_,
                                                       .onChanged = [this](bool v) { setAnalytics(v); }}));
  analytics->set_name(kAnalyticsRowName);
  blocks.push_back(section(l.privacyAndData(), {fileLogs, analytics}));

  // full is the synchronous identity answer, taken afresh at each redraw. profiles needs a
  // signed-in account that may manage profiles and is ruled out in shared mode. signedIn also
  // accepts the last awaited check, so with full false and accountChecked_ true the page offers
  // sign-out but no referrals row.
  const bool full = deps_.hasFullAccountIdentitySync && deps_.hasFullAccountIdentitySync();
  const bool profiles = !sharedMode_ && authState_.accountSignedIn() && authState_.manageVpnProfiles();
  const bool signedIn = full || accountChecked_;
  // The same three flags guard the rows inside, so the section appears with at least one row in
  // it.
  if (full || profiles || sharedMode_) {
    std::vector<Gtk::Widget*> account;
    if (profiles) {
      auto* r = Gtk::manage(new SettingsRow({.icon = "key",
                                             .title = l.vpnProfiles(),
                                             .subtitle = l.vpnProfilesSection(),
                                             .trailing = settingsChevron(dark),
                                             .onTap = [this] { openRoute("settings_vpn_profiles"); }}));
      r->set_name(kProfilesRowName);
      account.push_back(r);
    }
    if (sharedMode_) {
      auto* r = Gtk::manage(new SettingsRow({.icon = "lock",
                                             .title = l.vpnCredentialsPasswordTitle(),
                                             .subtitle = l.vpnCredentialsPasswordSettingsSubtitle(),
                                             .trailing = settingsChevron(dark),
                                             .onTap = [this] { openRoute("settings_vpn_credentials"); }}));
      r->set_name(kSharedPasswordRowName);
      account.push_back(r);
    }
    if (full) {
      auto* r = Gtk::manage(new SettingsRow({.icon = "star",
                                             .title = l.referrals(),
                                             .subtitle = l.referralsSettingsSubtitle(),
                                             .trailing = settingsChevron(dark),
                                             .onTap = [this] { openRoute("settings_referrals"); }}));
      r->set_name(kReferralsRowName);
      account.push_back(r);
    }
    blocks.push_back(section(l.accountSettingsSection(), account, kAccountSectionName));
  }

  std::vector<Gtk::Widget*> about;
  if (version_) {
    auto* v = Gtk::manage(new SettingsRow({.icon = "info",
                                           .title = l.about(),
                                           .subtitle = l.settingsVersionLabel(versionText(*version_))}));
    v->set_name(kVersionRowName);
    about.push_back(v);
  }
  // Exactly one of the two rows is added, so the About card has a row even before the version is
  // known.
  if (signedIn) {
    auto* r = Gtk::manage(new SettingsRow({.icon = "logout",
                                           .title = l.logout(),
                                           .subtitle = l.signOutSubtitle(),
                                           .onTap = [this] { askSignOut(); },
                                           .iconColor = Tokens::kDestructiveRed,
                                           .titleColor = Tokens::kDestructiveRed}));
    r->set_name(kSignOutRowName);
    about.push_back(r);
  } else {
    auto* r = Gtk::manage(new SettingsRow({.icon = "login",
                                           .title = l.login(),
                                           .subtitle = l.signInManageAccount(),
                                           .trailing = settingsChevron(dark),
                                           .onTap = [this] { openSignIn(); }}));
    r->set_name(kSignInRowName);
    about.push_back(r);
  }
  blocks.push_back(section(l.about(), about));
  // The banner must stay last with About right before it: the gap rule below counts from the end.
  blocks.push_back(Gtk::manage(new SettingsAdBanner()));

  // With the account section there are 8 blocks, so indexes 0 to 5 get the gap, while About at 6
  // and the banner at 7 do not. Without it there are 7, and the gaps end at index 4.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The gap follows the help card and every section but About (the one before the banner).
    if (i + 2 < blocks.size()) blocks[i]->set_margin_bottom(kSectionGap);
    list_->pack_start(*blocks[i], Gtk::PACK_SHRINK);
  }
  // Shown before the focus is handed back, because GTK does not move the focus into hidden
  // widgets.
  list_->show_all();
  // The remembered row may be missing now, such as an account row after a sign-out; then no focus
  // is restored. If the row is there but the part within it is gone or cannot take the focus, the
  // focus goes to the first widget in the row that accepts it.
  if (Gtk::Widget* row = focusedRow.empty() ? nullptr : findNamed<Gtk::Widget>(*list_, focusedRow)) {
    Gtk::Widget* again = focusedPart.empty() ? row : findNamed<Gtk::Widget>(*row, focusedPart);
    if (again && again->get_can_focus()) again->grab_focus();
    else row->child_focus(Gtk::DIR_TAB_FORWARD);
  }
}

void SettingsScreen::openLanguageDialog() {
  platform::Overlay* overlay = platform::Overlay::maybeOf(*this);
  if (!overlay) return;
  auto* dialog = Gtk::manage(new LanguageDialog(*this, locale_ ? locale_->locale() : std::string(l10n().localeName())));
  // The provider belongs to the root view: the change goes on while that is there.
  platform::AliveToken providerAlive = aliveToken();
  // The walk goes up to the top instead of stopping at a match, so the outermost NelvoVPNApp
  // decides. With none above, the page's own token stays in place and the change is dropped if the
  // page is gone by then.
  for (Gtk::Widget* up = this; up; up = up->get_parent())
    if (dynamic_cast<NelvoVPNApp*>(up)) providerAlive = platform::aliveTokenOf(*up);
  LocaleProvider* provider = locale_;
  // The callback captures the provider and its token but not this page. An empty code means that
  // no choice was made, and a null provider that there is nothing to change. saveLanguage tests
  // the token when it runs.
  run<std::string>(chooseLanguageCode(overlay, dialog), [provider, providerAlive](std::string code) {
    if (code.empty() || !provider) return;
    handleAsyncOperation([provider, providerAlive, code] { return saveLanguage(provider, providerAlive, code); },
                         "Save Language");
  });
}

void SettingsScreen::openCacheDetails() {
  const SettingsStateData& model = settingsSnapshot();
  if (!model.cacheStats) return;  // nothing to show before the first figures
  platform::Overlay* overlay = platform::Overlay::maybeOf(*this);
  if (!overlay) return;
  auto* dialog = Gtk::manage(new CacheDetailsDialog(*this, SettingsCacheFigures::from(model.cacheStats)));
  platform::ModalOptions options;
  options.styleClasses = {"nelvo-bare"};
  run<std::any>(overlay->showDialog(dialog, options));
}

void SettingsScreen::clearAllCache() {
  // A second tap while a clearing runs is ignored. The success and failure callbacks both lower
  // clearing_, otherwise one failed run would leave the row dead.
  if (clearing_ || !deps_.clearCache) return;
  clearing_ = true;
  // The operation gets copies of the two functions, so it does not reach into the page while it
  // runs.
  auto clear = deps_.clearCache;
  auto haptic = deps_.toggleHaptic;
  run<bool>(
      runAsyncOperation(
          [clear, haptic] {
            if (haptic) haptic();
            return clear();
          },
          "Clear Cache"),
      [this](bool cleared) {
        clearing_ = false;
        if (cleared) showSnack(l10n().cacheClearedSuccessfully(), false);
      },
      [this](std::exception_ptr) { clearing_ = false; });
}

void SettingsScreen::showSnack(const std::string& text, bool error) {
  showScreenSnack(*this, text, error);
}

// allowFileLogs_ changes after the write has succeeded, not at the tap. On failure it still holds
// the former choice, so the redraw puts the switch back: turned from true to false with a failing
// write, it returns to true. The haptic comes first and does not wait for storage.
void SettingsScreen::setFileLogs(bool value) {
  if (deps_.toggleHaptic) deps_.toggleHaptic();
  if (!deps_.writeFileLogs) return;
  run(
      deps_.writeFileLogs(value), [this, value] { allowFileLogs_ = value; },
      [this](std::exception_ptr e) {
        AppLogger::warning("File-log choice not stored: " + errorText(e), kSettingsLog);
        rebuild();  // the switch goes back to the stored choice
        showSnack(ErrorCatalog::withGenericCode(l10n().failedToUpdateLoggingPreference(), ErrorCatalog::kSettings), true);
      });
}

void SettingsScreen::setAnalytics(bool value) {
  if (deps_.toggleHaptic) deps_.toggleHaptic();
  if (!deps_.writeAnalytics) return;
  run(
      deps_.writeAnalytics(value), [this, value] { allowAnalytics_ = value; },
      [this](std::exception_ptr e) {
        AppLogger::warning("Analytics choice not stored: " + errorText(e), kSettingsLog);
        // The redraw reads allowAnalytics_, which the failed write left unchanged, and so undoes
        // the flip on screen.
        rebuild();
        showSnack(ErrorCatalog::withGenericCode(l10n().failedToUpdateAnalyticsPreference(), ErrorCatalog::kSettings),
                  true);
      });
}

// The writer is synchronous and reports nothing back, so the field follows at once and later
// redraws agree with the switch. The hint to reconnect needs the connected state; in another
// state, or without a VPN service, none appears.
void SettingsScreen::setAdguard(bool value) {
  if (deps_.toggleHaptic) deps_.toggleHaptic();
  if (deps_.writeAdguard) deps_.writeAdguard(value);
  adguardOn_ = value;
  if (vpn_ && vpn_->currentState().state == VpnConnectionState::connected) showSnack(l10n().reconnectVpnAdguardDns(), false);
}

// Does nothing without a navigator above the page or without a page builder. The builder and the
// route are copied into the closure, so it does not depend on this page's members when it runs.
// afterClose travels with the page's token, and pushAndThen drops it if the page has gone by then.
void SettingsScreen::openRoute(const std::string& route, std::function<void()> afterClose) {
  auto* navigator = platform::Navigator::maybeOf(*this);
  if (!navigator || !deps_.buildPage) return;
  auto build = deps_.buildPage;
  platform::spawn(pushAndThen(navigator, platform::namedPageRoute([build, route] { return build(route); }, route),
                              aliveToken(), std::move(afterClose)));
}

void SettingsScreen::openSignIn() {
  if (platform::Overlay* overlay = platform::Overlay::maybeOf(*this)) overlay->clearSnackBars();
  // The account check runs again when the sign-in page closes, whether or not a sign-in took
  // place; its answer helps decide between the sign-in and sign-out rows.
  openRoute("auth_login", [this] { runAccountCheck(); });
}

void SettingsScreen::askSignOut() {
  // confirmOpen_ covers the time the question is on screen and signingOut_ the time from the
  // confirmation on, so repeated taps neither stack a second dialog nor start a second sign-out.
  if (confirmOpen_ || signingOut_) return;
  confirmOpen_ = true;
  run<bool>(
      SignOutConfirmDialog::ask(*this),
      [this](bool confirmed) {
        confirmOpen_ = false;
        if (!confirmed || signingOut_) return;
        signingOut_ = true;
        // The token goes along with the raw pointer, because the page may close while the spawned
        // sign-out is still running.
        platform::spawn(SettingsSignOut::run(deps_.signOut, this, aliveToken()));
      },
      [this](std::exception_ptr) { confirmOpen_ = false; });
}

// Prefers the shared objects found from context. The sign-in state falls back to the process's
// store, since the page needs one, while the locale provider and the VPN service may stay null and
// the page tests for that. The returned widget is managed, so the container it is added to takes
// it over.
Gtk::Widget* makeSettingsScreen(Gtk::Widget& context) {
  AppSharedObjects* shared = AppSharedObjects::maybeOf(context);
  AuthStateStore& authState = shared && shared->authStateStore ? *shared->authStateStore : AppServices::current().authState();
  LocaleProvider* locale = shared ? shared->localeProvider.get() : nullptr;
  std::shared_ptr<UnifiedVpnService> vpn = shared ? shared->unifiedVpnService : nullptr;
  auto deps = SettingsScreen::standard();
  // The closure holds its own shared_ptr, so the service stays alive for a sign-out, and vpn is
  // still intact when it is moved into the page below.
  deps.signOut.vpnService = [vpn] { return vpn; };
  SettingsStateManager* model = &AppServices::current().settingsState();
  // A plain pointer is captured, so the model has to outlive the sign-out; it comes from the
  // process's services and not from the page.
  deps.signOut.resetSettingsModel = [model] { model->reset(); };
  return Gtk::manage(new SettingsScreen(context, std::move(deps), *model, authState, locale, std::move(vpn)));
}

}  // namespace nelvo
