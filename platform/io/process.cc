#include "platform/io/process.h"

#include <gio/gio.h>
#include <signal.h>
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

void setupNewGroup(gpointer) { ::setpgid(0, 0); }

GRef<GSubprocessLauncher> makeLauncher(GSubprocessFlags flags, const EnvVars& extraEnv,
                                       const std::vector<std::string>& unsetEnv,
                                       const std::optional<std::string>& cwd, bool newGroup) {
  GRef<GSubprocessLauncher> launcher(g_subprocess_launcher_new(flags));
  for (const auto& name : unsetEnv) g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
  for (const auto& [k, v] : extraEnv) g_subprocess_launcher_setenv(launcher.get(), k.c_str(), v.c_str(), TRUE);
  if (cwd) g_subprocess_launcher_set_cwd(launcher.get(), cwd->c_str());
  if (newGroup) g_subprocess_launcher_set_child_setup(launcher.get(), &setupNewGroup, nullptr, nullptr);
  return launcher;
}

GRef<GSubprocess> spawnOrThrow(GSubprocessLauncher* launcher, const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) throw ProcessStartError("no program given");
  std::vector<const gchar*> cargv;
  for (const auto& a : argv) cargv.push_back(a.c_str());
  cargv.push_back(nullptr);
  GErrorHolder err;
  GSubprocess* p = g_subprocess_launcher_spawnv(launcher, cargv.data(), err.out());
  if (!p) throw ProcessStartError("cannot start " + argv[0] + ": " + err.message());
  return GRef<GSubprocess>(p);
}

int exitCodeOf(GSubprocess* p) {
  if (g_subprocess_get_if_signaled(p)) return -g_subprocess_get_term_sig(p);
  if (g_subprocess_get_if_exited(p)) return g_subprocess_get_exit_status(p);
  return -1;
}

std::string bytesToString(GBytes* b) {
  if (!b) return {};
  gsize n = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(b, &n));
  return std::string(data ? data : "", n);
}

// ---- run to completion -------------------------------------------------------

struct RunOp {
  GRef<GSubprocess> proc;
  GRef<GCancellable> cancellable{g_cancellable_new()};
  Completer<void> done;
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  bool failed = false;
  std::string failure;
  bool timedOut = false;
  bool cancelled = false;
  guint timer = 0;
  ~RunOp() {
    if (out) g_bytes_unref(out);
    if (err) g_bytes_unref(err);
  }
  void stop() {
    g_subprocess_force_exit(proc.get());
    g_cancellable_cancel(cancellable.get());
  }
};

void onCommunicated(GObject* source, GAsyncResult* res, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<RunOp>*>(data);
  std::shared_ptr<RunOp> op = *holder;
  delete holder;
  GErrorHolder err;
  if (!g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &op->out, &op->err, err.out())) {
    op->failed = true;
    op->failure = err.message();
  }
  if (op->timer) {
    g_source_remove(op->timer);
    op->timer = 0;
  }
  op->done.complete();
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
  auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
                                             (opts.stdinText ? G_SUBPROCESS_FLAGS_STDIN_PIPE : 0));
  if (opts.cancel && opts.cancel->isCancelled()) throw CancelledError();
  auto launcher = makeLauncher(flags, opts.extraEnv, opts.unsetEnv, opts.cwd, false);
  auto op = std::make_shared<RunOp>();
  op->proc = spawnOrThrow(launcher.get(), argv);
  launcher.reset();

  GBytes* input = opts.stdinText ? g_bytes_new(opts.stdinText->data(), opts.stdinText->size()) : nullptr;
  g_subprocess_communicate_async(op->proc.get(), input, op->cancellable.get(), &onCommunicated,
                                 new std::shared_ptr<RunOp>(op));
  if (input) g_bytes_unref(input);
  if (opts.timeout) {
    auto ms = opts.timeout->count() < 0 ? 0 : opts.timeout->count();
    // The op outlives the timer: the completion callback removes it first.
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
  result.exitCode = exitCodeOf(op->proc.get());
  result.stdoutText = bytesToString(op->out);
  result.stderrText = bytesToString(op->err);
  co_return result;
}

// ---- long-running child ------------------------------------------------------

struct ChildProcess::State {
  GRef<GSubprocess> proc;
  GRef<GCancellable> readCancel{g_cancellable_new()};
  pid_t pid = 0;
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
  GInputStream* stream =
      isStdout ? g_subprocess_get_stdout_pipe(state->proc.get()) : g_subprocess_get_stderr_pipe(state->proc.get());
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

void onExited(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::shared_ptr<ChildState>> holder(static_cast<std::shared_ptr<ChildState>*>(data));
  auto state = *holder;
  GErrorHolder err;
  g_subprocess_wait_finish(G_SUBPROCESS(source), res, err.out());
  state->exited = true;
  state->code = exitCodeOf(state->proc.get());
  if (!(state->outDone && state->errDone)) {
    // The state outlives the timer: maybeFinish removes it before completing.
    state->graceTimer = g_timeout_add(kOutputGraceMs, &onOutputGrace, state.get());
  }
  state->maybeFinish();
}

Task<int> waitFor(std::shared_ptr<ChildState> state) {
  if (state->finished.isCompleted()) co_return state->finished.value();
  IoActivityScope io;
  co_return co_await state->finished.wait();
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(std::vector<std::string> argv, ChildOptions opts) {
  int flags = G_SUBPROCESS_FLAGS_NONE;  // standard input: /dev/null
  flags |= opts.onStdoutLine ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
  flags |= opts.onStderrLine ? G_SUBPROCESS_FLAGS_STDERR_PIPE : G_SUBPROCESS_FLAGS_STDERR_SILENCE;
  auto launcher = makeLauncher(static_cast<GSubprocessFlags>(flags), opts.extraEnv, opts.unsetEnv, opts.cwd,
                               opts.newProcessGroup);
  auto state = std::make_shared<State>();
  state->proc = spawnOrThrow(launcher.get(), argv);
  const char* ident = g_subprocess_get_identifier(state->proc.get());
  state->pid = ident ? static_cast<pid_t>(std::stol(ident)) : 0;
  state->groupLeader = opts.newProcessGroup;
  state->opts = std::move(opts);
  State* raw = state.get();
  if (state->opts.onStdoutLine) {
    state->outDone = false;
    state->outSplit = std::make_unique<LineSplitter>([raw](const std::string& l) { raw->deliver(true, l); });
    readNext(state, true);
  }
  if (state->opts.onStderrLine) {
    state->errDone = false;
    state->errSplit = std::make_unique<LineSplitter>([raw](const std::string& l) { raw->deliver(false, l); });
    readNext(state, false);
  }
  g_subprocess_wait_async(state->proc.get(), nullptr, &onExited, new std::shared_ptr<State>(state));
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
  // GSubprocess ignores the call once the child was reaped, so a reused pid
  // is never hit.
  if (!state_->exited) g_subprocess_send_signal(state_->proc.get(), sig);
}

void ChildProcess::signalGroup(int sig) {
  // Once the leader was reaped its id may name another process group.
  if (state_->exited) return;
  if (!state_->groupLeader || state_->pid <= 0) {
    sendSignal(sig);
    return;
  }
  ::kill(-state_->pid, sig);
}

Task<int> ChildProcess::wait() { return waitFor(state_); }

std::optional<int> ChildProcess::exitCode() const {
  if (!state_->exited) return std::nullopt;
  return state_->code;
}

}  // namespace nelvo::platform
