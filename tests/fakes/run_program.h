#pragma once
// Runs a program to its end for a test: no shell, output captured.
#include <string>
#include <vector>

namespace nelvo::test {

struct ProgramOutcome {
  int status = -1;  // exit status; -1 when it could not start or ended by a signal
  std::string out;
  std::string err;
};

// `env` entries ("NAME=value") are added to this process's environment. Both
// output streams are read together, so a chatty program cannot block on a
// full pipe.
ProgramOutcome runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace nelvo::test
