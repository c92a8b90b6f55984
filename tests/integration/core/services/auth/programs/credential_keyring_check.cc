// Runs inside a private session bus with an unlocked gnome-keyring (see
// run_with_keyring.sh): the credential key must go to the Secret Service and
// never to disk, a key file left by a run without keyring is moved in, a
// locked keyring costs no credential and no key, and a damaged file is kept.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/services/auth/credential_key_vault.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include <algorithm>

using namespace nelvo;
using namespace nelvo::platform;

namespace {

// check() counts here and carries on, so one run lists every failed step; main() turns the count
// into the exit code.
int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

// The Secret Service's own calls, as a desktop's lock screen makes them.
class SecretServiceBus {
 public:
  SecretServiceBus() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~SecretServiceBus() {
    if (bus_) g_object_unref(bus_);
  }

  std::string defaultCollection() {
    GVariant* reply = call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
    if (!reply) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string out = path ? path : "";
    g_variant_unref(reply);
    return out;
  }

  bool lock(const std::string& collection) {
    const gchar* paths[] = {collection.c_str(), nullptr};
    GVariant* reply = call("org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(paths, -1)));
    if (reply) g_variant_unref(reply);
    // A reply only shows that the service took the call, so the Locked property is read back to
    // prove the state. The pointer is merely compared with null after its release.
    return reply != nullptr && locked(collection);
  }

  // gnome-keyring unlocks without a prompt only through its own interface,
  // with the password in a "plain" session.
  bool unlock(const std::string& collection, const std::string& password) {
    GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return false;
    // "v" hands over a reference of its own, which is released below. "&o" only points into
    // `opened`, so that must live until the session path has been copied into the secret.
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    // The secret is a struct of session, parameters, value and content type. A plain session needs
    // no parameters, hence the empty byte array. The new variant is floating and is taken over by
    // the argument tuple built from it, so it is not released here.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    GVariant* reply = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                           g_variant_new("(o@(oayays))", collection.c_str(), secret));
    if (reply) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
    return reply != nullptr && !locked(collection);
  }

  // Asks the collection object itself, while call() addresses the service's root object. A failed
  // read prints the error and gives false, so lock() then reports failure.
  bool locked(const std::string& collection) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
      std::printf("Locked property: %s\n", error ? error->message : "?");
      if (error) g_error_free(error);
      return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool out = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

 private:
  // Takes over the floating args, so callers don't release them; a reply belongs to the caller. An
  // error or the 10 second limit prints the reason and returns null.
  GVariant* call(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                                  nullptr, &error);
    if (!reply) {
      std::printf("%s.%s: %s\n", interface, method, error ? error->message : "?");
      if (error) g_error_free(error);
    }
    return reply;
  }

  GDBusConnection* bus_ = nullptr;
};

// Every file under `dir`, by path, with its content.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.emplace_back(entry.path().string(), readFile(entry.path().string()).value_or("?"));
  }
  // Directory order is unspecified; sorting lets two snapshots be compared with ==, which then
  // shows an added, removed or changed file.
  std::sort(files.begin(), files.end());
  return files;
}

// Asks the vault directly, past the backend, so the result shows what the keyring itself holds for
// this directory.
std::optional<std::string> keyringKey(const std::string& dir) {
  SecretServiceKeyVault vault;
  auto found = runTask(vault.lookup(dir));
  return found.secret;
}

// A null vault means the key file is used. Each call builds a new backend and vault, so a store
// opened on it starts with no key in memory, like a new process.
std::shared_ptr<LinuxFileCredentialBackend> backendAt(const std::string& dir, bool keyring) {
  return std::make_shared<LinuxFileCredentialBackend>(
      dir, keyring ? std::make_shared<SecretServiceKeyVault>() : nullptr);
}

}  // namespace

// Each case works in its own directory, and the vault looks keys up by directory, so their keys
// stay apart. The exit code is 0 when every check held, 1 when one failed and 2 without HOME.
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
    // The mask drops the file type and keeps permission, set-id and sticky bits: a regular file's
    // 0100600 becomes 0600, and an extra bit fails the check.
    check(::stat((dir + "/credentials.enc").c_str(), &st) == 0 && (st.st_mode & 07777) == 0600,
          "credential file is 0600");

    SecureCredentialStore reopened(backendAt(dir, true));
    check(runTask(reopened.getSanctumToken()) == std::optional<std::string>("keyring-token"),
          "a fresh store finds the key in the keyring");
    SecureCredentialStore noKeyring(backendAt(dir, false));
    bool reported = false;
    try {
      // The data is sealed with a key that this store can't reach. A new key could not open it, so
      // the read has to throw instead of making one.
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
    // This first read through a backend with a keyring is what moves the key, so the key file is
    // checked only afterwards.
    check(runTask(store.getUserEmail()) == std::optional<std::string>("moved@example.test"),
          "data opens after the move");
    check(!fileExists(dir + "/private/store.key"), "key file removed after the move");
    SecureCredentialStore again(backendAt(dir, true));
    check(runTask(again.getUserEmail()) == std::optional<std::string>("moved@example.test"),
          "the moved key is found in the keyring later");
  }

  // A locked keyring (the lock screen's Lock call; no unlock prompt can be
  // shown here): reported, nothing changes; unlocked: everything is back and
  // the keyring keeps its key.
  {
    std::string dir = base + "/locked";
    {
      SecureCredentialStore store(backendAt(dir, true));
      runTask(store.saveSanctumToken("token-before-lock"));
      runTask(store.saveVpnCredentials("me@example.test", "vpn-pw", "me"));
    }
    auto keyBefore = keyringKey(dir);
    check(keyBefore.has_value(), "the key is in the keyring before the lock");
    auto filesBefore = snapshot(dir);
    SecretServiceBus bus;
    std::string collection = bus.defaultCollection();
    check(!collection.empty() && bus.lock(collection), "the keyring's default collection is locked");

    // Built after the lock, so no key from earlier is in memory and the read has to ask the locked
    // keyring.
    auto backend = backendAt(dir, true);
    SecureCredentialStore store(backend);
    bool reported = false;
    try {
      runTask(store.getSanctumToken());
    } catch (const CredentialKeyError& e) {
      reported = true;
      std::printf("      reported: %s\n", e.what());
    }
    check(reported, "a read with the keyring locked reports the key as not available");
    bool writeReported = false;
    try {
      // A write that made itself a new key would cut off the token already stored, so it has to be
      // refused as well.
      runTask(store.saveUserEmail("other@example.test"));
    } catch (const CredentialKeyError&) {
      writeReported = true;
    }
    check(writeReported, "a write with the keyring locked is refused");
    check(snapshot(dir) == filesBefore, "no file changed while locked (no new key, nothing set aside)");

    // The last case needs this too: it uses the same keyring and could not store its key in a
    // locked one.
    check(bus.unlock(collection, "keyring-test-password"), "the collection is unlocked again");
    // This is the store object that failed before: one refusal must not stick, so no restart is
    // needed once the keyring is open.
    check(runTask(store.getSanctumToken()) == std::optional<std::string>("token-before-lock"),
          "after unlocking the same store reads the token");
    check(runTask(store.getVpnPassword()) == std::optional<std::string>("vpn-pw"), "and the VPN password");
    runTask(store.saveUserEmail("after@example.test"));
    check(keyringKey(dir) == keyBefore, "a write after unlocking keeps the keyring's key");
    check(!fileExists(dir + "/private/store.key"), "no key file was written at any point");
    SecureCredentialStore fresh(backendAt(dir, true));
    check(runTask(fresh.getUserEmail()) == std::optional<std::string>("after@example.test"),
          "a new store opens the data written after unlocking");
  }

  // One flipped bit: the read fails visibly, the file is kept aside, and a
  // later write does not destroy it.
  {
    std::string dir = base + "/flipped";
    {
      SecureCredentialStore store(backendAt(dir, true));
      runTask(store.saveSanctumToken("token-in-damaged-file"));
    }
    std::string data = *readFile(dir + "/credentials.enc");
    // Flips bit 3 of the middle byte and keeps the length; 0x41, for example, would become 0x49.
    // The store has to notice the damage from the content alone.
    data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x08);
    check(writeFileAtomic(dir + "/credentials.enc", data, 0600), "one bit flipped in the credential file");
    SecureCredentialStore store(backendAt(dir, true));
    // Stays empty unless the expected exception arrives, so it also serves as the flag for whether
    // the read failed.
    std::string aside;
    try {
      runTask(store.getSanctumToken());
    } catch (const CredentialDataCorruptError& e) {
      aside = e.asidePath();
    }
    check(!aside.empty(), "the read of the damaged file fails visibly");
    check(readFile(aside) == data, "the damaged file is kept aside unchanged");
    // The same store must be usable after the failure: this write has to succeed and leave the
    // set-aside copy alone.
    runTask(store.writeGeneric("stable_device_id", "device"));
    check(readFile(aside) == data, "a later write does not touch the file kept aside");
    check(runTask(store.readGeneric("stable_device_id")) == std::optional<std::string>("device"),
          "the store goes on with the same key");
  }

  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
