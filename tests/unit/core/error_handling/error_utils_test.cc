/*
 * Checks that a value made only of blanks is refused with an exception that names the field and
 * keeps the value untrimmed, while text with blanks around it passes.
 */
#include <gtest/gtest.h>

#include "core/error_handling/error_utils.h"
#include "core/exceptions/app_exception.h"

namespace nelvo {
namespace {

TEST(ErrorUtilsCheck, ValidateNotEmpty) {
  try {
    ErrorUtils::validateNotEmpty("   ", "name");
    FAIL() << "blank value accepted";
  } catch (const ValidationException& e) {
    EXPECT_EQ(e.message(), "Field cannot be empty");
    EXPECT_EQ(e.code(), "EMPTY_VALUE");
    EXPECT_EQ(e.field(), "name");
    EXPECT_EQ(e.value(), "   ");
  }
  EXPECT_NO_THROW(ErrorUtils::validateNotEmpty(" a ", "name"));
}

}  // namespace
}  // namespace nelvo
