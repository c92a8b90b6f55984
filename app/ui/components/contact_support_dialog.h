#pragma once
// The dialog that offers the ways to reach support. Signed in: "OK",
// "Support" (the in-app tickets) and "Visit website support"; signed out:
// "OK" and "Get help" (the web site's contact page).
#include <memory>
#include <optional>
#include <string>

#include "platform/async/task.h"
#include "platform/plugins/url_launcher.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class ContactSupportDialog {
 public:
  // Widget names of the actions, for the screens' tests.
  static constexpr const char* kOkName = "contact_support_ok";
  static constexpr const char* kSupportName = "contact_support_tickets";
  static constexpr const char* kWebsiteName = "contact_support_website";

  // The browser opener; the URL launcher plugin when not set.
  static void setUrlLauncher(std::shared_ptr<platform::UrlLauncher> launcher);

  // Shows the dialog above `context` and completes when it is closed.
  static platform::Task<void> show(Gtk::Widget& context, std::optional<std::string> message = std::nullopt);
};

}  // namespace nelvo
