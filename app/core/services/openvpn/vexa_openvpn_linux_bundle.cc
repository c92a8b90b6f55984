/*
 * Gets an openvpn program ready to open its tunnel without root and builds the command and
 * environment for its launch. Launching goes through resolveLaunchCommand: root passes straight
 * through, while others need the file capability, which is read back with getcap after a grant
 * rather than assumed from an exit code. If the program cannot be granted it where it lies, the
 * bundle is copied below the user's home and the copy is tried instead. Apart from the root
 * override for tests, state lives only on disk, in the staged files and their capabilities.
 */
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "core/services/openvpn/openvpn_state_error.h"
#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "platform/io/environment.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBundleSource = "VexaOpenVpnLinuxBundle";

void traceBundle(const std::string& message) { VexaOpenVpnTrace::trace(kBundleSource, message); }

// The override sits in a function-local static, created at first use; nullopt leaves the decision
// to the effective user id.
std::optional<bool>& rootOverride() {
  static std::optional<bool> value;
  return value;
}

// Accepts plain and versioned names: "libssl.so" matches by its ending and "libssl.so.3" by the
// ".so." inside, while "libssl.sock" matches neither.
bool isSharedLibraryName(const std::string& name) {
  return (name.size() >= 3 && name.compare(name.size() - 3, 3, ".so") == 0) || name.find(".so.") != std::string::npos;
}

// Decides by size first, then by time, without reading contents. With 900 bytes on both sides, a
// source from 10:00 and a copy from 10:05 are left alone; a source from 10:10 is copied again. Any
// file-system error answers true, so the copy is attempted and reports the real problem itself.
bool needsCopy(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  if (!fs::exists(dst, ec) || ec) return true;
  auto srcSize = fs::file_size(src, ec);
  if (ec) return true;
  auto dstSize = fs::file_size(dst, ec);
  if (ec) return true;
  if (srcSize != dstSize) return true;
  auto srcTime = fs::last_write_time(src, ec);
  if (ec) return true;
  auto dstTime = fs::last_write_time(dst, ec);
  if (ec) return true;
  return srcTime > dstTime;
}

// Argument vectors are built outside the coroutines (g++ 12 mishandles
// braced lists of strings inside a coroutine body).
std::vector<std::string> argvOf(std::initializer_list<std::string> items) { return std::vector<std::string>(items); }

platform::Task<int> runExit(std::vector<std::string> argv) {
  auto result = co_await OpenVpnSystemCommands::run(std::move(argv));
  co_return result.exitCode;
}

// Grants the capability through the desktop's authorisation prompt; true when
// the program holds it afterwards.
platform::Task<bool> grantThroughPrompt(std::string path) {
  try {
    auto argv = argvOf({openVpnSystemToolPath("pkexec"), openVpnSystemToolPath("setcap"),
                        VexaOpenVpnLinuxBundle::kCapabilityGrant, path});
    int code = co_await runExit(std::move(argv));
    // A non-zero exit, for instance after a declined prompt, ends this attempt; the caller then
    // goes on to its next way.
    if (code != 0) co_return false;
  } catch (...) {
    // A tool that cannot be run counts as a refused grant, so the fallbacks in
    // ensureRunnableOpenVpnPath still get their turn.
    co_return false;
  }
  co_return co_await VexaOpenVpnLinuxBundle::hasNetAdminCapability(path);
}

}  // namespace

void VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(std::optional<bool> root) { rootOverride() = root; }

bool VexaOpenVpnLinuxBundle::runningAsRoot() {
  if (rootOverride()) return *rootOverride();
  return ::geteuid() == 0;
}

// The presence of the variable decides, whatever its text.
bool VexaOpenVpnLinuxBundle::shouldStageToUserLocal() { return platform::env("APPIMAGE").has_value(); }

std::optional<std::string> VexaOpenVpnLinuxBundle::stagedRootPath() {
  auto home = platform::env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return (fs::path(*home) / ".local" / "nelvo").string();
}

std::optional<std::string> VexaOpenVpnLinuxBundle::stagedBinaryPath() {
  auto root = stagedRootPath();
  if (!root) return std::nullopt;
  return (fs::path(*root) / "openvpn").string();
}

std::string VexaOpenVpnLinuxBundle::bundledBinaryPath(const std::string& dir) {
  return (fs::path(dir) / "openvpn_binaries" / "openvpn").string();
}

// The path is normalised before its folder is taken, so "/a/openvpn_binaries/../bin/openvpn" is
// judged by "/a/bin". A folder named openvpn_binaries is accepted by name alone; another one must
// hold a regular file called openvpn.
std::optional<std::string> VexaOpenVpnLinuxBundle::sourceBundleDirectory(const std::string& programPath) {
  const fs::path dir = fs::path(programPath).lexically_normal().parent_path();
  std::error_code ec;
  if (dir.filename() == "openvpn_binaries" || fs::is_regular_file(dir / "openvpn", ec)) return dir.string();
  return std::nullopt;
}

// Copies the program and its shared libraries side by side, so that the copy finds them in its own
// folder through libraryDirectoryFor. With `force` the AppImage test is skipped, which
// ensureRunnableOpenVpnPath relies on. If the program already is the staged copy, source and
// target are the same files with equal size and time, and nothing is copied.
platform::Task<void> VexaOpenVpnLinuxBundle::stageBundleToUserLocal(std::string programPath, bool force) {
  if (!force && !shouldStageToUserLocal()) co_return;
  auto source = sourceBundleDirectory(programPath);
  if (!source) co_return;
  // Without HOME there is no per-user place: the located program stays in use.
  auto root = stagedRootPath();
  if (!root) co_return;
  fs::create_directories(*root);
  bool freshProgram = false;
  for (const auto& entry : fs::directory_iterator(*source)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name != "openvpn" && !isSharedLibraryName(name)) continue;
    const fs::path dst = fs::path(*root) / name;
    if (!needsCopy(entry.path(), dst)) continue;
    fs::copy_file(entry.path(), dst, fs::copy_options::overwrite_existing);
    if (name == "openvpn") {
      std::error_code ec;
      // The execute bits are added to whatever the copy has; an error here goes into `ec` and does
      // not stop the staging.
      fs::permissions(dst, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
      // Writing new contents drops a file capability on Linux, so a replaced program has to be
      // granted it again.
      freshProgram = true;
    }
  }
  auto staged = stagedBinaryPath();
  if (!staged || !fs::exists(*staged)) co_return;
  // An unchanged copy that holds the capability ends here, without any prompt. A fresh one goes on
  // to _tryApplyCapabilities, which checks once more before it grants.
  if (!freshProgram && co_await hasNetAdminCapability(*staged)) co_return;
  co_await _tryApplyCapabilities(*staged);
}

platform::Task<bool> VexaOpenVpnLinuxBundle::hasNetAdminCapability(std::string path) {
  try {
    auto argv = argvOf({openVpnSystemToolPath("getcap"), path});
    auto result = co_await OpenVpnSystemCommands::run(std::move(argv));
    // Both conditions are needed: getcap can succeed and print nothing for a file that has no
    // capabilities.
    co_return result.exitCode == 0 && result.stdoutText.find(kCapability) != std::string::npos;
  } catch (...) {
    co_return false;
  }
}

// Tries the ways from least to most intrusive setup: setcap directly, then through the pkexec
// prompt, then through sudo, each only when the one before exited non-zero. Failure is logged and
// not returned, so callers must ask hasNetAdminCapability afterwards.
platform::Task<void> VexaOpenVpnLinuxBundle::_tryApplyCapabilities(std::string path) {
  try {
    if (co_await hasNetAdminCapability(path)) co_return;
    const std::string setcap = openVpnSystemToolPath("setcap");
    const std::string sudo = openVpnSystemToolPath("sudo");
    auto direct = argvOf({setcap, kCapabilityGrant, path});
    auto prompted = argvOf({openVpnSystemToolPath("pkexec"), setcap, kCapabilityGrant, path});
    auto probeArgv = argvOf({sudo, "-n", "true"});
    auto viaSudo = argvOf({sudo, "-n", setcap, kCapabilityGrant, path});
    auto result = co_await OpenVpnSystemCommands::run(std::move(direct));
    if (result.exitCode != 0) result = co_await OpenVpnSystemCommands::run(std::move(prompted));
    if (result.exitCode != 0) {
      // With -n sudo fails instead of asking for a password, so this probe cannot block on a
      // terminal. When it fails, `result` still holds the pkexec outcome, and that is what gets
      // logged.
      auto probe = co_await OpenVpnSystemCommands::run(std::move(probeArgv));
      if (probe.exitCode == 0) result = co_await OpenVpnSystemCommands::run(std::move(viaSudo));
    }
    if (result.exitCode != 0)
      traceBundle("setcap failed (exit " + std::to_string(result.exitCode) + "): " + result.stderrText);
  } catch (const std::exception& e) {
    traceBundle(std::string("Failed to apply OpenVPN capabilities: ") + e.what());
  }
}

std::string VexaOpenVpnLinuxBundle::missingPermissionsMessage(const std::string& path) {
  return "OpenVPN is missing network permissions. Reinstall NelvoVPN or run: sudo setcap cap_net_admin+ep " + path;
}

// Returns the path that may be launched, which can differ from the one passed in: callers must use
// the result. Besides the permission error, file-system errors from the staging pass through to
// the caller.
platform::Task<std::string> VexaOpenVpnLinuxBundle::ensureRunnableOpenVpnPath(std::string path) {
  if (co_await hasNetAdminCapability(path)) co_return path;
  traceBundle("OpenVPN missing cap_net_admin at " + path + "; requesting elevation");
  if (co_await grantThroughPrompt(path)) co_return path;
  // A grant can fail because of where the program lies, such as a read-only mount; a copy in the
  // user's home avoids that. Staging already tries to grant the copy, hence the check before
  // another prompt below.
  co_await stageBundleToUserLocal(path, true);
  if (auto staged = stagedBinaryPath(); staged && fs::exists(*staged)) {
    if (co_await hasNetAdminCapability(*staged)) co_return *staged;
    if (co_await grantThroughPrompt(*staged)) co_return *staged;
  }
  throw OpenVpnStateError(missingPermissionsMessage(path));
}

platform::Task<LinuxOpenVpnLaunchCommand> VexaOpenVpnLinuxBundle::resolveLaunchCommand(std::vector<std::string> args,
                                                                                       std::string path) {
  if (runningAsRoot()) {
    // Root holds every capability already; asking for a file capability
    // would only prompt for nothing.
    traceBundle("Running as root; launching " + path + " directly");
    co_return LinuxOpenVpnLaunchCommand{std::move(args), path, LinuxOpenVpnLaunchMode::direct};
  }
  std::string finalPath = path;
  if (!co_await hasNetAdminCapability(finalPath)) finalPath = co_await ensureRunnableOpenVpnPath(finalPath);
  // The last gate before launch: the path chosen above is checked again, so a non-root command is
  // returned only for a program that getcap confirms.
  if (!co_await hasNetAdminCapability(finalPath)) throw OpenVpnStateError(missingPermissionsMessage(finalPath));
  co_return LinuxOpenVpnLaunchCommand{std::move(args), finalPath, LinuxOpenVpnLaunchMode::direct};
}

bool VexaOpenVpnLinuxBundle::hasBundledLibraries(const std::string& path) {
  std::error_code ec;
  const fs::path dir = fs::path(path).parent_path();
  if (!fs::is_directory(dir, ec)) return false;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (isSharedLibraryName(entry.path().filename().string())) return true;
  }
  return false;
}

std::optional<std::string> VexaOpenVpnLinuxBundle::libraryDirectoryFor(const std::string& path) {
  if (!hasBundledLibraries(path)) return std::nullopt;
  return fs::path(path).parent_path().string();
}

bool VexaOpenVpnLinuxBundle::hasFileCapabilities(const std::string& path) {
  // A zero-sized buffer makes getxattr report the length of the value without reading it. A
  // missing file or attribute gives -1 and therefore false.
  return ::getxattr(path.c_str(), "security.capability", nullptr, 0) > 0;
}

platform::EnvVars VexaOpenVpnLinuxBundle::processEnvironmentFor(const std::string& path) {
  auto dir = libraryDirectoryFor(path);
  if (!dir) return {};
  if (hasFileCapabilities(path)) {
    traceBundle("Not setting LD_LIBRARY_PATH for " + path + ": the program carries file capabilities");
    return {};
  }
  auto old = platform::env("LD_LIBRARY_PATH");
  // The bundle's folder goes first so that its libraries win: "/opt/b" with an old value of "/x"
  // gives "/opt/b:/x". An empty old value is not appended, since the loader reads an empty element
  // as the current directory.
  std::string value = old && !old->empty() ? *dir + ":" + *old : *dir;
  return {{"LD_LIBRARY_PATH", value}};
}

std::string VexaOpenVpnLinuxBundle::launchModeName(LinuxOpenVpnLaunchMode mode) {
  switch (mode) {
    case LinuxOpenVpnLaunchMode::direct:
      return "direct";
  }
  return "direct";
}

}  // namespace nelvo
