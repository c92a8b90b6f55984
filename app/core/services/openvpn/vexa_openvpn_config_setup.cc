#include "core/services/openvpn/vexa_openvpn_config_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/services/openvpn/openvpn_profile_sanitizer.h"
#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/utils/app_logger.h"
#include "core/utils/safe_file_name.h"
#include "platform/io/file_util.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigSetupSource = "VexaOpenVpnConfigSetup";

void traceConfigSetup(const std::string& message) { VexaOpenVpnTrace::trace(kConfigSetupSource, message); }

// Overwrites a regular file with nothing, then removes it. Never follows a
// symbolic link: one is only removed.
bool blankAndDelete(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    if (std::FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
  } else if (!S_ISLNK(st.st_mode)) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

std::vector<std::string> routeDeleteArgv(const std::string& prefix) {
  return {openVpnSystemToolPath("ip"), "route", "del", prefix, "dev", VexaOpenVpnConfigSetup::kTunnelDevice};
}

platform::Task<void> runRouteDelete(std::string prefix) {
  try {
    auto argv = routeDeleteArgv(prefix);
    co_await OpenVpnSystemCommands::run(std::move(argv));
  } catch (...) {
    traceConfigSetup("Route " + prefix + " not found on Linux (normal)");
  }
}

}  // namespace

std::string openVpnSystemToolPath(const std::string& name) {
  static constexpr std::array<const char*, 4> dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  for (const char* dir : dirs) {
    std::string candidate = std::string(dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

VexaOpenVpnConfigSetup::VexaOpenVpnConfigSetup(std::string profileDir) : profileDir_(std::move(profileDir)) {}

std::string VexaOpenVpnConfigSetup::safeFileStem(const std::string& serverAlias) {
  return nelvo::safeFileStem(serverAlias);
}

std::string VexaOpenVpnConfigSetup::profilePathFor(const std::string& serverAlias) const {
  const fs::path dir = fs::path(profileDir_).lexically_normal();
  const fs::path path = (dir / (safeFileStem(serverAlias) + ".ovpn")).lexically_normal();
  if (path.parent_path() != dir) throw std::runtime_error("Profile path escapes the profile directory");
  return path.string();
}

namespace {

// A directory that is ours alone: not a link, owned by this user, no access
// for anyone else (the mode is tightened when only that is wrong).
bool isPrivateDirectory(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string& temporarySocketDirectory() {
  static std::string dir;
  return dir;
}

// Longest folder that still leaves room for "/<socket name>" in a unix socket address.
bool fitsSocketAddress(const std::string& dir) {
  return dir.size() + 1 + std::string_view(VexaOpenVpnConfigSetup::kManagementSocketName).size() <
         sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

std::string VexaOpenVpnConfigSetup::managementSocketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    const std::string dir = (fs::path(runtime) / kRuntimeFolderName).string();
    struct stat parent {};
    // The runtime folder itself is the session's: it is only checked, never changed.
    if (fitsSocketAddress(dir) && ::lstat(runtime, &parent) == 0 && S_ISDIR(parent.st_mode) &&
        parent.st_uid == ::geteuid()) {
      ::mkdir(dir.c_str(), 0700);
      if (isPrivateDirectory(dir)) return dir;
    }
    traceConfigSetup("No private folder under XDG_RUNTIME_DIR; using one under /tmp");
  }
  std::string& made = temporarySocketDirectory();
  if (made.empty() || !isPrivateDirectory(made)) {
    std::string tmpl = "/tmp/nelvovpn-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("Could not create a private folder for the management socket");
    made = tmpl;
  }
  return made;
}

void VexaOpenVpnConfigSetup::releaseManagementSocketDirectory() {
  std::string& made = temporarySocketDirectory();
  if (!made.empty() && ::rmdir(made.c_str()) == 0) made.clear();
}

std::string VexaOpenVpnConfigSetup::managementSocketPath() const {
  return (fs::path(managementSocketDirectory()) / kManagementSocketName).string();
}
std::string VexaOpenVpnConfigSetup::logFilePath() const { return (fs::path(profileDir_) / kLogFileName).string(); }
std::string VexaOpenVpnConfigSetup::statusFilePath() const {
  return (fs::path(profileDir_) / kStatusFileName).string();
}

platform::Task<std::string> VexaOpenVpnConfigSetup::createConfigFile(std::string serverAlias, std::string config) {
  const std::string path = profilePathFor(serverAlias);
  auto sanitized = OpenVpnProfileSanitizer::sanitize(config);
  // A refused profile writes nothing: openvpn never sees any of it.
  if (sanitized.refusal) throw std::runtime_error(*sanitized.refusal);
  for (const auto& name : sanitized.dropped)
    AppLogger::info("OpenVPN profile directive dropped: " + name, "vpn");
  std::string error;
  // The temporary file is created 0600 (O_CREAT|O_EXCL) and renamed over the
  // old profile: there is no moment in which others could read it.
  if (!platform::writeWorkingFile(path, sanitized.text, 0600, &error))
    throw std::runtime_error("Could not write OpenVPN profile " + path + ": " + error);
  traceConfigSetup("Created config file for " + serverAlias);
  co_return path;
}

int VexaOpenVpnConfigSetup::maskCommandEchoes() {
  const std::string path = logFilePath();
  // Not following a link: the file is openvpn's own, in our private folder.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Each echo starts with the marker; the mask starts `keep` bytes into it
  // (after the command word for a credential, at the word for the byte-count
  // request) and runs to the echo's closing quote, the last one of the line.
  static constexpr struct {
    std::string_view marker;
    std::size_t keep;
  } kEchoes[] = {{"MANAGEMENT: CMD 'username ", 26},
                 {"MANAGEMENT: CMD 'password ", 26},
                 {"MANAGEMENT: CMD 'bytecount", 17}};
  int masked = 0;
  for (const auto& echo : kEchoes) {
    for (std::size_t at = text.find(echo.marker); at != std::string::npos; at = text.find(echo.marker, at + 1)) {
      const std::size_t from = at + echo.keep;
      std::size_t lineEnd = text.find_first_of("\r\n", from);
      if (lineEnd == std::string::npos) lineEnd = text.size();
      const std::size_t close = text.rfind('\'', lineEnd - 1);
      if (close == std::string::npos || close <= from) continue;
      const std::string stars(close - from, '*');
      if (text.compare(from, stars.size(), stars) == 0) continue;
      if (::pwrite(fd, stars.data(), stars.size(), static_cast<off_t>(from)) == static_cast<ssize_t>(stars.size())) {
        text.replace(from, stars.size(), stars);
        ++masked;
      }
    }
  }
  ::close(fd);
  if (masked > 0) traceConfigSetup("Masked " + std::to_string(masked) + " command echo(es) in the OpenVPN log");
  return masked;
}

int VexaOpenVpnConfigSetup::removeWorkingProfiles() {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(profileDir_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".ovpn") continue;
    // A link is removed itself, never what it points to.
    std::error_code removeError;
    if (fs::remove(p, removeError)) ++removed;
    else if (removeError) traceConfigSetup("Could not remove working profile " + p.filename().string() + ": " + removeError.message());
  }
  if (removed > 0) traceConfigSetup("Removed " + std::to_string(removed) + " working profile(s)");
  return removed;
}

platform::Task<void> VexaOpenVpnConfigSetup::clearOpenVpnLogs() {
  try {
    for (auto [name, what] : {std::pair{kLogFileName, "log"}, std::pair{kStatusFileName, "status"}}) {
      fs::path p = fs::path(profileDir_) / name;
      std::error_code ec;
      if (fs::exists(fs::symlink_status(p, ec))) {
        fs::remove(p);
        traceConfigSetup(std::string("Cleared OpenVPN ") + what + " file");
      }
    }
  } catch (const std::exception& e) {
    traceConfigSetup(std::string("Could not clear OpenVPN logs: ") + e.what());
  }
  co_return;
}

platform::Task<void> VexaOpenVpnConfigSetup::clearConflictingRoutes() {
  traceConfigSetup("Clearing potentially conflicting routes...");
  // Only routes through our own device are ours to remove, and the kernel
  // drops those with the device: without it there is nothing to do, and the
  // connect does not wait for two programs that would only fail.
  if (!OpenVpnSystemCommands::networkDeviceExists(kTunnelDevice)) {
    traceConfigSetup(std::string("No ") + kTunnelDevice + " device: no routes through it to clear");
    co_return;
  }
  co_await runRouteDelete("0.0.0.0/1");
  co_await runRouteDelete("128.0.0.0/1");
}

platform::Task<void> VexaOpenVpnConfigSetup::wipeAuthFiles(std::optional<std::string> authFilePath) {
  try {
    if (authFilePath && !authFilePath->empty()) blankAndDelete(*authFilePath);
    std::error_code ec;
    if (fs::is_directory(profileDir_, ec)) {
      for (const auto& entry : fs::directory_iterator(profileDir_)) {
        const std::string name = entry.path().filename().string();
        const std::string_view suffix = kAuthFileSuffix;
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
          continue;
        std::error_code typeEc;
        if (!entry.is_regular_file(typeEc) || entry.is_symlink(typeEc)) {
          if (entry.is_symlink(typeEc)) ::unlink(entry.path().c_str());
          continue;
        }
        blankAndDelete(entry.path().string());
      }
    }
  } catch (const std::exception& e) {
    traceConfigSetup(std::string("Could not wipe OpenVPN auth files: ") + e.what());
  }
  co_return;
}

std::string VexaOpenVpnConfigSetup::_sanitizeProfile(const std::string& text) {
  auto sanitized = OpenVpnProfileSanitizer::sanitize(text);
  if (sanitized.refusal) throw std::runtime_error(*sanitized.refusal);
  return sanitized.text;
}

int VexaOpenVpnConfigSetup::countRemotes(const std::string& text) { return OpenVpnProfileSanitizer::sanitize(text).remotes; }

}  // namespace nelvo
