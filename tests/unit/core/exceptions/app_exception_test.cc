// AppException kinds and their texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/error_handling/error_handler.h"
#include "core/exceptions/vpn_exception.h"

namespace nelvo {
namespace {

// Checks two texts per exception: the technical one with type, code and context, and the one meant
// for the user.
TEST(AppExceptionText, TechnicalDetailsAndUserMessages) {
  struct Case {
    std::shared_ptr<AppException> e;
    std::string details;
    std::string user;
  };
  // Technical details read as type, code if there is one, message, then labelled extras after a
  // bar. Some types bring their own code: ApiException is given none and shows HTTP_ERROR. A
  // timeout is cut to whole seconds, so 1500 ms prints as 1s. For the user, ValidationException
  // puts "Invalid input: " before its message, ApiException and OperationConflictException show
  // the message as it is, and the other types here use a fixed sentence that leaves the message
  // out.
  const std::vector<Case> cases = {
      {std::make_shared<ValidationException>("Field cannot be empty", "email", std::nullopt,
                                             AppErrorInfo("EMPTY_VALUE")),
       "[ValidationException] [EMPTY_VALUE] Field cannot be empty | Field: email",
       "Invalid input: Field cannot be empty"},
      {std::make_shared<ValidationException>("bad", "port", "70000"),
       "[ValidationException] bad | Field: port | Value: 70000", "Invalid input: bad"},
      {std::make_shared<TimeoutException>("slow", std::chrono::seconds(45)), "[TimeoutException] slow | Timeout: 45s",
       "Request timed out. Please try again."},
      {std::make_shared<TimeoutException>("slow", std::chrono::milliseconds(1500)),
       "[TimeoutException] slow | Timeout: 1s", "Request timed out. Please try again."},
      {std::make_shared<CacheException>("miss", "read"), "[CacheException] miss | Operation: read",
       "Cache operation failed. Data may not be up to date."},
      {std::make_shared<ServiceInitializationException>("AppCacheService"),
       "[ServiceInitializationException] [INIT_TIMEOUT] Service initialization timeout | Service: AppCacheService",
       "Service initialization failed. Please restart the app."},
      {std::make_shared<ActionAlreadyActiveException>("Server list loading already in progress", "load_servers"),
       "[ActionAlreadyActiveException] Server list loading already in progress | Action: load_servers",
       "Operation already in progress. Please wait."},
      {std::make_shared<ApiException>("Fetch: HTTP error", std::make_exception_ptr(std::runtime_error("500"))),
       "[ApiException] [HTTP_ERROR] Fetch: HTTP error | Original: 500", "Fetch: HTTP error"},
      {std::make_shared<AuthenticationException>("nope"), "[AuthenticationException] nope",
       "Authentication failed. Please check your credentials."},
      {std::make_shared<OperationConflictException>("busy"), "[OperationConflictException] [OPERATION_CONFLICT] busy",
       "busy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e->technicalDetails(), c.details);
    // toString() must equal technicalDetails() for each of these types, so a log line reads the
    // same whichever of the two was called.
    EXPECT_EQ(c.e->toString(), c.details);
    EXPECT_EQ(c.e->userMessage(), c.user);
  }
}

}  // namespace
}  // namespace nelvo
