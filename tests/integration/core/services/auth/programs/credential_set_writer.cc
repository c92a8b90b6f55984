// Writes VPN credential sets into the credential store at <dir> for ever:
// set N is user name "user-N", password "pw-N" and e-mail "N@example.test",
// N counting up from <first>. Writes one byte to stdout when the store is
// ready and before the first write, so the test can kill it mid-write.
#include <unistd.h>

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
  if (::write(STDOUT_FILENO, "r", 1) != 1) return 3;
  for (;; ++n) {
    std::string id = std::to_string(n);
    platform::runTask(store.saveVpnCredentials(id + "@example.test", "pw-" + id, "user-" + id));
  }
}
