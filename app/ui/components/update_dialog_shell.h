#pragma once
// The card the update dialog and the desktop mandatory gate share: header
// icon, title, version pill, subtitle, impact box, mandatory note, changelog
// and the buttons, in that order.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/screen.h"

namespace Gtk {
class Spinner;
}

namespace nelvo {

// The phase of the update card; this system always shows `prompt`.
enum class UpdateFlowPhase { prompt };

struct UpdateDialogShellParams {
  std::string title;
  std::string subtitle;
  std::optional<std::string> versionLabel;
  std::optional<std::string> mandatoryNote;
  bool showImpact = true;
  std::string impactHeading;
  std::string impactVpnLine;
  std::string impactRestartLine;
  std::vector<std::string> changelog;
  std::string changelogHeading;
  std::string primaryLabel;
  bool showSecondary = false;
  bool showPrimary = true;
  std::function<void()> secondaryAction;
  std::function<void()> primaryAction;
  bool busy = false;
  UpdateFlowPhase phase = UpdateFlowPhase::prompt;
  bool fullWindow = false;
};

class UpdateDialogShell : public platform::Screen {
 public:
  static constexpr const char* kName = "UpdateDialogShell";
  static constexpr const char* kHeaderIconName = "_HeaderIcon";
  static constexpr const char* kTitleName = "update_title";
  static constexpr const char* kVersionName = "_VersionPill";
  static constexpr const char* kSubtitleName = "update_subtitle";
  static constexpr const char* kImpactName = "_UpdateImpactCallout";
  static constexpr const char* kMandatoryNoteName = "_MandatoryNote";
  static constexpr const char* kChangelogHeadingName = "update_changelog_heading";
  static constexpr const char* kChangelogLineName = "update_changelog_line";
  static constexpr const char* kPrimaryName = "_PrimaryButton";
  static constexpr const char* kSecondaryName = "update_later";

  UpdateDialogShell(Gtk::Widget& context, UpdateDialogShellParams params);

  void setBusy(bool busy);
  bool busy() const { return params_.busy; }
  void setSubtitle(const std::string& text);
  // Shows `notice` (managed) below the subtitle, in place of the one shown
  // before; none removes it.
  void setNotice(Gtk::Widget* notice);
  Gtk::Widget* notice() const { return notice_; }
  Gtk::Button* primaryControl() const { return primary_; }
  Gtk::Button* secondaryControl() const { return secondary_; }

 private:
  Gtk::Widget* impactLine(const std::string& icon, const std::string& text, const std::string& name);
  UpdateDialogShellParams params_;
  Gtk::Label* subtitle_ = nullptr;
  Gtk::Button* primary_ = nullptr;
  Gtk::Label* primaryLabel_ = nullptr;
  Gtk::Spinner* spinner_ = nullptr;
  Gtk::Button* secondary_ = nullptr;
  Gtk::Box* noticeSlot_ = nullptr;
  Gtk::Widget* notice_ = nullptr;
};

}  // namespace nelvo
