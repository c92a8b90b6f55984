#pragma once
// The settings page: help card, connection, appearance, privacy, account
// and about sections, and the sign-out or sign-in row. The screen keeps only
// its view state; the choices live in their stores, read once per visit.
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state/settings_state_mixin.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"
#include "ui/screens/settings/settings_sign_out.h"

namespace nelvo {

class AuthStateStore;
class LocaleProvider;
class PremiumSettingsScaffold;
class UnifiedVpnService;

class SettingsScreen : public platform::Screen, private SettingsStateMixin {
 public:
  static constexpr const char* kName = "SettingsScreen";
  static constexpr const char* kListName = "settings_list";
  static constexpr const char* kScrollerName = "settings_scroller";
  static constexpr const char* kHelpCardName = "settings_help_card";
  static constexpr const char* kVpnStatusRowName = "settings_vpn_status_row";
  static constexpr const char* kAdguardRowName = "settings_adguard_row";
  static constexpr const char* kLanguageRowName = "settings_language_row";
  static constexpr const char* kFileLogsRowName = "settings_file_logs_row";
  static constexpr const char* kAnalyticsRowName = "settings_analytics_row";
  static constexpr const char* kAccountSectionName = "settings_account_section";
  static constexpr const char* kProfilesRowName = "settings_vpn_profiles_row";
  static constexpr const char* kSharedPasswordRowName = "settings_vpn_password_row";
  static constexpr const char* kReferralsRowName = "settings_referrals_row";
  static constexpr const char* kVersionRowName = "settings_version_row";
  static constexpr const char* kBackgroundRowName = "settings_background_optimization_row";
  static constexpr const char* kSmartCacheRowName = "settings_smart_cache_row";
  static constexpr const char* kCacheRowName = "settings_cache_row";
  static constexpr const char* kCacheRefreshName = "settings_cache_refresh";
  static constexpr const char* kClearCacheRowName = "settings_clear_cache_row";
  static constexpr const char* kCacheDialogName = "settings_cache_dialog";
  static constexpr const char* kCacheDialogLinePrefix = "settings_cache_line_";
  static constexpr const char* kCacheDialogCloseName = "settings_cache_close";
  static constexpr const char* kSignOutRowName = "settings_sign_out_row";
  static constexpr const char* kSignInRowName = "settings_sign_in_row";
  static constexpr const char* kLanguageDialogName = "settings_language_dialog";
  static constexpr const char* kLanguageOptionPrefix = "settings_language_option_";
  static constexpr const char* kMascotAsset = "assets/onboarding/mascot/wink.png";
  static constexpr int kSectionGap = 14;

  struct Version {
    std::string version;
    std::string buildNumber;
  };

  struct Dependencies {
    std::function<platform::Task<Version>()> readVersion;
    std::function<platform::Task<bool>()> readFileLogs;
    std::function<platform::Task<bool>()> readAnalytics;
    std::function<platform::Task<void>(bool)> writeFileLogs;
    std::function<platform::Task<void>(bool)> writeAnalytics;
    std::function<platform::Task<bool>()> readAdguard;
    std::function<void(bool)> writeAdguard;
    // Initialises the sign-in services and answers whether a full account
    // identity is held (refreshing the account record on the way).
    std::function<platform::Task<bool>()> checkAccount;
    std::function<bool()> hasFullAccountIdentitySync;
    std::function<platform::Task<bool>()> readSharedMode;
    std::function<void()> toggleHaptic;
    std::function<void()> selectionHaptic;
    // Empties the configuration cache (the preference keys, then the cache service).
    std::function<platform::Task<void>()> clearCache;
    // Builders of the pages the rows open, by route name.
    std::function<Gtk::Widget*(const std::string&)> buildPage;
    SettingsSignOut::Dependencies signOut;
  };

  // The running program's parts.
  static Dependencies standard();

  // The version line's text: the version, then "+" and the build number when there is one.
  static std::string versionText(const Version& version);

  SettingsScreen(Gtk::Widget& context, Dependencies deps, SettingsStateManager& model, AuthStateStore& authState,
                 LocaleProvider* locale, std::shared_ptr<UnifiedVpnService> vpn);
  ~SettingsScreen() override;

  // The preference keys clear-all removes, in order.
  static const std::vector<std::string>& clearedPreferenceKeys();

  // Pushes the page of `route` onto the navigator above; the task ends when it closes.
  void openRoute(const std::string& route, std::function<void()> afterClose = nullptr);
  void openLanguageDialog();
  void askSignOut();
  void openSignIn();
  void openCacheDetails();
  void clearAllCache();
  bool signingOut() const { return signingOut_; }
  // Whether the reads the page starts when it opens have all answered (the
  // rows are drawn from their values from then on).
  bool initialReadsDone() const { return pendingReads_ == 0; }

 private:
  // Redraws the rows from the current values; while a press on the page is
  // held the redraw waits for its release, so the row being pressed stays the
  // one that gets the release.
  void rebuild();
  void rebuildNow();
  void watchPresses();
  void readDone();
  void runAccountCheck();
  void setFileLogs(bool value);
  void setAnalytics(bool value);
  void setAdguard(bool value);
  void showSnack(const std::string& text, bool error);
  Gtk::Widget* helpCard();
  Gtk::Widget* section(const std::string& caption, std::vector<Gtk::Widget*> rows, const char* name = nullptr);

  Dependencies deps_;
  AuthStateStore& authState_;
  LocaleProvider* locale_;
  std::shared_ptr<UnifiedVpnService> vpn_;
  PremiumSettingsScaffold* scaffold_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Box* list_ = nullptr;

  std::optional<Version> version_;
  bool accountChecked_ = false;
  bool allowFileLogs_ = true;
  bool allowAnalytics_ = true;
  bool adguardOn_ = false;
  bool adguardRead_ = false;
  bool adguardExpanded_ = false;
  bool sharedMode_ = false;
  bool confirmOpen_ = false;
  bool clearing_ = false;
  bool signingOut_ = false;
  int pendingReads_ = 0;
  Glib::RefPtr<Gtk::GestureMultiPress> pressWatch_;
  bool pressHeld_ = false;
  bool rebuildWaiting_ = false;
};

// The settings page for the navigator route "settings", built with the running program's parts.
Gtk::Widget* makeSettingsScreen(Gtk::Widget& context);

}  // namespace nelvo
