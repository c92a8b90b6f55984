// Sign-in and sign-out when the secure credential storage cannot be used:
// no keyring and a key file that cannot be read.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/auth_logout_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/auth/user_mode_store.h"
#include "core/utils/app_logger.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;

namespace {

class CredentialStorageFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runTask(AppLogger::setFileLoggingEnabled(true));
    env.useApi(service.baseUrl() + "/api/v1");
    AccountApiFixtures::install(service, user);
    catalogue = lookupAppLocalizations("en");
  }

  void TearDown() override {
    runTask(AppLogger::setFileLoggingEnabled(false));
  }

  // A backend as a new process would make it: no keyring answers.
  void useFreshBackend() {
    env.services().useCredentialBackend(std::make_shared<LinuxFileCredentialBackend>(dir(), nullptr));
  }
  std::string dir() const { return env.credentialDir(); }
  SecureCredentialStore& store() { return AppServices::current().credentialStore(); }
  AccountAuthService& accounts() { return (*AppServices::current().accountAuthService()); }

  std::string logText() {
    std::string all;
    if (auto logDir = AppLogger::logDirectoryPath()) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(*logDir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
      }
    }
    return all;
  }

  AppTestEnv env;
  FakeNelvoService service;
  std::shared_ptr<FakeAccountUser> user = std::make_shared<FakeAccountUser>();
  std::unique_ptr<AppLocalizations> catalogue;
};

TEST_F(CredentialStorageFailureTest, UnreadableKeyStillSignsOutAndSignInNamesTheStorage) {
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  ASSERT_TRUE(AppServices::current().authState().accountSignedIn());
  auto sealed = readFile(dir() + "/credentials.enc");
  ASSERT_TRUE(sealed);

  // The key file becomes unreadable (a truncated copy) while the program runs;
  // the store of this process has not read it yet.
  ASSERT_TRUE(writeFileAtomic(dir() + "/private/store.key", std::string(31, 'k'), 0600));
  useFreshBackend();

  // Sign-out ends signed out, and stays so: the data is kept aside, not used.
  EXPECT_NO_THROW(runTask(AppServices::current().authLogoutService().performFullLogout()));
  EXPECT_FALSE(accounts().isAuthenticated());
  EXPECT_FALSE(AppServices::current().authState().accountSignedIn());
  EXPECT_FALSE(fileExists(dir() + "/credentials.enc"));
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    if (entry.path().filename().string().rfind("credentials.enc.unreadable-", 0) != 0) continue;
    ++aside;
    EXPECT_EQ(readFile(entry.path().string()), sealed);
  }
  EXPECT_EQ(aside, 1);
  env.restart();
  runTask(accounts().initialize());
  EXPECT_FALSE(accounts().isAuthenticated());

  // Sign-in: the service accepts, the session cannot be stored, and the user
  // is told so (not "check your connection").
  auto result = runTask(accounts().loginDashboard(user->email, user->password));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.errorCode, UserFacingErrors::kCredentialStorageUnavailable);
  std::string shown = UserFacingErrors::auth(*catalogue, catalogue->errValidationGeneric(), result.message,
                                             result.errorCode, result.validationErrors, true);
  EXPECT_EQ(shown, catalogue->errCredentialStorageUnavailable());
  EXPECT_FALSE(accounts().isAuthenticated());
  EXPECT_EQ(readFile(dir() + "/private/store.key"), std::string(31, 'k'));

  // The reason is in the log once, however often the store was refused.
  std::string log = logText();
  const std::string why = "Credential storage unavailable: the credential key file has an unexpected length";
  auto first = log.find(why);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(why, first + 1), std::string::npos) << log;
}

TEST_F(CredentialStorageFailureTest, StartWithAnUnavailableKeyIsSignedOutAndKeepsTheData) {
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  auto sealed = readFile(dir() + "/credentials.enc");
  ASSERT_TRUE(writeFileAtomic(dir() + "/private/store.key", std::string(31, 'k'), 0600));

  useFreshBackend();
  env.restart();
  EXPECT_NO_THROW(runTask(accounts().initialize()));
  EXPECT_FALSE(accounts().isAuthenticated());
  EXPECT_FALSE(AppServices::current().authState().accountSignedIn());
  EXPECT_EQ(readFile(dir() + "/credentials.enc"), sealed);
}

}  // namespace

}  // namespace nelvo
