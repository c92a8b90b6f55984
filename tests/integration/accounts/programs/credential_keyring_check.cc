// Runs inside a private session bus with an unlocked gnome-keyring (see
// run_with_keyring.sh): the credential key must go to the Secret Service and
// never to disk, and a key file left by a run without keyring is moved in.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/services/auth/credential_key_vault.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"

using namespace nelvo;
using namespace nelvo::platform;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

std::shared_ptr<LinuxFileCredentialBackend> backendAt(const std::string& dir, bool keyring) {
  return std::make_shared<LinuxFileCredentialBackend>(
      dir, keyring ? std::make_shared<SecretServiceKeyVault>() : nullptr);
}

}  // namespace

int main() {
  const char* home = std::getenv("HOME");
  if (!home) return 2;
  const std::string base = std::string(home) + "/cfg";

  // A fresh store: the key goes to the keyring.
  {
    std::string dir = base + "/fresh";
    auto backend = backendAt(dir, true);
    SecureCredentialStore store(backend);
    runTask(store.saveSanctumToken("keyring-token"));
    check(backend->keyLocation() == LinuxFileCredentialBackend::KeyLocation::secretService,
          "key stored in the Secret Service");
    check(!fileExists(dir + "/private/store.key"), "no key file on disk");
    check(!fileExists(dir + "/.storekey"), "no legacy key file on disk");
    struct stat st {};
    check(::stat((dir + "/credentials.enc").c_str(), &st) == 0 && (st.st_mode & 07777) == 0600,
          "credential file is 0600");

    SecureCredentialStore reopened(backendAt(dir, true));
    check(runTask(reopened.getSanctumToken()) == std::optional<std::string>("keyring-token"),
          "a fresh store finds the key in the keyring");
    SecureCredentialStore noKeyring(backendAt(dir, false));
    bool reported = false;
    try {
      runTask(noKeyring.getSanctumToken());
    } catch (const CredentialKeyError&) {
      reported = true;
    }
    check(reported, "without the keyring the sealed data is reported, not re-keyed");
    check(!fileExists(dir + "/private/store.key"), "still no key file after that");
  }

  // A key file from a run without keyring moves into the keyring.
  {
    std::string dir = base + "/migrate";
    SecureCredentialStore plain(backendAt(dir, false));
    runTask(plain.saveUserEmail("moved@example.test"));
    check(fileExists(dir + "/private/store.key"), "fallback key file written without keyring");
    auto backend = backendAt(dir, true);
    SecureCredentialStore store(backend);
    check(runTask(store.getUserEmail()) == std::optional<std::string>("moved@example.test"),
          "data opens after the move");
    check(!fileExists(dir + "/private/store.key"), "key file removed after the move");
    SecureCredentialStore again(backendAt(dir, true));
    check(runTask(again.getUserEmail()) == std::optional<std::string>("moved@example.test"),
          "the moved key is found in the keyring later");
  }

  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
