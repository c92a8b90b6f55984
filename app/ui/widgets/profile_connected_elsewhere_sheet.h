#pragma once
// The sheet shown when the service refused a tunnel session because the VPN
// profile is connected on another device: take it over here, switch to
// another profile, end the other device's session, create a profile or
// cancel. The caller hands in the actions that talk to the service; the
// sheet runs one at a time and closes with `connected` when one succeeds.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/models/profile_takeover_context.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo::platform {
class ModalRoute;
}

namespace nelvo {

class ClickableWidget;

enum class ProfileTakeoverSheetResult { connected, createProfile, cancelled };

// Answers true when a tunnel session was established for that profile.
using ProfileReconnectAction = std::function<platform::Task<bool>(std::optional<std::int64_t> profileId, bool takeover)>;
// Answers true when the service ended that profile's session.
using ProfileDisconnectAction = std::function<platform::Task<bool>(std::int64_t profileId)>;

// Opens the sheet above the root navigator of `context`; completes with the
// result chosen, or none when the sheet was dismissed without a button.
platform::Task<std::optional<ProfileTakeoverSheetResult>> showProfileConnectedElsewhereSheet(
    Gtk::Widget& context, ProfileTakeoverContext takeover, ProfileReconnectAction reconnect,
    ProfileDisconnectAction disconnectProfile);

class ProfileConnectedElsewhereSheet : public platform::Screen {
 public:
  static constexpr const char* kName = "profile_connected_elsewhere_sheet";
  static constexpr const char* kTitleName = "profile_sheet_title";
  static constexpr const char* kBodyName = "profile_sheet_body";
  static constexpr const char* kTakeOverName = "profile_sheet_take_over";
  // Switch buttons are named kSwitchPrefix + the profile id.
  static constexpr const char* kSwitchPrefix = "profile_sheet_switch_";
  static constexpr const char* kDisconnectName = "profile_sheet_disconnect";
  static constexpr const char* kCreateName = "profile_sheet_create";
  static constexpr const char* kCancelName = "profile_sheet_cancel";
  static constexpr const char* kSpinnerName = "profile_sheet_spinner";
  static constexpr const char* kLabelName = "profile_sheet_button_label";
  static constexpr const char* kInUseName = "profile_sheet_in_use";

  // Busy keys, compared by value: every take-over key equals every other,
  // likewise the disconnect keys; switch keys are equal for the same id.
  struct TakeoverKey {
    bool operator==(const TakeoverKey&) const = default;
  };
  struct DisconnectKey {
    bool operator==(const DisconnectKey&) const = default;
  };
  struct SwitchKey {
    std::int64_t profileId = 0;
    bool operator==(const SwitchKey&) const = default;
  };
  using BusyKey = std::variant<TakeoverKey, DisconnectKey, SwitchKey>;

  // The buttons the context offers, top to bottom (take over and cancel
  // always; a switch per other profile; disconnect; create).
  struct ButtonPlan {
    std::vector<TakeoverProfile> switchTo;
    bool disconnectOther = false;
    bool createProfile = false;
  };
  static ButtonPlan planFor(const ProfileTakeoverContext& takeover);
  // The name a switch button shows: the trimmed name, else the username.
  static std::string displayName(const TakeoverProfile& profile);

  ProfileConnectedElsewhereSheet(Gtk::Widget& context, ProfileTakeoverContext takeover,
                                 ProfileReconnectAction reconnect, ProfileDisconnectAction disconnectProfile);

  const std::optional<BusyKey>& busyKey() const { return busy_; }
  // The modal the sheet is shown in: the sheet is open while it is.
  void attachRoute(std::weak_ptr<platform::ModalRoute> route) { route_ = std::move(route); }

 private:
  struct Button {
    ClickableWidget* widget = nullptr;
    std::optional<BusyKey> key;  // none for create and cancel
    Gtk::Widget* label = nullptr;
    Gtk::Widget* spinner = nullptr;
  };
  ClickableWidget* addButton(Gtk::Box& column, const std::string& name, const std::string& text, bool primary,
                             std::optional<BusyKey> key, Gtk::Widget* trailing, std::function<void()> onTap);
  void _run(BusyKey key, std::function<platform::Task<bool>()> action);
  void finished(bool answer);
  void failed(std::exception_ptr error);
  void refresh();
  void close(ProfileTakeoverSheetResult result);
  bool isOpen() const;

  ProfileTakeoverContext takeover_;
  ProfileReconnectAction reconnect_;
  ProfileDisconnectAction disconnectProfile_;
  std::optional<BusyKey> busy_;
  std::vector<Button> buttons_;
  std::weak_ptr<platform::ModalRoute> route_;
};

}  // namespace nelvo
