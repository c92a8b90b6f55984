/*
 * Converts errors from several libraries into the app's own exception types and logs those that
 * nobody caught. initialize installs three hooks, for exceptions escaping glibmm callbacks, for
 * failed async work and for GLib's log messages. The first two pass their error through
 * convertToAppException and log the result; GLib messages first go back to the loop thread and a
 * later loop turn, then are logged as an error or a plain warning. initialize must run on the loop
 * thread, because it records that thread for the log handler.
 */
#include "core/error_handling/error_handler.h"

#include <glib.h>
#include <gio/gio.h>
#include <glibmm/error.h>
#include <glibmm/exceptionhandler.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/exceptions/vpn_exception.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"

namespace nelvo {

namespace {

// A fixed duration given to each TimeoutException made here, whichever layer timed out; it is not
// the time that was actually waited.
constexpr auto kConvertedTimeout = std::chrono::seconds(45);

// ETIMEDOUT is absent because the caller turns it into a TimeoutException instead of a
// connectivity error.
bool isNetworkErrno(int e) {
  switch (e) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETUNREACH:
    case ENETDOWN:
    case ENETRESET:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENOTCONN:
    case EPIPE:
    case EADDRNOTAVAIL:
    case EADDRINUSE:
      return true;
    default:
      return false;
  }
}

// The domain is tested before the code, since the same number means different things in different
// domains. Every resolver error counts as a network error. G_IO_ERROR_CONNECTION_CLOSED needs no
// case of its own: it has the same value as BROKEN_PIPE.
bool isSocketGError(const Glib::Error& e) {
  if (e.domain() == G_RESOLVER_ERROR) return true;
  if (e.domain() != G_IO_ERROR) return false;
  switch (e.code()) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_BROKEN_PIPE:
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
    case G_IO_ERROR_ADDRESS_IN_USE:
      return true;
    default:
      return false;
  }
}

// Chooses the exception type from words inside the platform code, and the first match wins:
// "VPN_AUTH_FAILED" becomes a VpnConnectionException, not an AuthenticationException. Only
// all-upper or all-lower spellings match, so "Vpn" does not. The original code is kept in the
// info.
std::shared_ptr<const AppException> platformRule(const PlatformException& e, const std::exception_ptr& original,
                                                 const std::optional<std::string>& stack,
                                                 const std::string& context) {
  const std::string message =
      context + ": " + (e.message() && !e.message()->empty() ? *e.message() : std::string("Platform error occurred"));
  const std::string& code = e.code();
  AppErrorInfo info(code, original, stack);
  auto has = [&code](const char* a, const char* b) {
    return code.find(a) != std::string::npos || code.find(b) != std::string::npos;
  };
  if (has("VPN", "vpn")) return std::make_shared<VpnConnectionException>(message, info);
  if (has("NETWORK", "network")) return std::make_shared<ConnectivityException>(message, info);
  // Gives the same type as the fallback below, but its place matters: a code holding both
  // PERMISSION and AUTH stops here and does not become an AuthenticationException.
  if (has("PERMISSION", "permission")) return std::make_shared<AppExceptionImpl>(message, info);
  if (has("AUTH", "auth")) return std::make_shared<AuthenticationException>(message, info);
  return std::make_shared<AppExceptionImpl>(message, info);
}

// Starts as the thread of the first caller; initialize then overwrites it with its own thread.
std::thread::id& mainThread() {
  static std::thread::id id = std::this_thread::get_id();
  return id;
}

// Set while this thread reports a GLib message. If logging itself triggers another GLib warning,
// that one is printed but not reported again, which ends the loop.
thread_local bool inGLibHandler = false;

void glibLogHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  // Keep GLib's own output (stderr) for developers.
  g_log_default_handler(domain, level, message, nullptr);
  // The level is a set of bits that can carry flags besides the severity, so single bits are
  // tested instead of comparing the whole value.
  const bool critical = (level & G_LOG_LEVEL_CRITICAL) != 0;
  const bool warning = (level & G_LOG_LEVEL_WARNING) != 0;
  if ((!critical && !warning) || inGLibHandler) return;
  // Copied, with null as empty, because the report runs after this handler has returned and GLib's
  // pointers may be gone by then.
  const std::string dom = domain ? domain : "";
  const std::string msg = message ? message : "";
  if (std::this_thread::get_id() != mainThread()) {
    // The logger belongs to the loop thread: hand the message over.
    struct Pending {
      std::string domain, message;
      bool critical;
    };
    auto* pending = new Pending{dom, msg, critical};
    // The idle source owns pending from here on. Its destroy callback frees the memory, so the
    // report callback must not delete it as well. G_SOURCE_REMOVE makes it run once.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          ErrorHandler::reportGLibMessage(p->domain, p->critical, p->message);
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    return;
  }
  // Logging from inside a GLib log handler would log recursively, which GLib
  // treats as fatal: report in a later loop turn.
  platform::post([dom, msg, critical] { ErrorHandler::reportGLibMessage(dom, critical, msg); });
}

// Returning normally tells glibmm that the exception has been dealt with.
void glibmmExceptionHandler() {
  // Called by glibmm inside its catch block: the escaping exception is current.
  ErrorHandler::reportFrameworkError(std::current_exception());
}

}  // namespace

// Later calls do nothing, so the glibmm handler is not added twice and errors are not reported
// twice.
void ErrorHandler::initialize() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  mainThread() = std::this_thread::get_id();
  Glib::add_exception_handler(sigc::ptr_fun(&glibmmExceptionHandler));
  platform::setAsyncErrorHook([](std::exception_ptr error) { ErrorHandler::reportAsyncError(error); });
  // Installed after the thread id is recorded, because the handler compares against it.
  g_log_set_default_handler(&glibLogHandler, nullptr);
}

std::shared_ptr<const AppException> ErrorHandler::handleException(std::exception_ptr error,
                                                                  const std::string& context) {
  return convertToAppException(std::move(error), std::nullopt, context);
}

// Rethrows the error and lets the catch clauses sort it by type. The context is put before the
// message, and the original error and stack travel along in the info. An AppException other than a
// VpnException comes back unchanged, without the context.
std::shared_ptr<const AppException> ErrorHandler::convertToAppException(std::exception_ptr error,
                                                                        std::optional<std::string> stack,
                                                                        const std::string& context) noexcept {
  try {
    // A null exception_ptr must not be rethrown, so it gets an answer of its own.
    if (!error) {
      auto e = std::make_shared<AppExceptionImpl>(context + ": null", AppErrorInfo("UNKNOWN_ERROR", nullptr, stack));
      return e;
    }
    try {
      // Clauses are tried from top to bottom, so derived types must stand before their bases:
      // invalid_argument, out_of_range and length_error all derive from logic_error and would
      // otherwise end as STATE_ERROR.
      std::rethrow_exception(error);
    } catch (const VpnException& e) {
      // The connection layer's plain error is converted like any foreign error.
      return std::make_shared<AppExceptionImpl>(context + ": " + e.message(),
                                                AppErrorInfo("UNKNOWN_ERROR", error, stack));
    } catch (const AppException& e) {
      // The same object, kept alive by the exception_ptr that holds it.
      auto holder = std::make_shared<std::exception_ptr>(error);
      // This shared_ptr points at the exception but shares ownership of holder, so nothing is
      // copied and the derived type survives.
      return std::shared_ptr<const AppException>(holder, &e);
    } catch (const PlatformException& e) {
      return platformRule(e, error, stack, context);
    } catch (const platform::HttpTransportError& e) {
      return std::make_shared<ConnectivityException>(context + ": " + e.what(),
                                                     AppErrorInfo("SOCKET_ERROR", error, stack));
    } catch (const std::system_error& e) {
      // Only these two categories carry errno values; a number from another category could match
      // by chance. ECONNREFUSED gives SOCKET_ERROR, ETIMEDOUT gives TIMEOUT, and EACCES falls
      // through to UNKNOWN_ERROR.
      if (e.code().category() == std::generic_category() || e.code().category() == std::system_category()) {
        if (isNetworkErrno(e.code().value()))
          return std::make_shared<ConnectivityException>(context + ": " + e.what(),
                                                         AppErrorInfo("SOCKET_ERROR", error, stack));
        if (e.code().value() == ETIMEDOUT)
          return std::make_shared<TimeoutException>(context + ": Operation timed out", kConvertedTimeout,
                                                    AppErrorInfo("TIMEOUT", error, stack));
      }
      return std::make_shared<AppExceptionImpl>(context + ": " + e.what(),
                                                AppErrorInfo("UNKNOWN_ERROR", error, stack));
    } catch (const Glib::Error& e) {
      // Must come before the socket test and the general answer, or a timeout would end as
      // UNKNOWN_ERROR.
      if (e.domain() == G_IO_ERROR && e.code() == G_IO_ERROR_TIMED_OUT)
        return std::make_shared<TimeoutException>(context + ": Operation timed out", kConvertedTimeout,
                                                  AppErrorInfo("TIMEOUT", error, stack));
      if (isSocketGError(e))
        return std::make_shared<ConnectivityException>(context + ": " + e.what(),
                                                       AppErrorInfo("SOCKET_ERROR", error, stack));
      return std::make_shared<AppExceptionImpl>(context + ": " + e.what(),
                                                AppErrorInfo("UNKNOWN_ERROR", error, stack));
    } catch (const platform::TimeoutError&) {
      return std::make_shared<TimeoutException>(context + ": Operation timed out", kConvertedTimeout,
                                                AppErrorInfo("TIMEOUT", error, stack));
    } catch (const platform::HttpTimeoutError&) {
      return std::make_shared<TimeoutException>(context + ": Operation timed out", kConvertedTimeout,
                                                AppErrorInfo("TIMEOUT", error, stack));
    } catch (const nlohmann::json::exception& e) {
      return std::make_shared<ValidationException>(context + ": " + e.what(), "data_format", std::nullopt,
                                                   AppErrorInfo("FORMAT_ERROR", error, stack));
    } catch (const platform::HttpError&) {
      return std::make_shared<ApiException>(context + ": HTTP error", error, stack);
    } catch (const std::invalid_argument& e) {
      return std::make_shared<ValidationException>(context + ": " + e.what(), "unknown", std::nullopt,
                                                   AppErrorInfo("ARGUMENT_ERROR", error, stack));
    } catch (const std::out_of_range& e) {
      return std::make_shared<ValidationException>(context + ": " + e.what(), "unknown", std::nullopt,
                                                   AppErrorInfo("ARGUMENT_ERROR", error, stack));
    } catch (const std::length_error& e) {
      return std::make_shared<ValidationException>(context + ": " + e.what(), "unknown", std::nullopt,
                                                   AppErrorInfo("ARGUMENT_ERROR", error, stack));
    } catch (const std::logic_error& e) {
      // Takes the logic errors not named above, such as std::domain_error.
      return std::make_shared<AppExceptionImpl>(context + ": " + e.what(), AppErrorInfo("STATE_ERROR", error, stack));
    } catch (...) {
      // Takes everything else, including plain std::runtime_error and thrown values that are not
      // exceptions, so the text comes from describeError instead of what().
      return std::make_shared<AppExceptionImpl>(context + ": " + describeError(error),
                                                AppErrorInfo("UNKNOWN_ERROR", error, stack));
    }
  } catch (...) {
    // Out of memory while converting: a minimal answer still comes back.
    static const auto fallback =
        std::make_shared<AppExceptionImpl>("Unknown error", AppErrorInfo(std::string("UNKNOWN_ERROR")));
    return fallback;
  }
}

void ErrorHandler::reportFrameworkError(std::exception_ptr error, std::optional<std::string> stackTrace) {
  try {
    convertToAppException(std::move(error), std::move(stackTrace), "Vantor Framework Error")->log("vantor_framework");
  } catch (...) {
    // The error hook is the last resort: a failure to log there has nowhere to go.
  }
}

void ErrorHandler::reportAsyncError(std::exception_ptr error, std::optional<std::string> stackTrace) {
  try {
    convertToAppException(std::move(error), std::move(stackTrace), "Async Error")->log("async");
  } catch (...) {
    // The error hook is the last resort: a failure to log there has nowhere to go.
  }
}

// Builds texts such as "Gtk-CRITICAL: message", with "GLib" standing in for an empty domain.
void ErrorHandler::reportGLibMessage(const std::string& domain, bool critical, const std::string& message) {
  if (inGLibHandler) return;
  inGLibHandler = true;
  try {
    const std::string text = (domain.empty() ? std::string("GLib") : domain) +
                             (critical ? "-CRITICAL: " : "-WARNING: ") + message;
    // The runtime_error matches no specific clause in the conversion, so a critical message is
    // logged with the code UNKNOWN_ERROR.
    if (critical) reportFrameworkError(std::make_exception_ptr(std::runtime_error(text)));
    else AppLogger::warning(text, "vantor_framework");
  } catch (...) {
    // A GLib message handler must never throw back into GLib.
  }
  // Reached after a caught exception too; a flag left set would silence all later GLib reports on
  // this thread.
  inGLibHandler = false;
}

}  // namespace nelvo
