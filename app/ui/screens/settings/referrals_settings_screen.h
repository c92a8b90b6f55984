#pragma once
// The referral programme's page ("settings_referrals"): the programme's
// terms, the statistics, the link to share or copy, the payout progress, the
// referral codes (create, archive, restore, copy) and the recent activity.
// It loads when opened, on a pull and on Retry (the spinner replaces the
// page), and silently after a change and when the application comes back to
// the foreground: a failed silent load keeps what is shown.
//
// One create and one archive or restore at a time; a rate-limited create
// keeps the create controls shut until the service's wait is over.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/entry.h>

#include "core/models/referral_models.h"
#include "platform/async/clock.h"
#include "platform/ui/screen.h"

namespace nelvo {

namespace platform {
class AppLifecycle;
class UrlLauncher;
}  // namespace platform

class AuthStateStore;
class ClickableWidget;
class PremiumSettingsScaffold;
class ReferralsApiService;

struct ReferralsSettingsScreenServices {
  std::shared_ptr<ReferralsApiService> api;
  // The signed-in flag the page follows; none counts as signed out.
  AuthStateStore* authState = nullptr;
  // The foreground signal; none: no reload on return.
  platform::AppLifecycle* lifecycle = nullptr;
  // Hands the share message to a mail program.
  std::shared_ptr<platform::UrlLauncher> urlLauncher;
  std::function<void(const std::string& channel)> reportShare;
  std::function<void(const std::string& event)> reportEvent;

  // The process's own services, with a service and an HTTP client of this visit.
  static ReferralsSettingsScreenServices fromProcess();
};

class ReferralsSettingsScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "ReferralsSettingsScreen";
  static constexpr const char* kRouteName = "settings_referrals";
  static constexpr const char* kPayoutsRouteName = "settings_payouts";
  static constexpr const char* kSignInName = "referrals_sign_in";
  static constexpr const char* kSpinnerName = "referrals_loading";
  static constexpr const char* kErrorName = "referrals_error";
  static constexpr const char* kRetryName = "referrals_retry";
  static constexpr const char* kSetupName = "referrals_setup";
  static constexpr const char* kSetupHintName = "referrals_setup_hint";
  static constexpr const char* kShareRowName = "referrals_share_row";
  static constexpr const char* kLinkName = "referrals_link";
  static constexpr const char* kCopyLinkName = "referrals_copy_link";
  static constexpr const char* kShareName = "referrals_share";
  static constexpr const char* kNoActiveHintName = "referrals_no_active_hint";
  static constexpr const char* kCodesHeaderName = "referrals_codes_header";
  static constexpr const char* kCreateRowName = "referrals_create_row";
  static constexpr const char* kCodeFieldName = "referrals_code_field";
  static constexpr const char* kCreateButtonName = "referrals_create_button";
  static constexpr const char* kAtCapName = "referrals_at_cap";
  static constexpr const char* kActiveCodesName = "referrals_active_codes";
  static constexpr const char* kArchivedCodesName = "referrals_archived_codes";
  static constexpr const char* kCodeRowName = "referrals_code_row";
  static constexpr const char* kCodeTextName = "referrals_code_text";
  static constexpr const char* kCopyCodeName = "referrals_copy_code";
  static constexpr const char* kArchiveName = "referrals_archive";
  static constexpr const char* kRestoreName = "referrals_restore";
  static constexpr const char* kTogglingName = "referrals_toggling";
  static constexpr const char* kCodeHintName = "referrals_code_hint";
  static constexpr const char* kActivityName = "referrals_activity";
  static constexpr const char* kActivityRowName = "referrals_activity_row";
  static constexpr const char* kShareSheetName = "referrals_share_sheet";
  static constexpr const char* kShareMessageName = "referrals_share_message";
  static constexpr const char* kShareEmailName = "referrals_share_email";
  static constexpr const char* kShareCloseName = "referrals_share_close";
  static constexpr int kMaxActivityRows = 5;
  static constexpr int kMinCooldownSeconds = 1;
  static constexpr int kMaxCooldownSeconds = 300;

  ReferralsSettingsScreen(Gtk::Widget& context, ReferralsSettingsScreenServices services);
  ~ReferralsSettingsScreen() override;

  bool loading() const { return loading_; }
  bool creating() const { return creating_; }
  const std::optional<std::int64_t>& togglingId() const { return togglingId_; }
  const std::optional<ReferralsOverview>& overview() const { return overview_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  // Loads that finished (shown or failed), silent ones included.
  int finishedLoads() const { return finishedLoads_; }
  // The monotonic time of the clock before which creating is refused.
  const std::optional<platform::Millis>& cooldownEnd() const { return cooldownEnd_; }
  bool _isRateLimited() const;
  // Whether the create field and button take input now.
  bool createControlsEnabled() const;
  // The hero stands first and the bar wears its yellow.
  bool heroShown() const { return heroShown_; }
  PremiumSettingsScaffold* scaffold() const { return page_; }

  // What the pull and Retry run.
  void reload();
  void _createCode();
  void _toggleCode(const ReferralCodeItem& item, bool isActive);
  void _copyValue(const std::string& value, const std::string& label, std::optional<std::string> channel);
  void _shareLink();

  struct Flows;

 private:
  friend struct Flows;
  void rebuild();
  void refreshCreateRow();
  void _applyRateLimit(std::optional<std::int64_t> retryAfterSeconds);
  void snack(const std::string& text, bool error);
  void buildSetupContent();
  void buildStartedContent();
  Gtk::Widget* sectionHeader(const std::string& caption, std::optional<std::string> trailing = std::nullopt,
                             const std::string& name = {});
  Gtk::Widget* shareCopyRow(const std::string& link);
  Gtk::Widget* codeRow(const ReferralCodeItem& item, bool active);
  Gtk::Widget* activityRow(const ReferralActivityItem& item);
  void openPayouts();

  std::shared_ptr<ReferralsSettingsScreenServices> services_;
  std::optional<ReferralsOverview> overview_;
  bool loading_ = true;
  bool creating_ = false;
  std::optional<std::int64_t> togglingId_;
  std::optional<platform::Millis> cooldownEnd_;
  std::optional<std::string> errorText_;
  int finishedLoads_ = 0;
  bool heroShown_ = false;
  bool shareOpen_ = false;
  platform::Timer cooldownTimer_;

  PremiumSettingsScaffold* page_ = nullptr;
  Gtk::Box* heroSlot_ = nullptr;
  Gtk::Box* top_ = nullptr;
  Gtk::Box* createRow_ = nullptr;
  Gtk::Box* bottom_ = nullptr;
  Gtk::Entry* codeField_ = nullptr;
  Gtk::Box* createButtonSlot_ = nullptr;
};

// The page of the "settings_referrals" route over the process's services.
Gtk::Widget* makeReferralsSettingsScreen();

}  // namespace nelvo
