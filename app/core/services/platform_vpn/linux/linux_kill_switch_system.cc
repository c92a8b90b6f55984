/*
 * Carries out the kill switch's system requests on the live machine through access() and the
 * platform library. Starting a program first turns a bare name into a full path from a fixed
 * directory list, so the PATH variable has no say in which binary runs. The object keeps no state
 * of its own, and one instance serves all callers of real().
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_system.h"

#include <unistd.h>

#include "platform/io/environment.h"
#include "platform/io/file_util.h"
#include "platform/io/loopback.h"
#include "platform/io/process.h"

namespace nelvo {

namespace {

class RealLinuxKillSwitchSystem : public LinuxKillSwitchSystem {
 public:
  platform::Task<LinuxKillSwitchProcessResult> run(std::vector<std::string> argv) override {
    if (argv.empty()) throw std::runtime_error("empty command");
    // A name containing a slash skips the search and is used as given. A bare "tool" is tried as
    // /usr/sbin/tool, then /usr/bin/tool and so on, and the first executable match wins.
    if (argv[0].find('/') == std::string::npos) {
      std::string found;
      for (const auto& dir : systemProgramDirs()) {
        std::string candidate = dir + "/" + argv[0];
        if (::access(candidate.c_str(), X_OK) == 0) {
          found = candidate;
          break;
        }
      }
      if (found.empty()) throw std::runtime_error(argv[0] + ": program not found");
      argv[0] = found;
    }
    auto r = co_await platform::runProcess(std::move(argv));
    co_return LinuxKillSwitchProcessResult{r.exitCode, std::move(r.stdoutText), std::move(r.stderrText)};
  }

  bool isExecutable(const std::string& path) override { return ::access(path.c_str(), X_OK) == 0; }

  std::optional<std::string> environment(const std::string& name) override { return platform::env(name); }

  std::optional<std::string> readFile(const std::string& path) override { return platform::readFile(path); }

  platform::Task<std::vector<std::string>> lookupHost(std::string host) override {
    co_return co_await platform::resolveHost(std::move(host));
  }

  std::string shippedHelperPath() override {
    std::string dir = platform::executableDir();
    // An empty executable directory gives the relative path ./nelvo-ks-helper.
    return (dir.empty() ? std::string(".") : dir) + "/nelvo-ks-helper";
  }
};

}  // namespace

std::shared_ptr<LinuxKillSwitchSystem> LinuxKillSwitchSystem::real() {
  static auto instance = std::make_shared<RealLinuxKillSwitchSystem>();
  return instance;
}

const std::vector<std::string>& LinuxKillSwitchSystem::systemProgramDirs() {
  static const std::vector<std::string> dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  return dirs;
}

}  // namespace nelvo
