// Redaction throughput on one core over a realistic mix of log lines (what a
// busy connect produces: engine output, REST traces, state changes, a few
// lines with secrets and addresses). Prints lines per second; target: over
// 100,000.
//
//   log_redaction_bench [seconds]   (default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_gate.h"
#include "core/utils/log_redaction.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::vector<std::string> mix = {
      // openvpn output (the bulk of a connect)
      "2026-12-14 08:40:01 TCP/UDP: Preserving recently used remote address: [AF_INET]203.0.113.7:1194",
      "2026-12-14 08:40:01 UDPv4 link local: (not bound)",
      "2026-12-14 08:40:01 TLS: Initial packet from [AF_INET]203.0.113.7:1194, sid=3f2a1b4c 9d8e7f60",
      "2026-12-14 08:40:02 VERIFY OK: depth=1, CN=Nelvo Test CA",
      "2026-12-14 08:40:02 Control Channel: TLSv1.3, cipher TLSv1.3 TLS_AES_256_GCM_SHA384, peer certificate: 2048 bit RSA",
      "2026-12-14 08:40:02 PUSH: Received control message: 'PUSH_REPLY,redirect-gateway def1,dhcp-option DNS 10.8.0.1,route-gateway 10.8.0.1,topology subnet,ping 10,ping-restart 60,ifconfig 10.8.0.2 255.255.255.0'",
      "2026-12-14 08:40:02 net_route_v4_add: 0.0.0.0/1 via 10.8.0.1 dev [NULL] table 0 metric -1",
      "2026-12-14 08:40:02 Initialization Sequence Completed",
      ">BYTECOUNT:183742,99120",
      ">STATE:1765701602,CONNECTED,SUCCESS,10.8.0.2,203.0.113.7,1194,,",
      // application lines
      "Starting VPN connection to server de-fra-3 (flow: standard)",
      "Connected to nl-ams-01, assigned address 10.8.0.2",
      "VPN state changed: connecting -> connected (origin: user)",
      "POST https://api.nelvovpn.com/api/v1/vpn/session -> 200 in 182 ms",
      "GET https://api.nelvovpn.com/api/v1/vpn/servers?platform=linux&token=abc123def456 -> 304",
      "Request headers: {Accept: application/json, Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.c2ln}",
      "Auth response: {\"success\":true,\"access_token\":\"eyJhbGciOi.x.y\",\"user\":{\"email\":\"alice@example.com\",\"id\":42}}",
      "Sign-in succeeded for alice@example.com",
      "Server list refreshed: 128 servers, 3 favourites",
      "Traffic: in 183742 B, out 99120 B, duration=0:01:05",
      "Cache hit for key server_list_v2 (age 42 s)",
      "Location: Frankfurt, Hesse, DE",
      "Operation load_servers completed in 311 ms",
      "Tunnel session stored (hasConfigToken: true)",
      "Kill switch removal finished: nothing to remove",
      "Register body: {\"name\":\"Alice\",\"email\":\"alice@example.com\",\"password\":\"p\\\"a ss\",\"password_confirmation\":\"p\\\"a ss\"}",
      "OpenVPN process exited with code: 0 (state: connected, manual: true)",
      ">PASSWORD:Auth-Token:c2Vzc2lvbi10b2tlbi0xMjM0NTY3ODkw",
  };
  std::size_t lines = 0;
  std::size_t bytes = 0;
  std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& line : mix) {
      sink += nelvo::LogRedaction::sanitize(line).size();
      bytes += line.size();
    }
    lines += mix.size();
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("log redaction: %zu lines in %.2f s (%.1f MB/s), JIT %s [%zu]\n", lines, elapsed,
              bytes / elapsed / 1e6, nelvo::LogRedaction::jitEnabled() ? "on" : "off", sink % 10);
  nelvo::bench::Gates gates;
  gates.above("lines per second on one core", lines / elapsed, 100000, "lines/s", 0);
  return gates.finish("log_redaction_bench");
}
