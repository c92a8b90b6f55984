#pragma once
// libsecret, loaded with the first keyring call rather than with the program:
// the first frame reads no secret, and the library brings libgcrypt with it.
#ifndef SECRET_API_SUBJECT_TO_CHANGE
#define SECRET_API_SUBJECT_TO_CHANGE 1
#endif
#include <libsecret/secret.h>

namespace nelvo::platform {

struct SecretCalls {
  decltype(&::secret_password_lookup_sync) password_lookup_sync = nullptr;
  decltype(&::secret_password_store_sync) password_store_sync = nullptr;
  decltype(&::secret_password_clear_sync) password_clear_sync = nullptr;
  decltype(&::secret_password_free) password_free = nullptr;
  decltype(&::secret_password_store) password_store = nullptr;
  decltype(&::secret_password_store_finish) password_store_finish = nullptr;
  decltype(&::secret_attributes_build) attributes_build = nullptr;
  decltype(&::secret_service_get) service_get = nullptr;
  decltype(&::secret_service_get_finish) service_get_finish = nullptr;
  decltype(&::secret_service_search_for_dbus_paths) service_search_for_dbus_paths = nullptr;
  decltype(&::secret_service_search_for_dbus_paths_finish) service_search_for_dbus_paths_finish = nullptr;
  decltype(&::secret_service_get_secret_for_dbus_path) service_get_secret_for_dbus_path = nullptr;
  decltype(&::secret_service_get_secret_for_dbus_path_finish) service_get_secret_for_dbus_path_finish = nullptr;
  decltype(&::secret_service_read_alias_dbus_path) service_read_alias_dbus_path = nullptr;
  decltype(&::secret_service_read_alias_dbus_path_finish) service_read_alias_dbus_path_finish = nullptr;
  decltype(&::secret_service_unlock_dbus_paths) service_unlock_dbus_paths = nullptr;
  decltype(&::secret_service_unlock_dbus_paths_finish) service_unlock_dbus_paths_finish = nullptr;
  decltype(&::secret_value_get_text) value_get_text = nullptr;
  decltype(&::secret_value_unref) value_unref = nullptr;
};

// The library's calls, loaded on the first call; null when the library (or
// one of these calls) is missing, which reads as a keyring that does not
// answer.
const SecretCalls* secretLibrary();

inline constexpr const char* kSecretLibraryMissing = "libsecret-1.so.0 cannot be loaded";

}  // namespace nelvo::platform
