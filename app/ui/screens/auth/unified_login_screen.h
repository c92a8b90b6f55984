#pragma once
// The one screen on which an account holder signs in with the account e-mail
// and password, in the story look: the blue band with the back button and
// the brand mark over the yellow form. A successful sign-in stores the owner
// user mode, establishes the owner tunnel session and replaces the stack with
// the main screen.
#include <functional>
#include <optional>
#include <string>

#include "core/services/account/account_auth_result.h"
#include "platform/ui/form_field.h"
#include "platform/ui/screen.h"

namespace nelvo {

class AuthSocialSignInSection;

// True when the trimmed text contains "@".
bool isEmailLoginIdentifier(const std::string& text);

// The back action of the sign-in screen: pops when the navigator can; else
// opens the main screen through the entry gate around `context`; else
// replaces the stack with the main screen (privacy step first).
void authLaunchGoBack(Gtk::Widget& context);

// A line above the form that says why the sign-in screen opened.
enum class SignInNotice { none, sessionEnded };

// A new sign-in screen (managed, shown).
Gtk::Widget* makeUnifiedLoginScreen(SignInNotice notice = SignInNotice::none);

class UnifiedLoginScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "UnifiedLoginScreen";
  static constexpr const char* kEmailName = "UnifiedLoginScreenEmail";
  static constexpr const char* kPasswordName = "UnifiedLoginScreenPassword";
  static constexpr const char* kHintName = "UnifiedLoginScreenHint";
  static constexpr const char* kErrorName = "UnifiedLoginScreenError";
  static constexpr const char* kCollisionName = "UnifiedLoginScreenEmailInstead";
  static constexpr const char* kResendName = "UnifiedLoginScreenResend";
  static constexpr const char* kForgotName = "UnifiedLoginScreenForgot";
  static constexpr const char* kSignUpName = "UnifiedLoginScreenSignUp";
  static constexpr const char* kNoticeName = "UnifiedLoginScreenNotice";

  explicit UnifiedLoginScreen(SignInNotice notice = SignInNotice::none);
  ~UnifiedLoginScreen() override;

  // The e-mail rule of the form: none when `text` passes.
  static std::optional<std::string> emailProblem(const AppLocalizations& l, const std::string& text);

  bool busy() const { return busy_; }
  bool emailFlagged() const { return emailFlagged_; }
  bool errorBorder() const { return errorBorder_; }
  bool verificationNeeded() const { return verificationNeeded_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }

  // What the Google section reports (the host side of its handlers).
  void onSocialBusyChanged(bool busy);
  void onSocialErrorMessage(std::optional<std::string> message);
  void onSocialErrorCode(std::optional<std::string> code);

  void submit();
  // What an answer of the sign-in request does to the screen.
  void applyLoginResult(AccountAuthResult result);

  // Builds the sign-up page pushed as "auth_signup"; set by the composition
  // root.
  static std::function<Gtk::Widget*()>& signUpPageBuilder();

 private:
  // Alive and still on a route of its navigator (a popped page lingers
  // while it fades out).
  bool stillShown();
  void refresh();
  void onEdited();
  void onEmailFocusLost();
  void resend();
  void openForgotPassword();
  void openSignUp();
  void useEmailInstead();

  platform::Form form_;
  platform::FormTextField* email_ = nullptr;
  platform::FormTextField* password_ = nullptr;
  Gtk::Label* hint_ = nullptr;
  AuthSocialSignInSection* social_ = nullptr;
  Gtk::Box* introSlot_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  Gtk::Box* actionsSlot_ = nullptr;

  bool busy_ = false;
  // Shown until the user tries to sign in.
  SignInNotice notice_ = SignInNotice::none;
  std::optional<std::string> errorMessage_;
  // The refused answer behind the error message, read again in each language.
  std::optional<AccountAuthResult> refusal_;
  bool verificationNeeded_ = false;
  bool passwordCollision_ = false;
  bool emailFlagged_ = false;
  bool errorBorder_ = false;
  // Set while the screen writes a field itself, so the write clears nothing.
  bool writing_ = false;
  sigc::connection focusOut_;
};

}  // namespace nelvo
