/*
 * Looks for tapctl.exe by building an ordered list of paths and returning the first that exists.
 * The list comes from a function that depends on its arguments alone, while the search supplies
 * the executable's directory, the working directory and the developer switch. Every outcome is
 * traced, and finding nothing is an ordinary empty answer, not an error.
 */
#include "core/services/openvpn/binary_locator.h"

#include <filesystem>
#include <string_view>

#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"

namespace nelvo {

namespace fs = std::filesystem;

std::vector<std::string> BinaryLocator::tapctlCandidates(const std::string& executableDir, const std::string& cwd,
                                                         bool developerSearch) {
  const fs::path exe(executableDir);
  // The program's own directory comes first and is searched in every mode. For "/opt/app" these
  // are "/opt/app/nelvo-drivers/tapctl.exe" and then "/opt/app/tapctl.exe".
  std::vector<std::string> out = {(exe / "nelvo-drivers" / "tapctl.exe").string(), (exe / "tapctl.exe").string()};
  if (!developerSearch) return out;
  const fs::path dir(cwd);
  // These names are joined to `cwd`: "/work" gives "/work/drivers/tapctl.exe". With an empty `cwd`
  // the bare relative name remains.
  for (const char* rel : {"nelvo-drivers/tapctl.exe", "drivers/tapctl.exe",
                          "build/windows/x64/runner/Release/nelvo-drivers/tapctl.exe",
                          "build/windows/x64/runner/Release/tapctl.exe",
                          "build/windows/runner/Release/nelvo-drivers/tapctl.exe",
                          "build/windows/runner/Release/tapctl.exe",
                          "build/windows/x64/runner/Debug/nelvo-drivers/tapctl.exe",
                          "build/windows/runner/Debug/nelvo-drivers/tapctl.exe"})
    out.push_back((dir / rel).string());
  // Added as they stand, without `cwd`. They come last, so a build tree wins over an installed
  // copy; the developer search then has 16 candidates instead of 2.
  for (const char* fixed : {"C:\\Program Files\\NelvoVPN\\nelvo-drivers\\tapctl.exe",
                            "C:\\Program Files\\NelvoVPN\\tapctl.exe",
                            "C:\\Program Files\\Nelvo VPN\\nelvo-drivers\\tapctl.exe",
                            "C:\\Program Files\\Nelvo VPN\\tapctl.exe", "C:\\Program Files\\OpenVPN\\bin\\tapctl.exe",
                            "C:\\Program Files (x86)\\OpenVPN\\bin\\tapctl.exe"})
    out.push_back(fixed);
  return out;
}

platform::Task<std::optional<std::string>> BinaryLocator::findTapctlBinary() {
  std::string cwd;
  try {
    cwd = fs::current_path().string();
  } catch (...) {
    // A deleted working directory only drops that one candidate.
  }
  for (const auto& candidate : tapctlCandidates(VexaOpenVpnBinaryResolver::executableDir(), cwd,
                                                VexaOpenVpnBinaryResolver::developerSearchEnabled())) {
    // The overload with an error code answers false for a path that cannot be examined, so one
    // unreadable directory does not end the search with an exception.
    std::error_code ec;
    if (fs::exists(candidate, ec)) {
      VexaOpenVpnTrace::trace("BinaryLocator", "Found tapctl.exe at: " + candidate);
      co_return candidate;
    }
  }
  VexaOpenVpnTrace::trace("BinaryLocator", "tapctl.exe not found in any expected location");
  co_return std::nullopt;
}

}  // namespace nelvo
