/*
 * Runs real programs, mostly short shell scripts, through two process interfaces and checks
 * results, signals and cleanup. runProcess is a task that yields one ProcessResult once the
 * program ends, so tests block on it with runTask. ChildProcess is a live handle that reports
 * lines through callbacks while the loop runs, so its tests wait for a line before acting on the
 * child. The Lines object those callbacks fill must outlive the handle. Process state is read back
 * from /proc, which ties these tests to Linux.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/delay.h"
#include "platform/async/errors.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "platform/io/process.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo::platform {
using namespace std::chrono_literals;

namespace {

// True when `pid` no longer runs (gone, or a zombie waiting for its reaper).
bool ended(pid_t pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // An unreadable entry counts as ended, which lets callers poll a process that vanishes between
  // two checks.
  if (!stat) return true;
  // The name in parentheses may itself hold spaces or parentheses, hence the search from the end.
  // In "42 (a) b) Z 1" the last ')' is at index 8 and the state 'Z' at index 10.
  auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

// Blocks until the script ends. A nonzero exit comes back in the result, while start, timeout and
// cancel errors pass through as exceptions.
ProcessResult sh(const std::string& script, ProcessOptions opts = {}) {
  return runTask(runProcess({"/bin/sh", "-c", script}, std::move(opts)));
}

TEST(RunProcessTest, CapturesOutputExitCodeStdinEnvAndCwd) {
  nelvo::test::TempDir dir;
  auto r = sh("printf 'out\\n'; printf 'err' >&2; exit 3");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.stdoutText, "out\n");
  EXPECT_EQ(r.stderrText, "err");

  ProcessOptions opts;
  // The explicit length keeps the NUL and the 'x' after it: 6 + 5 + 1 + 1 = 13 bytes. Built from
  // the bare literal, the string would stop at 11 and not exercise binary input.
  opts.stdinText = std::string("line1\nline2\0x", 13);
  EXPECT_EQ(runTask(runProcess({"cat"}, opts)).stdoutText, std::string("line1\nline2\0x", 13));
  // Without input the child reads end of file at once.
  EXPECT_EQ(runTask(runProcess({"cat"})).stdoutText, "");

  opts = {};
  // HOME is normally set already, so this covers replacing an inherited variable as well as adding
  // one. The space in "1 2" must survive as part of the value.
  opts.extraEnv = {{"NELVO_A", "1 2"}, {"HOME", "/nowhere"}};
  opts.cwd = dir.path();
  r = sh("printf '%s|%s|' \"$NELVO_A\" \"$HOME\"; pwd", opts);
  EXPECT_EQ(r.stdoutText, "1 2|/nowhere|" + dir.path() + "\n");

  // Arguments are not parsed by a shell.
  r = runTask(runProcess({"printf", "%s", "$(id); rm -rf x"}));
  EXPECT_EQ(r.stdoutText, "$(id); rm -rf x");
}

TEST(RunProcessTest, MissingProgramIsAStartError) {
  // An absent path, a name not found in PATH and an empty argument list must all throw, not come
  // back as an exit code such as a shell's 127.
  EXPECT_THROW(runTask(runProcess({"/nonexistent/nelvo-no-such-tool"})), ProcessStartError);
  EXPECT_THROW(runTask(runProcess({"nelvo-no-such-tool-in-path"})), ProcessStartError);
  EXPECT_THROW(runTask(runProcess({})), ProcessStartError);
}

TEST(RunProcessTest, SignalIsANegativeExitCode) {
  // $$ is the shell's own id, so the direct child dies by the signal. Negating the number, -15 for
  // SIGTERM, keeps it apart from ordinary exit codes, which are 0 to 255.
  EXPECT_EQ(sh("kill -TERM $$").exitCode, -SIGTERM);
  EXPECT_EQ(sh("kill -KILL $$").exitCode, -SIGKILL);
}

TEST(RunProcessTest, TimeoutKillsTheChild) {
  ProcessOptions opts;
  opts.timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(sh("sleep 30", opts), TimeoutError);
  // The bound sits far above the 200 ms timeout and far below the 30 s sleep, so an error raised
  // only after the script had finished would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The token is taken by value because the coroutine outlives the call that creates it. Cancelling
// this copy must reach the copy stored in the options.
Task<void> cancelAfter(CancelToken token, Millis after) {
  co_await delay(after);
  token.cancel();
}

TEST(RunProcessTest, CancelKillsTheChild) {
  CancelToken token;
  ProcessOptions opts;
  opts.cancel = token;
  // Spawned before sh, since sh blocks; the loop that runs inside it also carries this timer.
  spawn(cancelAfter(token, 100ms));
  EXPECT_THROW(sh("sleep 30", opts), CancelledError);
}

struct Lines {
  std::vector<std::string> out, err;
};

// Replaces both line callbacks in opts. They hold a reference to lines, so the caller declares
// lines before the child and it is destroyed after it.
std::unique_ptr<ChildProcess> startSh(const std::string& script, Lines& lines, ChildOptions opts = {}) {
  opts.onStdoutLine = [&lines](const std::string& l) { lines.out.push_back(l); };
  opts.onStderrLine = [&lines](const std::string& l) { lines.err.push_back(l); };
  return ChildProcess::start({"/bin/sh", "-c", script}, std::move(opts));
}

TEST(ChildProcessTest, DeliversLinesForEveryEndingBeforeWaitEnds) {
  Lines lines;
  // The pauses make "split" arrive as "sp" and "lit", so a partial line has to be kept between
  // reads. "last" has no line ending and can only be delivered at end of stream.
  auto child = startSh("printf 'lf\\ncr\\rcrlf\\r\\n'; sleep 0.05; printf 'sp'; sleep 0.05; printf 'lit\\nlast';"
                       "printf 'e1\\r\\ne2' >&2; exit 4",
                       lines);
  EXPECT_GT(child->pid(), 0);
  EXPECT_EQ(runTask(child->wait()), 4);
  // Compared without running the loop again, so each line must have been delivered before wait
  // finished. "\r\n" is one ending: no empty line follows "crlf".
  EXPECT_EQ(lines.out, (std::vector<std::string>{"lf", "cr", "crlf", "split", "last"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->exitCode(), 4);
  EXPECT_EQ(runTask(child->wait()), 4);  // waiting again gives the same code
}

TEST(ChildProcessTest, ChildIgnoringSigtermIsKilledAndReportsMinusNine) {
  Lines lines;
  auto child = startSh("trap '' TERM; echo ready; while :; do sleep 0.05; done", lines);
  // "ready" is printed after the trap is set. Signalling earlier could kill the shell before it
  // ignores SIGTERM.
  ASSERT_TRUE(runLoopUntil([&] { return !lines.out.empty(); }, 10000ms));
  child->terminate();
  runLoopFor(300ms);
  EXPECT_TRUE(child->isRunning()) << "SIGTERM should have been ignored";
  child->kill();
  EXPECT_EQ(runTask(child->wait(), 10000ms), -9);
  EXPECT_FALSE(child->isRunning());
}

TEST(ChildProcessTest, ExtraEnvironmentReachesTheChild) {
  Lines lines;
  ChildOptions opts;
  opts.extraEnv = {{"NELVO_CHILD_VAR", "v1"}};
  auto child = startSh("echo \"$NELVO_CHILD_VAR\"", lines, opts);
  EXPECT_EQ(runTask(child->wait()), 0);
  EXPECT_EQ(lines.out, std::vector<std::string>{"v1"});
}

TEST(ChildProcessTest, GroupSignalReachesGrandchildrenAndWaitDoesNotHangOnTheirPipes) {
  Lines lines;
  ChildOptions opts;
  opts.newProcessGroup = true;
  // The grandchild keeps the output pipe open after the child is gone.
  auto child = startSh("sleep 30 & echo \"gc $!\"; wait", lines, opts);
  ASSERT_TRUE(runLoopUntil([&] { return !lines.out.empty(); }, 10000ms));
  // "$!" is the id of the background sleep, and substr(3) drops "gc ", so "gc 4711" gives 4711.
  // The assertion above guarantees that the line exists.
  const pid_t grandchild = std::stoi(lines.out[0].substr(3));
  child->signalGroup(SIGKILL);
  EXPECT_EQ(runTask(child->wait(), 10000ms), -9);
  // The grandchild got the signal too.
  EXPECT_TRUE(runLoopUntil([&] { return ended(grandchild); }, 5000ms));

  Lines orphanLines;
  auto leaver = startSh("sleep 2 & echo started", orphanLines);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runTask(leaver->wait(), 10000ms), 0);
  // The shell exits at once, but its sleep holds the output pipe for 2 s. Waiting for end of file
  // would take about that long, so the limit lies just below.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms) << "wait hung on a pipe held by a grandchild";
  EXPECT_EQ(orphanLines.out, std::vector<std::string>{"started"});
}

TEST(ChildProcessTest, GroupSignalAfterTheLeaderWasReapedReachesNoOne) {
  Lines lines;
  ChildOptions opts;
  opts.newProcessGroup = true;
  // The leader leaves a grandchild in its group and ends.
  auto child = startSh("sleep 30 </dev/null >/dev/null 2>&1 & echo \"gc $!\"", lines, opts);
  // The sleep has its streams on /dev/null and holds no pipe. Once wait returns, the shell has
  // been reaped while its group still has a member.
  EXPECT_EQ(runTask(child->wait(), 10000ms), 0);
  ASSERT_EQ(lines.out.size(), 1u);
  const pid_t grandchild = std::stoi(lines.out[0].substr(3));
  // The group id is free for reuse now: a signal to it could reach strangers.
  child->signalGroup(SIGKILL);
  runLoopFor(300ms);
  // The 300 ms above give a wrongly sent signal time to act. This is an EXPECT so that the cleanup
  // kill below runs even when the check fails.
  EXPECT_FALSE(ended(grandchild));
  ::kill(grandchild, SIGKILL);
}

TEST(ChildProcessTest, DestroyingTheHandleKillsTheChild) {
  Lines lines;
  // exec puts sleep in the shell's place under the same id, so pid() names the process that must
  // die. The id is copied before reset because the handle is gone afterwards.
  auto child = startSh("echo up; exec sleep 30", lines);
  ASSERT_TRUE(runLoopUntil([&] { return !lines.out.empty(); }, 10000ms));
  const pid_t pid = child->pid();
  child.reset();
  EXPECT_TRUE(runLoopUntil([&] { return ended(pid); }, 5000ms));
}

TEST(ChildProcessTest, CallbackMayDestroyTheHandle) {
  std::unique_ptr<ChildProcess> child;
  int seen = 0;
  ChildOptions opts;
  opts.onStdoutLine = [&](const std::string&) {
    // Counted before the reset, so the lambda touches no capture after destroying the handle that
    // is calling it.
    ++seen;
    child.reset();
  };
  // The three lines are written together, so "b" and "c" may already be buffered when "a" destroys
  // the handle; they must be dropped. The test needs start to return before the first callback, as
  // child is still null until then.
  child = ChildProcess::start({"/bin/sh", "-c", "printf 'a\\nb\\nc\\n'; sleep 30"}, opts);
  EXPECT_TRUE(runLoopUntil([&] { return !child; }, 10000ms));
  runLoopFor(100ms);
  EXPECT_EQ(seen, 1);
}

TEST(ChildProcessTest, MissingProgramIsAStartError) {
  EXPECT_THROW(ChildProcess::start({"/nonexistent/nelvo-no-such"}), ProcessStartError);
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, ...
std::vector<std::string> statFields(pid_t pid) {
  std::vector<std::string> fields;
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return fields;
  // Skipping ") " makes the state field 0: "42 (sh) S 7 42" yields "S", "7", "42", with the
  // process group at index 2. A vanished process gives an empty vector, so callers check the size
  // first.
  std::istringstream rest(stat->substr(stat->rfind(')') + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

TEST(ProcessStartTest, ProgramsThatCannotStartAreStartErrors) {
  nelvo::test::TempDir dir;
  const std::string notExecutable = dir.file("plain-file");
  // The script is valid and only the execute permission is absent, which leaves that as the sole
  // reason for the start to fail.
  ASSERT_TRUE(writeFileAtomic(notExecutable, "#!/bin/sh\necho hi\n", 0600));
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::string> cwd;
  };
  // Every case goes through both interfaces. /bin/true can run by itself, so the last case fails
  // on its working directory alone.
  const std::vector<Case> cases = {
      {"missing path", {"/nonexistent/nelvo-no-such"}, std::nullopt},
      {"missing in PATH", {"nelvo-no-such-tool-in-path"}, std::nullopt},
      {"not executable", {notExecutable}, std::nullopt},
      {"a directory", {dir.path()}, std::nullopt},
      {"missing working directory", {"/bin/true"}, dir.path() + "/gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions run;
    run.cwd = c.cwd;
    EXPECT_THROW(runTask(runProcess(c.argv, run)), ProcessStartError);
    ChildOptions child;
    child.cwd = c.cwd;
    child.onStdoutLine = [](const std::string&) {};
    EXPECT_THROW(ChildProcess::start(c.argv, child), ProcessStartError);
  }
}

TEST(ProcessStartTest, DescriptorsWithoutCloexecStayOutOfTheChild) {
  // Opened without CLOEXEC, as a library might leave one.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // An inherited descriptor keeps its number across exec, so the shell looks for that same number
  // among its own. The three standard streams serve as the control: they must be open.
  const std::string probe = "for fd in 0 1 2 " + std::to_string(leaked) +
                            "; do if [ -e /proc/$$/fd/$fd ]; then echo \"$fd open\"; else echo \"$fd closed\"; fi; done";
  const std::vector<std::string> expected = {"0 open", "1 open", "2 open", std::to_string(leaked) + " closed"};
  auto r = sh(probe);
  EXPECT_EQ(r.stdoutText, expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n" + expected[3] + "\n");
  Lines lines;
  auto child = startSh(probe, lines);
  EXPECT_EQ(runTask(child->wait(), 30000ms), 0);
  EXPECT_EQ(lines.out, expected);
  ::close(leaked);
}

TEST(ProcessStartTest, ChildStartsWithNoBlockedOrIgnoredSignals) {
  sigset_t usr1, previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // A blocked mask and ignored signals survive exec, unlike handlers, so the parent sets one of
  // each to see whether the child starts with them cleared.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previous), 0);
  struct sigaction ignore {}, previousUsr2 {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previousUsr2), 0);
  auto r = runTask(runProcess({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}));
  ::sigaction(SIGUSR2, &previousUsr2, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::istringstream lines(r.stdoutText);
  std::string blockedName, blockedMask, ignoredName, ignoredMask;
  ASSERT_TRUE(lines >> blockedName >> blockedMask >> ignoredName >> ignoredMask) << r.stdoutText;
  // Signal n is bit n - 1 of the hexadecimal mask: SIGHUP, number 1, is 0x1 and SIGTERM, number
  // 15, is 0x4000.
  const auto bit = [](int sig) { return 1ull << (sig - 1); };
  const unsigned long long blocked = std::stoull(blockedMask, nullptr, 16);
  const unsigned long long ignored = std::stoull(ignoredMask, nullptr, 16);
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(blocked & bit(sig), 0u);
    EXPECT_EQ(ignored & bit(sig), 0u);
  }
}

TEST(ProcessStartTest, InputNobodyReadsDoesNotHurtTheCaller) {
  ProcessOptions opts;
  // 4 << 20 is 4194304 bytes, more than a default pipe holds, so input is still unsent when the
  // shell exits. Writing on then raises SIGPIPE, which by default would end the test process.
  opts.stdinText = std::string(4 << 20, 'x');
  EXPECT_EQ(runTask(runProcess({"/bin/sh", "-c", "exit 5"}, opts)).exitCode, 5);
  // And all of it arrives when it is read.
  auto r = runTask(runProcess({"wc", "-c"}, opts));
  EXPECT_EQ(r.stdoutText, std::to_string(4 << 20) + "\n");
}

TEST(ChildProcessTest, NewGroupAndWorkingDirectory) {
  nelvo::test::TempDir dir;
  for (bool newGroup : {false, true}) {
    SCOPED_TRACE(newGroup ? "own group" : "our group");
    Lines lines;
    ChildOptions opts;
    opts.newProcessGroup = newGroup;
    opts.cwd = dir.path();
    auto child = startSh("pwd; exec sleep 30", lines, opts);
    ASSERT_TRUE(runLoopUntil([&] { return !lines.out.empty(); }, 30000ms));
    EXPECT_EQ(lines.out[0], dir.path());
    auto fields = statFields(child->pid());
    ASSERT_GE(fields.size(), 3u);
    const pid_t pgid = static_cast<pid_t>(std::stol(fields[2]));
    // A new group is led by the child and carries its id; otherwise the child stays in the group
    // of the test process.
    EXPECT_EQ(pgid, newGroup ? child->pid() : ::getpgrp());
    child->kill();
    EXPECT_EQ(runTask(child->wait(), 30000ms), -SIGKILL);
  }
}

}  // namespace

}  // namespace nelvo::platform
