#pragma once
// Loopback sockets: port reservation, connection probes, host-name
// resolution, and a line-oriented async socket (unix or TCP) for text
// protocols such as openvpn's management interface.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo::platform {

class SocketError : public std::runtime_error {
 public:
  explicit SocketError(const std::string& what) : std::runtime_error(what) {}
};

// A free TCP port on 127.0.0.1, found by binding port 0 and closing again.
// Another process may take it before the caller binds it. Throws SocketError.
int reservePort();

// True when a TCP connection to host:port opens within `timeout` (real time).
Task<bool> canConnectTcp(std::string host, int port, Millis timeout = Millis(2000));

// Addresses of `host` as text (IPv4 and IPv6). Throws SocketError when it does not resolve.
Task<std::vector<std::string>> resolveHost(std::string host);

// One connection that reads and writes text lines. Lines end at LF, CR or
// CRLF on input; writeLine() appends "\n". Writes are queued and go out in
// order. After the peer closes (or an error) onClosed runs once.
class LineSocket {
 public:
  // Connect within `timeout` (real time); throw SocketError on failure.
  static Task<std::unique_ptr<LineSocket>> connectUnix(std::string path, Millis timeout = Millis(5000));
  static Task<std::unique_ptr<LineSocket>> connectTcp(std::string host, int port, Millis timeout = Millis(5000));

  ~LineSocket();
  LineSocket(const LineSocket&) = delete;
  LineSocket& operator=(const LineSocket&) = delete;

  // Starts reading. Callbacks run on the main loop; they may destroy the socket.
  void start(std::function<void(const std::string&)> onLine, std::function<void()> onClosed = nullptr);
  // Queues `line` + "\n". False (nothing queued) once closed, or when `line`
  // holds CR, LF or NUL: one call never sends more than one line.
  bool writeLine(const std::string& line);
  // Ends when everything queued so far is written; false when the socket
  // closed before that.
  Task<bool> flush();
  // Closes now (queued writes are dropped). onClosed is not called.
  void close();
  bool isOpen() const;

  struct State;

 private:
  explicit LineSocket(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace nelvo::platform
