#pragma once
// A real openvpn 2.6 server and a client network namespace for the engine
// tests and the connect benchmark. Two namespaces of its own (unique names
// per process) joined by a veth pair; the server checks username and
// password with a verify script; the calling thread moves into the client
// namespace, so the engine, its management socket, its tunnel device and
// every route and `ip` command stay inside. Everything is removed on
// destruction, also after a failed check.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/run.h"
#include "platform/io/process.h"

namespace nelvo::testbed {

inline int sh(const std::string& command) { return std::system(command.c_str()); }

// Empty when the file cannot be read. A file under /proc of a process that is
// being reaped fails mid-read (ESRCH), which libstdc++ throws from underflow.
inline std::string readAll(const std::string& path) {
  try {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Why the bed cannot be built here, or nothing.
inline std::optional<std::string> unavailableReason() {
  if (::geteuid() != 0) return "needs root to make network namespaces";
  if (!std::filesystem::exists("/dev/net/tun")) return "needs /dev/net/tun";
  if (!std::filesystem::exists("/usr/sbin/openvpn")) return "needs /usr/sbin/openvpn";
  if (sh("command -v openssl >/dev/null 2>&1") != 0) return "needs openssl";
  return std::nullopt;
}

class OpenVpnTestBed {
 public:
  static constexpr const char* kUser = "alice";
  // Blanks, a double quote and a backslash: all must survive the management quoting.
  static constexpr const char* kPassword = "p\"a ss\\w0rd!";
  static constexpr const char* kServerTunnelAddress = "10.251.0.1";
  static constexpr const char* kOutsideIpv6 = "2001:db8:ffff::1";
  static constexpr const char* kDevice = "nelvo0";

  OpenVpnTestBed() {
    static std::atomic<int> counter{0};
    const std::string id = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    server_ = "nelvo-e2s-" + id;
    client_ = "nelvo-e2c-" + id;
    std::string tmpl = "/tmp/ne2-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    ::chmod(dir_.c_str(), 0711);
    writeProbe();
  }

  ~OpenVpnTestBed() {
    leaveClientNamespace();
    if (server_process_) {
      server_process_->signalGroup(SIGKILL);
      server_process_.reset();
    }
    if (certificate_server_) {
      certificate_server_->signalGroup(SIGKILL);
      certificate_server_.reset();
    }
    if (second_server_) {
      second_server_->signalGroup(SIGKILL);
      second_server_.reset();
    }
    if (pushing_server_) {
      pushing_server_->signalGroup(SIGKILL);
      pushing_server_.reset();
    }
    if (caller_address_process_) {
      caller_address_process_->signalGroup(SIGKILL);
      caller_address_process_.reset();
    }
    if (echo_process_) {
      echo_process_->signalGroup(SIGKILL);
      echo_process_.reset();
    }
    // Stray openvpn processes of this bed only (by namespace): none should exist.
    sh("ip netns pids " + client_ + " 2>/dev/null | xargs -r kill -9 2>/dev/null");
    sh("ip netns pids " + server_ + " 2>/dev/null | xargs -r kill -9 2>/dev/null");
    sh("ip netns del " + client_ + " 2>/dev/null");
    sh("ip netns del " + server_ + " 2>/dev/null");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }
  const std::string& clientNamespace() const { return client_; }
  const std::string& serverNamespace() const { return server_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  // Builds namespaces, PKI and the server; an empty result means ready.
  std::string setUp() {
    const std::string s = "ip -n " + server_ + " ", c = "ip -n " + client_ + " ";
    const std::vector<std::string> net = {
        "ip netns add " + server_,
        "ip netns add " + client_,
        "ip link add e2s0 netns " + server_ + " type veth peer name e2c0 netns " + client_,
        s + "link set lo up",
        c + "link set lo up",
        s + "addr add 10.250.0.1/30 dev e2s0",
        c + "addr add 10.250.0.2/30 dev e2c0",
        s + "-6 addr add fd00:250::1/64 dev e2s0 nodad",
        c + "-6 addr add fd00:250::2/64 dev e2c0 nodad",
        s + "-6 addr add " + std::string(kOutsideIpv6) + "/128 dev lo",
        s + "link set e2s0 up",
        c + "link set e2c0 up",
        c + "route add default via 10.250.0.1",
        c + "-6 route add default via fd00:250::1",
    };
    for (const auto& cmd : net)
      if (sh(cmd + " >/dev/null 2>&1") != 0) return "namespace set-up failed: " + cmd;

    const std::string d = dir_;
    std::ofstream(d + "/ext.cnf") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
                                     "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:server.nelvo.test\n";
    const std::string pki =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt"
        " -subj /CN=nelvo-test-ca -days 1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
        " -subj /CN=server.nelvo.test"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 1"
        " -extfile ext.cnf && /usr/sbin/openvpn --genkey tls-crypt tc.key";
    if (sh(pki + " >/dev/null 2>&1") != 0) return "PKI set-up failed";

    std::ofstream(d + "/expected") << kUser << "\n" << kPassword << "\n";
    // The server keeps every user name and password it receives.
    std::ofstream(d + "/verify.sh") << "#!/bin/sh\nhead -n 2 \"$1\" >> " << d << "/received\nhead -n 2 \"$1\" | cmp -s - "
                                    << d << "/expected\n";
    ::chmod((d + "/verify.sh").c_str(), 0755);
    std::ofstream(d + "/server.conf")
        << "dev tun\nproto udp\nlocal 10.250.0.1\nport 1194\ntopology subnet\nserver 10.251.0.0 255.255.255.0\n"
           "ca " << d << "/ca.crt\ncert " << d << "/server.crt\nkey " << d << "/server.key\ndh none\n"
           "tls-crypt " << d << "/tc.key\nverify-client-cert none\nusername-as-common-name\nscript-security 2\n"
           "auth-user-pass-verify " << d << "/verify.sh via-file\ntmp-dir " << d << "\nkeepalive 5 30\n"
           "push \"route 10.251.0.0 255.255.255.0\"\nverb 3\n";

    // An echo service on every address of the server namespace (the test
    // machines have no ping): reachability and tunnel traffic checks use it.
    echo_process_ = startServerScript(
        "import socket,threading\n"
        "s=socket.socket(socket.AF_INET6,socket.SOCK_STREAM)\n"
        "s.setsockopt(socket.IPPROTO_IPV6,socket.IPV6_V6ONLY,0)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('::',7000));s.listen(16)\n"
        "def h(c):\n"
        "  while True:\n"
        "    d=c.recv(65536)\n"
        "    if not d: break\n"
        "    c.sendall(d)\n"
        "  c.close()\n"
        "while True:\n"
        "  c,_=s.accept();threading.Thread(target=h,args=(c,),daemon=True).start()\n");
    return startServerProcess(d + "/server.conf", server_process_, "the openvpn server");
  }

  // The client profile the service would hand out (credentials asked for).
  std::string clientProfile() const {
    return "client\r\ndev tun\r\nproto udp\r\nremote 10.250.0.1 1194\r\nnobind\r\nremote-cert-tls server\r\n"
           "verify-x509-name server.nelvo.test name\r\nconnect-retry 1 5\r\nauth-user-pass\r\n<ca>\r\n" +
           readAll(dir_ + "/ca.crt") + "</ca>\r\n<tls-crypt>\r\n" + readAll(dir_ + "/tc.key") + "</tls-crypt>\r\n";
  }

  // A second server on port 1195 that knows clients by a certificate of the
  // test CA alone (no user name or password); an empty result means ready.
  // Call after setUp().
  std::string startCertificateServer() {
    const std::string d = dir_;
    std::ofstream(d + "/client-ext.cnf") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                            "extendedKeyUsage=clientAuth\n";
    const std::string pki =
        "cd " + d +
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout client.key -out client.csr"
        " -subj /CN=client.nelvo.test"
        " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 1"
        " -extfile client-ext.cnf";
    if (sh(pki + " >/dev/null 2>&1") != 0) return "client certificate set-up failed";
    std::ofstream(d + "/cert-server.conf")
        << "dev tun\nproto udp\nlocal 10.250.0.1\nport 1195\ntopology subnet\nserver 10.252.0.0 255.255.255.0\n"
           "ca " << d << "/ca.crt\ncert " << d << "/server.crt\nkey " << d << "/server.key\ndh none\n"
           "tls-crypt " << d << "/tc.key\nkeepalive 5 30\npush \"route 10.252.0.0 255.255.255.0\"\nverb 3\n";
    return startServerProcess(d + "/cert-server.conf", certificate_server_, "the certificate server");
  }

  // A catalogue profile of the certificate server: a client certificate and
  // key of the test CA, no auth-user-pass.
  std::string certificateProfile() const {
    return "client\r\ndev tun\r\nproto udp\r\nremote 10.250.0.1 1195\r\nnobind\r\nremote-cert-tls server\r\n"
           "verify-x509-name server.nelvo.test name\r\nconnect-retry 1 5\r\n<ca>\r\n" +
           readAll(dir_ + "/ca.crt") + "</ca>\r\n<cert>\r\n" + readAll(dir_ + "/client.crt") + "</cert>\r\n<key>\r\n" +
           readAll(dir_ + "/client.key") + "</key>\r\n<tls-crypt>\r\n" + readAll(dir_ + "/tc.key") + "</tls-crypt>\r\n";
  }
  static constexpr const char* kCertificateServerTunnelAddress = "10.252.0.1";

  // A second certificate server on another address of the server namespace
  // (its loopback, reached through the veth pair) with its own tunnel
  // subnet; an empty result means ready. Call after startCertificateServer().
  std::string startSecondAddressServer() {
    if (sh("ip -n " + server_ + " addr add " + std::string(kSecondServerAddress) + "/32 dev lo >/dev/null 2>&1") != 0)
      return "second address set-up failed";
    const std::string d = dir_;
    std::ofstream(d + "/second-server.conf")
        << "dev tun\nproto udp\nlocal " << kSecondServerAddress
        << "\nport 1196\ntopology subnet\nserver 10.253.0.0 255.255.255.0\n"
           "ca " << d << "/ca.crt\ncert " << d << "/server.crt\nkey " << d << "/server.key\ndh none\n"
           "tls-crypt " << d << "/tc.key\nkeepalive 5 30\npush \"route 10.253.0.0 255.255.255.0\"\nverb 3\n";
    return startServerProcess(d + "/second-server.conf", second_server_, "the second-address server");
  }
  std::string secondAddressProfile() const {
    std::string profile = certificateProfile();
    const std::string from = "remote 10.250.0.1 1195";
    profile.replace(profile.find(from), from.size(), std::string("remote ") + kSecondServerAddress + " 1196");
    return profile;
  }
  static constexpr const char* kSecondServerAddress = "10.250.9.1";

  // A server like the one of setUp() (user name and password) on port 1197
  // with its own tunnel subnet, that also pushes each of `pushes` (option
  // texts); an empty result means ready. Call after setUp().
  std::string startPushingServer(const std::vector<std::string>& pushes) {
    const std::string d = dir_;
    std::ofstream conf(d + "/pushing-server.conf");
    conf << "dev tun\nproto udp\nlocal 10.250.0.1\nport 1197\ntopology subnet\nserver 10.254.0.0 255.255.255.0\n"
            "ca " << d << "/ca.crt\ncert " << d << "/server.crt\nkey " << d << "/server.key\ndh none\n"
            "tls-crypt " << d << "/tc.key\nverify-client-cert none\nusername-as-common-name\nscript-security 2\n"
            "auth-user-pass-verify " << d << "/verify.sh via-file\ntmp-dir " << d << "\nkeepalive 5 30\nverb 3\n";
    for (const auto& push : pushes) conf << "push \"" << push << "\"\n";
    conf.close();
    return startServerProcess(d + "/pushing-server.conf", pushing_server_, "the pushing server");
  }
  std::string pushingServerProfile() const {
    std::string profile = clientProfile();
    const std::string from = "remote 10.250.0.1 1194";
    profile.replace(profile.find(from), from.size(), "remote 10.250.0.1 1197");
    return profile;
  }
  static constexpr const char* kPushingServerTunnelPrefix = "10.254.0.";
  static constexpr const char* kSecondServerTunnelAddress = "10.253.0.1";

  // A service on kCallerAddressServiceAddress:7001 of the server namespace
  // that answers each TCP connection with the caller's address and closes
  // it: an answer from a tunnel address came through a tunnel, one from the
  // client's veth address did not. An empty result means ready: the service
  // listens (on a busy machine the interpreter takes seconds to get there,
  // and a caller before it is refused).
  std::string startCallerAddressService() {
    if (sh("ip -n " + server_ + " addr add " + std::string(kCallerAddressServiceAddress) +
           "/32 dev lo >/dev/null 2>&1") != 0)
      return "caller address service address set-up failed";
    const std::string ready = dir_ + "/caller-address-service.ready";
    caller_address_process_ = startServerScript(
        "import socket\n"
        "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('0.0.0.0',7001));s.listen(64)\n"
        "open('" + ready + "','w').close()\n"
        "while True:\n"
        "  c,a=s.accept()\n"
        "  try: c.sendall(a[0].encode())\n"
        "  except OSError: pass\n"
        "  c.close()\n");
    if (!caller_address_process_) return "caller address service did not start";
    // The bound only ends a hung start.
    platform::runLoopUntil(
        [&] { return ::access(ready.c_str(), F_OK) == 0 || !caller_address_process_->isRunning(); },
        platform::Millis(30000));
    return ::access(ready.c_str(), F_OK) == 0 ? "" : "caller address service did not listen";
  }
  static constexpr const char* kCallerAddressServiceAddress = "10.250.8.1";
  static constexpr const char* kClientVethAddress = "10.250.0.2";

  // Moves the calling thread into the client namespace.
  bool enterClientNamespace() {
    original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/var/run/netns/" + client_).c_str(), O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || target < 0) return false;
    const bool ok = ::setns(target, CLONE_NEWNET) == 0;
    ::close(target);
    return ok;
  }
  void leaveClientNamespace() {
    if (original_ >= 0) {
      (void)::setns(original_, CLONE_NEWNET);
      ::close(original_);
      original_ = -1;
    }
  }

  // Checks from the calling thread's network namespace (the client namespace
  // once entered): a TCP exchange of `bytes` with the echo service, tried for
  // `seconds` (once when 0). The probe program lies in this bed's own folder,
  // so beds of test programs running in parallel never run each other's.
  bool reachable(const std::string& address, int bytes, int seconds) const {
    if (address.empty() || address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
    return sh("python3 " + probePath() + " " + address + " " + std::to_string(bytes) + " " + std::to_string(seconds) +
              " >/dev/null 2>&1") == 0;
  }
  bool pingIpv6(const char* address, int seconds = 4) const { return reachable(address, 16, seconds); }
  bool pingTunnel(int kilobytes = 8) const { return reachable(kServerTunnelAddress, kilobytes * 1024, 4); }
  std::string probePath() const { return dir_ + "/reach.py"; }

  static bool deviceExists() { return sh(std::string("ip link show dev ") + kDevice + " >/dev/null 2>&1") == 0; }
  static bool splitRoutesExist() {
    return sh("ip route show | grep -qE '^(0\\.0\\.0\\.0/1|128\\.0\\.0\\.0/1)'") == 0;
  }
  static bool processAlive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }
  // openvpn processes in the client namespace.
  int clientOpenVpnProcesses() const {
    return sh("for p in $(ip netns pids " + client_ + "); do grep -q openvpn /proc/$p/comm && exit 0; done; exit 1") ==
                   0
               ? 1
               : 0;
  }
  // How many openvpn processes run in the client namespace.
  int clientOpenVpnProcessCount() const {
    const std::string out = file("openvpn-count");
    sh("n=0; for p in $(ip netns pids " + client_ + "); do grep -qx openvpn /proc/$p/comm 2>/dev/null && n=$((n+1)); done;"
       " echo $n > " + out);
    return std::atoi(readAll(out).c_str());
  }
  const std::string& serverLog() const { return serverLog_; }
  // Every user name and password line the server was sent.
  std::string receivedCredentials() const { return readAll(dir_ + "/received"); }
  // Sends a signal to the server (SIGSTOP makes it silent, SIGCONT wakes it).
  void signalServer(int signal) {
    if (server_process_) server_process_->signalGroup(signal);
  }
  // Drops what the server has logged so far (a long run would otherwise keep
  // every line of every connect in this process's memory).
  void forgetServerLog() { std::string().swap(serverLog_); }

 private:
  // The probe of reachable(): address, bytes and seconds come as arguments.
  void writeProbe() const {
    std::ofstream(probePath()) << "import socket,sys,time\n"
                                  "address,size,seconds=sys.argv[1],int(sys.argv[2]),float(sys.argv[3])\n"
                                  "end=time.time()+seconds\n"
                                  "while True:\n"
                                  "  try:\n"
                                  "    c=socket.create_connection((address,7000),timeout=1)\n"
                                  "    d=b'x'*size\n"
                                  "    c.sendall(d);got=b''\n"
                                  "    while len(got)<len(d):\n"
                                  "      r=c.recv(65536)\n"
                                  "      if not r: break\n"
                                  "      got+=r\n"
                                  "    sys.exit(0 if got==d else 1)\n"
                                  "  except OSError:\n"
                                  "    if time.time()>=end: sys.exit(1)\n"
                                  "    time.sleep(0.2)\n";
  }

  std::string server_, client_, dir_;
  // A Python service of the server namespace, in its own process group so
  // the teardown ends it with its children.
  std::unique_ptr<platform::ChildProcess> startServerScript(const std::string& script) {
    platform::ChildOptions opts;
    opts.newProcessGroup = true;
    return platform::ChildProcess::start({"ip", "netns", "exec", server_, "python3", "-c", script}, std::move(opts));
  }
  // Starts an openvpn server of `config` in the server namespace and waits
  // until it has initialised; an empty result means ready.
  std::string startServerProcess(const std::string& config, std::unique_ptr<platform::ChildProcess>& process,
                                 const std::string& what) {
    platform::ChildOptions opts;
    opts.newProcessGroup = true;
    auto ready = std::make_shared<bool>(false);
    opts.onStdoutLine = [ready, this](const std::string& line) {
      serverLog_ += line + "\n";
      if (line.find("Initialization Sequence Completed") != std::string::npos) *ready = true;
    };
    opts.onStderrLine = [this](const std::string& line) { serverLog_ += line + "\n"; };
    process = platform::ChildProcess::start({"ip", "netns", "exec", server_, "/usr/sbin/openvpn", "--config", config},
                                            std::move(opts));
    if (!platform::runLoopUntil([&] { return *ready || !process->isRunning(); }, platform::Millis(30000)) || !*ready)
      return what + " did not start:\n" + serverLog_;
    return "";
  }

  std::unique_ptr<platform::ChildProcess> server_process_;
  std::unique_ptr<platform::ChildProcess> echo_process_;
  std::unique_ptr<platform::ChildProcess> certificate_server_;
  std::unique_ptr<platform::ChildProcess> second_server_;
  std::unique_ptr<platform::ChildProcess> pushing_server_;
  std::unique_ptr<platform::ChildProcess> caller_address_process_;
  std::string serverLog_;
  int original_ = -1;
};

// For benchmark programs: sets the bed up and enters its client namespace,
// saying on stderr what failed when it cannot.
inline bool setUpBenchBed(OpenVpnTestBed& bed) {
  if (auto error = bed.setUp(); !error.empty()) {
    std::fprintf(stderr, "test bed: %s\n", error.c_str());
    return false;
  }
  if (!bed.enterClientNamespace()) {
    std::fprintf(stderr, "cannot enter the client namespace\n");
    return false;
  }
  return true;
}

// For benchmark programs: a plain `openvpn` (the Debian program, no engine of
// ours) with `profile` and the engine's tunnel and routing options, timed from
// its start to "Initialization Sequence Completed"; `extra` adds options such
// as a credentials file. -1 when it did not get there within 20 s.
inline double plainOpenVpnConnectMs(const std::string& profile, const std::vector<std::string>& extra = {}) {
  bool connected = false;
  platform::ChildOptions opts;
  opts.onStdoutLine = [&](const std::string& l) {
    if (l.find("Initialization Sequence Completed") != std::string::npos) connected = true;
  };
  opts.onStderrLine = [](const std::string&) {};
  std::vector<std::string> argv = {"/usr/sbin/openvpn", "--config", profile};
  argv.insert(argv.end(), extra.begin(), extra.end());
  for (const char* option : {"--script-security", "1", "--redirect-gateway", "def1", "ipv6", "--block-ipv6", "--verb",
                             "3", "--dev", "nelvo0", "--dev-type", "tun"})
    argv.emplace_back(option);
  const auto t0 = std::chrono::steady_clock::now();
  auto child = platform::ChildProcess::start(std::move(argv), std::move(opts));
  const bool ok = platform::runLoopUntil([&] { return connected || !child->isRunning(); }, platform::Millis(30000));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  child->terminate();
  platform::runTask(child->wait(), platform::Millis(30000));
  return ok && connected ? ms : -1;
}

}  // namespace nelvo::testbed
