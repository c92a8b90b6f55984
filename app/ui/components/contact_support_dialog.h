#pragma once
// The dialog that offers the ways to reach support. Signed in: "OK",
// "Support" (the in-app tickets) and "Visit website support"; signed out:
// "OK" and "Get help" (the web site's contact page).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/task.h"
#include "platform/plugins/url_launcher.h"
#include "platform/ui/screen.h"

namespace nelvo {

class ContactSupportDialog : public platform::Screen {
 public:
  // Widget names, for the screens' tests.
  static constexpr const char* kName = "contact_support_dialog";
  static constexpr const char* kTitleName = "contact_support_title";
  static constexpr const char* kMessageName = "contact_support_message";
  static constexpr const char* kOkName = "contact_support_ok";
  static constexpr const char* kSupportName = "contact_support_tickets";
  static constexpr const char* kWebsiteName = "contact_support_website";

  struct Dependencies {
    // The browser opener.
    std::function<std::shared_ptr<platform::UrlLauncher>()> urlLauncher;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  // Shows the dialog above `context` and completes when it is closed.
  static platform::Task<void> show(Gtk::Widget& context, std::optional<std::string> message = std::nullopt);

  // The dialog's body for `context` (shown by show(); built alone for screenshots).
  ContactSupportDialog(Gtk::Widget& context, std::optional<std::string> message, bool signedIn);

 private:
  void close();
  void openTickets();
  void openWebsite();

  std::optional<std::string> message_;
};

}  // namespace nelvo
