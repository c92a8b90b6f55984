#pragma once
// Points the engine at a given openvpn program and a private profile
// directory for one test (or benchmark), and restores everything afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "platform/io/user_dirs.h"

namespace nelvo::testbed {

class EngineEnv {
 public:
  explicit EngineEnv(const std::string& program) {
    // Short: the management socket path must fit a unix socket address.
    std::string tmpl = "/tmp/ne2e-XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(root_ + "/exe/openvpn_binaries");
    std::filesystem::create_symlink(program, root_ + "/exe/openvpn_binaries/openvpn");
    VexaOpenVpnBinaryResolver::setExecutableDirForTesting(root_ + "/exe");
    platform::UserDirs::setOverrideRoot(root_ + "/u");
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(true);
  }
  ~EngineEnv() {
    VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::nullopt);
    platform::UserDirs::setOverrideRoot(std::nullopt);
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }

  // Every regular file below the profile directory that holds `secret`.
  static std::vector<std::string> filesHolding(const std::string& dir, const std::string& secret) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      if (!it->is_regular_file(e2)) continue;
      std::ifstream f(it->path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(f)), {});
      if (text.find(secret) != std::string::npos) out.push_back(it->path().string());
    }
    return out;
  }

 private:
  std::string root_;
};

}  // namespace nelvo::testbed
