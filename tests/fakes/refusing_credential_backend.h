#pragma once
// The credential file of the test, which refuses to store a VPN password a
// given number of times: the write fails as a full or read-only disk makes
// it fail (CredentialStoreIoError), and the file stays as it was. Reads and
// every other write go to the file as usual.
#include <string>
#include <utility>

#include "core/services/auth/linux_file_credential_backend.h"

namespace nelvo::test {

class VpnPasswordRefusingBackend : public LinuxFileCredentialBackend {
 public:
  using LinuxFileCredentialBackend::LinuxFileCredentialBackend;

  // Writes holding "vpn_password" still to refuse.
  int refusals = 1;

  platform::Task<void> write(std::string key, std::string value) override {
    if (key == "vpn_password") refuseOne();
    co_await LinuxFileCredentialBackend::write(std::move(key), std::move(value));
  }

  platform::Task<void> apply(CredentialChanges changes) override {
    for (const auto& [key, value] : changes)
      if (key == "vpn_password" && value) refuseOne();
    co_await LinuxFileCredentialBackend::apply(std::move(changes));
  }

 private:
  void refuseOne() {
    if (refusals <= 0) return;
    --refusals;
    throw CredentialStoreIoError("cannot write the credential file: No space left on device");
  }
};

}  // namespace nelvo::test
