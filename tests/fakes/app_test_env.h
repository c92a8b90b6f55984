#pragma once
// One test's whole program environment: a private temporary root for the
// user folders, a preference file inside it, the logger's state, the API base
// URL, a credential file without keyring and a machine id of its own, and a
// fresh AppServices built on them. Everything goes back to what it was when
// the object goes.
#include <memory>
#include <optional>
#include <string>

#include "app_services.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo::test {

class AppTestEnv {
 public:
  static constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";

  struct Options {
    // The user folders under the temporary root (otherwise they stay where
    // the test put them).
    bool userDirs = true;
    // A preference file under the temporary root (otherwise the process's
    // preference store stays as it is).
    bool preferences = true;
    // The machine id file under the temporary root, holding kMachineId
    // (otherwise the system's files are read).
    bool machineId = true;
    // Fakes for the services; the credential backend defaults to a file
    // under the temporary root without keyring.
    AppServices::Dependencies services;
  };

  AppTestEnv();
  explicit AppTestEnv(Options options);
  ~AppTestEnv();
  AppTestEnv(const AppTestEnv&) = delete;
  AppTestEnv& operator=(const AppTestEnv&) = delete;

  // The temporary directory (the user folders live in root()).
  const TempDir& dir() const { return tmp_; }
  std::string file(const std::string& name) const { return tmp_.file(name); }
  std::string root() const { return tmp_.path() + "/root"; }
  // Where the credential file lives by default.
  std::string credentialDir() const { return tmp_.path() + "/config/com.nelvovpn.desktop"; }

  // Points the REST layer at `baseUrl` (the API base, ".../api/v1").
  void useApi(const std::string& baseUrl);

  AppServices& services() { return *current_; }
  // A fresh process: new services on the same files and fakes (the ones
  // the current services use), and the in-memory stores forgotten.
  AppServices& restart();
  // The same with other fakes.
  AppServices& restart(AppServices::Dependencies services);

 private:
  AppServices::Dependencies withDefaults(AppServices::Dependencies services) const;
  void forgetStores();

  TempDir tmp_;
  Options options_;
  AppServices* current_ = nullptr;
  std::unique_ptr<AppServices> previous_;
  bool hadPrevious_ = false;
};

// The preference key under which the account data `base` (favourites,
// recent servers, notices' flags) of the current account of the current
// services lives; a test that writes or reads such data straight in the
// preference store goes through it.
std::string accountDataKey(const std::string& base);

}  // namespace nelvo::test
