#pragma once
// The bell in the main screen's header: it shows an amber dot while the
// notices inbox holds pending notices and asks for the inbox when pressed.
// The count is read again when the bell is inserted, when the language
// changes, when the application returns to the foreground and after the few
// events that can change it; every other event leaves it alone.
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include <functional>

#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/color.h"

namespace nelvo {

class AppLocalizations;

class MainScreenNotificationsButton : public Gtk::Overlay {
 public:
  static constexpr const char* kName = "main_screen_notifications_button";
  static constexpr const char* kDotName = "main_screen_notifications_dot";
  static constexpr int kDotSize = 9;
  static constexpr double kDotRing = 1.5;
  static constexpr int kDotInset = 6;

  // Where the count comes from (the notices service when empty).
  using PendingCount = std::function<platform::Task<int>(const AppLocalizations&)>;

  explicit MainScreenNotificationsButton(platform::Color iconColor, PendingCount pendingCount = {});
  ~MainScreenNotificationsButton() override;

  int shownCount() const { return shownCount_; }
  bool dotShown() const;

  void _updateBadge();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  static platform::Task<void> refresh(MainScreenNotificationsButton* self, platform::AliveToken alive,
                                      PendingCount source, const AppLocalizations* l);
  void attach();
  void detach();
  void show(int count);

  PendingCount pendingCount_;
  int shownCount_ = 0;
  bool attached_ = false;
  Gtk::DrawingArea* dot_ = nullptr;
  platform::Subscription events_;
  platform::ListenerHandle resumed_;
  platform::ListenerHandle language_;
  platform::AliveScope alive_;
};

}  // namespace nelvo
