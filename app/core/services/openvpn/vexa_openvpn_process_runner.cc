/*
 * Builds openvpn's command line, starts the program and ties its output and exit to the callbacks
 * of the request. start() clears the logs, checks the paths, resolves the launch command and
 * removes a leftover socket before it creates the child. Only then does it start the watchdog, the
 * exit wait, the delayed fallback and the file monitors. Failures are thrown to the caller, who
 * gets a child only when all of these steps went through.
 */
#include "core/services/openvpn/vexa_openvpn_process_runner.h"

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProcessRunnerSource = "VexaOpenVpnProcessRunner";

void traceProcessRunner(const std::string& message) { VexaOpenVpnTrace::trace(kProcessRunnerSource, message); }

// The coroutine owns a share of the child, so the child object outlives the wait even when the
// caller drops its own.
platform::Task<void> deliverExit(std::shared_ptr<platform::ChildProcess> child, std::function<void(int)> onExit) {
  int code = co_await child->wait();
  if (onExit) onExit(code);
}

// Builds the handler for one output stream. A line that is not valid UTF-8 is logged as an error
// and goes no further: it neither counts as activity nor reaches onLine. For a valid line,
// activity is marked before onLine interprets it.
std::function<void(const std::string&)> lineListener(std::string prefix, std::string streamName,
                                                     std::function<void()> markActivity,
                                                     std::function<void(const std::string&)> onLine) {
  return [prefix = std::move(prefix), streamName = std::move(streamName), markActivity = std::move(markActivity),
          onLine = std::move(onLine)](const std::string& line) {
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
      const std::string error = "output is not valid UTF-8";
      traceProcessRunner("Error reading " + streamName + ": " + error);
      AppLogger::error("OpenVPN " + streamName + " error: " + error, "vpn");
      return;
    }
    if (markActivity) markActivity();
    AppLogger::openvpn(prefix + line);
    if (onLine) onLine(line);
  };
}

// A socket file left by a run that was killed would make openvpn's bind fail.
void removeStaleSocket(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link at this path is removed and its target
  // stays. A regular file or a directory is left alone.
  if (::lstat(path.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISLNK(st.st_mode))) ::unlink(path.c_str());
}

}  // namespace

// inlineCredentials decides whether the options that make openvpn ask for a user name and password
// are added. The other options are the same for each profile.
std::vector<std::string> VexaOpenVpnProcessRunner::buildArguments(const std::string& configFilePath,
                                                                  bool inlineCredentials,
                                                                  const std::string& profileDir,
                                                                  const std::string& managementSocketPath) {
  std::vector<std::string> args = {"--config", configFilePath};
  if (!inlineCredentials) {
    // No file: openvpn asks for the credentials over the management socket.
    // A rejected password ends the run instead of asking again.
    args.insert(args.end(), {"--auth-user-pass", "--auth-retry", "none"});
  }
  // openvpn compares a pull filter with the beginning of a pushed option. The trailing space in
  // "route " therefore matters: it catches pushed routes but leaves "route-gateway" alone. "def1"
  // covers the default route with two more specific ones instead of replacing it, and script
  // security 1 keeps openvpn from running user-defined scripts.
  args.insert(args.end(), {"--script-security", "1",
                           "--redirect-gateway", "def1", "ipv6",
                           "--block-ipv6",
                           "--pull-filter", "ignore", "route-ipv6",
                           "--pull-filter", "ignore", "ifconfig-ipv6",
                           // Under "def1" every IPv4 address already goes into the
                           // tunnel: a pushed route can only take some of them out
                           // of it ("net_gateway"), and a pushed redirect-gateway
                           // could drop "def1". Both are ignored (and logged by
                           // openvpn as removed by the filter).
                           "--pull-filter", "ignore", "route ",
                           "--pull-filter", "ignore", "redirect-gateway",
                           "--pull-filter", "ignore", "redirect-private",
                           "--pull-filter", "ignore", "dhcp-option DNS6",
                           "--pull-filter", "ignore", "tun-ipv6",
                           "--persist-tun",
                           "--persist-key",
                           "--verb", "3",
                           "--log-append", (fs::path(profileDir) / VexaOpenVpnConfigSetup::kLogFileName).string(),
                           "--management", managementSocketPath, "unix"});
  // Belongs to --auth-user-pass above: it sends the question to the management socket, where the
  // management client answers it. Without it openvpn would look for a console.
  if (!inlineCredentials) args.emplace_back("--management-query-passwords");
  // With the hold, openvpn does nothing until the management client sends "hold release". That
  // gives the client time to join and see the start from its first state. The status file is
  // rewritten every second.
  args.insert(args.end(), {"--management-hold",
                           "--status", (fs::path(profileDir) / VexaOpenVpnConfigSetup::kStatusFileName).string(), "1",
                           "--dev", VexaOpenVpnConfigSetup::kTunnelDevice,
                           "--dev-type", "tun"});
  return args;
}

platform::Task<std::shared_ptr<platform::ChildProcess>> VexaOpenVpnProcessRunner::start(
    VexaOpenVpnStartRequest request) {
  traceProcessRunner("Starting OpenVPN process");
  traceProcessRunner(request.inlineCredentials ? "Auth: inline profile credentials" : "Auth: credentials over the management socket");
  // openvpn runs with --log-append, so lines of an earlier run would stay in the log and could be
  // read as the result of this one.
  if (request.clearLogs) co_await request.clearLogs();
  if (!fs::exists(request.configFilePath)) throw std::runtime_error("Config file not found: " + request.configFilePath);
  if (!fs::exists(request.programPath)) throw std::runtime_error("OpenVPN binary not found: " + request.programPath);
  // The path must fit into sun_path together with its terminating zero. On Linux that array has
  // 108 bytes, so 107 characters pass and 108 are refused here, before openvpn fails to bind.
  if (request.managementSocketPath.size() >= sizeof(sockaddr_un{}.sun_path))
    throw std::runtime_error("Management socket path too long: " + request.managementSocketPath);

  auto args = buildArguments(request.configFilePath, request.inlineCredentials, request.profileDir,
                             request.managementSocketPath);
  std::shared_ptr<platform::ChildProcess> child;
  try {
    traceProcessRunner("Attempting to start OpenVPN process...");
    // args is moved away here; from now on only launch.args holds the arguments, since the launch
    // mode may need a different executable or list.
    auto launch = co_await VexaOpenVpnLinuxBundle::resolveLaunchCommand(std::move(args), request.programPath);
    AppLogger::info("OpenVPN Linux launch mode: " + VexaOpenVpnLinuxBundle::launchModeName(launch.mode), "vpn");
    platform::ChildOptions opts;
    // The environment is worked out for the program that really starts (a
    // staged copy may replace the located one).
    if (launch.mode == LinuxOpenVpnLaunchMode::direct)
      opts.extraEnv = VexaOpenVpnLinuxBundle::processEnvironmentFor(launch.executable);
    // The engine kills with a signal to the whole group, so helpers that openvpn started end with
    // it and the engine itself is not hit.
    opts.newProcessGroup = true;
    opts.onStdoutLine = lineListener("STDOUT: ", "stdout", request.markActivity, request.onStdoutLine);
    opts.onStderrLine = lineListener("STDERR: ", "stderr", request.markActivity, request.onStderrLine);
    removeStaleSocket(request.managementSocketPath);
    std::vector<std::string> argv;
    argv.reserve(launch.args.size() + 1);
    // By convention the first item is the program itself, so the real arguments start at index 1.
    argv.push_back(launch.executable);
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    child = std::shared_ptr<platform::ChildProcess>(platform::ChildProcess::start(std::move(argv), std::move(opts)));
    traceProcessRunner("OpenVPN process started with PID: " + std::to_string(child->pid()));
    AppLogger::info("OpenVPN binary path: " + request.programPath, "vpn");
    AppLogger::info("OpenVPN profile dir: " + request.profileDir, "vpn");
    if (request.startWatchdog) request.startWatchdog();
    // Runs on its own, because start() has to return while the child is still alive. The coroutine
    // takes copies of the child and of the callback.
    platform::spawn(deliverExit(child, request.onExit));
    traceProcessRunner("OpenVPN process started successfully and streams configured");
    // The callback runs 250 ms later, when the run may already be over, so it has to check for
    // itself whether it still applies.
    if (request.connectingFallback) platform::Clock::current().schedule(platform::Millis(250), request.connectingFallback);
    if (request.startFileMonitors) request.startFileMonitors();
  } catch (const std::exception& e) {
    // Traced here and passed on unchanged, because the caller resets its state on this exception.
    traceProcessRunner(std::string("Failed to start OpenVPN process: ") + e.what());
    throw;
  }
  co_return child;
}

}  // namespace nelvo
