/*
 * Throws for a value made only of blanks or empty, passing it on untrimmed; one other character is
 * enough.
 */
#include "core/error_handling/error_utils.h"

#include "core/exceptions/app_exception.h"

namespace nelvo {

void ErrorUtils::validateNotEmpty(const std::string& value, const std::string& fieldName) {
  if (value.find_first_not_of(" \t\n\r\f\v") != std::string::npos) return;
  throw ValidationException("Field cannot be empty", fieldName, value, AppErrorInfo("EMPTY_VALUE"));
}

}  // namespace nelvo
