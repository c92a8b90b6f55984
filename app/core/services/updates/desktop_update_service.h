#pragma once
// Decides when the desktop update check runs, whether its answer is new to
// the user, and how it is presented: an optional update opens the update
// dialog (through the presentation host the root view provides), a
// mandatory one becomes `mandatoryUpdate`, which the block coordinator turns
// into a gate over the whole window. Opens a release's download page.
//
// A mandatory update is state: it is published at once, also before any
// window exists (the gate fills empty texts from its own catalogue). Only the
// optional dialog waits for a UI context, 8 x 400 ms at most.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/models/update_info.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class AppLocalizations;
class DesktopUpdateApi;

namespace platform {
class Preferences;
class UrlLauncher;
}  // namespace platform

// The download page could not be handed to the browser.
class DesktopUpdateError : public std::runtime_error {
 public:
  explicit DesktopUpdateError(const std::string& what) : std::runtime_error(what) {}
};

// What the update dialog is given.
struct UpdateDialogRequest {
  UpdateInfo update;
  std::string primaryLabel;
  // Opens the download page; fails with DesktopUpdateError.
  std::function<platform::Task<void>()> download;
  // Records the snooze for this version.
  std::function<platform::Task<void>()> later;
  // The modal barrier: black at this opacity.
  double barrierOpacity = 0.62;
};

// The UI context the service presents in: the root view once it exists.
class UpdatePresentationHost {
 public:
  virtual ~UpdatePresentationHost() = default;
  // The catalogue of the current screen; null while there is none.
  virtual const AppLocalizations* catalogue() const = 0;
  // Shows the dialog modally; ends when it has closed by any means. The
  // dialog closes itself after a successful download or "later"; a barrier
  // click closes it without either.
  virtual platform::Task<void> showUpdateDialog(UpdateDialogRequest request) = 0;
};

class DesktopUpdateService : public platform::ChangeNotifier {
 public:
  static constexpr const char* kLastCheckKey = "desktop_update_last_check_ms";
  static constexpr const char* kDismissedUntilKey = "desktop_update_dismissed_until_ms";
  static constexpr const char* kDismissedVersionKey = "desktop_update_dismissed_version";
  static constexpr std::int64_t kThrottleMs = 6LL * 60 * 60 * 1000;
  static constexpr std::int64_t kSnoozeMs = 86'400'000;
  static constexpr int kContextAttempts = 8;
  static constexpr std::int64_t kContextAttemptMs = 400;

  struct Dependencies {
    std::shared_ptr<DesktopUpdateApi> api;
    platform::Preferences* preferences = nullptr;
    std::shared_ptr<platform::UrlLauncher> urlLauncher;
    // The presentation host now; null while none exists.
    std::function<UpdatePresentationHost*()> host;
    // The plain application version (no build number).
    std::function<std::string()> appVersion;
  };

  explicit DesktopUpdateService(Dependencies dependencies);
  ~DesktopUpdateService() override;

  // The root view attaches itself once it exists (null detaches); it wins
  // over the host function of the dependencies.
  void setPresentationHost(UpdatePresentationHost* host) { attachedHost_ = host; }

  // Once per process; ends after the check (and an optional dialog) ended.
  platform::Task<void> checkForUpdateOnColdStart();
  platform::Task<void> checkForUpdate(bool coldStart = false);
  // Hands the release's https download page to the browser.
  platform::Task<void> openDownloadUrl(UpdateInfo update);

  const std::optional<UpdateInfo>& mandatoryUpdate() const { return mandatoryUpdate_; }
  bool coldStartDone() const { return coldStartDone_; }
  bool isChecking() const { return checking_; }
  bool isDialogOpen() const { return dialogOpen_; }
  const std::optional<UpdateInfo>& pendingUpdate() const { return pendingUpdate_; }

  // Empty title and description from `catalogue` (left empty without one);
  // an empty download address becomes the download page.
  static UpdateInfo resolveForDisplay(UpdateInfo update, const AppLocalizations* catalogue);

 private:
  bool _shouldRunCheck() const;
  bool _isDismissedForVersion(const std::string& version) const;
  platform::Task<void> _recordDismissed(std::string version);
  platform::Task<void> _presentUpdate(UpdateInfo update);
  platform::Task<void> _retryPendingDialog(std::weak_ptr<bool> alive);
  platform::Task<void> _showUpdateDialog(UpdateInfo update, const AppLocalizations* catalogue);
  void _setMandatoryUpdate(UpdateInfo update);
  void _clearMandatoryUpdate();
  std::int64_t nowMs() const;
  UpdatePresentationHost* currentHost() const;

  Dependencies deps_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool checking_ = false;
  bool dialogOpen_ = false;
  bool coldStartRunning_ = false;
  bool coldStartDone_ = false;
  std::optional<UpdateInfo> pendingUpdate_;
  std::optional<UpdateInfo> mandatoryUpdate_;
  UpdatePresentationHost* attachedHost_ = nullptr;
};

}  // namespace nelvo
