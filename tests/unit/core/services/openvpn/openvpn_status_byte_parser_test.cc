/*
 * Feeds lists of status lines to OpenVpnStatusByteParser::parseLines and compares the result with
 * a pair of byte counts, or with nullopt when no full pair can be read. The cases share one table
 * and run in a single loop, so a failed row is told apart by its name and the rows after it still
 * run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/services/openvpn/openvpn_status_byte_parser.h"

namespace nelvo {
namespace {

using Bytes = std::optional<std::pair<std::int64_t, std::int64_t>>;

struct ParserCase {
  const char* name;
  std::vector<std::string> lines;
  // Download first, then upload, seen from the client. Tunnel writes and link reads count as
  // download, and the larger one wins: 4000 and 5000 give 5000, while 1000 and 1500 give 1500. A
  // server's "sent" is the client's download, so received 600 and sent 800 become (800, 600).
  Bytes expected;
};

TEST(OpenVpnStatusByteParser, Table) {
  const std::vector<ParserCase> cases = {
      {"client status file",
       {"OpenVPN STATISTICS", "Updated,2026-12-14 09:00:00", "TUN/TAP read bytes,1000", "TUN/TAP write bytes,4000",
        "TCP/UDP read bytes,5000", "TCP/UDP write bytes,1500", "Auth read bytes,4100", "END"},
       std::make_pair(5000, 1500)},
      {"link values larger win per direction",
       {"TUN/TAP read bytes,9000", "TUN/TAP write bytes,4000", "TCP/UDP read bytes,5000", "TCP/UDP write bytes,1500"},
       std::make_pair(5000, 9000)},
      {"only tunnel lines", {"TUN/TAP read bytes,300", "TUN/TAP write bytes,700"}, std::make_pair(700, 300)},
      {"upper-case keys, blanks and tabs", {"  tun/tap WRITE bytes , \t 42  ", "TUN/TAP READ BYTES\t17"},
       std::make_pair(42, 17)},
      {"first value of a key wins", {"TUN/TAP read bytes,1", "TUN/TAP read bytes,2", "TUN/TAP write bytes,3"},
       std::make_pair(3, 1)},
      {"no byte lines", {"OpenVPN STATISTICS", "Updated,x", "END"}, std::nullopt},
      {"only one direction", {"TCP/UDP read bytes,10"}, std::nullopt},
      {"value not a number", {"TUN/TAP read bytes,abc", "TUN/TAP write bytes,5"}, std::nullopt},
      {"bytes received / sent lines", {"Bytes received,600", "Bytes sent,800"}, std::make_pair(800, 600)},
      {"server client list (9 fields)",
       {"CLIENT_LIST,Common Name,Real Address,Virtual Address,Virtual IPv6 Address,Bytes Received,Bytes Sent,x,y",
        "CLIENT_LIST,alice,10.0.0.2:1194,10.8.0.2,,111,222,2026,1"},
       std::make_pair(222, 111)},
      {"short client list row (6 fields)", {"CLIENT_LIST,bob,1.2.3.4,55,66,z"}, std::make_pair(66, 55)},
      {"client list row with four fields is ignored", {"CLIENT_LIST,bob,1,2"}, std::nullopt},
      {"empty input", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenVpnStatusByteParser::parseLines(c.lines), c.expected) << c.name;
}

}  // namespace
}  // namespace nelvo
