#include "core/services/openvpn/vexa_openvpn_config_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "platform/io/file_util.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "VexaOpenVpnConfigSetup";

void trace(const std::string& message) { VexaOpenVpnTrace::trace(kSource, message); }

// Directives a profile from the service may not carry: they run programs,
// load code, write files, or compete with the engine's own command line.
constexpr std::array<std::string_view, 34> kDroppedDirectives = {
    // scripts and hooks
    "up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "auth-user-pass-verify", "client-connect",
    "client-disconnect", "learn-address", "tls-crypt-v2-verify", "dns-updown", "iproute", "script-security",
    // code loading
    "plugin", "pkcs11-providers", "engine", "providers",
    // environment and process
    "setenv", "setenv-safe", "cd", "chroot", "daemon", "config",
    // files written (or logging moved away from the engine's log)
    "log", "log-append", "writepid", "status", "syslog", "tmp-dir", "replay-persist", "tls-export-cert",
    "ifconfig-pool-persist",
    // a device node other than the tunnel driver
    "dev-node"};

bool isDropped(const std::string& name) {
  if (name.rfind("management", 0) == 0) return true;
  for (auto d : kDroppedDirectives)
    if (name == d) return true;
  return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// First token of a config line as openvpn's parser reads it: quotes group,
// a backslash escapes the next character. Lower-cased, without a leading "--".
std::string directiveName(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  std::string token;
  char quote = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
        token += line[++i];
      } else {
        token += c;
      }
      continue;
    }
    if (isBlank(c)) break;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' && i + 1 < line.size()) {
      token += line[++i];
    } else {
      token += c;
    }
  }
  if (token.rfind("--", 0) == 0) token.erase(0, 2);
  for (auto& ch : token) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return token;
}

std::string_view leftTrimmed(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  return line.substr(i);
}

enum class LineKind { Directive, Comment, InlineBody, Dropped };

// Walks a profile line by line the way openvpn reads it: inline blocks
// (<ca>...</ca>) hold data, not directives, and are passed through; a block
// named after a dropped directive is dropped whole; <connection> blocks hold
// directives and are read like the top level.
void walkProfile(const std::string& text,
                 const std::function<void(std::string_view line, LineKind kind, const std::string& name)>& visit) {
  std::size_t start = 0;
  std::string blockClose;  // non-empty while inside a data block
  bool dropBlock = false;
  std::string connectionClose;  // non-empty while inside <connection>
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    std::string_view trimmed = leftTrimmed(line);
    if (!blockClose.empty()) {
      bool closes = trimmed.substr(0, blockClose.size()) == blockClose;
      visit(line, dropBlock ? LineKind::Dropped : LineKind::InlineBody, {});
      if (closes) {
        blockClose.clear();
        dropBlock = false;
      }
    } else if (!connectionClose.empty() && trimmed.substr(0, connectionClose.size()) == connectionClose) {
      visit(line, LineKind::Directive, {});
      connectionClose.clear();
    } else if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') {
      visit(line, LineKind::Comment, {});
    } else {
      std::string name = directiveName(line);
      if (name.size() >= 3 && name.front() == '<' && name.back() == '>' && name[1] != '/') {
        std::string tag = name.substr(1, name.size() - 2);
        // The closing tag is matched as written, like openvpn does.
        std::string rawFirst;
        {
          std::size_t i = 0;
          while (i < trimmed.size() && !isBlank(trimmed[i])) ++i;
          rawFirst = std::string(trimmed.substr(0, i));
        }
        std::string close = "</" + rawFirst.substr(1, rawFirst.size() >= 2 ? rawFirst.size() - 2 : 0) + ">";
        if (tag == "connection" && connectionClose.empty()) {
          connectionClose = close;
          visit(line, LineKind::Directive, tag);
        } else {
          dropBlock = isDropped(tag);
          blockClose = close;
          visit(line, dropBlock ? LineKind::Dropped : LineKind::InlineBody, tag);
        }
      } else {
        visit(line, isDropped(name) ? LineKind::Dropped : LineKind::Directive, name);
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

bool isSafeNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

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
    trace("Route " + prefix + " not found on Linux (normal)");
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
  std::string mapped;
  mapped.reserve(serverAlias.size());
  for (char c : serverAlias) mapped += isSafeNameChar(c) ? c : '_';
  const bool plain = !mapped.empty() && mapped == serverAlias && mapped.size() <= 64 && mapped != "." && mapped != "..";
  if (plain) return mapped;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(serverAlias)));
  // 64 characters at most: up to 47 of the mapped alias, "-" and 16 hex digits.
  std::string stem = mapped.substr(0, 47);
  if (!stem.empty()) stem += '-';
  stem += hash;
  return stem;
}

std::string VexaOpenVpnConfigSetup::profilePathFor(const std::string& serverAlias) const {
  const fs::path dir = fs::path(profileDir_).lexically_normal();
  const fs::path path = (dir / (safeFileStem(serverAlias) + ".ovpn")).lexically_normal();
  if (path.parent_path() != dir) throw std::runtime_error("Profile path escapes the profile directory");
  return path.string();
}

std::string VexaOpenVpnConfigSetup::managementSocketPath() const {
  return (fs::path(profileDir_) / kManagementSocketName).string();
}
std::string VexaOpenVpnConfigSetup::logFilePath() const { return (fs::path(profileDir_) / kLogFileName).string(); }
std::string VexaOpenVpnConfigSetup::statusFilePath() const {
  return (fs::path(profileDir_) / kStatusFileName).string();
}

platform::Task<std::string> VexaOpenVpnConfigSetup::createConfigFile(std::string serverAlias, std::string config) {
  const std::string path = profilePathFor(serverAlias);
  std::string error;
  // The temporary file is created 0600 (O_CREAT|O_EXCL) and renamed over the
  // old profile: there is no moment in which others could read it.
  if (!platform::writeFileAtomic(path, _sanitizeProfile(config), 0600, &error))
    throw std::runtime_error("Could not write OpenVPN profile " + path + ": " + error);
  trace("Created config file for " + serverAlias);
  co_return path;
}

platform::Task<void> VexaOpenVpnConfigSetup::clearOpenVpnLogs() {
  try {
    for (auto [name, what] : {std::pair{kLogFileName, "log"}, std::pair{kStatusFileName, "status"}}) {
      fs::path p = fs::path(profileDir_) / name;
      std::error_code ec;
      if (fs::exists(fs::symlink_status(p, ec))) {
        fs::remove(p);
        trace(std::string("Cleared OpenVPN ") + what + " file");
      }
    }
  } catch (const std::exception& e) {
    trace(std::string("Could not clear OpenVPN logs: ") + e.what());
  }
  co_return;
}

platform::Task<void> VexaOpenVpnConfigSetup::clearConflictingRoutes() {
  trace("Clearing potentially conflicting routes...");
  // Only routes through our own device are ours to remove, and the kernel
  // drops those with the device: without it there is nothing to do, and the
  // connect does not wait for two programs that would only fail.
  if (!OpenVpnSystemCommands::networkDeviceExists(kTunnelDevice)) {
    trace(std::string("No ") + kTunnelDevice + " device: no routes through it to clear");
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
    trace(std::string("Could not wipe OpenVPN auth files: ") + e.what());
  }
  co_return;
}

std::string VexaOpenVpnConfigSetup::_sanitizeProfile(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  walkProfile(text, [&](std::string_view line, LineKind kind, const std::string&) {
    if (kind == LineKind::Dropped) return;
    if (!first) out += '\n';
    first = false;
    out.append(line);
  });
  return out;
}

int VexaOpenVpnConfigSetup::countRemotes(const std::string& text) {
  int count = 0;
  walkProfile(text, [&](std::string_view, LineKind kind, const std::string& name) {
    if (kind == LineKind::Directive && name == "remote") ++count;
  });
  return count;
}

}  // namespace nelvo
