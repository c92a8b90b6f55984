#include "core/placeholders/main_screen_placeholders.h"

#include <gtkmm/label.h>

#include "core/providers/main_screen_state_provider.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/vpn_server_mapper.h"
#include "l10n/app_localizations.h"
#include "platform/async/attempt.h"
#include "platform/ui/screen.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

namespace nelvo::placeholders {

namespace {

int& connects() {
  static int count = 0;
  return count;
}

// A page whose title follows the application language.
class TitledPage : public platform::Screen {
 public:
  TitledPage(const std::string& name, std::function<std::string(const AppLocalizations&)> title,
             std::string detail = {})
      : Screen(name), title_(std::move(title)) {
    set_spacing(platform::spacing::kLarge);
    set_border_width(platform::spacing::kExtraLarge);
    heading_ = label("", platform::TextStyle::kTitleLarge, name + "Title");
    heading_->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*heading_, Gtk::PACK_SHRINK);
    if (!detail.empty()) {
      auto* text = label(detail, platform::TextStyle::kBodyMedium, name + "Detail");
      text->set_halign(Gtk::ALIGN_CENTER);
      pack_start(*text, Gtk::PACK_SHRINK);
    }
    followLanguage([this] { heading_->set_text(title_(l10n())); });
    show_all();
  }

 private:
  std::function<std::string(const AppLocalizations&)> title_;
  Gtk::Label* heading_ = nullptr;
};

}  // namespace

PlaceholderMainScreenConnectService::PlaceholderMainScreenConnectService(Hooks hooks)
    : hooks_(std::make_shared<Hooks>(std::move(hooks))) {}

int PlaceholderMainScreenConnectService::connectCount() { return connects(); }

platform::Task<void> PlaceholderMainScreenConnectService::connectToVpn(bool skipPreflight, VpnServerRow preferred) {
  (void)skipPreflight;
  return connect(hooks_, std::move(preferred));
}

platform::Task<void> PlaceholderMainScreenConnectService::connect(std::shared_ptr<Hooks> hooks,
                                                                  VpnServerRow preferred) {
  ++connects();
  auto& provider = hooks->provider();
  provider.beginConnectUiIntent(hooks->l10n().connecting());
  std::string failure;
  try {
    VpnServerRow server = co_await hooks->coordinator->ensureSelectedForConnect(std::move(preferred));
    auto vpn = hooks->vpn.lock();
    std::optional<AuthData> session = AuthService::instance().getSessionData();
    if (!server) {
      failure = hooks->l10n().pleaseSelectServerFirst();
    } else if (!vpn) {
      failure = hooks->l10n().notificationVpnConnectionFailedTitle();
    } else if (!session) {
      failure = "Not authenticated";
    } else {
      Server target = VpnServerMapper::toServer(*server);
      co_await vpn->connectVpn(*session, std::move(target));
    }
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  provider.endConnectUiIntent();
  if (!failure.empty()) hooks->showErrorDialog(failure);
}

platform::Task<PlaceholderConnectPreflightResult> PlaceholderMainScreenConnectService::ensureReadyForConnect(
    bool manageConnectUi) {
  (void)manageConnectUi;
  PlaceholderConnectPreflightResult result;
  result.kind = PlaceholderConnectPreflightResult::Kind::ready;
  co_return result;
}

platform::Task<void> PlaceholderMainScreenConnectService::resolveConnectPreflightFailure(
    PlaceholderConnectPreflightResult result) {
  if (!result.message.empty()) hooks_->showErrorDialog(result.message);
  co_return;
}

PlaceholderAppNotificationsService& PlaceholderAppNotificationsService::instance() {
  static auto* service = new PlaceholderAppNotificationsService();
  return *service;
}

platform::Task<int> PlaceholderAppNotificationsService::pendingCount(const AppLocalizations& l) {
  (void)l;
  ++reads_;
  co_return pending_;
}

Gtk::Widget* makePlaceholderSettingsScreen() {
  return Gtk::manage(new TitledPage("SettingsScreen", [](const AppLocalizations& l) { return l.settings(); }));
}

Gtk::Widget* makePlaceholderReferralsSettingsScreen() {
  return Gtk::manage(
      new TitledPage("ReferralsSettingsScreen", [](const AppLocalizations& l) { return l.referrals(); }));
}

Gtk::Widget* makePlaceholderLogsScreen() {
  return Gtk::manage(new TitledPage("LogsScreen", [](const AppLocalizations& l) { return l.logs(); }));
}

Gtk::Widget* makePlaceholderNotificationsScreen() {
  return Gtk::manage(
      new TitledPage("NotificationsScreen", [](const AppLocalizations& l) { return l.notifications(); }));
}

Gtk::Widget* makePlaceholderSupportTicketsScreen(std::optional<std::string> message) {
  return Gtk::manage(new TitledPage("SupportTicketsScreen", [](const AppLocalizations& l) { return l.support(); },
                                    message.value_or("")));
}

Gtk::Widget* makePlaceholderSupportTicketDetailScreen(const std::string& ticketId) {
  return Gtk::manage(new TitledPage("SupportTicketDetailScreen",
                                    [](const AppLocalizations& l) { return l.supportTicket(); }, ticketId));
}

}  // namespace nelvo::placeholders
