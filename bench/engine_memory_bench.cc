// Resident memory per connect of the engine against the real openvpn.
//
// Builds the two-namespace openvpn test bed (root and /dev/net/tun needed),
// runs warm-up connect/disconnect cycles through LinuxVpnService, then
// measured cycles, and prints how resident memory and the allocator's figures
// moved per connect: the whole process, split by kind of mapping (the main
// heap, other anonymous memory such as thread arenas and stacks, files), and
// the heap in use and held free (mallinfo2). After the cycles it asks the
// allocator to give free memory back (malloc_trim) and prints the figures
// again, which tells growth of data apart from memory the allocator keeps.
//
//   build/bin/bench/engine_memory_bench [cycles] [warm-up cycles]
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_gate.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"

using namespace nelvo;

namespace {

struct Snapshot {
  long long rss = 0;        // kB, whole process
  long long heapRss = 0;    // kB, the [heap] mapping (main arena)
  long long anonRss = 0;    // kB, other anonymous mappings (thread arenas, stacks, large blocks)
  long long fileRss = 0;    // kB, file-backed mappings
  long long inUse = 0;      // bytes the program holds (mallinfo2 uordblks + hblkhd)
  long long heldFree = 0;   // bytes the allocator holds free (mallinfo2 fordblks)
  long long anonMappings = 0;
};

Snapshot snapshot() {
  Snapshot s;
  std::ifstream smaps("/proc/self/smaps");
  std::string line, kind;
  while (std::getline(smaps, line)) {
    // A mapping's header line: "start-end perms offset dev inode [path]".
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      std::istringstream h(line);
      std::string range, perms, offset, dev, inode, path;
      h >> range >> perms >> offset >> dev >> inode;
      std::getline(h, path);
      path.erase(0, path.find_first_not_of(' '));
      kind = path == "[heap]" ? "heap" : (path.empty() ? "anon" : (path[0] == '[' ? "other" : "file"));
      if (kind == "anon") ++s.anonMappings;
      continue;
    }
    if (line.rfind("Rss:", 0) == 0) {
      const long long kb = std::atoll(line.c_str() + 4);
      s.rss += kb;
      if (kind == "heap") s.heapRss += kb;
      else if (kind == "anon") s.anonRss += kb;
      else if (kind == "file") s.fileRss += kb;
    }
  }
  const struct mallinfo2 m = ::mallinfo2();
  s.inUse = static_cast<long long>(m.uordblks + m.hblkhd);
  s.heldFree = static_cast<long long>(m.fordblks);
  return s;
}

bool cycle(testbed::OpenVpnTestBed& bed, const std::shared_ptr<LinuxVpnService>& service,
           const std::string& profile) {
  VpnConfig c;
  c.config = profile;
  c.username = testbed::OpenVpnTestBed::kUser;
  c.password = testbed::OpenVpnTestBed::kPassword;
  c.serverAlias = "bench";
  platform::runTask(service->startVpn(c), platform::Millis(20000));
  const bool ok = platform::runLoopUntil(
      [&] { return service->engine() && service->engine()->connectionState() == "connected"; },
      platform::Millis(20000));
  platform::runTask(service->stopVpn(), platform::Millis(30000));
  // Lets delivery of the last state changes and the exit handling finish.
  platform::runLoopFor(platform::Millis(20));
  // The test bed's server runs as a child of this process and its log lines
  // are kept here: not the engine's memory.
  bed.forgetServerLog();
  return ok;
}

void print(const char* label, const Snapshot& s) {
  std::printf("%-22s rss %7lld kB (heap %6lld, anon %6lld in %lld mappings, files %6lld) | in use %9lld B, held free %9lld B\n",
              label, s.rss, s.heapRss, s.anonRss, s.anonMappings, s.fileRss, s.inUse, s.heldFree);
}

void printPerConnect(const char* label, const Snapshot& a, const Snapshot& b, int n) {
  std::printf("%-22s rss %+8.0f B (heap %+8.0f, anon %+8.0f, files %+8.0f) | in use %+8.0f B, held free %+8.0f B\n",
              label, (b.rss - a.rss) * 1024.0 / n, (b.heapRss - a.heapRss) * 1024.0 / n,
              (b.anonRss - a.anonRss) * 1024.0 / n, (b.fileRss - a.fileRss) * 1024.0 / n,
              static_cast<double>(b.inUse - a.inUse) / n, static_cast<double>(b.heldFree - a.heldFree) / n);
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int warmup = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
  if (auto why = testbed::unavailableReason()) {
    std::printf("engine_memory_bench: skipped (%s)\n", why->c_str());
    return 0;
  }
  testbed::OpenVpnTestBed bed;
  if (!testbed::setUpBenchBed(bed)) return 1;
  const std::string profile = bed.clientProfile();
  int failed = 0;
  bench::Gates gates;
  {
    testbed::EngineEnv env("/usr/sbin/openvpn");
    auto service = LinuxVpnService::create();
    for (int i = 0; i < warmup; ++i) failed += cycle(bed, service, profile) ? 0 : 1;
    const Snapshot start = snapshot();
    print("after warm-up", start);
    Snapshot last = start;
    const int step = std::max(1, cycles / 4);
    for (int i = 1; i <= cycles; ++i) {
      failed += cycle(bed, service, profile) ? 0 : 1;
      if (i % step == 0 || i == cycles) {
        const Snapshot now = snapshot();
        char label[64];
        std::snprintf(label, sizeof label, "after %d cycles", i);
        print(label, now);
        last = now;
      }
    }
    ::malloc_trim(0);
    const Snapshot trimmed = snapshot();
    print("after malloc_trim", trimmed);
    std::printf("cycles: %d (warm-up %d)\n", cycles, warmup);
    gates.atMost("failed connects", failed, 0, "", 0);
    printPerConnect("per connect", start, last, cycles);
    printPerConnect("per connect, trimmed", start, trimmed, cycles);
    platform::runTask(testbed::disposeEngine(service));
  }
  bed.leaveClientNamespace();
  return gates.finish("engine_memory_bench");
}
