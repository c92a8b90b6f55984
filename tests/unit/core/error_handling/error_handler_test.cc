// The conversion rules, safeExecute and the global hooks.
#include <gtest/gtest.h>

#include <glib.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error_handling/error_handler.h"
#include "core/exceptions/vpn_exception.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"

namespace nelvo {
namespace {

// One row of the conversion table: a foreign error and the kind, code and message its converted
// form must have.
struct ConversionCase {
  const char* name;
  std::exception_ptr error;
  std::string kind;
  std::optional<std::string> code;
  // Left empty when the text comes from the JSON library, in which case the message is not
  // compared.
  std::string message;
};

// The first matching rule wins, so rows that fit two rules fix their order. "VPN_PERMISSION" fits
// both the VPN and the permission rule and must become a VPN error. Likewise std::invalid_argument
// and std::out_of_range derive from std::logic_error, so the argument rule has to be tried before
// the state rule, or "bad arg" would come out as STATE_ERROR.
TEST(ErrorConversion, RulesInOrder) {
  const std::vector<ConversionCase> cases = {
      {"platform vpn beats permission", std::make_exception_ptr(PlatformException("VPN_PERMISSION", "denied")),
       "VpnConnectionException", "VPN_PERMISSION", "Ctx: denied"},
      {"platform network", std::make_exception_ptr(PlatformException("network_down", "offline")),
       "ConnectivityException", "network_down", "Ctx: offline"},
      {"platform permission", std::make_exception_ptr(PlatformException("PERMISSION_DENIED", "no")),
       "_AppExceptionImpl", "PERMISSION_DENIED", "Ctx: no"},
      {"platform auth", std::make_exception_ptr(PlatformException("auth_expired", "x")), "AuthenticationException",
       "auth_expired", "Ctx: x"},
      {"platform Auth is neither spelling", std::make_exception_ptr(PlatformException("Auth", "x")),
       "_AppExceptionImpl", "Auth", "Ctx: x"},
      {"platform without message", std::make_exception_ptr(PlatformException("IO")), "_AppExceptionImpl", "IO",
       "Ctx: Platform error occurred"},
      {"http transport is a socket error",
       std::make_exception_ptr(platform::HttpTransportError("Connection refused")), "ConnectivityException",
       "SOCKET_ERROR", "Ctx: Connection refused"},
      {"errno socket error",
       std::make_exception_ptr(std::system_error(ECONNRESET, std::generic_category(), "read")),
       "ConnectivityException", "SOCKET_ERROR",
       std::string("Ctx: ") + std::system_error(ECONNRESET, std::generic_category(), "read").what()},
      {"time-out", std::make_exception_ptr(platform::TimeoutError()), "TimeoutException", "TIMEOUT",
       "Ctx: Operation timed out"},
      {"http time-out", std::make_exception_ptr(platform::HttpTimeoutError()), "TimeoutException", "TIMEOUT",
       "Ctx: Operation timed out"},
      {"format error", [] {
         // Provokes a real parse error, since an unclosed object cannot be parsed, and keeps it as
         // an exception pointer that stays valid after the catch block.
         try {
           auto parsed = nlohmann::json::parse("{");
           (void)parsed;
         } catch (...) {
           return std::current_exception();
         }
         // Reached only if the parser accepted the text; the row would then carry a null pointer.
         return std::exception_ptr();
       }(),
       "ValidationException", "FORMAT_ERROR", ""},
      {"http protocol error", std::make_exception_ptr(platform::HttpError("bad status line")), "ApiException",
       "HTTP_ERROR", "Ctx: HTTP error"},
      {"state error", std::make_exception_ptr(std::logic_error("Bad state")), "_AppExceptionImpl", "STATE_ERROR",
       "Ctx: Bad state"},
      {"argument error", std::make_exception_ptr(std::invalid_argument("bad arg")), "ValidationException",
       "ARGUMENT_ERROR", "Ctx: bad arg"},
      {"range error", std::make_exception_ptr(std::out_of_range("index 9")), "ValidationException",
       "ARGUMENT_ERROR", "Ctx: index 9"},
      {"anything else", std::make_exception_ptr(std::runtime_error("odd")), "_AppExceptionImpl", "UNKNOWN_ERROR",
       "Ctx: odd"},
      {"not even an exception", std::make_exception_ptr(42), "_AppExceptionImpl", "UNKNOWN_ERROR",
       "Ctx: Unknown error"},
  };
  for (const auto& c : cases) {
    auto e = ErrorHandler::handleException(c.error, "Ctx");
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->kindName(), c.kind) << c.name;
    EXPECT_EQ(e->code(), c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(e->message(), c.message) << c.name;
    }
    // Exception pointers are equal only when they refer to the same exception object, so this
    // shows that the source error itself is kept.
    EXPECT_EQ(e->originalError(), c.error) << c.name;
  }
}

// An error that already belongs to the application is not wrapped again. The contexts "First" and
// "Second" are ignored, so the message stays "disk full" and both calls return the same address.
TEST(ErrorConversion, AppExceptionComesBackAsTheSameObject) {
  auto error = std::make_exception_ptr(CacheException("disk full", "write", AppErrorInfo("CACHE_WRITE")));
  auto first = ErrorHandler::handleException(error, "First");
  auto second = ErrorHandler::handleException(error, "Second");
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->message(), "disk full");
  EXPECT_EQ(first->code(), "CACHE_WRITE");
}

// The connection layer's error is caught with every other AppException, yet
// converted and described like a plain foreign error.
TEST(ErrorConversion, PlainVpnErrorIsInTheTreeButConvertedLikeAForeignError) {
  const VpnException plain("Sign in required");
  // The checks below go through the base reference, as a handler that catches AppException would
  // see the object.
  const AppException& asApp = plain;
  EXPECT_NE(dynamic_cast<const VpnExceptionBase*>(&asApp), nullptr);
  EXPECT_EQ(asApp.kindName(), "VpnException");
  EXPECT_EQ(asApp.code(), std::nullopt);
  EXPECT_EQ(asApp.userMessage(), "Sign in required");
  EXPECT_EQ(asApp.toString(), "VpnException: Sign in required");
  EXPECT_STREQ(asApp.what(), "Sign in required");
  // Raising through the base reference still throws the derived type, so a handler for
  // VpnException is reached.
  EXPECT_THROW(asApp.raise(), VpnException);

  auto error = std::make_exception_ptr(plain);
  EXPECT_EQ(describeError(error), "Sign in required");
  // Unlike the cache error above, this one is not returned as it stands: it gets a new object with
  // the context in front and the code UNKNOWN_ERROR.
  auto converted = ErrorHandler::handleException(error, "Connect");
  EXPECT_EQ(converted->kindName(), "_AppExceptionImpl");
  EXPECT_EQ(converted->code(), "UNKNOWN_ERROR");
  EXPECT_EQ(converted->message(), "Connect: Sign in required");
  EXPECT_EQ(converted->originalError(), error);
  // The details list kind, code and message in that order, then the text of the source error after
  // the bar.
  EXPECT_EQ(converted->technicalDetails(),
            "[_AppExceptionImpl] [UNKNOWN_ERROR] Connect: Sign in required | Original: Sign in required");
}

// The converted errors carry data the source did not supply: a fixed field name for JSON errors,
// and a limit of 45 seconds for a time-out that was built without one.
TEST(ErrorConversion, FormatErrorKeepsTheFieldAndTimeoutItsLimit) {
  // A type error instead of a parse error, showing that the format rule covers more than malformed
  // text.
  auto format = ErrorHandler::handleException(std::make_exception_ptr(nlohmann::json::type_error::create(302, "x", nullptr)), "Load");
  // Must hold before the cast in the next check, which relies on the object really being a
  // ValidationException.
  ASSERT_EQ(format->kindName(), "ValidationException");
  EXPECT_EQ(static_cast<const ValidationException&>(*format).field(), "data_format");
  auto timeout = ErrorHandler::handleException(std::make_exception_ptr(platform::TimeoutError()), "Fetch");
  EXPECT_EQ(static_cast<const TimeoutException&>(*timeout).timeout(), std::chrono::seconds(45));
}
// Collects the log lines the handler writes. Delivery depends on the virtual clock, so a test has
// to run the pending work before it looks at the lines.
class ErrorHandlerLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logger state is static; resetting it before subscribing keeps the exact line counts below
    // independent of earlier tests.
    AppLogger::resetForTests();
    sub_ = AppLogger::appLogStream().listen([this](const std::string& l) { lines_.push_back(l); });
  }
  platform::ScopedVirtualClock clock_;
  std::vector<std::string> lines_;
  // Last member, so the subscription goes away before the vector its callback fills.
  platform::Subscription sub_;
};

platform::Task<int> answer() { co_return 42; }
// The co_return after the throw is never reached but turns the function into a coroutine, so
// safeExecute meets the error while awaiting the task.
platform::Task<int> failing() {
  throw platform::HttpTransportError("Network is unreachable");
  co_return 0;
}
// The text holds a password on purpose, to check that its value does not get into the log.
platform::Task<void> failingVoid() {
  throw std::logic_error("password=hunter2 leaked into an error");
  co_return;
}

// safeExecute never lets these errors escape: success comes back with data and no error, failure
// with a converted error whose message starts with the operation name given as the last argument.
TEST_F(ErrorHandlerLogTest, SafeExecuteTurnsFailuresIntoLoggedResults) {
  auto ok = platform::runTask(ErrorHandler::safeExecute<int>(&answer, "cache_preference", "Set Preference"));
  EXPECT_TRUE(ok.isSuccess());
  EXPECT_EQ(ok.data(), 42);
  EXPECT_FALSE(ok.error());

  auto bad = platform::runTask(ErrorHandler::safeExecute<int>(&failing, "cache_file", "Get Cached File"));
  EXPECT_FALSE(bad.isSuccess());
  ASSERT_TRUE(bad.error());
  EXPECT_EQ(bad.error()->code(), "SOCKET_ERROR");
  EXPECT_EQ(bad.error()->message(), "Get Cached File: Network is unreachable");

  auto badVoid = platform::runTask(ErrorHandler::safeExecute<void>(&failingVoid, "settings", "Save"));
  EXPECT_FALSE(badVoid.isSuccess());
  clock_->runPending();
  // Three calls but two lines, because the successful one logs nothing.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[0].find("[ConnectivityException] [SOCKET_ERROR] Get Cached File: Network is unreachable"),
            std::string::npos)
      << lines_[0];
  EXPECT_NE(lines_[0].find("❌"), std::string::npos);
  // The second line belongs to the failed save; the value after "password=" must be gone from it.
  EXPECT_EQ(lines_[1].find("hunter2"), std::string::npos) << lines_[1];
}

// After initialize(), errors from detached tasks and GLib log messages both end up in the
// application log, each with its own context in front. A critical GLib message does not abort the
// process by default, so the test can go on and read the line.
TEST_F(ErrorHandlerLogTest, GlobalHooksLogWithTheirContexts) {
  ErrorHandler::initialize();
  platform::reportAsyncError(std::make_exception_ptr(std::runtime_error("detached task failed")));
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed");
  clock_->runPending();
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[0].find("[UNKNOWN_ERROR] Async Error: detached task failed"), std::string::npos) << lines_[0];
  // The GLib domain and level are joined into one word, "Gtk-CRITICAL", ahead of the message.
  EXPECT_NE(lines_[1].find("Vantor Framework Error: Gtk-CRITICAL: gtk_widget_show"), std::string::npos)
      << lines_[1];
  // The hook is global to the process, so it is removed before other tests run.
  platform::setAsyncErrorHook(nullptr);
}

}  // namespace
}  // namespace nelvo
