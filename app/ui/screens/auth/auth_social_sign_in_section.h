#pragma once
// The Google section the sign-in and sign-up screens place above their
// forms: one branded button per social sign-in source, then the "OR"
// divider. The host screen keeps the busy flag and the error text; the
// section hands it every change through its handlers.
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/social_auth/social_auth_token_source.h"
#include "platform/ui/color.h"
#include "ui/screens/auth/social_sign_in_actions.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

struct AuthSocialSignInButtonFields {
  SocialAuthProvider provider = SocialAuthProvider::google;
  std::string label{};
  std::function<void()> onPressed{};  // none: disabled
  bool busy = false;
  // The near-black form (on the yellow band); otherwise the white one.
  bool dark = false;
};

// A full-width Google-branded pill: the Google mark before the label, or a
// spinner in their place while busy. Taps do nothing while it is disabled
// (no action, or busy).
class AuthSocialSignInButton : public ClickableWidget {
 public:
  static constexpr const char* kName = "auth_social_google_button";
  static constexpr const char* kFaceName = "auth_social_google_face";
  static constexpr const char* kLogoName = "auth_social_google_logo";
  static constexpr const char* kLabelName = "auth_social_google_label";
  static constexpr const char* kSpinnerName = "auth_social_google_spinner";
  // Made from the vector mark at kLogoSize by the build (and at twice that
  // beside it for a doubled screen).
  static constexpr const char* kLogoAsset = "assets/icons/google_logo_20.png";
  static constexpr int kHeight = 50;
  static constexpr int kLogoSize = 20;

  // The white form.
  static constexpr platform::Color kLightFill{0xFFFFFFFFu};
  static constexpr platform::Color kLightOutline{0xFF747775u};
  static constexpr platform::Color kLightLabel{0xFF1F1F1Fu};
  static constexpr platform::Color kLightDisabledFill{0xFFF1F3F4u};
  static constexpr platform::Color kLightDisabledLabel{0xFF9AA0A6u};
  // The near-black form.
  static constexpr platform::Color kDarkFill{0xFF0A0A0Au};
  static constexpr platform::Color kDarkDisabledFill{0xFF2A2A2Au};
  static platform::Color darkLabel(bool enabled) { return platform::kWhite.withOpacity(enabled ? 1.0 : 0.72); }

  explicit AuthSocialSignInButton(AuthSocialSignInButtonFields fields);

  // Changes in place (the button may be the one whose tap started the work).
  void setBusy(bool busy);
  void setLabel(const std::string& label);
  bool busy() const { return fields_.busy; }
  bool dark() const { return fields_.dark; }
  // An action is given and it is not busy.
  bool actionEnabled() const { return fields_.onPressed && !fields_.busy; }
  // The colours drawn now.
  platform::Color fillColor() const;
  platform::Color labelColor() const;
  bool drawsOutline() const { return !fields_.dark; }
  bool drawsShadow() const { return !fields_.dark && actionEnabled(); }

 private:
  void apply();

  AuthSocialSignInButtonFields fields_;
  Gtk::Box* face_ = nullptr;
  Gtk::Box* content_ = nullptr;
  Gtk::Label* label_ = nullptr;
  Gtk::Spinner* spinner_ = nullptr;
};

struct AuthSocialSignInSectionFields {
  // The host is busy: the buttons are disabled and show spinners.
  bool busy = false;
  SocialSignInActions::BusyChanged onBusyChanged{};
  SocialSignInActions::ErrorMessage onErrorMessage{};
  // Optional: the account service's error code of a failed attempt, or none.
  SocialSignInActions::ErrorCode onErrorCode{};
  // Optional: the VPN username sent with the sign-in, read at each tap.
  std::function<std::optional<std::string>()> vpnUsername{};
  SocialAuthEntryContext entryContext = SocialAuthEntryContext::signIn;
  // The dark button and the divider of the yellow band; otherwise the white
  // button and the blue-page divider.
  bool onYellow = false;
  // The sources offered; none: the registry's sign-in sources.
  std::optional<std::vector<std::shared_ptr<SocialAuthTokenSource>>> sources{};
};

// One AuthSocialSignInButton ("Continue with Google") per source with a gap
// between them, then the "OR" divider; with no source it draws nothing.
class AuthSocialSignInSection : public Gtk::Box {
 public:
  static constexpr const char* kName = "auth_social_section";
  static constexpr int kGap = 12;

  explicit AuthSocialSignInSection(AuthSocialSignInSectionFields fields);

  void setBusy(bool busy);
  bool busy() const { return fields_.busy; }
  const std::vector<AuthSocialSignInButton*>& buttons() const { return buttons_; }

 private:
  void tap(const std::shared_ptr<SocialAuthTokenSource>& source);

  AuthSocialSignInSectionFields fields_;
  std::vector<AuthSocialSignInButton*> buttons_;
};

}  // namespace nelvo
