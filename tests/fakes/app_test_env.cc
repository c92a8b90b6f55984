/*
 * Redirects process-wide settings to a temporary directory, then builds an AppServices on them and
 * installs it as the current one. The constructor keeps the set it displaced in previous_, and the
 * destructor installs that one again before it undoes the settings. A restart in between swaps
 * only this object's own set, so previous_ stays untouched. The order matters throughout: settings
 * come before the services that may read them, and services go before the settings do.
 */
#include "tests/fakes/app_test_env.h"

#include "core/services/account/account_data_scope.h"

#include <filesystem>
#include <fstream>

#include "core/constants/app_constants.h"
#include "core/services/auth/auth_bootstrap.h"
#include "core/services/auth/desktop_machine_id.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/utils/app_logger.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"

namespace nelvo::test {

AppTestEnv::AppTestEnv() : AppTestEnv(Options{}) {}

AppTestEnv::AppTestEnv(Options options) : options_(std::move(options)) {
  std::filesystem::create_directories(root());
  if (options_.userDirs) platform::UserDirs::setOverrideRoot(root());
  if (options_.preferences) platform::Preferences::useFile(tmp_.file("prefs.json"));
  if (options_.machineId) {
    std::ofstream(tmp_.file("machine-id")) << kMachineId << "\n";
    DesktopMachineId::setPathsForTesting({tmp_.file("machine-id")});
  }
  AppLogger::resetForTests();
  forgetStores();
  options_.services = withDefaults(std::move(options_.services));
  auto services = std::make_unique<AppServices>(options_.services);
  // install() takes ownership, so current_ only observes the installed set. It is valid until the
  // next restart or the destructor.
  current_ = services.get();
  previous_ = AppServices::install(std::move(services));
}

AppTestEnv::~AppTestEnv() {
  AppLogger::resetForTests();
  // Ours goes first, while the test's files and settings are still there.
  auto mine = AppServices::install(std::move(previous_));
  mine.reset();
  forgetStores();
  AppConstants::setApiBaseUrlForTesting(std::nullopt);
  // Only what the options switched on is undone; a setting the test made itself stays in place.
  if (options_.machineId) DesktopMachineId::setPathsForTesting({});
  if (options_.preferences) platform::Preferences::useFile(std::nullopt);
  if (options_.userDirs) platform::UserDirs::setOverrideRoot(std::nullopt);
}

void AppTestEnv::useApi(const std::string& baseUrl) { AppConstants::setApiBaseUrlForTesting(baseUrl); }

AppServices& AppTestEnv::restart() { return restart(current_->dependencies()); }

// The parameter is taken by value, so it stays usable while the old set is being replaced.
AppServices& AppTestEnv::restart(AppServices::Dependencies services) {
  forgetStores();
  auto fresh = std::make_unique<AppServices>(withDefaults(std::move(services)));
  current_ = fresh.get();
  // The replaced set goes now; the one from before this test stays kept.
  AppServices::install(std::move(fresh)).reset();
  return *current_;
}

AppServices::Dependencies AppTestEnv::withDefaults(AppServices::Dependencies services) const {
  // A backend given by the caller is kept, and the file backend is made only when there is none.
  if (!services.credentialBackend)
    services.credentialBackend = std::make_shared<LinuxFileCredentialBackend>(credentialDir(), nullptr);
  return services;
}

void AppTestEnv::forgetStores() {
  AuthBootstrap::resetForTesting();
}

// Without a key the result is a readable placeholder, which shows up in a failing test's output
// instead of an exception from an empty optional.
std::string accountDataKey(const std::string& base) {
  std::optional<std::string> key = AppServices::current().accountData().key(base);
  return key.value_or("<no key: the signed-in account is not known>");
}

}  // namespace nelvo::test
