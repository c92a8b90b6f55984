#pragma once
// Runs a settings update through the atomic state update service that the
// mixing class holds, as one settings-update operation.
#include "core/services/foundation/atomic_state_update_service.h"

namespace nelvo {

class AtomicStateOperationsMixin {
 public:
  virtual ~AtomicStateOperationsMixin() = default;

 protected:
  virtual AtomicStateUpdateService& atomicStateUpdateService() = 0;

  platform::Task<AtomicOperationResult> atomicOperation(AtomicStateUpdateService::Operation operation,
                                                        AtomicOperationConfig config = AtomicOperationConfig{}) {
    config.type = AtomicOperationType::settingsUpdate;
    return atomicStateUpdateService().executeAtomicOperation(std::move(config), std::move(operation));
  }
};

}  // namespace nelvo
