/*
 * Feeds one mapper a sequence of raw state names, so the order of the steps matters. Names are
 * trimmed and lower-cased, and some are renamed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_state_mapper.h"

namespace nelvo {
namespace {

TEST(VexaOpenVpnStateMapper, Table) {
  // Shared by all steps: a blank input repeats the last result, "connecting" after "connecting"
  // and "error" after "error".
  VexaOpenVpnStateMapper mapper;
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"switching_server", "disconnected"}, {"connecting", "connecting"}, {"", "connecting"},
      {"  connected \n", "connected"},      {"Connected", "connected"},   {"preparing", "prepare"},
      {"wait_connection", "wait_connection"}, {"authenticating", "authenticating"}, {"disconnecting", "disconnecting"},
      {"paused", "paused"},                 {"error", "error"},           {"   ", "error"},
      {"disconnected", "disconnected"},
  };
  for (const auto& [in, out] : steps) EXPECT_EQ(mapper.map(in), out) << "'" << in << "'";
}

}  // namespace
}  // namespace nelvo
