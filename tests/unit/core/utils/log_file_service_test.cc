// The logs screen's file reader: errors reach the caller, bad UTF-8 is mended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <glib.h>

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

// Large logs are read and mended in slices: characters and bad bytes on
// every slice edge come out as the whole text mended at once.
TEST(LogFileServiceTest, LargeFilesReadInSlicesComeOutWhole) {
  char tmpl[] = "/tmp/nelvo-logfile-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string path = tmpl;
  struct Case {
    const char* what;
    std::string unit;  // repeated to about 3 MiB, so slice edges fall everywhere in it
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"valid text", "2025-03-02 14:05:09 \xE2\x9C\x85 \xF0\x9F\x9B\xA1 connected \xC3\xA9\n", ""},
      {"a bad byte now and then", "line \xC3\xA9\xE2\x9C\x85 \xff\n", "\xF0\x9F"},
      {"truncated characters", "\xE2\x9C \xF0\x9F\x9B x\n", "\xC3"},
  };
  for (const auto& c : cases) {
    std::string bytes;
    while (bytes.size() < 3 * 1024 * 1024) bytes += c.unit;
    bytes += c.tail;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    gchar* whole = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    const std::string expected(whole);
    g_free(whole);
    EXPECT_EQ(platform::runTask(LogFileService::readAsString(path)), expected) << c.what;
    EXPECT_EQ(platform::runTask(LogFileService::readAsBytes(path)).size(), bytes.size()) << c.what;
  }
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace nelvo
