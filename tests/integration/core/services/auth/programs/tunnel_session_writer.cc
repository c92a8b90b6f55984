// Saves tunnel sessions into the credential store at <dir> for ever: session
// N is user "user-N" with password "pw-N" and configuration token "cfg-N", N
// counting up from <first>. Writes one byte to stdout once the first session
// is saved (the store's key is then loaded), so the test's kill lands among
// the saves that follow.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/tunnel_session_storage.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"

using namespace nelvo;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  long n = std::strtol(argv[2], nullptr, 10);
  platform::Preferences::useFile(dir + "/../writer-prefs.json");
  SecureCredentialStore store(std::make_shared<LinuxFileCredentialBackend>(dir, nullptr));
  for (bool first = true;; ++n, first = false) {
    const std::string id = std::to_string(n);
    AuthData data;
    data.user.id = id;
    data.user.username = "user-" + id;
    data.password = "pw-" + id;
    data.configToken = "cfg-" + id;
    platform::runTask(TunnelSessionStorage::persist(store, std::move(data)));
    if (first && ::write(STDOUT_FILENO, "r", 1) != 1) return 3;
  }
}
