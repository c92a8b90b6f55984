/*
 * Runs the update check behind a throttle and routes its answer. checkForUpdate() hands a newer
 * version to _presentUpdate(), which publishes a mandatory update to the listeners, opens a dialog
 * for an optional one, or parks that in pendingUpdate_ for a retry task while no catalogue exists.
 * The checking_ and dialogOpen_ flags keep checks and dialogs from overlapping. Coroutines that
 * use members after an await first test a weak reference to alive_, since the service may be
 * destroyed meanwhile.
 */
#include "core/services/updates/desktop_update_service.h"

#include <exception>
#include <utility>

#include "l10n/app_localizations.h"
#include "core/services/updates/desktop_update_api.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/plugins/url_launcher.h"

namespace nelvo {

using platform::Task;

namespace {

constexpr const char* kUpdateServiceLogCategory = "app_update";

}  // namespace

DesktopUpdateService::DesktopUpdateService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// The flag turns false before the members go, so a resumed coroutine finds either a false value or
// an expired reference.
DesktopUpdateService::~DesktopUpdateService() { *alive_ = false; }

UpdatePresentationHost* DesktopUpdateService::currentHost() const {
  if (attachedHost_) return attachedHost_;
  return deps_.host ? deps_.host() : nullptr;
}

std::int64_t DesktopUpdateService::nowMs() const { return platform::Clock::current().wallNowMs(); }

Task<void> DesktopUpdateService::checkForUpdateOnColdStart() {
  // coldStartRunning_ turns away a second caller while the first still awaits; coldStartDone_ does
  // so afterwards, also when the run failed.
  if (coldStartDone_ || coldStartRunning_) co_return;
  coldStartRunning_ = true;
  std::weak_ptr<bool> alive = alive_;
  std::exception_ptr failure;
  try {
    co_await checkForUpdate(true);
    if (alive.expired()) co_return;
    // Stamped once the check and its dialog have ended, so the throttle for later checks counts
    // from that moment.
    deps_.preferences->setInt(kLastCheckKey, nowMs());
  } catch (...) {
    // Held back so that both flags are settled before the caller sees the failure.
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  coldStartRunning_ = false;
  coldStartDone_ = true;
  if (failure) std::rethrow_exception(failure);
}

Task<void> DesktopUpdateService::checkForUpdate(bool coldStart) {
  if (checking_ || dialogOpen_) co_return;
  if (!coldStart && !_shouldRunCheck()) co_return;
  checking_ = true;
  std::weak_ptr<bool> alive = alive_;
  // A regular check is stamped before its request, so a failed one uses up the throttle period
  // too.
  if (!coldStart) deps_.preferences->setInt(kLastCheckKey, nowMs());
  try {
    const std::string version = deps_.appVersion();
    // The request may outlive this service (a test ends mid-check): the
    // client stays alive until its call ends.
    std::shared_ptr<DesktopUpdateApi> api = deps_.api;
    std::optional<UpdateCheckResponse> answer = co_await api->fetchUpdateCheck(version);
    if (alive.expired()) co_return;
    if (!answer || !answer->updateAvailable) {
      _clearMandatoryUpdate();
    } else if (!answer->latestVersion.empty() && UpdateInfo::_compareVersions(answer->latestVersion, version) <= 0) {
      // The service's claim is also held against the version order: a latest version equal to or
      // older than the running one is no update. An empty latestVersion skips that comparison.
      _clearMandatoryUpdate();
    } else {
      UpdateInfo update = answer->toUpdateInfo();
      if (update.downloadUrl.empty()) update.downloadUrl = DesktopUpdateApi::downloadPageUrl();
      // A snooze silences only an optional update of the dismissed version, and a cold start
      // ignores it.
      const bool snoozed = !update.isMandatory && !coldStart && _isDismissedForVersion(update.version);
      if (!snoozed) co_await _presentUpdate(std::move(update));
    }
  } catch (const std::exception& e) {
    if (!alive.expired())
      AppLogger::info(std::string("Desktop update check skipped: ") + e.what(), kUpdateServiceLogCategory);
  }
  // _presentUpdate() returns only after an opened dialog has closed, so checking_ stays set for as
  // long as the dialog is up.
  if (!alive.expired()) checking_ = false;
}

// Without a stored time the check runs. Otherwise six hours, 21,600,000 ms, must have passed: a
// check stamped at 1,000,000 allows the next one from 22,600,000 on.
bool DesktopUpdateService::_shouldRunCheck() const {
  const std::optional<std::int64_t> last = deps_.preferences->getInt(kLastCheckKey);
  if (!last) return true;
  const std::int64_t now = nowMs();
  // A stored time in the future counts as "just checked".
  return *last <= now && now - *last >= kThrottleMs;
}

bool DesktopUpdateService::_isDismissedForVersion(const std::string& version) const {
  const auto until = deps_.preferences->getInt(kDismissedUntilKey);
  const auto dismissed = deps_.preferences->getString(kDismissedVersionKey);
  // The version must match exactly, so dismissing 1.4.0 does not silence 1.4.1.
  return until && dismissed && *dismissed == version && nowMs() < *until;
}

Task<void> DesktopUpdateService::_recordDismissed(std::string version) {
  // A failed write only means the dialog comes back at the next check.
  deps_.preferences->setInt(kDismissedUntilKey, nowMs() + kSnoozeMs);
  // The time stored above is the end of the snooze, 24 hours from now, and means something only
  // together with this version.
  deps_.preferences->setString(kDismissedVersionKey, version);
  co_return;
}

UpdateInfo DesktopUpdateService::resolveForDisplay(UpdateInfo update, const AppLocalizations* catalogue) {
  if (catalogue && update.title.empty()) update.title = catalogue->updateAvailable();
  if (catalogue && update.description.empty()) update.description = catalogue->desktopUpdateDescription();
  if (update.downloadUrl.empty()) update.downloadUrl = DesktopUpdateApi::downloadPageUrl();
  return update;
}

Task<void> DesktopUpdateService::_presentUpdate(UpdateInfo update) {
  UpdatePresentationHost* host = currentHost();
  const AppLocalizations* catalogue = host ? host->catalogue() : nullptr;
  if (update.isMandatory) {
    _setMandatoryUpdate(resolveForDisplay(std::move(update), catalogue));
    co_return;
  }
  if (!catalogue) {
    // A newer optional update replaces the one parked before. Each such call starts its own retry
    // task, and the first to find a catalogue takes the update.
    pendingUpdate_ = std::move(update);
    platform::spawn(_retryPendingDialog(alive_));
    co_return;
  }
  co_await _showUpdateDialog(resolveForDisplay(std::move(update), catalogue), catalogue);
}

Task<void> DesktopUpdateService::_retryPendingDialog(std::weak_ptr<bool> alive) {
  // Waits before each look, so the last one comes about 3200 ms after the start. If that fails
  // too, the task ends and pendingUpdate_ keeps its value.
  for (int attempt = 0; attempt < kContextAttempts; ++attempt) {
    co_await platform::delay(platform::Millis(kContextAttemptMs));
    if (alive.expired() || !*alive.lock()) co_return;
    if (!pendingUpdate_ || dialogOpen_) co_return;
    UpdatePresentationHost* host = currentHost();
    if (host && host->catalogue()) {
      UpdateInfo update = std::move(*pendingUpdate_);
      // Emptied before presenting, because _presentUpdate() may fill the slot again.
      pendingUpdate_.reset();
      co_await _presentUpdate(std::move(update));
      co_return;
    }
  }
}

Task<void> DesktopUpdateService::_showUpdateDialog(UpdateInfo update, const AppLocalizations* catalogue) {
  if (dialogOpen_ || update.isMandatory) co_return;
  UpdatePresentationHost* host = currentHost();
  if (!host) co_return;
  dialogOpen_ = true;
  std::weak_ptr<bool> alive = alive_;
  UpdateDialogRequest request;
  request.primaryLabel = catalogue->downloadUpdate();
  request.download = [this, update]() { return openDownloadUrl(update); };
  request.later = [this, version = update.version]() { return _recordDismissed(version); };
  // Both callbacks above copy from update, so the move has to come after them.
  request.update = std::move(update);
  std::exception_ptr failure;
  try {
    co_await host->showUpdateDialog(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  // Reset after an exception as well; otherwise later checks and dialogs would be turned away.
  if (!alive.expired()) dialogOpen_ = false;
  if (failure) std::rethrow_exception(failure);
}

Task<void> DesktopUpdateService::openDownloadUrl(UpdateInfo update) {
  const std::string url = update.downloadUrl.empty() ? DesktopUpdateApi::downloadPageUrl() : update.downloadUrl;
  // Only an https page with a host goes to the desktop's handler: an address
  // from the service must not open local files, shares or other programs.
  if (!DesktopUpdateApi::isSafeDownloadUrl(url)) throw DesktopUpdateError("Invalid download URL: " + url);
  // The local copy keeps the launcher alive across both awaits, and no member is used after them.
  std::shared_ptr<platform::UrlLauncher> launcher = deps_.urlLauncher;
  bool canOpen = false;
  if (launcher) canOpen = co_await launcher->canLaunch(url);
  if (!canOpen) throw DesktopUpdateError("Could not open download URL");
  const bool opened = co_await launcher->launch(url);
  if (!opened) throw DesktopUpdateError("Could not open download URL");
}

void DesktopUpdateService::_setMandatoryUpdate(UpdateInfo update) {
  mandatoryUpdate_ = std::move(update);
  notifyListeners();
}

void DesktopUpdateService::_clearMandatoryUpdate() {
  // Listeners hear only of a real change; repeated checks without an update stay silent.
  if (!mandatoryUpdate_) return;
  mandatoryUpdate_.reset();
  notifyListeners();
}

}  // namespace nelvo
