// Saves tunnel sessions into the credential store at <dir> for ever: session
// N is user "user-N" with password "pw-N" and configuration token "cfg-N", N
// counting up from <first>. Reports each finished save on its own line
// ("written N MICROS"), so the test can kill it inside a save it knows of.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/tunnel_session_storage.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/reporting_child.h"

using namespace nelvo;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  long n = std::strtol(argv[2], nullptr, 10);
  platform::Preferences::useFile(dir + "/../writer-prefs.json");
  SecureCredentialStore store(std::make_shared<LinuxFileCredentialBackend>(dir, nullptr));
  TunnelSessionStorage storage(platform::Preferences::instance());
  for (;; ++n) {
    const std::string id = std::to_string(n);
    AuthData data;
    data.user.id = id;
    data.user.username = "user-" + id;
    data.password = "pw-" + id;
    data.configToken = "cfg-" + id;
    const auto start = std::chrono::steady_clock::now();
    platform::runTask(storage.persist(store, std::move(data)));
    if (!test::reportWrite<std::chrono::steady_clock>(n, start)) return 3;
  }
}
