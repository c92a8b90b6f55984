// Writes VPN credential sets into the credential store at <dir> for ever:
// set N is user name "user-N", password "pw-N" and e-mail "N@example.test",
// N counting up from <first>. After each set is stored it prints
// "written N <microseconds the write took>" on its own line, so the test knows
// which write is under way when it kills the program, at any machine speed.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/run.h"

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
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const std::string line = "written " + id + " " + std::to_string(took.count()) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
  }
}
