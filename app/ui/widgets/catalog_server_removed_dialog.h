#pragma once
// The friendly notice that a server stopped answering and was taken off the
// list for this run. The binder fills the catalogue feedback's removed-notice
// slot once and presents one notice at a time, 200 ms after the report,
// keeping the shared modal-prompt count and the pending flag in step.
#include <optional>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {
class AppLocalizations;
}

namespace nelvo {

class CatalogServerRemovedDialog : public platform::Screen {
 public:
  static constexpr const char* kName = "catalog_server_removed_dialog";
  static constexpr const char* kMascotName = "catalog_server_removed_mascot";
  static constexpr const char* kTitleName = "catalog_server_removed_title";
  static constexpr const char* kBodyName = "catalog_server_removed_body";
  static constexpr const char* kThanksName = "catalog_server_removed_thanks";
  static constexpr const char* kGotItName = "catalog_server_removed_got_it";
  static constexpr const char* kMascotAsset = "assets/onboarding/mascot/sleepy.png";
  static constexpr int kMascotSize = 112;
  // Labels longer than this are cut with an ellipsis in the title.
  static constexpr int kMaxLabelChars = 48;

  // The title: the named form with the trimmed label (cut with an ellipsis
  // past kMaxLabelChars, isolated for the text direction), else the generic one.
  static std::string titleFor(const std::optional<std::string>& serverLabel, const AppLocalizations& l10n);

  CatalogServerRemovedDialog(Gtk::Widget& context, const std::optional<std::string>& serverLabel);
};

// Shows the notice above the root navigator; completes when it has closed,
// or at once when there is no root navigator context.
platform::Task<void> showCatalogServerRemovedDialog(std::optional<std::string> serverLabel);

class CatalogServerRemovedUiBinder {
 public:
  static constexpr platform::Millis kPresentDelay{200};
  // The first call fills the removed-notice slot; later calls do nothing.
  static void bind();
  static bool isBound();
  static bool isShowing();
  static void resetForTesting();

 private:
  friend class CatalogServerRemovedUiBinderTestAccess;
  static platform::Task<void> _present(std::optional<std::string> serverLabel);
};

}  // namespace nelvo
