/*
 * Runs GIO's asynchronous connect, lookup and write calls on the main loop and brings their
 * results back to coroutines through Completer objects. Connecting and resolving each use a shared
 * record that the GIO callback fills in before completing it. A line socket keeps its state in a
 * shared_ptr that the read source and a write in flight also hold, so late callbacks still find it
 * after the socket object is gone. Received bytes pass through the splitter to onLine. Outgoing
 * lines wait in a queue that is written one at a time, and flush waiters are answered when it runs
 * empty or the socket shuts.
 */
#include "platform/io/loopback.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/async/completer.h"
#include "platform/async/io_activity.h"
#include "platform/io/gobject_ref.h"
#include "platform/io/line_splitter.h"

namespace nelvo::platform {

using detail::GErrorHolder;
using detail::GRef;

int reservePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SocketError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because close() may overwrite errno before the message is built.
    int err = errno;
    ::close(fd);
    throw SocketError(std::string("cannot reserve a port: ") + std::strerror(err));
  }
  ::close(fd);
  // getsockname() has replaced the 0 in addr with the port the kernel chose, in network byte
  // order.
  return ntohs(addr.sin_port);
}

namespace {

// ---- connecting --------------------------------------------------------------

struct ConnectOp {
  GRef<GCancellable> cancellable{g_cancellable_new()};
  Completer<void> done;
  GSocketConnection* conn = nullptr;  // owned once set
  std::string error;
  bool timedOut = false;
  guint timer = 0;
  // Releases a connection that connectTo() did not take; after a normal hand-over conn is null.
  ~ConnectOp() {
    if (conn) g_object_unref(conn);
  }
};

void onConnected(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes over the heap-allocated shared_ptr made for this one call and frees it on return.
  std::unique_ptr<std::shared_ptr<ConnectOp>> holder(static_cast<std::shared_ptr<ConnectOp>*>(data));
  auto op = *holder;
  GErrorHolder err;
  op->conn = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), res, err.out());
  if (!op->conn) op->error = err.message();
  // The timer holds a bare ConnectOp pointer, so it must be gone before the record can be freed.
  // If it has already fired, onConnectTimeout() has set the id to 0 and there is nothing to
  // remove.
  if (op->timer) {
    g_source_remove(op->timer);
    op->timer = 0;
  }
  op->done.complete();
}

// Only cancels the attempt. The waiting coroutine goes on when the cancelled connect reports back
// through onConnected().
gboolean onConnectTimeout(gpointer data) {
  auto* op = static_cast<ConnectOp*>(data);
  op->timer = 0;
  op->timedOut = true;
  g_cancellable_cancel(op->cancellable.get());
  return G_SOURCE_REMOVE;
}

// Connects to `target`; returns the connection (one reference) or throws SocketError.
Task<GRef<GSocketConnection>> connectTo(GRef<GObject> target, Millis timeout, std::string what) {
  GRef<GSocketClient> client(g_socket_client_new());
  // Connects directly, whatever proxy the system settings name.
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  auto op = std::make_shared<ConnectOp>();
  // A negative timeout becomes 0; cast to guint, -1 would turn into 4294967295 ms, about 49 days.
  auto ms = timeout.count() < 0 ? 0 : timeout.count();
  // The bare pointer stays valid because the shared_ptr passed to the connect below lives until
  // onConnected(), which also removes this timer.
  op->timer = g_timeout_add(static_cast<guint>(ms), &onConnectTimeout, op.get());
  g_socket_client_connect_async(client.get(), G_SOCKET_CONNECTABLE(target.get()), op->cancellable.get(),
                                &onConnected, new std::shared_ptr<ConnectOp>(op));
  {
    IoActivityScope io;
    co_await op->done.wait();
  }
  // conn decides the outcome and timedOut only picks the message, since GIO reports a timeout as a
  // plain cancellation.
  if (!op->conn) {
    if (op->timedOut) throw SocketError("connecting to " + what + " timed out");
    throw SocketError("cannot connect to " + what + ": " + op->error);
  }
  // Clearing conn while handing the reference over keeps ~ConnectOp() from dropping it a second
  // time.
  co_return GRef<GSocketConnection>(std::exchange(op->conn, nullptr));
}

GRef<GObject> tcpTarget(const std::string& host, int port) {
  // Checked before the cast to guint16, which would wrap 65537 to port 1. The host name is looked
  // up later, as part of the connect, so that time counts against the timeout.
  if (port <= 0 || port > 65535) throw SocketError("invalid port " + std::to_string(port));
  return GRef<GObject>(G_OBJECT(g_network_address_new(host.c_str(), static_cast<guint16>(port))));
}

Task<bool> probe(std::string host, int port, Millis timeout) {
  try {
    // tcpTarget() throws inside the try, so an invalid port such as 0 or 70000 gives false like a
    // refused connection.
    auto conn = co_await connectTo(tcpTarget(host, port), timeout, host + ":" + std::to_string(port));
    g_io_stream_close(G_IO_STREAM(conn.get()), nullptr, nullptr);
    co_return true;
  } catch (const SocketError&) {
    co_return false;
  }
}

// ---- resolving ----------------------------------------------------------------

struct ResolveOp {
  Completer<void> done;
  std::vector<std::string> addresses;
  std::string error;
};

void onResolved(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::shared_ptr<ResolveOp>> holder(static_cast<std::shared_ptr<ResolveOp>*>(data));
  auto op = *holder;
  GErrorHolder err;
  GList* list = g_resolver_lookup_by_name_finish(G_RESOLVER(source), res, err.out());
  // A failed lookup gives a null list: the loop below does nothing, and resolve() takes the empty
  // addresses as the failure.
  if (!list) op->error = err.message();
  for (GList* l = list; l; l = l->next) {
    char* text = g_inet_address_to_string(G_INET_ADDRESS(l->data));
    if (text) op->addresses.emplace_back(text);
    g_free(text);
  }
  g_resolver_free_addresses(list);
  op->done.complete();
}

Task<std::vector<std::string>> resolve(std::string host) {
  auto op = std::make_shared<ResolveOp>();
  GRef<GResolver> resolver(g_resolver_get_default());
  // Neither a cancellable nor a timer is set, so the wait lasts as long as the resolver takes.
  g_resolver_lookup_by_name_async(resolver.get(), host.c_str(), nullptr, &onResolved,
                                  new std::shared_ptr<ResolveOp>(op));
  {
    IoActivityScope io;
    co_await op->done.wait();
  }
  if (op->addresses.empty()) throw SocketError("cannot resolve " + host + ": " + op->error);
  co_return op->addresses;
}

}  // namespace

Task<bool> canConnectTcp(std::string host, int port, Millis timeout) { return probe(std::move(host), port, timeout); }

Task<std::vector<std::string>> resolveHost(std::string host) { return resolve(std::move(host)); }

// ---- line socket ---------------------------------------------------------------

struct LineSocket::State {
  GRef<GSocketConnection> conn;
  GRef<GCancellable> cancellable{g_cancellable_new()};
  bool open = true;
  bool started = false;
  // Set by the destructor; the owner's callbacks are not called after that.
  bool detached = false;
  std::function<void(const std::string&)> onLine;
  std::function<void()> onClosed;
  std::unique_ptr<LineSplitter> splitter;
  std::deque<std::string> queue;
  // True from the start of an asynchronous write until onWritten(), which keeps writes from
  // overlapping.
  bool writing = false;
  std::vector<Completer<bool>> flushWaiters;
  GSource* reader = nullptr;  // one for the socket's life: see startReading

  // Leaves waiters alone while an open socket still has something queued or in flight. Otherwise
  // they get the value of open: true when all was written, false after a shutdown.
  void settleFlushes() {
    if (open && (writing || !queue.empty())) return;
    // The list is emptied first, so a waiter that resumes at once and flushes again joins a fresh
    // list, not the one being walked.
    auto waiters = std::move(flushWaiters);
    flushWaiters.clear();
    for (auto& w : waiters) w.complete(open);
  }

  // Takes effect once; later calls return at the open check. It does not settle flush waiters, so
  // each caller runs settleFlushes() afterwards.
  void shutdown() {
    if (!open) return;
    open = false;
    queue.clear();
    if (reader) {
      g_source_destroy(reader);
      g_source_unref(std::exchange(reader, nullptr));
    }
    g_cancellable_cancel(cancellable.get());
    // Ends both directions right away instead of waiting for the last reference to the state,
    // which an unfinished write may still hold.
    if (GSocket* sock = g_socket_connection_get_socket(conn.get())) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
  }

  // Peer closed or the connection failed.
  void lost() {
    // Already closed, by either side: onClosed is not called, or not called again.
    if (!open) return;
    shutdown();
    settleFlushes();
    // The destructor also clears open, so detached can be set here only if settling the waiters
    // destroyed the socket.
    if (detached) return;
    auto cb = onClosed;
    if (cb) cb();
  }
};

namespace {

using SocketState = LineSocket::State;

// Reads what the socket has whenever it has something, from one source
// kept for the socket's life. An asynchronous read per chunk would attach
// and drop a source, a task and a cancellable source each time, and every
// descriptor added to or taken from the main loop wakes it once more.
int onSocketReadable(GSocket*, GIOCondition, gpointer data) {
  // A copy, not a reference: a line callback may destroy the socket, which destroys this source
  // and the pointer it owns while the loop below still uses the state.
  auto s = *static_cast<std::shared_ptr<SocketState>*>(data);
  GInputStream* stream = g_io_stream_get_input_stream(G_IO_STREAM(s->conn.get()));
  char buffer[8192];
  while (s->open) {
    GErrorHolder err;
    const gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buffer, sizeof buffer,
                                                              nullptr, err.out());
    // Everything available has been read; the source stays and fires again on new data.
    if (n < 0 && g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
      // The peer closed the connection, or it failed: a last line without
      // its end still counts.
      s->splitter->finish();
      // The last line's callback may have closed the socket already, in which case lost() returns
      // without calling onClosed.
      s->lost();
      break;
    }
    s->splitter->feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  // Both ways out of the loop have been through shutdown(), which has already destroyed this
  // source.
  return G_SOURCE_REMOVE;
}

// The source owns a shared_ptr to the state and the state holds the source, a ring that shutdown()
// breaks by destroying the source. Without that step neither would be freed.
void startReading(const std::shared_ptr<SocketState>& s) {
  // Watched on the socket itself: a stream's source would add a child source.
  s->reader = g_socket_create_source(g_socket_connection_get_socket(s->conn.get()),
                                     static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(s->reader, G_SOURCE_FUNC(onSocketReadable), new std::shared_ptr<SocketState>(s),
                        [](gpointer data) { delete static_cast<std::shared_ptr<SocketState>*>(data); });
  // GLib takes a source's descriptors out of the loop while it is dispatched
  // and puts them back after, waking the loop for one more round each time.
  // Nothing the lines reach runs a loop of its own, so that guard is not needed.
  g_source_set_can_recurse(s->reader, TRUE);
  g_source_attach(s->reader, nullptr);
}

struct WriteOp {
  std::shared_ptr<SocketState> state;
  // The asynchronous write reads straight from this string, so it must stay unchanged until
  // onWritten() frees the record.
  std::string data;
};

void writeNext(std::shared_ptr<SocketState> s);

void onWritten(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<WriteOp> op(static_cast<WriteOp*>(data));
  auto s = op->state;
  GErrorHolder err;
  gboolean ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr, err.out());
  // Must be cleared before writeNext(), which returns at once while a write is marked as running.
  s->writing = false;
  if (!ok) {
    // A write cancelled by close() also ends here; lost() then finds the socket closed and does
    // nothing.
    s->lost();
    return;
  }
  writeNext(s);
}

// Starts the line at the head of the queue unless a write is running. onWritten() calls back here,
// so the queue drains one line after another, and finding it empty settles the flush waiters.
void writeNext(std::shared_ptr<SocketState> s) {
  if (!s->open || s->writing) return;
  if (s->queue.empty()) {
    s->settleFlushes();
    return;
  }
  auto* op = new WriteOp{s, std::move(s->queue.front())};
  s->queue.pop_front();
  s->writing = true;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(s->conn.get()));
  g_output_stream_write_all_async(out, op->data.data(), op->data.size(), G_PRIORITY_DEFAULT, s->cancellable.get(),
                                  &onWritten, op);
}

// Holds the state rather than the socket, so a flush still waiting when the LineSocket is
// destroyed ends with false. Lines queued during the wait delay the answer too, as waiters are
// settled only on an empty queue.
Task<bool> flushState(std::shared_ptr<SocketState> s) {
  if (!s->open) co_return false;
  if (!s->writing && s->queue.empty()) co_return true;
  Completer<bool> c;
  s->flushWaiters.push_back(c);
  IoActivityScope io;
  co_return co_await c.wait();
}

}  // namespace

Task<std::unique_ptr<LineSocket>> LineSocket::connectUnix(std::string path, Millis timeout) {
  GRef<GObject> target(G_OBJECT(g_unix_socket_address_new(path.c_str())));
  auto conn = co_await connectTo(std::move(target), timeout, path);
  auto state = std::make_shared<State>();
  state->conn = std::move(conn);
  co_return std::unique_ptr<LineSocket>(new LineSocket(std::move(state)));
}

Task<std::unique_ptr<LineSocket>> LineSocket::connectTcp(std::string host, int port, Millis timeout) {
  auto conn = co_await connectTo(tcpTarget(host, port), timeout, host + ":" + std::to_string(port));
  auto state = std::make_shared<State>();
  state->conn = std::move(conn);
  co_return std::unique_ptr<LineSocket>(new LineSocket(std::move(state)));
}

LineSocket::LineSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

LineSocket::~LineSocket() {
  // Set before anything else, so that neither onLine nor onClosed can run from here on.
  state_->detached = true;
  state_->shutdown();
  state_->settleFlushes();
}

void LineSocket::start(std::function<void(const std::string&)> onLine, std::function<void()> onClosed) {
  // Only the first call counts; a second one leaves the callbacks as they are. On a socket already
  // closed the callbacks are stored, but nothing is read and onClosed does not run.
  if (state_->started) return;
  state_->started = true;
  state_->onLine = std::move(onLine);
  state_->onClosed = std::move(onClosed);
  // A bare pointer, because the splitter belongs to the state and a shared_ptr here would keep the
  // state alive for good. onSocketReadable() holds the state while lines are delivered.
  State* raw = state_.get();
  state_->splitter = std::make_unique<LineSplitter>([raw](const std::string& line) {
    // feed() goes on through the rest of its chunk after a callback closed the socket; those lines
    // are dropped here.
    if (raw->detached || !raw->open) return;
    auto cb = raw->onLine;  // a copy: the callback may destroy the socket
    if (cb) cb(line);
  });
  if (state_->open) startReading(state_);
}

bool LineSocket::writeLine(const std::string& line) {
  // The length 3 is spelled out because a plain literal would end at its NUL and leave that byte
  // out of the set.
  if (!state_->open || line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  state_->queue.push_back(line + "\n");
  // Starts the write now if none is running; otherwise the line waits for onWritten(). Reading
  // need not have been started.
  writeNext(state_);
  return true;
}

Task<bool> LineSocket::flush() { return flushState(state_); }

void LineSocket::close() {
  // Comes before settling, so that waiters see open as false and get that as their answer.
  state_->shutdown();
  state_->settleFlushes();
}

bool LineSocket::isOpen() const { return state_->open; }

}  // namespace nelvo::platform
