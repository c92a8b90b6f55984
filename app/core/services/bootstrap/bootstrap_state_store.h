#pragma once
// The process-wide, in-memory copy of the last bootstrap answer. Nothing is
// persisted: every cold start begins without it.
#include <memory>
#include <optional>

#include "core/services/bootstrap/bootstrap_api_service.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class BootstrapStateStore : public platform::ChangeNotifier {
 public:

  // One refresh at a time: a call during a refresh returns the current
  // (possibly empty) result at once. A failed fetch keeps the last result.
  platform::Task<std::optional<NelvoBootstrapResult>> refreshOnColdStart();

  const std::optional<NelvoBootstrapResult>& result() const { return result_; }
  bool isRefreshing() const { return refreshing_; }
  bool mustForceUpdate() const;
  bool isMaintenance() const;

  // Tests: pretend the service gave this answer (listeners are notified).
  void setResultForTesting(std::optional<NelvoBootstrapResult> result);

 private:
  explicit BootstrapStateStore(std::shared_ptr<BootstrapApiService> api);
  friend struct std::default_delete<BootstrapStateStore>;
  friend class AppServices;

  static platform::Task<std::optional<NelvoBootstrapResult>> runRefresh(BootstrapStateStore* self,
                                                                         std::shared_ptr<BootstrapApiService> api);

  std::shared_ptr<BootstrapApiService> api_;
  std::optional<NelvoBootstrapResult> result_;
  bool refreshing_ = false;
};

}  // namespace nelvo
