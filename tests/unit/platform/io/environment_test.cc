#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/io/environment.h"

using namespace nelvo::platform;

namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};
TEST(EnvironmentTest, ExecutablePathAndVariables) {
  EXPECT_EQ(executablePath().substr(executablePath().rfind('/') + 1), "nelvo_unit_tests");
  EXPECT_EQ(executableDir() + "/nelvo_unit_tests", executablePath());
  ScopedEnv e("NELVO_TEST_VAR", "");
  EXPECT_EQ(env("NELVO_TEST_VAR"), "");
  ScopedEnv u("NELVO_TEST_VAR", nullptr);
  EXPECT_FALSE(env("NELVO_TEST_VAR"));
}

}  // namespace
