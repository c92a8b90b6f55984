#pragma once
// Child processes started with posix_spawn, driven by the main loop (no threads).
//
// Programs are started from an argument vector (never through a shell).
// A program that cannot be started (not found, not executable) makes
// runProcess() and ChildProcess::start() throw ProcessStartError; it is never
// reported as exit code 127.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo::platform {

class ProcessStartError : public std::runtime_error {
 public:
  explicit ProcessStartError(const std::string& what) : std::runtime_error(what) {}
};

using EnvVars = std::vector<std::pair<std::string, std::string>>;

struct ProcessResult {
  // Exit status, or -signo when the process was ended by a signal.
  int exitCode = 0;
  std::string stdoutText;
  std::string stderrText;
};

struct ProcessOptions {
  // Written to the child's standard input, which is then closed. Without it
  // the child's standard input is empty (/dev/null).
  std::optional<std::string> stdinText;
  // Added to (or replacing entries of) the inherited environment.
  EnvVars extraEnv;
  // Names removed from the inherited environment.
  std::vector<std::string> unsetEnv;
  std::optional<std::string> cwd;
  // Real-time limit: the child is killed (SIGKILL) and TimeoutError thrown.
  std::optional<Millis> timeout;
  // Cancelling kills the child (SIGKILL) and throws CancelledError.
  std::optional<CancelToken> cancel;
};

// Runs argv[0] (looked up in PATH when it has no slash) to completion and
// captures its output (bytes, not validated as UTF-8). Output is read to its
// end, so a grandchild that keeps the pipes open keeps the call waiting: give
// a timeout when the program may leave something running.
Task<ProcessResult> runProcess(std::vector<std::string> argv, ProcessOptions opts = {});

struct ChildOptions {
  EnvVars extraEnv;
  std::vector<std::string> unsetEnv;
  std::optional<std::string> cwd;
  // Called on the main loop for every line as it arrives (without its ending);
  // a final line without an ending is delivered at end of stream.
  std::function<void(const std::string&)> onStdoutLine;
  std::function<void(const std::string&)> onStderrLine;
  // Puts the child in a process group of its own (pgid = pid), so
  // signalGroup() reaches it and everything it starts.
  bool newProcessGroup = false;
  // Destroying the ChildProcess while the child runs sends SIGKILL (to the
  // group when it has one of its own). Off: the child is left running.
  bool killOnDestroy = true;
};

// A long-running child with line-wise output.
class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> start(std::vector<std::string> argv, ChildOptions opts = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;
  bool isRunning() const;
  // SIGTERM / SIGKILL to the child; ignored once it has ended.
  void terminate();
  void kill();
  void sendSignal(int sig);
  // Signal to the child's process group (only with newProcessGroup; otherwise
  // the signal goes to the child alone).
  void signalGroup(int sig);
  // Ends when the child has exited and its output has been delivered (an
  // output pipe held open by a grandchild is given up shortly after the exit).
  // Exit status, or -signo for a signal. Any number of waiters.
  Task<int> wait();
  // The exit code once ended.
  std::optional<int> exitCode() const;

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace nelvo::platform
