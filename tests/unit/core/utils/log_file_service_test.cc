// The logs screen's file reader: errors reach the caller, bad UTF-8 is mended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <system_error>

#include "core/utils/log_file_service.h"
#include "platform/async/run.h"

namespace nelvo {
namespace {

TEST(LogFileServiceTest, ExistsReadAndErrors) {
  char tmpl[] = "/tmp/nelvo-logfile-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string path = tmpl;
  {
    std::ofstream out(path, std::ios::binary);
    out << "ok \xff line\n";
  }
  EXPECT_TRUE(platform::runTask(LogFileService::exists(path)));
  EXPECT_EQ(platform::runTask(LogFileService::readAsBytes(path)).size(), 10u);
  EXPECT_EQ(platform::runTask(LogFileService::readAsString(path)), "ok \xEF\xBF\xBD line\n");
  ::unlink(path.c_str());
  EXPECT_FALSE(platform::runTask(LogFileService::exists(path)));
  EXPECT_THROW(platform::runTask(LogFileService::readAsString(path)), std::system_error);
}

}  // namespace
}  // namespace nelvo
