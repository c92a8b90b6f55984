#pragma once
// Finds the openvpn program that ships beside the launcher and the engine's
// private profile directory.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

struct OpenVpnResolvedPaths {
  std::string openVpnPath;
  std::string profileDir;
};

class VexaOpenVpnBinaryResolver {
 public:
  static constexpr const char* kProgramDirName = "openvpn_binaries";
  static constexpr const char* kProgramName = "openvpn";
  static constexpr const char* kProfileDirName = "nelvovpn_profiles";
  static constexpr const char* kLegacyTempDirs[2] = {"nelvo_vpn_profiles", "nelvovpn_profiles"};
  // Developer switch: also search the source tree found from the working
  // directory and the sibling-folder layout. Off unless set to a value other
  // than "" or "0"; an installed program never looks there.
  static constexpr const char* kDeveloperSearchSwitch = "NELVO_DEV_OPENVPN_SEARCH";
  // A file that only the root of this project's source tree holds.
  static constexpr const char* kProjectRootMarker = "linux/runner/CMakeLists.txt";

  // Throws OpenVpnStateError when no candidate exists; a file-system error
  // of an existence test passes through as std::filesystem::filesystem_error.
  static platform::Task<OpenVpnResolvedPaths> resolvePaths();
  // Creates the profile directory (0700) and purges the legacy directories.
  static platform::Task<std::string> resolveProfileDirectory();
  static void purgeLegacySystemTempProfiles();

  static bool developerSearchEnabled();
  static std::vector<std::string> candidatePaths(const std::string& executableDir,
                                                 const std::optional<std::string>& projectRoot,
                                                 bool developerSearch);
  static std::string _findLinuxOpenVpn(const std::string& executableDir,
                                       const std::optional<std::string>& projectRoot, bool developerSearch);
  static std::optional<std::string> _findProjectRoot(const std::string& executableDir);
  static std::string _resolveAppPrivateBase();

  // Tests: the directory taken as the running executable's (nullopt: the real one).
  static void setExecutableDirForTesting(std::optional<std::string> dir);
  static std::string executableDir();
};

}  // namespace nelvo
