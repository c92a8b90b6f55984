/*
 * Fetches the bootstrap answer, keeps the last good one in memory and tells listeners when a
 * refresh starts and when it ends. The refreshing flag guards against overlapping fetches, so it
 * must be reset on each way out of a refresh.
 */
#include "core/services/bootstrap/bootstrap_state_store.h"

#include <utility>

#include "core/utils/app_logger.h"

namespace nelvo {

BootstrapStateStore::BootstrapStateStore(std::shared_ptr<BootstrapApiService> api)
    : api_(api ? std::move(api) : std::make_shared<BootstrapApiService>(nullptr)) {}

// Before the first good answer, or without an update block in it, no update is forced.
bool BootstrapStateStore::mustForceUpdate() const { return result_ && result_->update && result_->update->isMandatory; }

bool BootstrapStateStore::isMaintenance() const { return result_ && result_->config.maintenance; }

void BootstrapStateStore::setResultForTesting(std::optional<NelvoBootstrapResult> result) {
  result_ = std::move(result);
  notifyListeners();
}

platform::Task<std::optional<NelvoBootstrapResult>> BootstrapStateStore::refreshOnColdStart() {
  if (refreshing_) return platform::ready(result_);
  return runRefresh(this, api_);
}

// The store is used again after the fetch resumes, so it must outlive the task; the service is
// held by the coroutine itself.
platform::Task<std::optional<NelvoBootstrapResult>> BootstrapStateStore::runRefresh(
    BootstrapStateStore* self, std::shared_ptr<BootstrapApiService> api) {
  self->refreshing_ = true;
  self->notifyListeners();
  std::optional<NelvoBootstrapResult> fetched;
  try {
    fetched = co_await api->fetchBootstrap();
  } catch (...) {
    // Without this reset an exception would leave the flag set and later refreshes would return at
    // once without fetching.
    self->refreshing_ = false;
    self->notifyListeners();
    throw;
  }
  if (!fetched) {
    AppLogger::warning("Bootstrap unreachable \xE2\x80\x94 continuing with cached/defaults", "bootstrap");
  } else {
    self->result_ = std::move(fetched);
    const bool mandatory = self->result_->update && self->result_->update->isMandatory;
    AppLogger::info(std::string("Bootstrap ok (maintenance=") + (self->result_->config.maintenance ? "true" : "false") +
                        ", mandatory=" + (mandatory ? "true" : "false") + ")",
                    "bootstrap");
  }
  self->refreshing_ = false;
  self->notifyListeners();
  co_return self->result_;
}

}  // namespace nelvo
