#pragma once
// The notices inbox ("notifications"): the pending notices as cards, each
// with its one action, or "All caught up". It loads after its first frame,
// again whenever the application comes back to the foreground and after
// every action; each finished load publishes one AppNotificationsChangedEvent
// so that the main screen's bell recounts. Reading the inbox clears nothing.
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "core/models/app_notification_item.h"
#include "core/services/account/account_auth_result.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

namespace platform {
class AppLifecycle;
}
class AppLocalizations;
class PremiumSettingsScaffold;

struct NotificationsScreenServices {
  // The foreground signal; none: no reload on return.
  platform::AppLifecycle* lifecycle = nullptr;
  // The pending notices in a language (AppNotificationsService when unset).
  std::function<platform::Task<std::vector<AppNotificationItem>>(const AppLocalizations&)> loadPending;
  // The "Got it" kinds' clear operations.
  std::function<platform::Task<void>(AppNotificationKind)> clearNotice;
  // Sends the verification e-mail again.
  std::function<platform::Task<AccountAuthResult>()> resendVerification;

  // The process's own: the notice coordinator, the tunnel session
  // coordinator and the account service.
  static NotificationsScreenServices fromProcess();
};

class NotificationsScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "NotificationsScreen";
  static constexpr const char* kRouteName = "notifications";
  static constexpr const char* kLoadingName = "notifications_loading";
  static constexpr const char* kEmptyName = "notifications_empty";
  static constexpr const char* kEmptyTitleName = "notifications_empty_title";
  static constexpr const char* kListName = "notifications_list";
  static constexpr const char* kCardName = "notification_card";
  static constexpr const char* kCardTitleName = "notification_title";
  static constexpr const char* kCardBodyName = "notification_body";
  static constexpr const char* kTileName = "notification_tile";
  static constexpr const char* kActionName = "notification_action";
  static constexpr const char* kBusyName = "notification_busy";
  static constexpr int kCardGap = 12;
  static constexpr int kTileSize = 40;

  NotificationsScreen(Gtk::Widget& context, NotificationsScreenServices services);

  bool loading() const { return loading_; }
  const std::vector<AppNotificationItem>& items() const { return items_; }
  bool isBusy(AppNotificationKind kind) const { return busy_.count(kind) > 0; }
  // Loads that finished while the screen was shown.
  int finishedLoads() const { return finishedLoads_; }

  void reload();
  // What the card of `kind` runs.
  void runAction(AppNotificationKind kind);

  struct Flows;

 private:
  friend struct Flows;
  void rebuild();
  Gtk::Widget* card(const AppNotificationItem& item);
  std::string actionLabel(AppNotificationKind kind);

  std::shared_ptr<NotificationsScreenServices> services_;
  std::vector<AppNotificationItem> items_;
  bool loading_ = true;
  bool permanentlyDenied_ = false;
  std::set<AppNotificationKind> busy_;
  int finishedLoads_ = 0;
  PremiumSettingsScaffold* scaffold_ = nullptr;
  Gtk::Box* content_ = nullptr;
};

// The page of the "notifications" route over the process's services.
Gtk::Widget* makeNotificationsScreen();

}  // namespace nelvo
