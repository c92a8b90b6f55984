#pragma once
// The engine's working files in its private profile directory: the sanitised
// profile, the previous run's log and status files, leftover auth files, and
// the split routes a previous tunnel of ours may have left behind.
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

class VexaOpenVpnConfigSetup {
 public:
  // Name of the tunnel device the engine asks openvpn to create. Clean-up
  // touches only this device and routes through it.
  static constexpr const char* kTunnelDevice = "nelvo0";
  static constexpr const char* kLogFileName = "openvpn.log";
  static constexpr const char* kStatusFileName = "openvpn-status.log";
  static constexpr const char* kManagementSocketName = "openvpn-mgmt.sock";
  static constexpr const char* kRuntimeFolderName = "nelvovpn";
  static constexpr const char* kAuthFileSuffix = "-auth.txt";

  explicit VexaOpenVpnConfigSetup(std::string profileDir);

  const std::string& profileDir() const { return profileDir_; }

  // Writes the sanitised profile to <profileDir>/<safe alias>.ovpn, mode 0600
  // from the moment the file exists, and logs each dropped directive once by
  // name. Fails with the sanitiser's refusal (nothing written) or the
  // file-system error.
  platform::Task<std::string> createConfigFile(std::string serverAlias, std::string config);

  // Path of the profile file for an alias (always directly inside the
  // profile directory, whatever the alias holds).
  std::string profilePathFor(const std::string& serverAlias) const;
  // Path of the management socket, in managementSocketDirectory(). Fails when
  // no private folder can be made.
  std::string managementSocketPath() const;
  // A private folder (0700, this user's) with a short path, so that the
  // socket address fits whatever the home folder is: <$XDG_RUNTIME_DIR>/
  // nelvovpn, else one folder made with mkdtemp under /tmp for this process.
  // openvpn creates its socket 0777: the folder is what keeps others out.
  static std::string managementSocketDirectory();
  // Removes this process's /tmp folder when it is empty (at disposal).
  static void releaseManagementSocketDirectory();
  std::string logFilePath() const;
  std::string statusFilePath() const;

  platform::Task<void> clearOpenVpnLogs();
  // openvpn echoes every management command into its log, the user name
  // answer too (MANAGEMENT: CMD 'username "Auth" "bob"'), and the byte-count
  // request that the log files must not hold. Overwrites in place with '*'
  // (same length: openvpn keeps appending to the file) the user name and
  // password values and the whole byte-count command in "openvpn.log".
  // Returns how many echoes were masked; never fails.
  int maskCommandEchoes();
  // Deletes every working profile ("*.ovpn") in the profile directory: a
  // profile holds the server's keys and is needed only while openvpn starts
  // from it. Run when a tunnel ends and at start (leftovers of a run that
  // was killed). Returns how many were deleted; never fails.
  int removeWorkingProfiles();
  static platform::Task<void> clearConflictingRoutes();
  // Blanks and deletes the given auth file and every "*-auth.txt" file in the
  // profile directory (credentials now travel over the management socket, so
  // these can only be leftovers of older versions).
  platform::Task<void> wipeAuthFiles(std::optional<std::string> authFilePath);

  // The profile as written to disk: only allowed client options, each kept
  // line byte for byte (OpenVpnProfileSanitizer). Fails with a clear error
  // for a profile that is empty, not text, holds a line longer than openvpn
  // reads at once, or names no server.
  static std::string _sanitizeProfile(const std::string& text);
  // Number of "remote" directives kept by the sanitiser.
  static int countRemotes(const std::string& text);
  // Maps an alias to a file name stem of 1 to 64 characters out of
  // [A-Za-z0-9._-], never "." or "..". Aliases that are already such a name
  // stay as they are; others get a short hash so that distinct aliases stay
  // distinct.
  static std::string safeFileStem(const std::string& serverAlias);

 private:
  std::string profileDir_;
};

// Path of a system tool from the fixed system directories (never from PATH,
// which another program could have changed); the bare name when none holds it.
std::string openVpnSystemToolPath(const std::string& name);

}  // namespace nelvo
