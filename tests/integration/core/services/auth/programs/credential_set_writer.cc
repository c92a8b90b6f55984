// Writes VPN credential sets into the credential store at <dir> for ever:
// set N is user name "user-N", password "pw-N" and e-mail "N@example.test",
// N counting up from <first>. After each set is stored it prints
// "written N <microseconds the write took>" on its own line, so the test knows
// which write is under way when it kills the program, at any machine speed.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/run.h"
#include "tests/fakes/reporting_child.h"

using namespace nelvo;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  long n = std::strtol(argv[2], nullptr, 10);
  SecureCredentialStore store(std::make_shared<LinuxFileCredentialBackend>(dir, nullptr));
  for (;; ++n) {
    std::string id = std::to_string(n);
    const auto start = std::chrono::steady_clock::now();
    platform::runTask(store.saveVpnCredentials(id + "@example.test", "pw-" + id, "user-" + id));
    if (!test::reportWrite<std::chrono::steady_clock>(n, start)) return 3;
  }
}
