#pragma once
// What the kill switch needs from the running system, behind one interface
// so that tests can replace it: programs started from argument vectors,
// executable checks, environment variables, files and name look-ups.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

struct LinuxKillSwitchProcessResult {
  int exitCode = 0;
  std::string stdoutText;
  std::string stderrText;
};

class LinuxKillSwitchSystem {
 public:
  virtual ~LinuxKillSwitchSystem() = default;

  // Runs `argv` to completion. argv[0] is an absolute path or a program name
  // looked up in the fixed system directories (never the user's PATH).
  // Throws std::exception when the program cannot be started.
  virtual platform::Task<LinuxKillSwitchProcessResult> run(std::vector<std::string> argv) = 0;
  virtual bool isExecutable(const std::string& path) = 0;
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  virtual std::optional<std::string> readFile(const std::string& path) = 0;
  // Addresses of `host` (any family) as text; throws when it does not resolve.
  virtual platform::Task<std::vector<std::string>> lookupHost(std::string host) = 0;
  // Where the helper shipped beside the launcher lies.
  virtual std::string shippedHelperPath() = 0;

  // The real system, shared by the process.
  static std::shared_ptr<LinuxKillSwitchSystem> real();
  // Directories programs are looked up in, in order.
  static const std::vector<std::string>& systemProgramDirs();
};

}  // namespace nelvo
