#pragma once
// Prepares the located openvpn program for launch: per-user staging when the
// application runs from an AppImage, the cap_net_admin file capability that
// lets it create the tunnel without root, the launch command and the child's
// environment.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/io/process.h"

namespace nelvo {

enum class LinuxOpenVpnLaunchMode { direct };

struct LinuxOpenVpnLaunchCommand {
  std::vector<std::string> args;
  std::string executable;
  LinuxOpenVpnLaunchMode mode = LinuxOpenVpnLaunchMode::direct;
};

class VexaOpenVpnLinuxBundle {
 public:
  static constexpr const char* kCapability = "cap_net_admin";
  static constexpr const char* kCapabilityGrant = "cap_net_admin+ep";

  static bool shouldStageToUserLocal();
  static std::optional<std::string> stagedRootPath();
  static std::optional<std::string> stagedBinaryPath();
  static std::string bundledBinaryPath(const std::string& dir);
  static std::optional<std::string> sourceBundleDirectory(const std::string& programPath);

  // Raises only file-system errors.
  static platform::Task<void> stageBundleToUserLocal(std::string programPath, bool force = false);
  static platform::Task<bool> hasNetAdminCapability(std::string path);
  // Throws OpenVpnStateError ("missing network permissions").
  static platform::Task<std::string> ensureRunnableOpenVpnPath(std::string path);
  static platform::Task<LinuxOpenVpnLaunchCommand> resolveLaunchCommand(std::vector<std::string> args,
                                                                        std::string path);

  static std::optional<std::string> libraryDirectoryFor(const std::string& path);
  static bool hasBundledLibraries(const std::string& path);
  // Entries to apply to the inherited environment for the child (the
  // library search path of a bundle with its own libraries). Empty for a
  // program that carries file capabilities: the loader ignores the variable
  // for such a program, and it must not steer which libraries it loads.
  static platform::EnvVars processEnvironmentFor(const std::string& path);
  // True when the file carries any file capability (security.capability).
  static bool hasFileCapabilities(const std::string& path);

  static platform::Task<void> _tryApplyCapabilities(std::string path);

  static std::string launchModeName(LinuxOpenVpnLaunchMode mode);
  static std::string missingPermissionsMessage(const std::string& path);

  // A process running as root needs no file capability for its child. Tests
  // may pretend either way (nullopt: the real effective user).
  static void setRunningAsRootForTesting(std::optional<bool> root);
  static bool runningAsRoot();
};

}  // namespace nelvo
