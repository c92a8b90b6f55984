/*
 * Looks up environment variables and locates the running executable through procfs, turning a
 * failed lookup into an absent or empty value.
 */
#include "platform/io/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace nelvo::platform {

std::optional<std::string> env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string executablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink truncates silently, so a result that fills the buffer may be cut off and is retried
    // at twice the size.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string executableDir() {
  std::string p = executablePath();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace nelvo::platform
