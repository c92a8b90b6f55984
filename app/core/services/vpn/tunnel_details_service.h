#pragma once
// Details of the running tunnel for the status screen. This platform reports
// none: the answer is always empty.
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/async/task.h"

namespace nelvo {

class TunnelDetailsService {
 public:
  platform::Task<std::optional<nlohmann::json>> getTunnelDetails() { co_return std::nullopt; }
};

}  // namespace nelvo
