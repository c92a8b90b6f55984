// The logs screen's file reader: errors reach the caller, bad UTF-8 is mended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <utility>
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

// The size of the reader's slices (kept in step with log_file_service.cc).
constexpr std::size_t kSlice = 256 * 1024;

class LogFileSlices : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nelvo-logfile-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = tmpl;
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  // What the reader makes of `bytes`, beside the repair of all of it at once.
  std::pair<std::string, std::string> readAndWhole(const std::string& bytes) {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    gchar* whole = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string expected(whole);
    g_free(whole);
    return {platform::runTask(LogFileService::readAsString(path_)), std::move(expected)};
  }

  std::string path_;
};

// Each sequence is laid across the first slice edge at every one of its
// bytes: what is read equals the whole file repaired at once.
TEST_F(LogFileSlices, EverySliceEdgeRepairsAsTheWholeFile) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a valid character after stray continuation bytes", "\x80\x80\x80\xF0\x9F\x98\x80"},
      {"stray continuation bytes after a valid character", "\xF0\x9F\x98\x80\x80\x80\x80"},
      {"a long run of continuation bytes after a character", "\xE2\x82\xAC\x80\x80\x80\x80\x80\x80\xBF"},
      {"continuation bytes alone", std::string(9, '\xBF')},
      {"a truncated character before a whole one", "\xE2\x82\xE2\x82\xAC"},
      {"a truncated four-byte character before continuation bytes", "\xF0\x9F\x98\x80\x80\x80"},
      {"two-, three- and four-byte characters", "\xC3\xA9\xE2\x9C\x85\xF0\x9F\x9B\xA1"},
      {"a surrogate", "\xED\xA0\x80\xC3\xA9"},
      {"beyond the last code point", "\xF4\x90\x80\x80\xC3\xA9"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF"},
      {"lead bytes that never start a character", "\xF5\x80\xFF\xBF\xFE"},
      {"a NUL byte inside a character's place", std::string("\xE2\x82\0\xAC", 4)},
  };
  for (const auto& c : cases) {
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      const std::string bytes = std::string(kSlice - split, 'a') + c.bytes + " tail\n";
      const auto [read, whole] = readAndWhole(bytes);
      EXPECT_EQ(read, whole) << c.what << ", edge after " << split << " of its bytes";
    }
  }
}

// Random bytes of every kind over several slices: the reader's repair is
// always the whole file's.
TEST_F(LogFileSlices, RandomBytesRepairAsTheWholeFile) {
  std::mt19937 rng(5);
  auto below = [&rng](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
  for (int round = 0; round < 12; ++round) {
    std::string bytes;
    while (bytes.size() < 3 * kSlice + 100) {
      switch (below(6)) {
        case 0: {  // a valid character of one to four bytes
          static const char* const kChars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
          bytes += kChars[below(4)];
          break;
        }
        case 1:  // continuation bytes
          bytes += static_cast<char>(0x80 + below(64));
          break;
        case 2:  // a lead byte
          bytes += static_cast<char>(0xC0 + below(64));
          break;
        case 3:  // a text run
          bytes.append(below(40), 'x');
          break;
        default:  // any byte
          bytes += static_cast<char>(below(256));
      }
    }
    const auto [read, whole] = readAndWhole(bytes);
    ASSERT_EQ(read, whole) << "round " << round;
  }
}

}  // namespace
}  // namespace nelvo
