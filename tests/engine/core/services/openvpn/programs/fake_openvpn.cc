// A stand-in for the openvpn program in tests. It takes the real command line,
// records it, and follows a script named by FAKE_OPENVPN_SCRIPT (one command
// per line). It speaks the management protocol on the unix socket given with
// "--management <path> unix".
//
// Environment:
//   FAKE_OPENVPN_SCRIPT   script file (without it: connect successfully, see
//                         defaultScript below)
//   FAKE_OPENVPN_RECORD   file that receives one line per event, tab separated:
//                         argv, pid, mgmt-in <command>, auth-user, auth-pass,
//                         signal <name>, exit <code>
//
// Script commands (texts take \n \r \t \\ and \xNN escapes):
//   stdout TEXT | stderr TEXT        print a line
//   stdout-raw TEXT | stderr-raw TEXT  print exactly TEXT (no line feed added)
//   log TEXT                         append a line to the --log/--log-append file
//   status TEXT                      rewrite the --status file with TEXT
//   sleep MS                         wait (management keeps being served)
//   exit CODE                        exit with CODE
//   ignore-sigterm [off]             ignore SIGTERM (SIGKILL still ends it)
//   wait-sigterm                     wait until an ignored SIGTERM has come
//   wait-client [MS]                 wait for a management client
//   mgmt TEXT                        send a line to the management client
//   expect PREFIX [MS]               wait for a command that starts with PREFIX
//                                    (exit 97 when it does not come)
//   hold                             wait for a management client, send
//                                    ">HOLD:" and wait for "hold release"
//   auth [USER PASS]                 wait for a client, ask for 'Auth'
//                                    credentials and wait for them; a
//                                    mismatch fails like openvpn does
//   state NAME [REST]                ">STATE:<time>,NAME,REST"
//   bytecount IN OUT                 ">BYTECOUNT:IN,OUT"
//   grandchild MS                    start a child that holds the output pipes
//   wait-signal                      wait until SIGTERM/SIGINT (the default end)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t gTerm = 0;
volatile sig_atomic_t gInt = 0;
bool gIgnoreTerm = false;
bool gIgnoredTermSeen = false;

struct Options {
  std::string config;
  std::string managementPath;
  bool managementHold = false;
  bool queryPasswords = false;
  std::string logPath;
  std::string statusPath;
} opt;

std::string recordPath;
int listenFd = -1;
int clientFd = -1;
std::string inBuffer;
std::vector<std::string> received;  // commands not yet consumed by `expect`
std::string authUser, authPass;
bool haveUser = false, havePass = false;

void record(const std::string& line) {
  if (recordPath.empty()) return;
  std::ofstream f(recordPath, std::ios::app);
  f << line << "\n";
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x':
        if (i + 2 < s.size()) {
          out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default: out += '\\'; out += c;
    }
  }
  return out;
}

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void writeAll(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

void logLine(const std::string& text) {
  if (opt.logPath.empty()) return;
  std::ofstream f(opt.logPath, std::ios::app);
  f << text << "\n";
}

void sendMgmt(const std::string& line) {
  if (clientFd >= 0) writeAll(clientFd, line + "\r\n");
}

// Reads a quoted or plain value of a management command.
std::string parseValue(const std::string& s, std::size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
  std::string v;
  if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      v += s[i++];
    }
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && s[i] != ' ') v += s[i++];
  }
  return v;
}

void exitNow(int code);

void handleSignalExit(const char* name) {
  record(std::string("signal\t") + name);
  logLine(std::string(name) + "[hard,] received, process exiting");
  sendMgmt(">STATE:" + std::to_string(time(nullptr)) + ",EXITING," + name + ",,,,,");
  exitNow(0);
}

void handleCommand(const std::string& cmd) {
  record("mgmt-in\t" + cmd);
  if (cmd == "state on" || cmd == "state on all") {
    sendMgmt("SUCCESS: real-time state notification set to ON");
    if (cmd == "state on all") {
      sendMgmt(std::to_string(time(nullptr)) + ",CONNECTING,,,,,,");
      sendMgmt("END");
    }
  } else if (cmd.rfind("bytecount", 0) == 0) {
    sendMgmt("SUCCESS: bytecount interval changed");
  } else if (cmd == "hold release") {
    sendMgmt("SUCCESS: hold release succeeded");
  } else if (cmd.rfind("username ", 0) == 0 || cmd.rfind("password ", 0) == 0) {
    std::size_t i = 9;
    std::string type = parseValue(cmd, i);
    std::string value = parseValue(cmd, i);
    bool user = cmd[0] == 'u';
    if (user) {
      authUser = value;
      haveUser = true;
      record("auth-user\t" + value);
    } else {
      authPass = value;
      havePass = true;
      record("auth-pass\t" + value);
    }
    sendMgmt("SUCCESS: '" + type + "' " + (user ? "username" : "password") + " entered, but not yet verified");
  } else if (cmd == "signal SIGTERM") {
    sendMgmt("SUCCESS: signal SIGTERM thrown");
    gTerm = 1;
  } else {
    sendMgmt("ERROR: unknown command, enter 'help' for more options");
  }
  received.push_back(cmd);
}

// Serves signals and the management socket until `deadline` (ms, -1 = never)
// or until `done()` holds.
template <typename Done>
bool pump(long long deadline, Done done) {
  while (true) {
    if (gTerm && !gIgnoreTerm) handleSignalExit("SIGTERM");
    if (gTerm && gIgnoreTerm) {
      gTerm = 0;
      gIgnoredTermSeen = true;
      record("signal\tSIGTERM ignored");
    }
    if (gInt) handleSignalExit("SIGINT");
    if (done()) return true;
    long long left = deadline < 0 ? 50 : deadline - nowMs();
    if (deadline >= 0 && left <= 0) return false;
    struct pollfd fds[2];
    int n = 0;
    if (listenFd >= 0 && clientFd < 0) fds[n++] = {listenFd, POLLIN, 0};
    if (clientFd >= 0) fds[n++] = {clientFd, POLLIN, 0};
    int r = ::poll(fds, n, static_cast<int>(left < 50 ? left : 50));
    if (r <= 0) continue;
    for (int k = 0; k < n; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (fds[k].fd == listenFd) {
        clientFd = ::accept(listenFd, nullptr, nullptr);
        if (clientFd >= 0) {
          record("mgmt-client\tconnected");
          sendMgmt(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info");
        }
      } else {
        char buf[4096];
        ssize_t got = ::read(clientFd, buf, sizeof buf);
        if (got <= 0) {
          ::close(clientFd);
          clientFd = -1;
          record("mgmt-client\tclosed");
          continue;
        }
        inBuffer.append(buf, static_cast<std::size_t>(got));
        std::size_t pos;
        while ((pos = inBuffer.find('\n')) != std::string::npos) {
          std::string line = inBuffer.substr(0, pos);
          inBuffer.erase(0, pos + 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (!line.empty()) handleCommand(line);
        }
      }
    }
  }
}

void exitNow(int code) {
  record("exit\t" + std::to_string(code));
  if (clientFd >= 0) ::close(clientFd);
  if (listenFd >= 0) {
    ::close(listenFd);
    ::unlink(opt.managementPath.c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

bool expectCommand(const std::string& prefix, long long ms) {
  auto found = [&] {
    for (std::size_t i = 0; i < received.size(); ++i) {
      if (received[i].rfind(prefix, 0) == 0) {
        received.erase(received.begin(), received.begin() + static_cast<long>(i) + 1);
        return true;
      }
    }
    return false;
  };
  return pump(ms < 0 ? -1 : nowMs() + ms, found);
}

void sendState(const std::string& rest) { sendMgmt(">STATE:" + std::to_string(time(nullptr)) + "," + rest); }

// openvpn announces a hold or a credential prompt to a client that connects
// later; a prompt written to nobody would be lost here, so wait for one.
void waitForClient() { pump(-1, [] { return clientFd >= 0; }); }

void runAuth(const std::string& wantUser, const std::string& wantPass, bool any) {
  waitForClient();
  haveUser = havePass = false;
  sendMgmt(">PASSWORD:Need 'Auth' username/password");
  pump(-1, [] { return haveUser && havePass; });
  if (!any && (authUser != wantUser || authPass != wantPass)) {
    record("auth\tfail");
    sendState("AUTH,,,,,,");
    logLine("AUTH: Received control message: AUTH_FAILED");
    sendMgmt(">PASSWORD:Verification Failed: 'Auth'");
    sendState("EXITING,auth-failure,,,,,");
    exitNow(0);
  }
  record("auth\tok");
}

void runCommand(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty() || line[0] == '#') return;
  std::string cmd = line.substr(0, line.find(' '));
  std::string rest = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
  std::istringstream args(rest);
  if (cmd == "stdout") {
    writeAll(1, unescape(rest) + "\n");
  } else if (cmd == "stderr") {
    writeAll(2, unescape(rest) + "\n");
  } else if (cmd == "stdout-raw") {
    writeAll(1, unescape(rest));
  } else if (cmd == "stderr-raw") {
    writeAll(2, unescape(rest));
  } else if (cmd == "log") {
    logLine(unescape(rest));
  } else if (cmd == "status") {
    if (!opt.statusPath.empty()) {
      std::ofstream f(opt.statusPath, std::ios::trunc);
      f << unescape(rest);
    }
  } else if (cmd == "sleep") {
    long long ms = std::atoll(rest.c_str());
    pump(nowMs() + ms, [] { return false; });
  } else if (cmd == "exit") {
    exitNow(std::atoi(rest.c_str()));
  } else if (cmd == "ignore-sigterm") {
    gIgnoreTerm = rest != "off";
  } else if (cmd == "wait-client") {
    long long ms = rest.empty() ? -1 : std::atoll(rest.c_str());
    pump(ms < 0 ? -1 : nowMs() + ms, [] { return clientFd >= 0; });
  } else if (cmd == "mgmt") {
    sendMgmt(unescape(rest));
  } else if (cmd == "expect") {
    std::string prefix = rest;
    long long ms = 10000;
    if (auto sp = rest.rfind(' '); sp != std::string::npos && rest.find_first_not_of("0123456789", sp + 1) == std::string::npos) {
      prefix = rest.substr(0, sp);
      ms = std::atoll(rest.c_str() + sp + 1);
    }
    if (!expectCommand(unescape(prefix), ms)) exitNow(97);
  } else if (cmd == "hold") {
    waitForClient();
    sendMgmt(">HOLD:Waiting for hold release:0");
    if (!expectCommand("hold release", -1)) exitNow(97);
  } else if (cmd == "auth") {
    std::string u, p;
    args >> u >> p;
    runAuth(u, p, u.empty());
  } else if (cmd == "state") {
    std::string name, detail;
    args >> name;
    std::getline(args, detail);
    if (!detail.empty() && detail[0] == ' ') detail.erase(0, 1);
    sendState(name + "," + (detail.empty() ? ",,,,," : detail));
  } else if (cmd == "bytecount") {
    std::string in, out;
    args >> in >> out;
    sendMgmt(">BYTECOUNT:" + in + "," + out);
  } else if (cmd == "grandchild") {
    long long ms = std::atoll(rest.c_str());
    if (::fork() == 0) {
      ::usleep(static_cast<useconds_t>(ms * 1000));
      std::_Exit(0);
    }
  } else if (cmd == "wait-signal") {
    pump(-1, [] { return false; });
  } else if (cmd == "wait-sigterm") {
    pump(-1, [] { return gIgnoredTermSeen; });
  } else {
    std::fprintf(stderr, "fake_openvpn: unknown script command: %s\n", cmd.c_str());
    exitNow(98);
  }
}

const char* defaultScript[] = {
    "log OpenVPN 2.6.14 x86_64-pc-linux-gnu (fake)",
    "hold-if-asked",
    "auth-if-asked",
    "log Initialization Sequence Completed",
    "state CONNECTED SUCCESS,10.251.0.2,10.250.0.1,1194,,",
    "wait-signal",
};

}  // namespace

int main(int argc, char** argv) {
  std::string argvLine = "argv";
  for (int i = 1; i < argc; ++i) argvLine += std::string("\t") + argv[i];
  if (const char* r = std::getenv("FAKE_OPENVPN_RECORD")) recordPath = r;
  record(argvLine);
  record("pid\t" + std::to_string(::getpid()));

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](int k) { return i + k < argc ? std::string(argv[i + k]) : std::string(); };
    if (a == "--config") opt.config = next(1);
    else if (a == "--management" && next(2) == "unix") opt.managementPath = next(1);
    else if (a == "--management-hold") opt.managementHold = true;
    else if (a == "--management-query-passwords") opt.queryPasswords = true;
    else if (a == "--log-append" || a == "--log") opt.logPath = next(1);
    else if (a == "--status") opt.statusPath = next(1);
  }

  if (!opt.config.empty() && ::access(opt.config.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "Options error: In [CMD-LINE]:1: Error opening configuration file: %s\n", opt.config.c_str());
    record("exit\t1");
    return 1;
  }

  struct sigaction sa {};
  sa.sa_handler = [](int sig) {
    if (sig == SIGTERM) gTerm = 1;
    else gInt = 1;
  };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!opt.managementPath.empty()) {
    ::unlink(opt.managementPath.c_str());
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, opt.managementPath.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd, 1) != 0) {
      std::fprintf(stderr, "MANAGEMENT: Socket bind failed on unix domain socket %s\n", opt.managementPath.c_str());
      exitNow(1);
    }
    logLine("MANAGEMENT: unix domain socket listening on " + opt.managementPath);
  }

  std::vector<std::string> lines;
  if (const char* script = std::getenv("FAKE_OPENVPN_SCRIPT")) {
    std::ifstream f(script);
    if (!f) {
      std::fprintf(stderr, "fake_openvpn: cannot read script %s\n", script);
      exitNow(98);
    }
    for (std::string l; std::getline(f, l);) lines.push_back(l);
  } else {
    for (const char* l : defaultScript) lines.emplace_back(l);
  }
  for (const auto& l : lines) {
    if (l == "hold-if-asked") {
      if (opt.managementHold && listenFd >= 0) runCommand("hold");
    } else if (l == "auth-if-asked") {
      if (opt.queryPasswords && listenFd >= 0) runCommand("auth");
    } else {
      runCommand(l);
    }
  }
  runCommand("wait-signal");
  return 0;
}
