#pragma once
// Starts a test child program that reports each finished write on its
// standard output as a line "written N MICROS" (N the write's number, MICROS
// how long it took), so a test can kill it at a random point of the write
// that follows a report, whatever the machine's speed.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nelvo::test {

struct ReportingChild {
  pid_t pid = -1;
  int reports = -1;  // read end of the child's standard output
};

inline ReportingChild startReportingChild(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  return {pid, out[0]};
}

// Reads the child's next report; false when it ended first.
inline bool nextWriteReport(int fd, long& written, long& micros) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') {
      std::istringstream in(line);
      std::string word;
      return static_cast<bool>(in >> word >> written >> micros) && word == "written";
    }
    line += c;
  }
  return false;
}

// What a kill inside a write left: whether the child reported a write before
// it, the number of the last one it reported, and its wait status.
struct KilledWrite {
  bool wrote = false;
  long reported = 0;
  int status = 0;
};

// Starts the child, waits for its first report, then kills it (SIGKILL) at a
// random point within twice the reported write's length: somewhere inside
// the write that follows, or the one after, whatever the machine's speed.
inline KilledWrite killInsideAWrite(const std::string& program, const std::vector<std::string>& args,
                                    std::mt19937& random) {
  KilledWrite out;
  ReportingChild child = startReportingChild(program, args);
  if (child.pid <= 0) return out;
  long micros = 0;
  out.wrote = nextWriteReport(child.reports, out.reported, micros);
  if (out.wrote) {
    std::uniform_int_distribution<long> delayUs(0, 2 * std::max(micros, 1L));
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
  }
  ::kill(child.pid, SIGKILL);
  ::close(child.reports);
  ::waitpid(child.pid, &out.status, 0);
  return out;
}

// The child's side: reports write `n`, started at `start`.
template <typename Clock>
inline bool reportWrite(long n, typename Clock::time_point start) {
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  const std::string line = "written " + std::to_string(n) + " " + std::to_string(took) + "\n";
  return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace nelvo::test
