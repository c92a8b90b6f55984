/*
 * Finds the OpenVPN program to start and prepares the private directory for its profiles.
 * resolvePaths drives the rest: it builds an ordered candidate list, takes the first path that
 * exists, may swap it for a staged copy, and then creates the profile directory and clears out old
 * ones. A missing program ends the run with an exception before the profile directory is touched.
 * The executable directory can be overridden through state shared by the whole process.
 */
#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "core/services/openvpn/openvpn_state_error.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "platform/io/environment.h"
#include "platform/io/file_util.h"
#include "platform/io/user_dirs.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBinaryResolverSource = "VexaOpenVpnBinaryResolver";

void traceBinaryResolver(const std::string& message) { VexaOpenVpnTrace::trace(kBinaryResolverSource, message); }

// Held in a function-local static, so it is built on first use and then lives as long as the
// process.
std::optional<std::string>& exeDirOverride() {
  static std::optional<std::string> dir;
  return dir;
}

// Existence without following the error away: a refused test is an error.
bool existsOrThrow(const std::string& path) {
  std::error_code ec;
  bool found = fs::exists(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    throw fs::filesystem_error("Could not test " + path, path, ec);
  return found;
}

// Errors count as "no marker" here, unlike in existsOrThrow, because the project root is only an
// optional hint.
bool holdsMarker(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / VexaOpenVpnBinaryResolver::kProjectRootMarker, ec);
}

}  // namespace

// Passing no value brings back the platform's own answer.
void VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::optional<std::string> dir) {
  exeDirOverride() = std::move(dir);
}

std::string VexaOpenVpnBinaryResolver::executableDir() {
  if (exeDirOverride()) return *exeDirOverride();
  return platform::executableDir();
}

bool VexaOpenVpnBinaryResolver::developerSearchEnabled() {
  auto value = platform::env(kDeveloperSearchSwitch);
  // Unset, empty and "0" mean off; any other value, even "false", means on.
  return value && !value->empty() && *value != "0";
}

// The order is the priority, since the caller takes the first path that exists. Without the
// developer search only the two places beside the executable are listed, so nothing from a source
// tree or build folder can be picked up.
std::vector<std::string> VexaOpenVpnBinaryResolver::candidatePaths(const std::string& executableDir,
                                                                   const std::optional<std::string>& projectRoot,
                                                                   bool developerSearch) {
  const fs::path exe(executableDir);
  std::vector<std::string> out;
  out.push_back((exe / kProgramDirName / kProgramName).string());
  out.push_back((exe / kProgramName).string());
  if (!developerSearch) return out;
  if (projectRoot) {
    const fs::path root(*projectRoot);
    // With several builds present, debug wins over profile, and profile over release.
    for (const char* flavour : {"debug", "profile", "release"})
      out.push_back((root / "build" / "linux" / "x64" / flavour / "bundle" / kProgramDirName / kProgramName).string());
    out.push_back((root / "linux" / "runner" / kProgramDirName / kProgramName).string());
  }
  // For an executable directory /a/b/c this gives /a/nelvo-linux-client/bin plus the program name.
  // The ".." is removed as text only, without looking at symbolic links.
  out.push_back((exe.parent_path() / ".." / "nelvo-linux-client" / "bin" / kProgramName).lexically_normal().string());
  return out;
}

std::string VexaOpenVpnBinaryResolver::_findLinuxOpenVpn(const std::string& executableDir,
                                                         const std::optional<std::string>& projectRoot,
                                                         bool developerSearch) {
  const auto candidates = candidatePaths(executableDir, projectRoot, developerSearch);
  traceBinaryResolver("Linux OpenVPN search order:");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A path that cannot be tested throws and stops the search, instead of silently giving way to
    // a lower-priority program.
    const bool found = existsOrThrow(candidates[i]);
    traceBinaryResolver(std::to_string(i + 1) + ". " + (found ? "OK" : "FAIL") + " " + candidates[i]);
    if (found) {
      traceBinaryResolver("Found OpenVPN binary: " + candidates[i]);
      return candidates[i];
    }
  }
  std::string searched;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i) searched += ", ";
    searched += candidates[i];
  }
  // The message lists every path tried, in search order.
  throw OpenVpnStateError(
      "Bundled OpenVPN binary not found. Run build_scripts/linux/bundle_openvpn_libs.sh and rebuild, or place "
      "linux/runner/openvpn_binaries/openvpn in the repo. Searched: " +
      searched);
}

std::optional<std::string> VexaOpenVpnBinaryResolver::_findProjectRoot(const std::string& executableDir) {
  try {
    const fs::path cwd = fs::current_path();
    // The working directory wins over anything found from the executable's location.
    if (holdsMarker(cwd)) return cwd.string();
    if (executableDir.empty()) return std::nullopt;
    fs::path dir = fs::path(executableDir).lexically_normal();
    // Checks the directory itself and at most four of its parents, stopping early at the root.
    for (int i = 0; i < 5; ++i) {
      if (holdsMarker(dir)) return dir.string();
      if (dir == dir.root_path() || !dir.has_parent_path()) break;
      dir = dir.parent_path();
    }
    for (const char* up : {"../../../..", "../../..", "../.."}) {
      fs::path candidate = (fs::path(executableDir) / up).lexically_normal();
      if (holdsMarker(candidate)) return candidate.string();
    }
  } catch (...) {
    // An unreadable directory means no marker there; the caller has fallbacks.
  }
  return std::nullopt;
}

// The application-support folder is returned as it is; only the fallback appends the application
// id. With HOME=/home/u and no XDG_DATA_HOME, the fallback is /home/u/.local/share followed by
// that id.
std::string VexaOpenVpnBinaryResolver::_resolveAppPrivateBase() {
  try {
    std::string base = platform::UserDirs::applicationSupport();
    if (!base.empty()) return base;
  } catch (...) {
    // No application-support folder: the temporary folder below is used.
  }
  std::string data;
  if (auto xdg = platform::env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    data = *xdg;
  } else {
    auto home = platform::env("HOME");
    // Without a usable HOME the temporary directory takes its place, so the result still has a
    // base.
    std::string homeDir = home && !home->empty() ? *home : fs::temp_directory_path().string();
    data = (fs::path(homeDir) / ".local" / "share").string();
  }
  return (fs::path(data) / platform::kApplicationId).string();
}

void VexaOpenVpnBinaryResolver::purgeLegacySystemTempProfiles() {
  std::string tempDir;
  try {
    tempDir = platform::UserDirs::temp();
  } catch (...) {
    tempDir = fs::temp_directory_path().string();
  }
  // The try block sits inside the loop, so a failure on one name is traced and the next name is
  // still handled.
  for (const char* name : kLegacyTempDirs) {
    const std::string path = (fs::path(tempDir) / name).string();
    try {
      struct stat st {};
      // lstat looks at a symbolic link itself, not its target, so a link fails the directory test
      // below. A name that is not there is the normal case and is skipped without a trace.
      if (::lstat(path.c_str(), &st) != 0) continue;
      // Only a real directory of this user is ours to delete; the shared
      // temporary directory may hold anything under that name.
      if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error("not a directory of this user");
      fs::remove_all(path);
      traceBinaryResolver("Purged legacy OpenVPN profile dir: " + path);
    } catch (const std::exception& e) {
      traceBinaryResolver("Could not purge legacy profile dir " + path + ": " + e.what());
    }
  }
}

platform::Task<std::string> VexaOpenVpnBinaryResolver::resolveProfileDirectory() {
  const std::string dir = (fs::path(_resolveAppPrivateBase()) / kProfileDirName).string();
  if (!platform::ensureDir(dir, 0700)) throw std::runtime_error("Could not create the profile directory " + dir);
  // An older directory may have been created with wider rights.
  ::chmod(dir.c_str(), 0700);
  // A directory that cannot be purged does not keep the new one from being used.
  purgeLegacySystemTempProfiles();
  co_return dir;
}

platform::Task<OpenVpnResolvedPaths> VexaOpenVpnBinaryResolver::resolvePaths() {
  const std::string exeDir = executableDir();
  const bool developerSearch = developerSearchEnabled();
  std::optional<std::string> root;
  // The root only adds developer candidates, so it is not looked up when that search is off.
  if (developerSearch) root = _findProjectRoot(exeDir);
  std::string program = _findLinuxOpenVpn(exeDir, root, developerSearch);
  if (VexaOpenVpnLinuxBundle::shouldStageToUserLocal()) {
    co_await VexaOpenVpnLinuxBundle::stageBundleToUserLocal(program, false);
    // Staging replaces the program only if the staged file is really there; otherwise the path
    // found above stays in use.
    if (auto staged = VexaOpenVpnLinuxBundle::stagedBinaryPath(); staged && platform::fileExists(*staged)) {
      traceBinaryResolver("OpenVPN staged bundle (WSL dev): " + *staged);
      program = *staged;
    }
  }
  std::string profileDir = co_await resolveProfileDirectory();
  co_return OpenVpnResolvedPaths{program, profileDir};
}

}  // namespace nelvo
