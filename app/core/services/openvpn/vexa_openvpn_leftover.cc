/*
 * Ends an openvpn that still answers on a Unix management socket and clears its socket file. A
 * path that is no socket ends the work at once, and a connection that succeeds is what proves a
 * living process. The stop command goes out over that connection, and its closing, passed on
 * through a completer, is the sign that the process ended.
 */
#include "core/services/openvpn/vexa_openvpn_leftover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/io/loopback.h"

namespace nelvo {

namespace {

constexpr platform::Millis kAnswerLimit{2000};

// Uses lstat, so a symbolic link that points to a socket does not count and is neither connected
// to nor unlinked.
bool isSocketFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void removeSocketFile(const std::string& path) {
  // Only a socket is removed: the folder is ours, and nothing else belongs there.
  if (isSocketFile(path)) ::unlink(path.c_str());
}

platform::Task<void> waitClosed(std::shared_ptr<platform::Completer<void>> closed) { co_await closed->wait(); }

}  // namespace

platform::Task<bool> VexaOpenVpnLeftover::end(std::string socketPath, platform::Millis grace) {
  if (!isSocketFile(socketPath)) co_return false;
  auto connected = co_await platform::attempt(platform::LineSocket::connectUnix(socketPath, kAnswerLimit));
  if (!connected) {
    // A socket file that nobody answers on: its openvpn has ended.
    removeSocketFile(socketPath);
    co_return false;
  }
  std::unique_ptr<platform::LineSocket> socket = std::move(connected.value());
  auto closed = std::make_shared<platform::Completer<void>>();
  // The close handler is in place before the command is written, so even an immediate exit
  // completes the wait.
  socket->start([](const std::string&) {}, [closed] { closed->complete(); });
  AppLogger::warning("OpenVPN of an earlier run still answers on its management socket; ending it", "vpn");
  socket->writeLine("signal SIGTERM");
  auto ended = co_await platform::attempt(platform::withTimeout(waitClosed(closed), grace));
  // Running out of time is only logged: the file is still removed and the result stays true,
  // because an openvpn did answer.
  if (!ended)
    AppLogger::error("OpenVPN of an earlier run did not end within " + std::to_string(grace.count() / 1000) + " s: " +
                         errorText(ended.error()),
                     "vpn");
  else
    AppLogger::info("OpenVPN of an earlier run ended", "vpn");
  socket->close();
  removeSocketFile(socketPath);
  co_return true;
}

}  // namespace nelvo
