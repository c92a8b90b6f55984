/*
 * Checks that the running test binary's path splits into directory and file name, and that a
 * variable set to empty text is told apart from one that is unset.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/io/environment.h"
#include "tests/fakes/engine_env.h"

namespace nelvo::platform {
using nelvo::testbed::ScopedEnv;

namespace {

TEST(EnvironmentTest, ExecutablePathAndVariables) {
  EXPECT_EQ(executablePath().substr(executablePath().rfind('/') + 1), "nelvo_unit_tests");
  EXPECT_EQ(executableDir() + "/nelvo_unit_tests", executablePath());
  ScopedEnv e("NELVO_TEST_VAR", "");
  EXPECT_EQ(env("NELVO_TEST_VAR"), "");
  ScopedEnv u("NELVO_TEST_VAR", nullptr);
  EXPECT_FALSE(env("NELVO_TEST_VAR"));
}

}  // namespace

}  // namespace nelvo::platform
