#pragma once
// The short-lived system programs of the engine (getcap, setcap, pkexec, sudo,
// ip) go through this one door, so tests can record and script them. Programs
// are always started from an argument vector, never through a shell.
#include <functional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/io/process.h"

namespace nelvo {

class OpenVpnSystemCommands {
 public:
  using Runner = std::function<platform::Task<platform::ProcessResult>(std::vector<std::string> argv)>;

  // Runs argv to completion (through the engine's systemCommandRunner when
  // one is given). Throws platform::ProcessStartError when the
  // program cannot be started.
  static platform::Task<platform::ProcessResult> run(std::vector<std::string> argv);

  // Whether a network device of this name exists in our network namespace
  // (a system call, no program started; the engine's networkDeviceProbe
  // when one is given).
  static bool networkDeviceExists(const std::string& name);

};

}  // namespace nelvo
