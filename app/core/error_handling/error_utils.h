#pragma once
#include <string>

namespace nelvo {

class ErrorUtils {
 public:
  // Throws ValidationException ("Field cannot be empty", code "EMPTY_VALUE")
  // when `value` is empty after trimming white space at both ends.
  static void validateNotEmpty(const std::string& value, const std::string& fieldName);
};

}  // namespace nelvo
