// Byte counters of the engine's traffic ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/services/vpn/vpn_status_byte_parser.h"

namespace nelvo {
namespace {

// Pins the parser's results for plain signed integers, amounts with a unit and unusable text,
// which gives 0, as do integers too large for 64 bits.
TEST(VpnStatusByteParserTest, Counters) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  // Units step by 1024, so 2.5 MB is 2.5 * 1024 * 1024 = 2621440, and the rate after the dash is
  // ignored. Halves round up: 1.5 B gives 2.
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"12345", 12345},
      {" 42 ", 42},
      {"-5", -5},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"99999999999999999999", 0},
      {"-99999999999999999999", 0},
      {"99999999999 TB", 0},
      {"2.5 MB - 1.0 KB/s", 2621440},
      {"\u21931 kb", 1024},
      {"\u21912GB", 2147483648LL},
      {"1 TB", 1099511627776LL},
      {"0.5 B", 1},
      {"1.5 B", 2},
      {"1,024", 0},
      {"abc", 0},
      {"12 apples", 0},
      {"-", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text='") + c.text + "'");
    EXPECT_EQ(parseVpnStatusByteCount(c.text), c.value);
  }
}

}  // namespace
}  // namespace nelvo
