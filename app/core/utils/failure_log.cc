/*
 * Builds callbacks that turn a caught exception into one log line when they run. Each callback
 * owns its texts, so it can outlive the call that made it.
 */
#include "core/utils/failure_log.h"

#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"

namespace nelvo {

platform::FailureLog logFailure(std::string message, std::string category) {
  return [message = std::move(message), category = std::move(category)](std::exception_ptr error) {
    // The failure travels as a separate argument, so the message text stays constant.
    AppLogger::error(message, category, errorDetails(error));
  };
}

platform::FailureLog logFailureInline(std::string prefix, std::string category) {
  return [prefix = std::move(prefix), category = std::move(category)](std::exception_ptr error) {
    AppLogger::error(prefix + errorDetails(error), category);
  };
}

platform::FailureLog warnFailureInline(std::string prefix, std::string category) {
  return [prefix = std::move(prefix), category = std::move(category)](std::exception_ptr error) {
    AppLogger::warning(prefix + errorDetails(error), category);
  };
}

}  // namespace nelvo
