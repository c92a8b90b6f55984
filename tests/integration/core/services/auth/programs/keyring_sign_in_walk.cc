// Sign-in and start against the desktop's real keyring (gnome-keyring in a
// private session bus, see run_with_keyring.sh) whose prompts are answered by
// a scripted prompter: a locked keyring is asked to unlock once per sign-in
// or start attempt and never before; declined, the data stays as it was; a
// working key file starts without any prompt.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_bootstrap.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/credential_key_vault.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/utils/app_logger.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/scripted_keyring_prompter.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;

namespace {

constexpr const char* kKeyringPassword = "keyring-test-password";

// The calls a desktop's lock screen makes on the Secret Service.
class SecretServiceBus {
 public:
  SecretServiceBus() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~SecretServiceBus() {
    if (bus_) g_object_unref(bus_);
  }

  std::string defaultCollection() {
    GVariant* reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                           g_variant_new("(s)", "default"));
    if (!reply) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string out = path ? path : "";
    g_variant_unref(reply);
    return out == "/" ? std::string() : out;
  }

  bool lock() {
    std::string collection = defaultCollection();
    if (collection.empty()) return false;
    const gchar* paths[] = {collection.c_str(), nullptr};
    GVariant* reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(paths, -1)));
    if (reply) g_variant_unref(reply);
    return locked() == std::optional<bool>(true);
  }

  // gnome-keyring's own unlock without a prompt (as a login would).
  bool unlockWithPassword() {
    std::string collection = defaultCollection();
    GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return false;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    std::string password = kKeyringPassword;
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    GVariant* reply = call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                           "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret));
    if (reply) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
    return locked() == std::optional<bool>(false);
  }

  std::optional<bool> locked() {
    std::string collection = defaultCollection();
    if (collection.empty()) return std::nullopt;
    GVariant* reply = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool out = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

 private:
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << interface << "." << method << ": " << (error ? error->message : "?");
      if (error) g_error_free(error);
    }
    return reply;
  }

  GDBusConnection* bus_ = nullptr;
};

class KeyringSignInWalk : public ::testing::Test {
 protected:
  // The keyring run_with_keyring.sh started: "unlocked" or "none".
  virtual const char* keyringMode() const { return "unlocked"; }

  void SetUp() override {
    const char* mode = std::getenv("NELVO_TEST_KEYRING");
    if (!mode || std::string(mode) != keyringMode())
      GTEST_SKIP() << "needs run_with_keyring.sh" << (std::string(keyringMode()) == "none" ? " --no-keyring" : "");
    ASSERT_TRUE(prompter.ready()) << prompter.problem();
    // Each walk starts on an open keyring (an earlier one may have locked it).
    if (std::string(mode) == "unlocked" && keyring.locked() == std::optional<bool>(true)) {
      ASSERT_TRUE(keyring.unlockWithPassword());
    }
    runTask(AppLogger::setFileLoggingEnabled(true));
    env.useApi(service.baseUrl() + "/api/v1");
    AccountApiFixtures::install(service, user);
  }

  void TearDown() override {
    if (!IsSkipped()) runTask(AppLogger::setFileLoggingEnabled(false));
  }

  // A new process whose credential key lives in the desktop's keyring.
  void startWithKeyring() {
    AppServices::Dependencies deps = env.services().dependencies();
    deps.credentialBackend = std::make_shared<LinuxFileCredentialBackend>(
        env.credentialDir(), std::make_shared<SecretServiceKeyVault>());
    env.restart(deps);
    // As the program does at its start: the account service is the owner
    // session's account.
    AppServices::current().accountAuthService();
  }
  // A new process with the key file only (a desktop without keyring).
  void startWithoutKeyring() {
    AppServices::Dependencies deps = env.services().dependencies();
    deps.credentialBackend = std::make_shared<LinuxFileCredentialBackend>(env.credentialDir(), nullptr);
    env.restart(deps);
    AppServices::current().accountAuthService();
  }

  // What a start does once the window shows: the first screen is chosen in
  // one unlock attempt.
  void hydrateAsTheWindowShows() {
    CredentialUnlockAttempt attempt = AppServices::current().credentialStore().openUnlockAttempt();
    runTask(AuthBootstrap::ensureHydrated(AppServices::current().authService(),
                                                   AppServices::current().ownerSessionAccount()), Millis(60000));
  }

  AccountAuthResult signIn() {
    return runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password), Millis(60000));
  }
  bool signedIn() { return (*AppServices::current().accountAuthService()).isAuthenticated(); }

  std::string dataPath() const { return env.credentialDir() + "/credentials.enc"; }
  std::string keyPath() const { return env.credentialDir() + "/private/store.key"; }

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

  ScriptedKeyringPrompter prompter;
  SecretServiceBus keyring;
  AppTestEnv env;
  FakeNelvoService service;
  std::shared_ptr<FakeAccountUser> user = std::make_shared<FakeAccountUser>();
};

TEST_F(KeyringSignInWalk, ALockedKeyringIsUnlockedOnceBySignInAndTheDataSurvivesADecline) {
  // Sign up on an open keyring: the key goes there, not to disk.
  startWithKeyring();
  ASSERT_TRUE(signIn().success);
  EXPECT_FALSE(fileExists(keyPath()));
  EXPECT_EQ(prompter.prompts(), 0);

  // A new login session: the keyring is locked. The start reads the store
  // before any window: no prompt, signed out, the data kept as it was.
  ASSERT_TRUE(keyring.lock());
  auto sealed = readFile(dataPath());
  ASSERT_TRUE(sealed);
  startWithKeyring();
  runTask((*AppServices::current().accountAuthService()).initialize());
  EXPECT_FALSE(signedIn());
  EXPECT_EQ(prompter.prompts(), 0);
  EXPECT_EQ(readFile(dataPath()), sealed);

  // The first screen is chosen: one unlock prompt, declined. Still signed
  // out (sign-in shows), the data as it was, the keyring still locked.
  prompter.answerWith(std::nullopt);
  hydrateAsTheWindowShows();
  EXPECT_FALSE(signedIn());
  EXPECT_EQ(prompter.prompts(), 1) << "one prompt for all the reads of the start";
  EXPECT_EQ(readFile(dataPath()), sealed);
  EXPECT_EQ(keyring.locked(), std::optional<bool>(true));

  // Sign-in asks again, once; declined: the user is told to unlock.
  AccountAuthResult refused = signIn();
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.errorCode, UserFacingErrors::kCredentialStorageUnavailable);
  EXPECT_EQ(prompter.prompts(), 2);
  EXPECT_FALSE(signedIn());
  EXPECT_EQ(readFile(dataPath()), sealed);
  EXPECT_FALSE(fileExists(keyPath())) << "no new key while the old one is locked away";

  // The next sign-in asks again; the user types the keyring password.
  prompter.answerWith(std::string(kKeyringPassword));
  ASSERT_TRUE(signIn().success);
  EXPECT_EQ(prompter.prompts(), 3);
  EXPECT_TRUE(signedIn());
  EXPECT_EQ(keyring.locked(), std::optional<bool>(false));
  EXPECT_FALSE(fileExists(keyPath()));
  // The keyring closes its prompt after it answered the unlock.
  EXPECT_TRUE(runLoopUntil([&] { return prompter.open() == 0; }, Millis(30000)));

  // A start with the keyring open reads everything without a prompt.
  startWithKeyring();
  hydrateAsTheWindowShows();
  EXPECT_TRUE(signedIn());
  EXPECT_EQ(prompter.prompts(), 3);
}

TEST_F(KeyringSignInWalk, ALockedKeyringIsUnlockedOnceWhenTheFirstScreenIsChosen) {
  startWithKeyring();
  ASSERT_TRUE(signIn().success);
  ASSERT_TRUE(keyring.lock());
  startWithKeyring();
  prompter.answerWith(std::string(kKeyringPassword));
  hydrateAsTheWindowShows();
  EXPECT_TRUE(signedIn());
  EXPECT_EQ(prompter.prompts(), 1);
  EXPECT_EQ(keyring.locked(), std::optional<bool>(false));
}

TEST_F(KeyringSignInWalk, AWorkingKeyFileStartsWithoutAnyPromptAndMovesOnlyIntoAnOpenKeyring) {
  // Signed in on a desktop whose keyring did not take the key.
  startWithoutKeyring();
  ASSERT_TRUE(signIn().success);
  auto fileKey = readFile(keyPath());
  ASSERT_TRUE(fileKey);

  // Later starts with the keyring locked: the key file is used quietly, even
  // while the first screen is chosen, and it stays where it is.
  ASSERT_TRUE(keyring.lock());
  prompter.answerWith(std::string(kKeyringPassword));
  for (int start = 0; start < 2; ++start) {
    startWithKeyring();
    hydrateAsTheWindowShows();
    EXPECT_TRUE(signedIn());
    ASSERT_TRUE(signIn().success);
  }
  EXPECT_EQ(prompter.prompts(), 0);
  EXPECT_EQ(readFile(keyPath()), fileKey);
  EXPECT_EQ(keyring.locked(), std::optional<bool>(true));

  // The keyring is open (the user's login unlocked it): the key moves in
  // without a prompt, and later starts find it there.
  ASSERT_TRUE(keyring.unlockWithPassword());
  startWithKeyring();
  hydrateAsTheWindowShows();
  EXPECT_TRUE(signedIn());
  EXPECT_FALSE(fileExists(keyPath()));
  startWithKeyring();
  hydrateAsTheWindowShows();
  EXPECT_TRUE(signedIn());
  EXPECT_EQ(prompter.prompts(), 0);
}

// Run by run_with_keyring.sh --no-keyring: the Secret Service answers but
// has no keyring, and the user declines to create one.
class KeyringAbsentSignIn : public KeyringSignInWalk {
 protected:
  const char* keyringMode() const override { return "none"; }
};

TEST_F(KeyringAbsentSignIn, SignInGoesAheadWithTheKeyFileAndSaysSoOnce) {
  prompter.answerWith(std::nullopt);
  startWithKeyring();
  // The start stores nothing yet and prompts for nothing.
  runTask((*AppServices::current().accountAuthService()).initialize());
  EXPECT_EQ(prompter.prompts(), 0);

  ASSERT_TRUE(signIn().success);
  EXPECT_TRUE(signedIn());
  EXPECT_TRUE(fileExists(keyPath()));
  EXPECT_LE(prompter.prompts(), 1) << "at most the one offer to create a keyring";
  int prompts = prompter.prompts();

  // Later starts use the key file quietly.
  for (int start = 0; start < 2; ++start) {
    startWithKeyring();
    hydrateAsTheWindowShows();
    EXPECT_TRUE(signedIn());
  }
  EXPECT_EQ(prompter.prompts(), prompts);

  std::string log = logText();
  const std::string line = "Credential key kept in the key file";
  auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

}  // namespace

}  // namespace nelvo
