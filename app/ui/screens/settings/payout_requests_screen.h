#pragma once
// The payout page of the referral programme ("settings_payouts"): the
// balance against the minimum payout with its meter, the Stripe Connect card
// when automatic payouts wait for the account, the request form and the
// history. It loads when opened, on a pull, on Retry, silently when the
// application comes back to the foreground (keeping a typed amount) and
// silently after a request.
//
// A payout is never asked for twice by accident: one request at a time, and
// after a failure that may have reached the service (no answer, a 5xx) the
// form stays shut until a load has shown whether the request arrived; an
// arrived request is then pending and blocks a second one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "core/models/payout_models.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/form_field.h"
#include "platform/ui/screen.h"

namespace nelvo {

namespace platform {
class AppLifecycle;
class UrlLauncher;
}  // namespace platform

class ReferralsPayoutApiService;
class SupportMessageField;

struct PayoutRequestsScreenServices {
  std::shared_ptr<ReferralsPayoutApiService> api;
  std::shared_ptr<platform::UrlLauncher> urlLauncher;
  // The foreground signal; none: no reload on return.
  platform::AppLifecycle* lifecycle = nullptr;
  std::function<void(bool eligible)> reportRequestSubmit;
  std::function<void(std::optional<std::string> code)> reportStripeConnectFailure;

  // The process's own services, with a service and an HTTP client of this visit.
  static PayoutRequestsScreenServices fromProcess();
};

// The bar under the balance: the share of the minimum payout reached.
class PayoutThresholdMeter : public Gtk::DrawingArea {
 public:
  static constexpr const char* kName = "payouts_meter";
  static constexpr int kMinimumFill = 8;
  static constexpr int kBarHeight = 10;
  static constexpr int kAnimationMs = 250;

  // Animates from `from` to `progress` (both 0..1).
  PayoutThresholdMeter(double progress, double from, platform::Color tone, platform::Color track);

  double progress() const { return progress_; }
  // The fill drawn now, in pixels (0 for no progress, at least kMinimumFill otherwise).
  int fillWidth() const;
  bool animating() const { return animation_.isAnimating(); }
  // The share of the bar from available / threshold (0 when the threshold is below 1).
  static double progressOf(const PayoutBalance& balance);

 private:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;

  double progress_;
  double from_;
  platform::Color tone_;
  platform::Color track_;
  platform::AnimationController animation_;
  platform::ListenerHandle repaint_;
};

class PayoutRequestsScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "PayoutRequestsScreen";
  static constexpr const char* kRouteName = "settings_payouts";
  static constexpr const char* kSpinnerName = "payouts_loading";
  static constexpr const char* kErrorName = "payouts_error";
  static constexpr const char* kRetryName = "payouts_retry";
  static constexpr const char* kBalanceCardName = "payouts_balance_card";
  static constexpr const char* kAvailableName = "payouts_available";
  static constexpr const char* kBadgeName = "payouts_badge";
  static constexpr const char* kCaptionName = "payouts_caption";
  static constexpr const char* kStripeCardName = "payouts_stripe_card";
  static constexpr const char* kConnectName = "payouts_connect";
  static constexpr const char* kConnectSpinnerName = "payouts_connect_progress";
  static constexpr const char* kFormName = "payouts_form";
  static constexpr const char* kAmountName = "payouts_amount";
  static constexpr const char* kNotesName = "payouts_notes";
  static constexpr const char* kSubmitName = "payouts_submit";
  static constexpr const char* kFormLineName = "payouts_form_line";
  static constexpr const char* kHistoryName = "payouts_history";
  static constexpr const char* kHistoryEmptyName = "payouts_history_empty";
  static constexpr const char* kHistoryRowName = "payouts_history_row";
  static constexpr const char* kStatusBadgeName = "payouts_status_badge";
  static constexpr int kAmountMaxLength = 15;
  static constexpr int kNotesMaxLength = 1000;
  static constexpr int kNotesMaxLines = 3;

  PayoutRequestsScreen(Gtk::Widget& context, PayoutRequestsScreenServices services);
  ~PayoutRequestsScreen() override;

  bool loading() const { return loading_; }
  bool submitting() const { return submitting_; }
  bool openingStripe() const { return openingStripe_; }
  // A request may have reached the service without an answer; the form is
  // shut until a load shows the history again.
  bool awaitingConfirmation() const { return awaitingConfirmation_; }
  const std::optional<PayoutsOverview>& overview() const { return overview_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  // The balance is eligible, Stripe Connect is ready when needed and no request is open.
  bool requestsPossible() const;
  // Loads that finished (shown or failed), silent ones included.
  int finishedLoads() const { return finishedLoads_; }

  // What Retry and a pull run.
  void reload();
  // What the submit button and the Connect button run.
  void submit();
  void openStripeConnect();

  // The amount text as the form reads it: a number above 0, or the message.
  static std::optional<double> parseAmount(const std::string& text);

  struct Flows;

 private:
  friend struct Flows;
  void rebuild();
  void refreshForm();
  void prefillAmount();
  void snack(const std::string& text, bool error);
  Gtk::Widget* balanceCard();
  Gtk::Widget* stripeCard();
  Gtk::Widget* historySection();
  Gtk::Widget* historyRow(const PayoutRequest& request);

  std::shared_ptr<PayoutRequestsScreenServices> services_;
  std::optional<PayoutsOverview> overview_;
  bool loading_ = true;
  bool submitting_ = false;
  bool openingStripe_ = false;
  bool awaitingConfirmation_ = false;
  // Loads started so far; a failure that may have reached the service waits
  // for a load started after it.
  int loadsStarted_ = 0;
  int confirmingLoad_ = 0;
  int finishedLoads_ = 0;
  std::optional<std::string> errorText_;
  double shownProgress_ = 0;

  platform::Form form_;
  Gtk::Box* content_ = nullptr;
  Gtk::Box* status_ = nullptr;
  Gtk::Box* top_ = nullptr;
  Gtk::Box* formPanel_ = nullptr;
  Gtk::Box* bottom_ = nullptr;
  platform::FormTextField* amount_ = nullptr;
  SupportMessageField* notes_ = nullptr;
  Gtk::Box* submitSlot_ = nullptr;
  Gtk::Label* formLine_ = nullptr;
};

// The page of the "settings_payouts" route over the process's services.
Gtk::Widget* makePayoutRequestsScreen();

}  // namespace nelvo
