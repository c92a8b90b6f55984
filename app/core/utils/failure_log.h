#pragma once
// The log lines of steps whose failure is written down and swallowed (see
// platform::logged). The error part is the failure's text form (errorDetails).
#include <string>

#include "platform/async/attempt.h"

namespace nelvo {

// An error line `message` with the failure as its error part.
platform::FailureLog logFailure(std::string message, std::string category);
// An error line: `prefix` followed by the failure.
platform::FailureLog logFailureInline(std::string prefix, std::string category);
// A warning line: `prefix` followed by the failure.
platform::FailureLog warnFailureInline(std::string prefix, std::string category);

}  // namespace nelvo
