#pragma once
// Turns any error into an AppException by fixed rules, installs the global
// error hooks (UI callbacks, detached tasks, GLib criticals) so that no error
// escapes unlogged, and runs operations whose failure must become a value.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/exceptions/app_exception.h"
#include "core/exceptions/result.h"
#include "platform/async/task.h"

namespace nelvo {

class ErrorHandler {
 public:
  // Installs the hooks: exceptions escaping gtkmm signal handlers ("Vantor
  // Framework Error", category "vantor_framework"), exceptions escaping
  // detached tasks ("Async Error", category "async"), GLib critical messages
  // (as framework errors) and GLib warnings (as warning lines). Idempotent.
  static void initialize();

  // Converts `error`; logs nothing. An AppException comes back as the same object.
  static std::shared_ptr<const AppException> handleException(std::exception_ptr error, const std::string& context);

  // Awaits `operation`; a thrown error becomes a logged failure. Never throws.
  template <typename T>
  static platform::Task<Result<T>> safeExecute(std::function<platform::Task<T>()> operation, std::string category,
                                               std::string context) {
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation();
        co_return Result<void>::success();
      } else {
        T value = co_await operation();
        co_return Result<T>::success(std::move(value));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    auto converted = convertToAppException(failure, std::nullopt, context);
    try {
      converted->log(category);
    } catch (...) {
      // The failure is already a value in the Result; a failing log line must not replace it.
    }
    co_return Result<T>::failure(std::move(converted));
  }

  // The conversion rules (first match wins). Never throws.
  static std::shared_ptr<const AppException> convertToAppException(std::exception_ptr error,
                                                                   std::optional<std::string> stackTrace,
                                                                   const std::string& context) noexcept;

  // What the two hooks do; callable directly (the UI layer reports errors
  // caught around building or painting a screen here).
  static void reportFrameworkError(std::exception_ptr error, std::optional<std::string> stackTrace = std::nullopt);
  static void reportAsyncError(std::exception_ptr error, std::optional<std::string> stackTrace = std::nullopt);
  // Feed of GLib's log: criticals become framework errors, warnings warning lines.
  static void reportGLibMessage(const std::string& domain, bool critical, const std::string& message);
};

}  // namespace nelvo
