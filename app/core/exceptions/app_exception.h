#pragma once
// The error model shared by every component: a failure that crosses component
// boundaries travels as an AppException (log message, upper-case code, the
// error it was converted from, a technical text for the log and a short text a
// user may see).
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace nelvo {

class AppException : public std::exception {
 public:
  ~AppException() override = default;

  // For the log; never shown to users.
  const std::string& message() const { return message_; }
  // Upper case with underscores ("SOCKET_ERROR"), or none.
  const std::optional<std::string>& code() const { return code_; }
  // The error this exception was converted from, if any.
  std::exception_ptr originalError() const { return originalError_; }
  // Text form of the original error (set together with originalError, or alone
  // when the original value was no exception object).
  const std::optional<std::string>& originalErrorText() const { return originalErrorText_; }
  const std::optional<std::string>& stackTrace() const { return stackTrace_; }

  // The name of this exception's kind as the log shows it ("ConnectivityException").
  virtual std::string kindName() const = 0;
  // A text a user may see.
  virtual std::string userMessage() const { return message_; }
  // "[Kind] [CODE] message | Original: ..." plus the kind's own parts.
  virtual std::string technicalDetails() const;
  std::string toString() const { return technicalDetails(); }
  const char* what() const noexcept override { return message_.c_str(); }

  // Writes technicalDetails as an error line under `category`.
  void log(const std::string& category) const;

  // Throws this object again with its dynamic type preserved.
  [[noreturn]] virtual void raise() const = 0;

 protected:
  AppException(std::string message, std::optional<std::string> code, std::exception_ptr originalError,
               std::optional<std::string> stackTrace);
  std::string baseTechnicalDetails() const;

 private:
  std::string message_;
  std::optional<std::string> code_;
  std::exception_ptr originalError_;
  std::optional<std::string> originalErrorText_;
  std::optional<std::string> stackTrace_;

 public:
  // Overrides the text form of the original error (used when the original was
  // a value without an exception object, or to keep a copy that outlives it).
  void setOriginalErrorText(std::optional<std::string> text) { originalErrorText_ = std::move(text); }
};

// Common constructor arguments after the message.
struct AppErrorInfo {
  AppErrorInfo() = default;
  AppErrorInfo(std::optional<std::string> c) : code(std::move(c)) {}  // NOLINT: implicit on purpose
  AppErrorInfo(const char* c) : code(std::string(c)) {}               // NOLINT
  AppErrorInfo(std::optional<std::string> c, std::exception_ptr original,
               std::optional<std::string> stack = std::nullopt)
      : code(std::move(c)), originalError(std::move(original)), stackTrace(std::move(stack)) {}
  std::optional<std::string> code;
  std::exception_ptr originalError;
  std::optional<std::string> stackTrace;
};

#define NELVO_APP_EXCEPTION_KIND(Name, KindText) \
  std::string kindName() const override { return KindText; } \
  [[noreturn]] void raise() const override { throw Name(*this); }

// Plain application error (its code is chosen by the raiser). The log shows
// its kind as "_AppExceptionImpl".
class AppExceptionImpl : public AppException {
 public:
  explicit AppExceptionImpl(std::string message, AppErrorInfo info = {})
      : AppException(std::move(message), std::move(info.code), std::move(info.originalError),
                     std::move(info.stackTrace)) {}
  NELVO_APP_EXCEPTION_KIND(AppExceptionImpl, "_AppExceptionImpl")
};

class NetworkException : public AppException {
 protected:
  using AppException::AppException;
};

class ConnectivityException : public NetworkException {
 public:
  explicit ConnectivityException(std::string message, AppErrorInfo info = {})
      : NetworkException(std::move(message), std::move(info.code), std::move(info.originalError),
                         std::move(info.stackTrace)) {}
  std::string userMessage() const override {
    return "Network connection failed. Please check your internet connection.";
  }
  NELVO_APP_EXCEPTION_KIND(ConnectivityException, "ConnectivityException")
};

class TimeoutException : public NetworkException {
 public:
  explicit TimeoutException(std::string message, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                            AppErrorInfo info = {})
      : NetworkException(std::move(message), std::move(info.code), std::move(info.originalError),
                         std::move(info.stackTrace)),
        timeout_(timeout) {}
  const std::optional<std::chrono::milliseconds>& timeout() const { return timeout_; }
  std::string userMessage() const override { return "Request timed out. Please try again."; }
  std::string technicalDetails() const override;
  NELVO_APP_EXCEPTION_KIND(TimeoutException, "TimeoutException")

 private:
  std::optional<std::chrono::milliseconds> timeout_;
};

class ApiException : public NetworkException {
 public:
  explicit ApiException(std::string message, std::exception_ptr originalError = nullptr,
                        std::optional<std::string> stackTrace = std::nullopt)
      : NetworkException(std::move(message), std::string("HTTP_ERROR"), std::move(originalError),
                         std::move(stackTrace)) {}
  NELVO_APP_EXCEPTION_KIND(ApiException, "ApiException")
};

class VpnExceptionBase : public AppException {
 protected:
  using AppException::AppException;
};

class VpnConnectionException : public VpnExceptionBase {
 public:
  explicit VpnConnectionException(std::string message, AppErrorInfo info = {})
      : VpnExceptionBase(std::move(message), std::move(info.code), std::move(info.originalError),
                         std::move(info.stackTrace)) {}
  std::string userMessage() const override { return "Failed to connect to VPN server. Please try again."; }
  NELVO_APP_EXCEPTION_KIND(VpnConnectionException, "VpnConnectionException")
};

class AuthException : public AppException {
 protected:
  using AppException::AppException;
};

class AuthenticationException : public AuthException {
 public:
  explicit AuthenticationException(std::string message, AppErrorInfo info = {})
      : AuthException(std::move(message), std::move(info.code), std::move(info.originalError),
                      std::move(info.stackTrace)) {}
  std::string userMessage() const override { return "Authentication failed. Please check your credentials."; }
  NELVO_APP_EXCEPTION_KIND(AuthenticationException, "AuthenticationException")
};

class ValidationException : public AppException {
 public:
  // `value` is the text form of the invalid value, when there is one.
  ValidationException(std::string message, std::string field, std::optional<std::string> value = std::nullopt,
                      AppErrorInfo info = {})
      : AppException(std::move(message), std::move(info.code), std::move(info.originalError),
                     std::move(info.stackTrace)),
        field_(std::move(field)),
        value_(std::move(value)) {}
  const std::string& field() const { return field_; }
  const std::optional<std::string>& value() const { return value_; }
  std::string userMessage() const override { return "Invalid input: " + message(); }
  std::string technicalDetails() const override;
  NELVO_APP_EXCEPTION_KIND(ValidationException, "ValidationException")

 private:
  std::string field_;
  std::optional<std::string> value_;
};

class CacheException : public AppException {
 public:
  explicit CacheException(std::string message, std::optional<std::string> operation = std::nullopt,
                          AppErrorInfo info = {})
      : AppException(std::move(message), std::move(info.code), std::move(info.originalError),
                     std::move(info.stackTrace)),
        operation_(std::move(operation)) {}
  const std::optional<std::string>& operation() const { return operation_; }
  std::string userMessage() const override { return "Cache operation failed. Data may not be up to date."; }
  std::string technicalDetails() const override;
  NELVO_APP_EXCEPTION_KIND(CacheException, "CacheException")

 private:
  std::optional<std::string> operation_;
};

class ServiceException : public AppException {
 public:
  explicit ServiceException(std::string message, std::exception_ptr originalError = nullptr,
                            std::optional<std::string> stackTrace = std::nullopt)
      : AppException(std::move(message), std::string("SERVICE_ERROR"), std::move(originalError),
                     std::move(stackTrace)) {}
  NELVO_APP_EXCEPTION_KIND(ServiceException, "ServiceException")
};

class ServiceInitializationException : public AppException {
 public:
  explicit ServiceInitializationException(std::string serviceName, std::exception_ptr originalError = nullptr,
                                          std::optional<std::string> stackTrace = std::nullopt)
      : AppException("Service initialization timeout", std::string("INIT_TIMEOUT"), std::move(originalError),
                     std::move(stackTrace)),
        serviceName_(std::move(serviceName)) {}
  const std::string& serviceName() const { return serviceName_; }
  std::string userMessage() const override { return "Service initialization failed. Please restart the app."; }
  std::string technicalDetails() const override;
  NELVO_APP_EXCEPTION_KIND(ServiceInitializationException, "ServiceInitializationException")

 private:
  std::string serviceName_;
};

class OperationAlreadyActiveException : public AppException {
 public:
  explicit OperationAlreadyActiveException(std::string message)
      : AppException(std::move(message), std::string("OPERATION_ALREADY_ACTIVE"), nullptr, std::nullopt) {}
  NELVO_APP_EXCEPTION_KIND(OperationAlreadyActiveException, "OperationAlreadyActiveException")
};

class OperationConflictException : public AppException {
 public:
  explicit OperationConflictException(std::string message)
      : AppException(std::move(message), std::string("OPERATION_CONFLICT"), nullptr, std::nullopt) {}
  NELVO_APP_EXCEPTION_KIND(OperationConflictException, "OperationConflictException")
};

class ActionAlreadyActiveException : public AppException {
 public:
  ActionAlreadyActiveException(std::string message, std::string action)
      : AppException(std::move(message), std::nullopt, nullptr, std::nullopt), action_(std::move(action)) {}
  const std::string& action() const { return action_; }
  std::string userMessage() const override { return "Operation already in progress. Please wait."; }
  std::string technicalDetails() const override;
  NELVO_APP_EXCEPTION_KIND(ActionAlreadyActiveException, "ActionAlreadyActiveException")

 private:
  std::string action_;
};

#undef NELVO_APP_EXCEPTION_KIND

// An error reported by a native plugin channel: a code, an optional message
// and optional details.
class PlatformException : public std::runtime_error {
 public:
  explicit PlatformException(std::string code, std::optional<std::string> message = std::nullopt,
                             std::optional<std::string> details = std::nullopt)
      : std::runtime_error(message.value_or(code)),
        code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}
  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<std::string>& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
  std::optional<std::string> details_;
};

// The text form of any thrown value ("Unknown error" for values that are no
// std::exception).
std::string describeError(const std::exception_ptr& error);

}  // namespace nelvo
