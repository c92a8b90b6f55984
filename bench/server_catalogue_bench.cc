// Reads a 5,000-server catalogue answer (the body of GET /vpn/servers) into
// VpnServer rows, as the server list request does it. Prints the best and
// median time of several rounds; target: under 50 ms.
//
//   build/bin/bench/server_catalogue_bench [servers] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_gate.h"
#include "core/services/auth/auth_server_list_fetcher.h"

using json = nlohmann::json;

namespace {

json serverEntry(int n) {
  static const char* codes[] = {"DE", "FI", "US", "SG", "FR", "JP", "NL", "MA", "KR", "VN"};
  static const char* names[] = {"Germany", "Finland", "United States", "Singapore", "France",
                                "Japan",   "Netherlands", "Morocco",   "South Korea", "Vietnam"};
  // `p` indexes both tables, so a code and its name must keep the same position, and the 10 must
  // match their length.
  const int p = n % 10;
  std::string num = std::to_string(n);
  json s = {{"id", n},
            {"stable_key", std::string(n % 4 == 0 ? "nelvo|" : "") + codes[p] + "-" + num},
            {"name", std::string(names[p]) + " #" + num},
            {"country", {{"code", codes[p]}, {"name", names[p]}}},
            {"city", "City " + num},
            {"hostname", "vpn" + num + ".example.test"},
            {"ip", "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
                       std::to_string(n % 256)},
            {"port", 1194},
            {"protocol", n % 2 ? "udp" : "tcp"},
            {"is_active", n % 13 != 0},
            {"has_config", true},
            {"ping_ms", n % 3 == 0 ? json(std::to_string(10 + n % 200)) : json(10.5 + n % 200)},
            {"load_percentage", n % 100},
            {"load_status", "normal"},
            {"status_color", "#2ecc71"},
            {"max_connections", 1000},
            {"sessions", n % 1000},
            {"features", json::array({"p2p", "streaming", "ipv6-block"})},
            {"config_version", "v" + std::to_string(n % 7)},
            {"updated_at", "2026-12-01T10:00:00Z"},
            {"audience", "production"},
            {"health", {{"ok", n % 11 != 0}}},
            {"type", n % 10 == 0 ? "premium" : "standard"}};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  json servers = json::array();
  for (int n = 1; n <= count; ++n) servers.push_back(serverEntry(n));
  // The body is serialized once, before any timing, so building and dumping the JSON stay out of
  // the figures. `servers` is moved from here and not read again.
  const std::string body = json{{"success", true},
                                {"data", {{"servers", std::move(servers)}, {"servers_revision", "rev-1"}}},
                                {"configs_revision", "cfg-1"}}
                               .dump();

  std::vector<double> ms;
  std::size_t rows = 0;
  for (int r = 0; r < rounds; ++r) {
    // Only the read lies between the two clock calls. `read` is destroyed at the end of the
    // iteration, after `end` is taken, so freeing the rows is not counted.
    auto start = std::chrono::steady_clock::now();
    auto read = nelvo::AuthServerListFetcher::_readBody(body);
    auto end = std::chrono::steady_clock::now();
    rows = read.servers.size();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  // Sorting puts the best time first and the median at size / 2: index 7 of 15 rounds, or the
  // upper of the two middle times when the count is even.
  std::sort(ms.begin(), ms.end());
  std::printf("catalogue: %d servers, %zu bytes, %zu rows\n", count, body.size(), rows);
  nelvo::bench::Gates gates;
  gates.below("decode + read, median of " + std::to_string(rounds) + " rounds", ms[ms.size() / 2], 50, "ms", 2,
              nelvo::bench::format("best %.2f ms", ms.front()));
  return gates.finish("server_catalogue_bench");
}
