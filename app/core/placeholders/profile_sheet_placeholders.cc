/*
 * Shows a bottom sheet for a profile that is in use elsewhere and turns the user's choice into an
 * optional result. The two connecting buttons run the supplied asynchronous actions and close the
 * sheet only on success; the create and cancel buttons close it at once with their own result. A
 * failed attempt leaves the sheet open with an error, so the user can try again. The file also
 * makes a plain titled page for the profiles settings.
 */
#include "core/placeholders/profile_sheet_placeholders.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <any>
#include <memory>
#include <string>

#include "l10n/app_localizations.h"
#include "platform/ui/overlay.h"
#include "platform/ui/screen.h"

namespace nelvo::placeholders {

namespace {

class ProfileSheet : public platform::Screen {
 public:
  static constexpr const char* kName = "ProfileConnectedElsewhereSheet";

  ProfileSheet(Gtk::Widget& context, ProfileConnectedElsewhereSheetActions actions)
      : Screen(kName, &context), actions_(std::move(actions)) {
    set_spacing(platform::spacing::kMedium);
    set_border_width(platform::spacing::kExtraLarge);
    title_ = label("", platform::TextStyle::kTitleLarge, std::string(kName) + "Title");
    error_ = label("", platform::TextStyle::kBodyMedium, std::string(kName) + "Error");
    pack_start(*title_, Gtk::PACK_SHRINK);
    pack_start(*error_, Gtk::PACK_SHRINK);
    // The flag given to start() selects the route: false takes the profile over directly, true
    // disconnects the other device first.
    takeOver_ = primaryButton("", std::string(kName) + "TakeOver", [this] { start(false); });
    disconnect_ = textButton("", std::string(kName) + "DisconnectOther", [this] { start(true); });
    create_ = textButton("", std::string(kName) + "CreateProfile",
                         [this] { platform::Overlay::closeModalOf(*this, ProfileConnectedElsewhereResult::createProfile); });
    cancel_ = textButton("", std::string(kName) + "Cancel",
                         [this] { platform::Overlay::closeModalOf(*this, ProfileConnectedElsewhereResult::cancelled); });
    pack_start(*takeOver_, Gtk::PACK_SHRINK);
    pack_start(*actionRow({disconnect_, create_, cancel_}), Gtk::PACK_SHRINK);
    followLanguage([this] {
      title_->set_text(l10n().vpnProfileInUseBadge());
      takeOver_->set_label(l10n().vpnProfileTakeOverHere());
      disconnect_->set_label(l10n().vpnProfileDisconnectOther());
      create_->set_label(l10n().vpnProfilesCreateTitle());
      cancel_->set_label(l10n().cancel());
      // The error text is translated again only after a failure; until then the label stays empty.
      if (failed_) error_->set_text(l10n().vpnProfileTakeoverError());
    });
    error_->hide();
    show_all();
    // show_all() also reveals the error label, so it has to be hidden again afterwards.
    error_->hide();
  }

 private:
  // Disconnecting elsewhere first, then a plain exchange; else a take-over.
  static platform::Task<bool> connect(ProfileConnectedElsewhereSheetActions actions, std::int64_t profileId,
                                      bool disconnectFirst) {
    // Takes its own copy of the actions, so the coroutine does not read them from the sheet while
    // it waits.
    if (disconnectFirst) {
      const bool disconnected = co_await actions.disconnectProfile(profileId);
      // A refused disconnect ends the attempt before any session is requested.
      if (!disconnected) co_return false;
      // The other device has already let go, so no take-over is asked for here.
      const bool connected = co_await actions.takeOver(profileId, false);
      co_return connected;
    }
    const bool taken = co_await actions.takeOver(profileId, true);
    co_return taken;
  }

  void start(bool disconnectFirst) {
    // A context without a profile id is passed to the actions as 0.
    const std::int64_t profileId = actions_.context.profileId.value_or(0);
    // Disables the whole sheet while the attempt runs, so its buttons cannot start a second one or
    // close it midway. Both handlers below must enable it again.
    set_sensitive(false);
    run<bool>(
        connect(actions_, profileId, disconnectFirst),
        [this](bool ok) {
          set_sensitive(true);
          if (ok) {
            platform::Overlay::closeModalOf(*this, ProfileConnectedElsewhereResult::connected);
            return;
          }
          // Never cleared afterwards, so a later language change keeps the error text in step.
          failed_ = true;
          error_->set_text(l10n().vpnProfileTakeoverError());
          error_->show();
        },
        [this](std::exception_ptr) {
          // An exception thrown by an action ends the same way as a false answer: the sheet is
          // usable again and shows the error.
          set_sensitive(true);
          failed_ = true;
          error_->set_text(l10n().vpnProfileTakeoverError());
          error_->show();
        });
  }

  ProfileConnectedElsewhereSheetActions actions_;
  Gtk::Label* title_ = nullptr;
  Gtk::Label* error_ = nullptr;
  Gtk::Button* takeOver_ = nullptr;
  Gtk::Button* disconnect_ = nullptr;
  Gtk::Button* create_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  bool failed_ = false;
};

class ProfilesPage : public platform::Screen {
 public:
  ProfilesPage() : Screen("VpnProfilesSettingsScreen") {
    set_spacing(platform::spacing::kLarge);
    set_border_width(platform::spacing::kExtraLarge);
    auto* heading = label("", platform::TextStyle::kTitleLarge, "VpnProfilesSettingsScreenTitle");
    heading->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*heading, Gtk::PACK_SHRINK);
    followLanguage([this, heading] { heading->set_text(l10n().vpnProfiles()); });
    show_all();
  }
};

}  // namespace

platform::Task<std::optional<ProfileConnectedElsewhereResult>> showProfileConnectedElsewhereSheet(
    Gtk::Widget& context, ProfileConnectedElsewhereSheetActions actions) {
  auto* overlay = platform::Overlay::maybeOf(context);
  // Without an overlay nothing is shown, and the caller gets the same empty answer as for a
  // dismissal.
  if (!overlay) co_return std::nullopt;
  auto* sheet = Gtk::manage(new ProfileSheet(context, std::move(actions)));
  std::any result = co_await overlay->showBottomSheet(sheet);
  // The pointer form of any_cast yields null for an empty or differently typed result instead of
  // throwing, so a dismissal falls through to none.
  if (auto* value = std::any_cast<ProfileConnectedElsewhereResult>(&result)) co_return *value;
  co_return std::nullopt;
}

Gtk::Widget* makePlaceholderVpnProfilesSettingsScreen() { return Gtk::manage(new ProfilesPage()); }

}  // namespace nelvo::placeholders
