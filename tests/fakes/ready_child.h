#pragma once
// Starts a test child program that writes one byte to its standard output
// once it is ready to be killed at a random moment.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fakes/reporting_child.h"

namespace nelvo::test {

// Returns the child's pid once it reported ready, or -1 (the child is then gone).
inline pid_t startReadyChild(const std::string& program, const std::vector<std::string>& args) {
  ReportingChild child = startReportingChild(program, args);
  if (child.pid <= 0) return -1;
  char ready = 0;
  const ssize_t n = ::read(child.reports, &ready, 1);
  ::close(child.reports);
  if (n != 1) {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    return -1;
  }
  return child.pid;
}

}  // namespace nelvo::test
