#pragma once
// A loopback server that takes each connection and closes it at once: the
// connection was open, so a request may have reached the other side.
#include <gio/gio.h>

#include <string>

namespace nelvo::test {

class HangUpServer {
 public:
  HangUpServer() {
    service_ = g_socket_service_new();
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(service_, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer) -> gboolean {
                       g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
                       return TRUE;
                     }),
                     nullptr);
    g_socket_service_start(service_);
  }
  ~HangUpServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  HangUpServer(const HangUpServer&) = delete;
  HangUpServer& operator=(const HangUpServer&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return baseUrl() + path; }

 private:
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
};

}  // namespace nelvo::test
