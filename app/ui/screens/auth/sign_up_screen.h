#pragma once
// Registers a new account with name, e-mail, VPN username and password, in
// the page look. The VPN username is proposed from the name and checked with
// the service while the user types; a taken proposal gives way to the first
// available suggestion of the service, and the user may take the username
// over by hand (pencil or a suggestion chip). A successful registration
// opens the main screen; the e-mail still has to be verified.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/services/account/account_auth_result.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/form_field.h"
#include "platform/ui/screen.h"

namespace Gtk {
class FlowBox;
}

namespace nelvo {

class AuthSocialSignInSection;

// The username proposed for a full name: the first word, or the letters and
// digits of the whole name when that word is shorter than 3 characters, cut
// to 32 and never digits alone; none when nothing usable is left.
std::optional<std::string> deriveVpnUsernameFromName(const std::string& name);

// A new sign-up screen (managed, shown).
Gtk::Widget* makeSignUpScreen();

enum class VpnUsernameAvailability { unknown, available, notAvailable };

class SignUpScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "SignUpScreen";
  static constexpr const char* kFullNameName = "SignUpScreenName";
  static constexpr const char* kEmailName = "SignUpScreenEmail";
  static constexpr const char* kUsernameName = "SignUpScreenVpnUsername";
  static constexpr const char* kPasswordName = "SignUpScreenPassword";
  static constexpr const char* kConfirmName = "SignUpScreenConfirm";
  static constexpr const char* kErrorName = "SignUpScreenError";
  static constexpr const char* kPencilName = "SignUpScreenCustomize";
  static constexpr const char* kCheckingName = "SignUpScreenChecking";
  static constexpr const char* kAvailableName = "SignUpScreenAvailable";
  static constexpr const char* kTakenName = "SignUpScreenTaken";
  static constexpr const char* kSuggestionsName = "SignUpScreenSuggestions";
  // Each chip is named kChipName followed by its suggestion.
  static constexpr const char* kChipName = "SignUpScreenChip_";

  static constexpr platform::Millis kNameDebounce{300};
  static constexpr platform::Millis kUsernameDebounce{400};

  // Asks the service whether a username is free. The screen uses the
  // account service; the screenshots give answers of their own.
  using UsernameChecker = std::function<platform::Task<VpnUsernameCheckResult>(std::string)>;
  // Completes the owner's sign-in after a registration. The screen uses the
  // account services; the screenshots keep the registered form on screen.
  using SignInCompletion = std::function<platform::Task<void>()>;

  explicit SignUpScreen(UsernameChecker checker = nullptr, SignInCompletion completeSignIn = nullptr);
  ~SignUpScreen() override;

  // 3 to 32 ASCII letters, digits, "_" or "-" after trimming, not digits alone.
  static bool isWellFormedVpnUsername(const std::string& text);

  bool busy() const { return busy_; }
  bool checking() const { return checking_; }
  bool customUsername() const { return customUsername_; }
  VpnUsernameAvailability availability() const { return availability_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  std::optional<std::string> usernameMessage();
  const std::vector<std::string>& suggestions() const { return suggestions_; }
  int checkNumber() const { return checkNumber_; }

  // The username a Google sign-in from this screen sends: the trimmed
  // username while it is confirmed available, else none.
  std::optional<std::string> vpnUsernameForGoogle() const;
  // What the Google section reports (the host side of its handlers).
  void onSocialBusyChanged(bool busy);
  void onSocialErrorMessage(std::optional<std::string> message);

  // The pencil: the user takes the username over.
  void customizeUsername();
  // A suggestion chip: takes the username over with `suggestion` and checks it.
  void applySuggestion(const std::string& suggestion);
  // What the name timer does when it fires: proposes a username from the name.
  void proposeFromName();
  // Checks the username in the field; `done` runs once the check (with its
  // search among suggestions) has ended while the screen is shown.
  void checkAvailability(std::function<void()> done = nullptr);
  void submit();
  // What an answer of the registration does to the screen.
  void applyRegisterResult(RegisterResult result);

 private:
  bool stillShown();
  void refresh();
  void refreshUsernameField();
  void rebuildSuggestions();
  void writeUsername(const std::string& text);
  void resetCheckState();
  void onNameChanged();
  void onUsernameEdited();
  void applyCheck(int number, VpnUsernameCheckResult result, std::function<void()> done);
  void trySuggestions(int number, VpnUsernameCheckResult answer, std::size_t index, std::function<void()> done);
  void markTaken(const VpnUsernameCheckResult& answer);
  void finishSubmit();
  void applyUsernameFailure(std::optional<std::string> message, std::vector<std::string> suggestions);
  std::optional<std::string> usernameProblem(const std::string& text);

  UsernameChecker checker_;
  SignInCompletion completeSignIn_;
  platform::Form form_;
  platform::FormTextField* name_ = nullptr;
  platform::FormTextField* email_ = nullptr;
  platform::FormTextField* username_ = nullptr;
  platform::FormTextField* password_ = nullptr;
  platform::FormTextField* confirm_ = nullptr;
  AuthSocialSignInSection* social_ = nullptr;
  Gtk::Box* headerSlot_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  Gtk::Box* suggestionsSlot_ = nullptr;
  Gtk::Box* buttonSlot_ = nullptr;
  Gtk::Box* footerSlot_ = nullptr;

  bool busy_ = false;
  std::optional<std::string> errorMessage_;
  // The refused registration behind the error message, read again in each language.
  std::optional<RegisterResult> refusal_;
  // Why the username is not available: the service's text, or the
  // catalogue's own when the service gave none.
  bool hasUsernameMessage_ = false;
  std::optional<std::string> usernameMessage_;
  std::vector<std::string> suggestions_;
  VpnUsernameAvailability availability_ = VpnUsernameAvailability::unknown;
  bool checking_ = false;
  bool customUsername_ = false;
  bool writingUsername_ = false;
  int checkNumber_ = 0;
  platform::Timer nameTimer_;
  platform::Timer usernameTimer_;
  sigc::connection cursorMoved_;
};

}  // namespace nelvo
