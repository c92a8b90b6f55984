#include "platform/io/process.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
// This glibc's header declares the functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include "platform/async/completer.h"
#include "platform/async/errors.h"
#include "platform/async/io_activity.h"
#include "platform/io/gobject_ref.h"
#include "platform/io/line_splitter.h"

namespace nelvo::platform {

using detail::GErrorHolder;
using detail::GRef;

namespace {

constexpr guint kOutputGraceMs = 500;

// Closes a descriptor on scope exit unless released.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

[[noreturn]] void failToStart(const std::string& program, const std::string& why) {
  throw ProcessStartError("cannot start " + program + ": " + why);
}

// The child's standard descriptors are set up by duplicating ours onto 0-2;
// one of ours sitting on 0-2 itself (a parent started with them closed)
// could be overwritten before it is duplicated, so move it above.
OwnedFd aboveStdio(OwnedFd fd, const std::string& program) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) failToStart(program, ::strerror(errno));
  return OwnedFd(moved);
}

struct Pipe {
  OwnedFd read;
  OwnedFd write;
};

Pipe openPipe(const std::string& program) {
  int fds[2] = {-1, -1};
  GErrorHolder err;
  if (!g_unix_open_pipe(fds, FD_CLOEXEC, err.out())) failToStart(program, err.message());
  Pipe p{OwnedFd(fds[0]), OwnedFd(fds[1])};
  p.read = aboveStdio(std::move(p.read), program);
  p.write = aboveStdio(std::move(p.write), program);
  return p;
}

// The input text sits in an anonymous in-memory file rather than a pipe we
// feed: a child that exits without reading it can never make a write of
// ours fail with SIGPIPE, and no writer has to be driven on the loop.
OwnedFd inputFile(const std::string& text, const std::string& program) {
  OwnedFd fd(::memfd_create("nelvo-stdin", MFD_CLOEXEC));
  if (fd.get() < 0) failToStart(program, ::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failToStart(program, ::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) failToStart(program, ::strerror(errno));
  return aboveStdio(std::move(fd), program);
}

struct Strv {
  gchar** v = nullptr;
  Strv() = default;
  Strv(const Strv&) = delete;
  Strv& operator=(const Strv&) = delete;
  ~Strv() { g_strfreev(v); }
};

struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

struct LaunchRequest {
  const std::vector<std::string>* argv = nullptr;
  const std::optional<std::string>* stdinText = nullptr;
  bool pipeStdout = false;
  bool pipeStderr = false;
  const EnvVars* extraEnv = nullptr;
  const std::vector<std::string>* unsetEnv = nullptr;
  const std::optional<std::string>* cwd = nullptr;
  bool newGroup = false;
};

struct Launched {
  pid_t pid = 0;
  // Signals go through it: once the child was reaped it reaches no one, even
  // if the number was handed to another process.
  OwnedFd pidfd;
  OwnedFd stdoutRead;
  OwnedFd stderrRead;
};

// Starts the child without copying this process (posix_spawn clones with a
// shared address space until the exec), so a large program stays cheap to
// start from the main loop. Exec failures come back as errors here.
Launched spawnChild(const LaunchRequest& req) {
  const auto& argv = *req.argv;
  if (argv.empty() || argv[0].empty()) throw ProcessStartError("no program given");
  const std::string& program = argv[0];

  Strv env;
  env.v = g_get_environ();
  for (const auto& name : *req.unsetEnv) env.v = g_environ_unsetenv(env.v, name.c_str());
  for (const auto& [k, v] : *req.extraEnv) env.v = g_environ_setenv(env.v, k.c_str(), v.c_str(), TRUE);

  FileActions actions;
  OwnedFd input;
  if (*req.stdinText) {
    input = inputFile(**req.stdinText, program);
    posix_spawn_file_actions_adddup2(&actions.a, input.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions.a, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  Launched out;
  // A piped output keeps our read end; the child's end is closed here once
  // it has started. Otherwise the output goes to /dev/null.
  OwnedFd stdoutWrite, stderrWrite;
  auto output = [&](bool piped, int target, OwnedFd& readEnd, OwnedFd& writeEnd) {
    if (!piped) {
      posix_spawn_file_actions_addopen(&actions.a, target, "/dev/null", O_WRONLY, 0);
      return;
    }
    Pipe p = openPipe(program);
    readEnd = std::move(p.read);
    writeEnd = std::move(p.write);
    posix_spawn_file_actions_adddup2(&actions.a, writeEnd.get(), target);
  };
  output(req.pipeStdout, STDOUT_FILENO, out.stdoutRead, stdoutWrite);
  output(req.pipeStderr, STDERR_FILENO, out.stderrRead, stderrWrite);
  if (*req.cwd) posix_spawn_file_actions_addchdir_np(&actions.a, (*req.cwd)->c_str());
  // Nothing else of ours leaks into the child, CLOEXEC or not.
  posix_spawn_file_actions_addclosefrom_np(&actions.a, STDERR_FILENO + 1);

  SpawnAttr attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (req.newGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr.a, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &all);
  posix_spawnattr_setflags(&attr.a, flags);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  const bool searchPath = program.find('/') == std::string::npos;
  int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions.a, &attr.a, cargv.data(), env.v)
                      : posix_spawn(&pid, program.c_str(), &actions.a, &attr.a, cargv.data(), env.v);
  if (rc != 0) {
    failToStart(program, "Failed to execute child process \u201c" + program + "\u201d (" + ::strerror(rc) + ")");
  }
  out.pid = pid;
  // Still unreaped here: the exit watch is added after this.
  out.pidfd = OwnedFd(::pidfd_open(pid, 0));
  return out;
}

int exitCodeOf(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return -WTERMSIG(waitStatus);
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return -1;
}

void signalChild(pid_t pid, int pidfd, int sig) {
  if (pidfd >= 0) ::pidfd_send_signal(pidfd, sig, nullptr, 0);
  else if (pid > 0) ::kill(pid, sig);
}

// True once the child was reaped (its number may name someone else now),
// even before the exit callback has run on the main loop.
bool leaderReaped(int pidfd) {
  if (pidfd < 0) return false;
  siginfo_t info{};
  return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

GRef<GInputStream> inputStream(OwnedFd fd) {
  return GRef<GInputStream>(g_unix_input_stream_new(fd.release(), TRUE));
}

template <typename State>
void watchExit(pid_t pid, std::shared_ptr<State> state) {
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid, gint status, gpointer data) { (*static_cast<std::shared_ptr<State>*>(data))->onExit(status); },
      new std::shared_ptr<State>(std::move(state)),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

// ---- run to completion -------------------------------------------------------

struct RunOp {
  pid_t pid = 0;
  OwnedFd pidfd;
  GRef<GCancellable> cancellable{g_cancellable_new()};
  Completer<void> done;
  std::string out;
  std::string err;
  bool outDone = true;
  bool errDone = true;
  bool exited = false;
  int code = 0;
  bool stopped = false;
  bool failed = false;
  std::string failure;
  bool timedOut = false;
  bool cancelled = false;
  guint timer = 0;

  void stop() {
    stopped = true;
    if (!exited) signalChild(pid, pidfd.get(), SIGKILL);
    // The cancelled reads (or the exit, when they already ended) finish the run.
    g_cancellable_cancel(cancellable.get());
  }
  void onExit(int status) {
    exited = true;
    code = exitCodeOf(status);
    maybeFinish();
  }
  // Output is read to its end; a stopped run does not wait for the exit.
  void maybeFinish() {
    if (done.isCompleted() || !outDone || !errDone || !(exited || stopped)) return;
    if (timer) {
      g_source_remove(timer);
      timer = 0;
    }
    done.complete();
  }
};

struct CaptureOp {
  std::shared_ptr<RunOp> op;
  GRef<GInputStream> stream;
  bool isStdout;
};

void captureNext(std::unique_ptr<CaptureOp> c);

void onCaptured(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<CaptureOp> c(static_cast<CaptureOp*>(data));
  auto op = c->op;
  GErrorHolder err;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, err.out());
  gsize n = bytes ? g_bytes_get_size(bytes) : 0;
  if (n == 0) {
    if (bytes) g_bytes_unref(bytes);
    if (err && !g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) && !op->failed) {
      op->failed = true;
      op->failure = err.message();
    }
    (c->isStdout ? op->outDone : op->errDone) = true;
    op->maybeFinish();
    return;
  }
  (c->isStdout ? op->out : op->err).append(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), n);
  g_bytes_unref(bytes);
  captureNext(std::move(c));
}

void captureNext(std::unique_ptr<CaptureOp> c) {
  GInputStream* stream = c->stream.get();
  GCancellable* cancellable = c->op->cancellable.get();
  g_input_stream_read_bytes_async(stream, 65536, G_PRIORITY_DEFAULT, cancellable, &onCaptured, c.release());
}

gboolean onRunTimeout(gpointer data) {
  auto* op = static_cast<RunOp*>(data);
  op->timer = 0;
  op->timedOut = true;
  op->stop();
  return G_SOURCE_REMOVE;
}

}  // namespace

Task<ProcessResult> runProcess(std::vector<std::string> argv, ProcessOptions opts) {
  if (opts.cancel && opts.cancel->isCancelled()) throw CancelledError();
  LaunchRequest req;
  req.argv = &argv;
  req.stdinText = &opts.stdinText;
  req.pipeStdout = true;
  req.pipeStderr = true;
  req.extraEnv = &opts.extraEnv;
  req.unsetEnv = &opts.unsetEnv;
  req.cwd = &opts.cwd;
  Launched child = spawnChild(req);
  auto op = std::make_shared<RunOp>();
  op->pid = child.pid;
  op->pidfd = std::move(child.pidfd);
  op->outDone = false;
  op->errDone = false;
  captureNext(std::unique_ptr<CaptureOp>(new CaptureOp{op, inputStream(std::move(child.stdoutRead)), true}));
  captureNext(std::unique_ptr<CaptureOp>(new CaptureOp{op, inputStream(std::move(child.stderrRead)), false}));
  watchExit(op->pid, op);
  if (opts.timeout) {
    auto ms = opts.timeout->count() < 0 ? 0 : opts.timeout->count();
    // The op outlives the timer: finishing removes it first.
    op->timer = g_timeout_add(static_cast<guint>(ms), &onRunTimeout, op.get());
  }
  std::uint64_t cancelReg = 0;
  if (opts.cancel) {
    std::weak_ptr<RunOp> weak = op;
    cancelReg = opts.cancel->onCancel([weak] {
      if (auto o = weak.lock(); o && !o->done.isCompleted()) {
        o->cancelled = true;
        o->stop();
      }
    });
  }
  {
    IoActivityScope io;
    co_await op->done.wait();
  }
  if (opts.cancel && cancelReg) opts.cancel->removeCallback(cancelReg);
  if (op->timedOut) throw TimeoutError(argv[0] + " did not finish in time");
  if (op->cancelled) throw CancelledError();
  if (op->failed) throw ProcessStartError(argv[0] + ": " + op->failure);
  ProcessResult result;
  result.exitCode = op->code;
  result.stdoutText = std::move(op->out);
  result.stderrText = std::move(op->err);
  co_return result;
}

// ---- long-running child ------------------------------------------------------

struct ChildProcess::State {
  pid_t pid = 0;
  int pidfd = -1;  // owned
  GRef<GInputStream> outStream;
  GRef<GInputStream> errStream;
  GRef<GCancellable> readCancel{g_cancellable_new()};
  bool groupLeader = false;
  bool exited = false;
  int code = 0;
  bool outDone = true;
  bool errDone = true;
  bool detached = false;  // the ChildProcess handle is gone: no more callbacks
  guint graceTimer = 0;
  ChildOptions opts;
  std::unique_ptr<LineSplitter> outSplit;
  std::unique_ptr<LineSplitter> errSplit;
  Completer<int> finished;

  void deliver(bool stdoutLine, const std::string& line) {
    if (detached) return;
    auto cb = stdoutLine ? opts.onStdoutLine : opts.onStderrLine;  // a copy: the callback may end the handle
    if (cb) cb(line);
  }

  void maybeFinish() {
    if (!exited || finished.isCompleted()) return;
    if (outDone && errDone) {
      if (graceTimer) {
        g_source_remove(graceTimer);
        graceTimer = 0;
      }
      finished.complete(code);
    }
  }

  void onExit(int status);
  ~State() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

namespace {

using ChildState = ChildProcess::State;

struct ReadOp {
  std::shared_ptr<ChildState> state;
  bool isStdout;
};

void readNext(std::shared_ptr<ChildState> state, bool isStdout);

void onRead(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<ReadOp> op(static_cast<ReadOp*>(data));
  auto state = op->state;
  GErrorHolder err;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, err.out());
  gsize n = bytes ? g_bytes_get_size(bytes) : 0;
  LineSplitter& splitter = op->isStdout ? *state->outSplit : *state->errSplit;
  if (n == 0) {
    if (bytes) g_bytes_unref(bytes);
    splitter.finish();
    (op->isStdout ? state->outDone : state->errDone) = true;
    state->maybeFinish();
    return;
  }
  splitter.feed(std::string_view(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), n));
  g_bytes_unref(bytes);
  readNext(state, op->isStdout);
}

void readNext(std::shared_ptr<ChildState> state, bool isStdout) {
  GInputStream* stream = isStdout ? state->outStream.get() : state->errStream.get();
  g_input_stream_read_bytes_async(stream, 8192, G_PRIORITY_DEFAULT, state->readCancel.get(), &onRead,
                                  new ReadOp{state, isStdout});
}

gboolean onOutputGrace(gpointer data) {
  auto* state = static_cast<ChildState*>(data);
  state->graceTimer = 0;
  // A grandchild still holds the pipes: stop reading; the read callbacks
  // (cancelled) deliver any partial line and finish the wait.
  g_cancellable_cancel(state->readCancel.get());
  return G_SOURCE_REMOVE;
}

Task<int> waitFor(std::shared_ptr<ChildState> state) {
  if (state->finished.isCompleted()) co_return state->finished.value();
  IoActivityScope io;
  co_return co_await state->finished.wait();
}

}  // namespace

void ChildProcess::State::onExit(int status) {
  exited = true;
  code = exitCodeOf(status);
  if (!(outDone && errDone)) {
    // The state outlives the timer: maybeFinish removes it before completing.
    graceTimer = g_timeout_add(kOutputGraceMs, &onOutputGrace, this);
  }
  maybeFinish();
}

std::unique_ptr<ChildProcess> ChildProcess::start(std::vector<std::string> argv, ChildOptions opts) {
  const std::optional<std::string> noInput;  // standard input: /dev/null
  LaunchRequest req;
  req.argv = &argv;
  req.stdinText = &noInput;
  req.pipeStdout = static_cast<bool>(opts.onStdoutLine);
  req.pipeStderr = static_cast<bool>(opts.onStderrLine);
  req.extraEnv = &opts.extraEnv;
  req.unsetEnv = &opts.unsetEnv;
  req.cwd = &opts.cwd;
  req.newGroup = opts.newProcessGroup;
  Launched child = spawnChild(req);
  auto state = std::make_shared<State>();
  state->pid = child.pid;
  state->pidfd = child.pidfd.release();
  state->groupLeader = opts.newProcessGroup;
  state->opts = std::move(opts);
  State* raw = state.get();
  if (state->opts.onStdoutLine) {
    state->outDone = false;
    state->outStream = inputStream(std::move(child.stdoutRead));
    state->outSplit = std::make_unique<LineSplitter>([raw](const std::string& l) { raw->deliver(true, l); });
    readNext(state, true);
  }
  if (state->opts.onStderrLine) {
    state->errDone = false;
    state->errStream = inputStream(std::move(child.stderrRead));
    state->errSplit = std::make_unique<LineSplitter>([raw](const std::string& l) { raw->deliver(false, l); });
    readNext(state, false);
  }
  watchExit(state->pid, state);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  state_->detached = true;
  if (!state_->exited && state_->opts.killOnDestroy) {
    if (state_->groupLeader) signalGroup(SIGKILL);
    else kill();
  }
  // Pending reads and the exit watch keep the state alive until they end.
  g_cancellable_cancel(state_->readCancel.get());
}

pid_t ChildProcess::pid() const { return state_->pid; }
bool ChildProcess::isRunning() const { return !state_->exited; }
void ChildProcess::terminate() { sendSignal(SIGTERM); }
void ChildProcess::kill() { sendSignal(SIGKILL); }

void ChildProcess::sendSignal(int sig) {
  if (!state_->exited) signalChild(state_->pid, state_->pidfd, sig);
}

void ChildProcess::signalGroup(int sig) {
  // Once the leader was reaped its id may name another process group.
  if (state_->exited) return;
  if (!state_->groupLeader || state_->pid <= 0) {
    sendSignal(sig);
    return;
  }
  if (leaderReaped(state_->pidfd)) return;
  ::kill(-state_->pid, sig);
}

Task<int> ChildProcess::wait() { return waitFor(state_); }

std::optional<int> ChildProcess::exitCode() const {
  if (!state_->exited) return std::nullopt;
  return state_->code;
}

}  // namespace nelvo::platform
