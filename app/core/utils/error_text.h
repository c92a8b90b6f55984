#pragma once
// One-line text forms of a caught error for log and trace lines.
#include <exception>
#include <string>

namespace nelvo {

// The error's own message (what()); "unknown error" for non-standard throws.
std::string errorText(std::exception_ptr error);
// Like errorText, but an AppException gives its technical details (kind, code, message, origin).
std::string errorDetails(std::exception_ptr error);

}  // namespace nelvo
