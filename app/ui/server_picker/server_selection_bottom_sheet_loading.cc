// The sheet's list: hydration from the cache when it opens empty, the
// list updates that reach it, pull to refresh and the notice of a refresh
// that failed at once.
#include "ui/server_picker/server_selection_bottom_sheet.h"

#include "app_services.h"
#include "core/error_handling/error_catalog.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "l10n/app_localizations.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "ui/server_picker/server_picker_tile.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

// Hydration is for a sheet that is open with no rows; one that already has rows gets its changes
// through listUpdatedTask instead.
void ServerSelectionBottomSheet::_hydrateServersIfNeeded() {
  if (!isOpen() || !currentServerList_.empty()) return;
  platform::spawn(hydrateTask(this, alive_.token()));
}

// Tries three sources in turn: the rows the sheet was opened with, the cached list, then an
// awaited load. The first two finish without touching the loading flag. The task is static and
// takes the token because the sheet may be destroyed during the wait, so self must not be used
// after it until the token has been checked.
platform::Task<void> ServerSelectionBottomSheet::hydrateTask(ServerSelectionBottomSheet* self,
                                                             platform::AliveToken alive) {
  if (!self->inputs_.servers.empty()) {
    self->_updateServerList(self->inputs_.servers);
    co_return;
  }
  // Records whether this task raised the loading flag. If another load had raised it already, that
  // load also ends it, and this task leaves it alone.
  bool setHere = false;
  try {
    VpnServerRows cached = AppServices::current().serverListCache().cachedServerList();
    if (!cached.empty()) {
      self->_updateServerList(cached);
      co_return;
    }
    const bool wasLoading = self->_isLoadingServersNow();
    if (!wasLoading) {
      self->_setLoading(true);
      setHere = true;
    }
    auto task = AppServices::current().serverListCache().getServerList(false);
    VpnServerRows rows = co_await std::move(task);
    // The order of the tests matters: the token comes first, as isOpen() already reads the sheet.
    // An empty result is dropped and does not replace the rows.
    if (!alive.expired() && self->isOpen() && !rows.empty()) self->_updateServerList(rows);
  } catch (...) {
    // The sheet keeps the rows it shows and its loading flag ends below; the user can retry.
  }
  // Reached after a success and after a caught failure alike, so the flag cannot stay on because
  // the load threw. A closed sheet that still exists gets its flag lowered too.
  if (setHere && !alive.expired()) self->_setLoading(false);
}

// Fetches the list again for a sheet that may already show rows, so it leaves the loading flag
// alone.
platform::Task<void> ServerSelectionBottomSheet::listUpdatedTask(ServerSelectionBottomSheet* self,
                                                                 platform::AliveToken alive) {
  try {
    auto task = AppServices::current().serverListCache().getServerList(false);
    VpnServerRows rows = co_await std::move(task);
    if (!alive.expired() && self->isOpen() && !rows.empty()) self->_updateServerList(rows);
  } catch (...) {
    // The sheet keeps the rows it shows; the next list update redraws them.
  }
}

namespace {
// The empty body's retry: the refresh's own failures end in its loading flag.
platform::Task<void> runSheetRetry(std::function<platform::Task<void>(SheetReplaceList, SheetSetLoading)> action,
                                   SheetReplaceList replace, SheetSetLoading setLoading) {
  try {
    // The call itself is inside the try, so an action that throws before returning a task is
    // caught as well. The action is a by-value parameter and so lives in the coroutine's frame
    // until the task ends.
    auto task = action(std::move(replace), std::move(setLoading));
    co_await std::move(task);
  } catch (...) {
    // The refresh reports its own failure by ending the loading flag; the retry stays offered.
  }
}

// Shared by refreshTask and runRefresh to tell a failure during the start from a later one. It is
// held by shared_ptr because either task may end before the other.
struct RefreshStart {
  bool starting = true;
  bool failedAtOnce = false;
};

platform::Task<void> runRefresh(std::function<platform::Task<void>(SheetReplaceList, SheetSetLoading)> action,
                                SheetReplaceList replace, SheetSetLoading setLoading,
                                std::shared_ptr<RefreshStart> start) {
  try {
    auto task = action(std::move(replace), std::move(setLoading));
    co_await std::move(task);
  } catch (...) {
    // A failure that comes later is the presenter's to report: it has
    // cleared the loading flag itself.
    if (start->starting) start->failedAtOnce = true;
  }
}
}  // namespace

void ServerSelectionBottomSheet::retry() {
  _setLoading(true);
  if (!inputs_.onRefresh) return;
  // The action reaches the sheet through these two callbacks, both tied to the alive token because
  // a refresh can outlast the sheet.
  SheetReplaceList replace = platform::guard(alive_.token(), [this](VpnServerRows rows) { _updateServerList(rows); });
  SheetSetLoading setLoading = platform::guard(alive_.token(), [this](bool on) { _setLoading(on); });
  platform::spawn(runSheetRetry(inputs_.onRefresh, std::move(replace), std::move(setLoading)));
}

platform::Task<void> ServerSelectionBottomSheet::_handlePullToRefresh() { return refreshTask(this, alive_.token()); }

// Starts the refresh as a task of its own and waits a fixed time, not for its end. A slower
// refresh goes on after this task has returned and can still deliver its rows through the replace
// callback.
platform::Task<void> ServerSelectionBottomSheet::refreshTask(ServerSelectionBottomSheet* self,
                                                             platform::AliveToken alive) {
  if (alive.expired() || !self->isOpen()) co_return;
  // With a server load already running, the pull ends here: no second refresh starts and the
  // loading flag keeps its value.
  if (self->inputs_.lockService && self->inputs_.lockService->isOperationActive("load_servers")) co_return;
  self->_setLoading(true);
  auto start = std::make_shared<RefreshStart>();
  if (self->inputs_.onRefresh) {
    SheetReplaceList replace = platform::guard(alive, [self](VpnServerRows rows) { self->_updateServerList(rows); });
    SheetSetLoading setLoading = platform::guard(alive, [self](bool on) { self->_setLoading(on); });
    platform::spawn(runRefresh(self->inputs_.onRefresh, std::move(replace), std::move(setLoading), start));
  } else {
    // Without a refresh action the pull counts as failed at once, so the user gets the notice and
    // no wait.
    start->failedAtOnce = true;
  }
  // Has to stand after the spawn and before the first wait: from here on an exception in
  // runRefresh no longer sets failedAtOnce.
  start->starting = false;
  if (start->failedAtOnce) {
    // The action has already run code of its own, so the token is checked again before self is
    // used. The flag is lowered even on a closed sheet, while the notice needs an open one.
    if (alive.expired()) co_return;
    self->_setLoading(false);
    if (self->isOpen()) self->showRefreshFailure();
    co_return;
  }
  co_await platform::delay(kRefreshWait);
  if (alive.expired() || !self->isOpen()) co_return;
  // The refresh may have ended the flag during the wait; it is lowered here only if it is still
  // on.
  if (self->isCurrentlyLoading_) self->_setLoading(false);
}

void ServerSelectionBottomSheet::showRefreshFailure() {
  auto* overlay = platform::Overlay::maybeOf(*this);
  if (!overlay) return;
  const std::string text = ErrorCatalog::withGenericCode(texts().failedToRefreshServers(), kRefreshErrorCode);
  auto* content = pickerHBox(10);
  content->set_name(kRefreshFailedName);
  content->pack_start(*Gtk::manage(new KitIcon("error", platform::kWhite, 20)), Gtk::PACK_SHRINK);
  auto* label = pickerLabel(text, 13.5, 600, platform::kWhite, false);
  label->set_line_wrap(true);
  label->set_single_line_mode(false);
  // GTK applies this line limit only when the label both wraps and ellipsizes, so the three
  // settings belong together.
  label->set_lines(2);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_xalign(0);
  // Keeps the label's natural width small, so a long text does not widen the notice; the expanding
  // pack gives it the width that is left.
  label->set_max_width_chars(1);
  content->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  content->show_all();
  platform::SnackBarOptions options;
  options.message = text;
  options.kind = platform::SnackBarKind::kError;
  options.background = Tokens::kDestructiveRed;
  options.content = content;
  overlay->showSnackBar(std::move(options));
}

}  // namespace nelvo
