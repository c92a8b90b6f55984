/*
 * Checks the loopback helpers and LineSocket over real local sockets: port probing, name lookup,
 * splitting a byte stream into lines, writing lines, and closing. UnixPeer plays the server end
 * and is served by the same event loop as the socket under test, so a test must run the loop until
 * the peer has accepted before it uses the connection. Incoming lines and the close reach the test
 * through the callbacks given to start.
 */
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <string>
#include <vector>

#include "platform/async/run.h"
#include "platform/io/loopback.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo::platform {
using namespace std::chrono_literals;

namespace {

// A unix-socket server that records what it reads and can write raw bytes.
class UnixPeer {
 public:
  // Binds and listens on the path at once, so the peer must exist before a client connects. The
  // signal handler keeps a raw pointer to this object, which therefore must not move while the
  // service runs.
  explicit UnixPeer(const std::string& path) {
    service_ = g_socket_service_new();
    GSocketAddress* addr = g_unix_socket_address_new(path.c_str());
    GError* err = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err))
      ADD_FAILURE() << err->message;
    g_object_unref(addr);
    g_signal_connect(service_, "incoming", G_CALLBACK(&UnixPeer::onIncoming), this);
    g_socket_service_start(service_);
  }
  // Stopping the service ends the accepting, and closing the listener releases its sockets. conn_
  // is still null if no client ever came.
  ~UnixPeer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    if (conn_) g_object_unref(conn_);
  }
  bool connected() const { return conn_ != nullptr; }
  // Needs an accepted connection, as do closeConnection and received; wait for connected() first.
  // The write is synchronous and returns once the socket has taken the bytes.
  void send(const std::string& bytes) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn_));
    g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
  }
  void closeConnection() { g_io_stream_close(G_IO_STREAM(conn_), nullptr, nullptr); }
  // Reads what has arrived so far (non-blocking).
  std::string received() {
    GSocket* sock = g_socket_connection_get_socket(conn_);
    char buf[4096];
    for (;;) {
      // Without blocking, an empty socket gives a negative result and a closed one gives 0; both
      // end the loop. Bytes collect in got_, so each call returns everything since the start, not
      // just the news.
      gssize n = g_socket_receive_with_blocking(sock, buf, sizeof buf, FALSE, nullptr, nullptr);
      if (n <= 0) break;
      got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }

 private:
  static gboolean onIncoming(GSocketService*, GSocketConnection* c, GObject*, gpointer self) {
    // GLib only lends the connection for the length of the signal. Without this extra reference it
    // could be closed as soon as the handler returns.
    static_cast<UnixPeer*>(self)->conn_ = G_SOCKET_CONNECTION(g_object_ref(c));
    return TRUE;
  }
  GSocketService* service_ = nullptr;
  GSocketConnection* conn_ = nullptr;
  std::string got_;
};

TEST(LoopbackTest, ReservedPortIsFreeAndConnectProbeSeesIt) {
  const int port = reservePort();
  EXPECT_GT(port, 1024);
  // Reserving a port leaves nobody listening on it, so the probe must fail until the listener
  // below takes the same number.
  EXPECT_FALSE(runTask(canConnectTcp("127.0.0.1", port, 2000ms)));

  GSocketListener* listener = g_socket_listener_new();
  ASSERT_TRUE(g_socket_listener_add_inet_port(listener, static_cast<guint16>(port), nullptr, nullptr));
  // No accept is needed: the system completes the TCP handshake for a listening socket by itself.
  EXPECT_TRUE(runTask(canConnectTcp("127.0.0.1", port, 2000ms)));
  g_socket_listener_close(listener);
  g_object_unref(listener);
}

TEST(LoopbackTest, ResolvesLocalhost) {
  auto addrs = runTask(resolveHost("localhost"));
  EXPECT_FALSE(addrs.empty());
}

TEST(LineSocketTest, ExchangesLinesOverAUnixSocket) {
  nelvo::test::TempDir dir;
  const std::string path = dir.file("mgmt.sock");
  UnixPeer peer(path);
  auto sock = runTask(LineSocket::connectUnix(path));
  ASSERT_TRUE(runLoopUntil([&] { return peer.connected(); }, 5000ms));

  std::vector<std::string> lines;
  bool closed = false;
  sock->start([&](const std::string& l) { lines.push_back(l); }, [&] { closed = true; });
  // One write carries all three line endings, \r\n, \n and \r, which must give three lines and no
  // empty one between \r and \n. The tail "part" has no ending yet and is held back until "ial"
  // joins it.
  peer.send(">INFO:hello\r\n>STATE:1,CONNECTING\nSUCCESS: a\rpart");
  peer.send("ial");
  ASSERT_TRUE(runLoopUntil([&] { return lines.size() == 3; }, 5000ms));

  EXPECT_TRUE(sock->writeLine("state on"));
  EXPECT_TRUE(sock->writeLine("bytecount 5"));
  // Refused as a whole, because the embedded newline would make the other end see a second
  // command.
  EXPECT_FALSE(sock->writeLine("username \"Auth\" x\nsignal SIGTERM"));  // one call, one line
  EXPECT_TRUE(runTask(sock->flush()));
  // "state on" and "bytecount 5" with their newlines are 9 + 12 = 21 bytes. The exact comparison
  // that follows shows that nothing of the refused line went out.
  ASSERT_TRUE(runLoopUntil([&] { return peer.received().size() >= 21; }, 5000ms));
  EXPECT_EQ(peer.received(), "state on\nbytecount 5\n");

  peer.closeConnection();
  ASSERT_TRUE(runLoopUntil([&] { return closed; }, 5000ms));
  // "partial" never got a line ending; closing the connection is what delivers it as the last
  // line.
  EXPECT_EQ(lines, (std::vector<std::string>{">INFO:hello", ">STATE:1,CONNECTING", "SUCCESS: a", "partial"}));
  EXPECT_FALSE(sock->isOpen());
  // After the close, writing and flushing report false instead of throwing.
  EXPECT_FALSE(sock->writeLine("late"));
  EXPECT_FALSE(runTask(sock->flush()));
}

// More than one read's worth at once: every line arrives, in order, and a
// line cut by a read's end is joined again.
TEST(LineSocketTest, ABurstLongerThanOneReadArrivesWhole) {
  nelvo::test::TempDir dir;
  const std::string path = dir.file("burst.sock");
  UnixPeer peer(path);
  auto sock = runTask(LineSocket::connectUnix(path));
  ASSERT_TRUE(runLoopUntil([&] { return peer.connected(); }, 5000ms));
  std::vector<std::string> lines;
  sock->start([&](const std::string& l) { lines.push_back(l); }, [] {});
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += ">BYTECOUNT:" + std::to_string(i) + "," + std::to_string(i * 7) + "\n";
  // The 3000 lines come to 63301 bytes against the 24576 asked for here, so several reads of 8192
  // bytes are needed and their ends fall inside lines.
  ASSERT_GT(burst.size(), 3 * 8192u);
  peer.send(burst);
  ASSERT_TRUE(runLoopUntil([&] { return lines.size() >= 3000; }, 10000ms));
  // The wait accepts 3000 or more, so this exact check is what catches a line delivered twice or
  // split in two.
  ASSERT_EQ(lines.size(), 3000u);
  for (int i : {0, 817, 1500, 2999}) EXPECT_EQ(lines[i], ">BYTECOUNT:" + std::to_string(i) + "," + std::to_string(i * 7));
}

TEST(LineSocketTest, ConnectFailuresAreSocketErrors) {
  nelvo::test::TempDir dir;
  EXPECT_THROW(runTask(LineSocket::connectUnix(dir.file("none.sock"))), SocketError);
  EXPECT_THROW(runTask(LineSocket::connectTcp("127.0.0.1", reservePort())), SocketError);
  // 70000 is above the highest port, 65535, and must be refused rather than cut to 16 bits, which
  // would give port 4464.
  EXPECT_THROW(runTask(LineSocket::connectTcp("127.0.0.1", 70000)), SocketError);
}

TEST(LineSocketTest, TcpConnectionAndDestroyFromCallback) {
  GSocketListener* listener = g_socket_listener_new();
  guint16 port = g_socket_listener_add_any_inet_port(listener, nullptr, nullptr);
  ASSERT_GT(port, 0);
  auto sock = runTask(LineSocket::connectTcp("127.0.0.1", port));
  // This blocking accept does not hang, because the client's connection is already established and
  // waiting in the listener's queue.
  GSocketConnection* server = g_socket_listener_accept(listener, nullptr, nullptr, nullptr);
  ASSERT_TRUE(server);
  int seen = 0;
  sock->start([&](const std::string&) {
    ++seen;
    // Destroys the socket from inside its own callback, while "b" and "c" may already sit in the
    // same read. LineSocket must notice this and neither touch its freed state nor deliver another
    // line.
    sock.reset();
  });
  const std::string data = "a\nb\nc\n";
  g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(server)), data.data(), data.size(), nullptr,
                            nullptr, nullptr);
  EXPECT_TRUE(runLoopUntil([&] { return !sock; }, 5000ms));
  // Leaves the loop time to deliver a stray late line, which would raise seen above 1.
  runLoopFor(50ms);
  EXPECT_EQ(seen, 1);
  g_object_unref(server);
  g_socket_listener_close(listener);
  g_object_unref(listener);
}

}  // namespace

}  // namespace nelvo::platform
