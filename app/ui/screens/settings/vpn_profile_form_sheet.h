#pragma once
// The sheets through which the VPN profile screens ask for input and show a
// one-time password: create, edit, set password, reset confirmation, the
// choice offered when a one-time view is no longer possible, and the
// credentials sheet with its copy button. They hold no service logic: each
// completes with a value and the calling screen acts on it. Tapping outside
// a sheet (or Escape) completes it with nothing, like Cancel.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/ui/form_field.h"
#include "platform/ui/screen.h"

namespace nelvo {

struct VpnProfileCreateDraft {
  std::string name;
  std::string username;
  std::optional<std::string> email;     // absent when left empty
  std::optional<std::string> password;  // absent when left empty
  bool operator==(const VpnProfileCreateDraft&) const = default;
};

struct VpnProfileEditDraft {
  std::string name;
  std::optional<std::string> username;  // absent when the username is locked
  bool operator==(const VpnProfileEditDraft&) const = default;
};

enum class VpnProfileRevealBlockedChoice { reset, setPassword };

platform::Task<std::optional<VpnProfileCreateDraft>> showVpnProfileCreateSheet(Gtk::Widget& context);
platform::Task<std::optional<VpnProfileEditDraft>> showVpnProfileEditSheet(Gtk::Widget& context, std::string name,
                                                                            std::string username, bool usernameLocked);
// The new password, trimmed.
platform::Task<std::optional<std::string>> showVpnProfileSetPasswordSheet(Gtk::Widget& context,
                                                                          std::string profileName);
// Yes, no (Cancel), or nothing (dismissed).
platform::Task<std::optional<bool>> showVpnProfileResetConfirmSheet(Gtk::Widget& context, std::string profileName);
platform::Task<std::optional<VpnProfileRevealBlockedChoice>> showVpnProfileRevealBlockedSheet(Gtk::Widget& context,
                                                                                             std::string message);
// Shows a revealed or echoed password once; completes when the sheet closes.
platform::Task<void> showVpnProfileCredentialsRevealSheet(Gtk::Widget& context, std::string profileName,
                                                          std::string password, std::string username);

// What Copy puts on the clipboard: both lines, even with an empty username.
std::string vpnCredentialsClipboardText(const std::string& username, const std::string& password);

// The names tests find the sheets' parts by.
namespace vpn_sheet {
inline constexpr const char* kCreateName = "vpn_profile_create_sheet";
inline constexpr const char* kEditName = "vpn_profile_edit_sheet";
inline constexpr const char* kSetPasswordName = "vpn_profile_set_password_sheet";
inline constexpr const char* kResetConfirmName = "vpn_profile_reset_confirm_sheet";
inline constexpr const char* kRevealBlockedName = "vpn_profile_reveal_blocked_sheet";
inline constexpr const char* kCredentialsName = "vpn_profile_credentials_sheet";
inline constexpr const char* kNameField = "vpn_sheet_name_field";
inline constexpr const char* kUsernameField = "vpn_sheet_username_field";
inline constexpr const char* kPasswordField = "vpn_sheet_password_field";
inline constexpr const char* kEmailField = "vpn_sheet_email_field";
inline constexpr const char* kFieldNote = "vpn_sheet_field_note";
inline constexpr const char* kAction = "vpn_sheet_action";
inline constexpr const char* kSecondAction = "vpn_sheet_second_action";
inline constexpr const char* kCancel = "vpn_sheet_cancel";
inline constexpr const char* kProfileName = "vpn_sheet_profile_name";
inline constexpr const char* kUsernameValue = "vpn_sheet_username_value";
inline constexpr const char* kPasswordValue = "vpn_sheet_password_value";
}  // namespace vpn_sheet

// The body every form sheet shares: fields checked together when the action
// is pressed or Enter is pressed in the last field.
class VpnProfileFormSheet : public platform::Screen {
 public:
  VpnProfileFormSheet(const std::string& name, Gtk::Widget& context);

 protected:
  struct FieldSetup {
    std::string name;
    std::string icon;
    std::string label;
    std::optional<std::string> note;
    std::string text;
    bool secret = false;
    bool quiet = false;
    bool locked = false;
    std::function<std::optional<std::string>(const std::string&)> rule;
  };
  platform::FormTextField* addField(Gtk::Box& column, FieldSetup setup);
  // The full-width action and the Cancel under it.
  void addActions(Gtk::Box& column, const std::string& label, const std::string& icon);
  // Opens the shell around `body`.
  void finish(const std::optional<std::string>& title, const std::optional<std::string>& subtitle, Gtk::Box* body);
  virtual void submit() = 0;
  bool validate() { return form_.validate(); }
  void close(std::any value);
  // The rules the sheets share.
  std::optional<std::string> required(const std::string& text);
  std::optional<std::string> minimumLength(const std::string& text, bool allowEmpty);

 private:
  platform::Form form_;
  std::vector<platform::FormTextField*> fields_;
};

}  // namespace nelvo
