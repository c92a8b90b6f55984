/*
 * Turns exceptions into text for the log. The constructor stores the text of the original error
 * through describeError, baseTechnicalDetails builds the common part, and some kinds append their
 * own fields to it. Because an original AppException is described in full, a chain of conversions
 * ends up in one line.
 */
#include "core/exceptions/app_exception.h"

#include "core/exceptions/vpn_exception.h"
#include "core/utils/app_logger.h"

namespace nelvo {

// Rethrowing is how the type behind an exception_ptr is found. Handlers are tried from top to
// bottom, so AppException must stay above std::exception, its base, or its kind and code would be
// lost.
std::string describeError(const std::exception_ptr& error) {
  if (!error) return "null";
  try {
    std::rethrow_exception(error);
  } catch (const VpnException& e) {
    // A plain error: its message, as for any other foreign error.
    return e.message();
  } catch (const AppException& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "null";
  } catch (...) {
    return "Unknown error";
  }
}

AppException::AppException(std::string message, std::optional<std::string> code, std::exception_ptr originalError,
                           std::optional<std::string> stackTrace)
    : message_(std::move(message)),
      code_(std::move(code)),
      originalError_(std::move(originalError)),
      stackTrace_(std::move(stackTrace)) {
  if (originalError_) originalErrorText_ = describeError(originalError_);
}

// Code and original are left out when absent. A full result reads "[ConnectivityException]
// [SOCKET_ERROR] refused | Original: reset".
std::string AppException::baseTechnicalDetails() const {
  std::string out = "[" + kindName() + "]";
  if (code_) out += " [" + *code_ + "]";
  out += " " + message_;
  if (originalErrorText_) out += " | Original: " + *originalErrorText_;
  return out;
}

std::string AppException::technicalDetails() const { return baseTechnicalDetails(); }

void AppException::log(const std::string& category) const {
  // technicalDetails is virtual, so the line includes the parts added by the concrete kind.
  AppLogger::error(technicalDetails(), category, originalErrorText_, stackTrace_);
}

std::string TimeoutException::technicalDetails() const {
  std::string out = baseTechnicalDetails();
  if (timeout_) {
    // Truncates to whole seconds: 1500 ms prints "1s" and 900 ms prints "0s".
    out += " | Timeout: " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*timeout_).count()) + "s";
  }
  return out;
}

std::string ValidationException::technicalDetails() const {
  std::string out = baseTechnicalDetails() + " | Field: " + field_;
  if (value_) out += " | Value: " + *value_;
  return out;
}

std::string CacheException::technicalDetails() const {
  std::string out = baseTechnicalDetails();
  if (operation_) out += " | Operation: " + *operation_;
  return out;
}

std::string ServiceInitializationException::technicalDetails() const {
  return baseTechnicalDetails() + " | Service: " + serviceName_;
}

std::string ActionAlreadyActiveException::technicalDetails() const {
  return baseTechnicalDetails() + " | Action: " + action_;
}

}  // namespace nelvo
