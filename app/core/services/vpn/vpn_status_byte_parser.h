#pragma once
// Byte counters of a traffic tick as integers. Never fails: anything that is
// not a counter reads as 0.
#include <cstdint>
#include <string_view>

namespace nelvo {

// A whole decimal integer (sign allowed, negatives pass through); otherwise
// a display amount such as "2.5 MB - 1.0 KB/s" or "↓1 kb" (units of 1024);
// 0 for everything else, also for a value beyond 64 bits.
std::int64_t parseVpnStatusByteCount(std::string_view text);

}  // namespace nelvo
