#pragma once
// Points the engine at a given openvpn program and a private profile
// directory for one test (or benchmark), and restores everything afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <functional>
#include <vector>
#include <string>

#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"
#include "core/services/openvpn/vexa_openvpn_linux_bundle.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/user_dirs.h"

namespace nelvo::testbed {

// Sets an environment variable (or removes it) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // A null value removes the variable.
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class EngineEnv {
 public:
  struct Options {
    // A real home folder of at least this many characters (HOME set, no
    // XDG data folder): the engine's files go where they would for a user.
    std::size_t homeLength = 0;
    // A private XDG_RUNTIME_DIR of this test (none: the variable is unset).
    bool runtimeDir = true;
  };

  explicit EngineEnv(const std::string& program) : EngineEnv(program, Options{}) {}
  EngineEnv(const std::string& program, Options options) {
    std::string tmpl = "/tmp/ne2e-XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(root_ + "/exe/openvpn_binaries");
    std::filesystem::create_symlink(program, root_ + "/exe/openvpn_binaries/openvpn");
    VexaOpenVpnBinaryResolver::setExecutableDirForTesting(root_ + "/exe");
    if (options.homeLength > 0) {
      std::string home = root_ + "/home-";
      home.append(options.homeLength > home.size() ? options.homeLength - home.size() : 0, 'h');
      std::filesystem::create_directories(home);
      home_ = home;
      homeEnv_ = std::make_unique<ScopedEnv>("HOME", home);
      dataEnv_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", std::nullopt);
    } else {
      platform::UserDirs::setOverrideRoot(root_ + "/u");
    }
    // Each test program has its own runtime folder, so parallel programs
    // never share a management socket.
    if (options.runtimeDir) {
      std::filesystem::create_directories(root_ + "/run");
      ::chmod((root_ + "/run").c_str(), 0700);
      runtimeEnv_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", root_ + "/run");
    } else {
      runtimeEnv_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", std::nullopt);
    }
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(true);
  }
  ~EngineEnv() {
    VexaOpenVpnBinaryResolver::setExecutableDirForTesting(std::nullopt);
    platform::UserDirs::setOverrideRoot(std::nullopt);
    VexaOpenVpnLinuxBundle::setRunningAsRootForTesting(std::nullopt);
    runtimeEnv_.reset();
    homeEnv_.reset();
    dataEnv_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }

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
  std::string root_, home_;
  std::unique_ptr<ScopedEnv> runtimeEnv_, homeEnv_, dataEnv_;
};

// Disposes the service's engine, if it has one.
inline platform::Task<void> disposeEngine(std::shared_ptr<LinuxVpnService> service) {
  if (auto e = service->engine()) co_await e->dispose();
}

// Disposes the service's engine; `runUntil` runs the loop until its condition
// holds (the real clock for up to 20 s unless a test drives its own clock).
inline void disposeEngineAndWait(
    std::shared_ptr<LinuxVpnService> service,
    const std::function<void(const std::function<bool()>&)>& runUntil = {}) {
  auto done = std::make_shared<bool>(false);
  platform::spawn([](std::shared_ptr<LinuxVpnService> s, std::shared_ptr<bool> d) -> platform::Task<void> {
    co_await disposeEngine(s);
    *d = true;
  }(std::move(service), done));
  if (runUntil) runUntil([&] { return *done; });
  else platform::runLoopUntil([&] { return *done; }, platform::Millis(30000));
}

}  // namespace nelvo::testbed
