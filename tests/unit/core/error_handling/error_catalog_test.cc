// Reference codes.
#include <gtest/gtest.h>

#include "core/error_handling/error_catalog.h"
#include "core/error_handling/error_handler.h"
#include "core/exceptions/vpn_exception.h"
#include "platform/io/http_client.h"

namespace nelvo {
namespace {

// An error's own code is shown in the brackets when it has one, as with SOCKET_ERROR; otherwise
// its type picks a generic number. Several types share a number, so "#005" alone does not tell a
// time-out from a lost connection. The user text comes from the type too: the "x" given to the
// exception never appears.
TEST(ErrorCatalogCodes, CodeForAndFormatForUser) {
  auto socket = ErrorHandler::handleException(
      std::make_exception_ptr(platform::HttpTransportError("Connection refused")), "Fetch");
  EXPECT_EQ(ErrorCatalog::formatForUser(*socket),
            "Network connection failed. Please check your internet connection. [SOCKET_ERROR]");
  EXPECT_EQ(ErrorCatalog::formatForUser(ActionAlreadyActiveException("x", "load_servers")),
            "Operation already in progress. Please wait. [#002]");
  EXPECT_EQ(ErrorCatalog::codeFor(ConnectivityException("x")), "#005");
  EXPECT_EQ(ErrorCatalog::codeFor(TimeoutException("x")), "#005");
  EXPECT_EQ(ErrorCatalog::codeFor(ConnectivityException("x", AppErrorInfo(std::string()))), "#005")
      << "an empty code counts as none";
  EXPECT_EQ(ErrorCatalog::codeFor(VpnConnectionException("x")), "#004");
  EXPECT_EQ(ErrorCatalog::codeFor(CacheException("x")), "#002");
  // Here the caller supplies the sentence and only the number is appended.
  EXPECT_EQ(ErrorCatalog::withGenericCode("Could not refresh", ErrorCatalog::kServerListRefresh),
            "Could not refresh [#006]");
}

}  // namespace
}  // namespace nelvo
