#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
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
  if (!stat) return true;
  auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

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
  opts.stdinText = std::string("line1\nline2\0x", 13);
  EXPECT_EQ(runTask(runProcess({"cat"}, opts)).stdoutText, std::string("line1\nline2\0x", 13));
  // Without input the child reads end of file at once.
  EXPECT_EQ(runTask(runProcess({"cat"})).stdoutText, "");

  opts = {};
  opts.extraEnv = {{"NELVO_A", "1 2"}, {"HOME", "/nowhere"}};
  opts.cwd = dir.path();
  r = sh("printf '%s|%s|' \"$NELVO_A\" \"$HOME\"; pwd", opts);
  EXPECT_EQ(r.stdoutText, "1 2|/nowhere|" + dir.path() + "\n");

  // Arguments are not parsed by a shell.
  r = runTask(runProcess({"printf", "%s", "$(id); rm -rf x"}));
  EXPECT_EQ(r.stdoutText, "$(id); rm -rf x");
}

TEST(RunProcessTest, MissingProgramIsAStartError) {
  EXPECT_THROW(runTask(runProcess({"/nonexistent/nelvo-no-such-tool"})), ProcessStartError);
  EXPECT_THROW(runTask(runProcess({"nelvo-no-such-tool-in-path"})), ProcessStartError);
  EXPECT_THROW(runTask(runProcess({})), ProcessStartError);
}

TEST(RunProcessTest, SignalIsANegativeExitCode) {
  EXPECT_EQ(sh("kill -TERM $$").exitCode, -SIGTERM);
  EXPECT_EQ(sh("kill -KILL $$").exitCode, -SIGKILL);
}

TEST(RunProcessTest, TimeoutKillsTheChild) {
  ProcessOptions opts;
  opts.timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(sh("sleep 30", opts), TimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

Task<void> cancelAfter(CancelToken token, Millis after) {
  co_await delay(after);
  token.cancel();
}

TEST(RunProcessTest, CancelKillsTheChild) {
  CancelToken token;
  ProcessOptions opts;
  opts.cancel = token;
  spawn(cancelAfter(token, 100ms));
  EXPECT_THROW(sh("sleep 30", opts), CancelledError);
}

struct Lines {
  std::vector<std::string> out, err;
};

std::unique_ptr<ChildProcess> startSh(const std::string& script, Lines& lines, ChildOptions opts = {}) {
  opts.onStdoutLine = [&lines](const std::string& l) { lines.out.push_back(l); };
  opts.onStderrLine = [&lines](const std::string& l) { lines.err.push_back(l); };
  return ChildProcess::start({"/bin/sh", "-c", script}, std::move(opts));
}

TEST(ChildProcessTest, DeliversLinesForEveryEndingBeforeWaitEnds) {
  Lines lines;
  auto child = startSh("printf 'lf\\ncr\\rcrlf\\r\\n'; sleep 0.05; printf 'sp'; sleep 0.05; printf 'lit\\nlast';"
                       "printf 'e1\\r\\ne2' >&2; exit 4",
                       lines);
  EXPECT_GT(child->pid(), 0);
  EXPECT_EQ(runTask(child->wait()), 4);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"lf", "cr", "crlf", "split", "last"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->exitCode(), 4);
  EXPECT_EQ(runTask(child->wait()), 4);  // waiting again gives the same code
}

TEST(ChildProcessTest, ChildIgnoringSigtermIsKilledAndReportsMinusNine) {
  Lines lines;
  auto child = startSh("trap '' TERM; echo ready; while :; do sleep 0.05; done", lines);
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
  const pid_t grandchild = std::stoi(lines.out[0].substr(3));
  child->signalGroup(SIGKILL);
  EXPECT_EQ(runTask(child->wait(), 10000ms), -9);
  // The grandchild got the signal too.
  EXPECT_TRUE(runLoopUntil([&] { return ended(grandchild); }, 5000ms));

  Lines orphanLines;
  auto leaver = startSh("sleep 2 & echo started", orphanLines);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runTask(leaver->wait(), 10000ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms) << "wait hung on a pipe held by a grandchild";
  EXPECT_EQ(orphanLines.out, std::vector<std::string>{"started"});
}

TEST(ChildProcessTest, GroupSignalAfterTheLeaderWasReapedReachesNoOne) {
  Lines lines;
  ChildOptions opts;
  opts.newProcessGroup = true;
  // The leader leaves a grandchild in its group and ends.
  auto child = startSh("sleep 30 </dev/null >/dev/null 2>&1 & echo \"gc $!\"", lines, opts);
  EXPECT_EQ(runTask(child->wait(), 10000ms), 0);
  ASSERT_EQ(lines.out.size(), 1u);
  const pid_t grandchild = std::stoi(lines.out[0].substr(3));
  // The group id is free for reuse now: a signal to it could reach strangers.
  child->signalGroup(SIGKILL);
  runLoopFor(300ms);
  EXPECT_FALSE(ended(grandchild));
  ::kill(grandchild, SIGKILL);
}

TEST(ChildProcessTest, DestroyingTheHandleKillsTheChild) {
  Lines lines;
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
    ++seen;
    child.reset();
  };
  child = ChildProcess::start({"/bin/sh", "-c", "printf 'a\\nb\\nc\\n'; sleep 30"}, opts);
  EXPECT_TRUE(runLoopUntil([&] { return !child; }, 10000ms));
  runLoopFor(100ms);
  EXPECT_EQ(seen, 1);
}

TEST(ChildProcessTest, MissingProgramIsAStartError) {
  EXPECT_THROW(ChildProcess::start({"/nonexistent/nelvo-no-such"}), ProcessStartError);
}

}  // namespace

}  // namespace nelvo::platform
