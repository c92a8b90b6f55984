/*
 * Rethrows the stored exception to learn its type; the pointer must not be null.
 */
#include "core/utils/error_text.h"

#include "core/exceptions/app_exception.h"

namespace nelvo {

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string errorDetails(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppException& e) {
    return e.technicalDetails();
  } catch (...) {
    // Inside this handler current_exception() is the error just rethrown, so errorText sorts it
    // further.
    return errorText(std::current_exception());
  }
}

}  // namespace nelvo
