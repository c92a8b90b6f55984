#pragma once
// Asks the service to e-mail a reset link for the account sign-in password:
// a form, then, once the request was accepted, a confirmation that stays
// until the page is closed. It never changes a password itself.
#include <any>
#include <optional>
#include <string>

#include "core/services/account/account_auth_result.h"
#include "platform/async/task.h"
#include "platform/ui/form_field.h"
#include "platform/ui/screen.h"

namespace nelvo {

class ForgotAccountPasswordScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "ForgotAccountPasswordScreen";
  static constexpr const char* kEmailName = "ForgotAccountPasswordEmail";
  static constexpr const char* kSubmitName = "ForgotAccountPasswordSubmit";
  static constexpr const char* kSignInName = "ForgotAccountPasswordSignIn";
  static constexpr const char* kErrorBannerName = "ForgotAccountPasswordError";
  static constexpr const char* kSentBannerName = "ForgotAccountPasswordSent";

  ForgotAccountPasswordScreen();

  bool sending() const { return sending_; }
  bool sent() const { return sent_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  void submit();
  // What an answer of the reset request does to the page.
  void applyResult(AccountAuthResult result);

 private:
  void refresh();

  platform::Form form_;
  platform::FormTextField* email_ = nullptr;
  Gtk::Box* headerSlot_ = nullptr;
  Gtk::Box* formSlot_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  Gtk::Box* buttonSlot_ = nullptr;
  Gtk::Box* sentSlot_ = nullptr;
  Gtk::Box* footerSlot_ = nullptr;
  bool sending_ = false;
  bool sent_ = false;
  std::optional<std::string> errorText_;
  std::optional<AccountAuthResult> refusal_;
};

// Pushes ForgotAccountPasswordScreen as the full page "auth_forgot_password"
// on the navigator of `context` at once; the task waits until it is closed.
platform::Task<std::any> showForgotPasswordSheet(Gtk::Widget& context);

}  // namespace nelvo
